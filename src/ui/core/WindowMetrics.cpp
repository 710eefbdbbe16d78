/*
 * Derives twips per pixel from the DPI, and control sizes from the window's outer size.
 */
#include "ui/core/WindowMetrics.h"

namespace tunivox {

float twipsPerPixel(double logicalDpi) {
    // Negated so that NaN, like zero, gives the 96 dpi value.
    if (!(logicalDpi > 0))
        return 15.0f;
    return static_cast<float>(1440.0 / logicalDpi);
}

namespace {
std::optional<float> nonNegative(float value) {
    if (!(value >= 0.0f))
        return std::nullopt;
    return value;
}
} // namespace

ResizeResult computeResize(const ResizeInput& in) {
    ResizeResult out;
    // At 15 twips per pixel, 9000 twips are 600 pixels; a left edge at 200 leaves 385.
    out.text1Width = nonNegative(in.windowWidthTwips / in.twipsPerPixelX - in.text1Left - 15.0f);
    out.text1Height = nonNegative(in.windowHeightTwips / in.twipsPerPixelY - in.text1Top - 40.0f);
    out.list1Height = nonNegative(in.windowHeightTwips / in.twipsPerPixelY - in.list1Top - 40.0f);
    return out;
}

} // namespace tunivox
