// Conversions between twips (1/1440 inch) and pixels, and the resize arithmetic of the
// main window: the attribute box and the station list follow the window's outer size.
#pragma once

#include <optional>

namespace tunivox {

// 1440 / logical DPI: 15 at 96 dpi.
float twipsPerPixel(double logicalDpi);

struct ResizeInput {
    float windowWidthTwips; // outer size, frame and title bar included
    float windowHeightTwips;
    float twipsPerPixelX;
    float twipsPerPixelY;
    float text1Left, text1Top; // pixels
    float list1Top;
};

struct ResizeResult {
    // A size below zero is refused: the control keeps its previous size.
    std::optional<float> text1Width;
    std::optional<float> text1Height;
    std::optional<float> list1Height;
};

ResizeResult computeResize(const ResizeInput& in);

} // namespace tunivox
