// The window the tray component is bound to, for the tray tests: fixed handles, and a count
// of the calls that set its scale mode.
#pragma once

#include "desktop/core/clsTray.h"

namespace tunivox::test {

struct FakeTrayWindow : TrayWindow {
    FakeTrayWindow(uint32_t window, uint32_t icon) : window(window), icon(icon) {}
    uint32_t windowHandle() const override { return window; }
    uint32_t iconHandle() const override { return icon; }
    void setScaleModePixels() override { ++scaleSet; }
    uint32_t window;
    uint32_t icon;
    int scaleSet = 0;
};

} // namespace tunivox::test
