// Twips and the resize arithmetic of the main window.
#include "ui/core/WindowMetrics.h"

#include <gtest/gtest.h>

using namespace tunivox;

// An inch has 1440 twips, so 1440 / 96 = 15 and 1440 / 120 = 12. A dpi of 0 yields the 96 dpi
// value instead of a division by zero.
TEST(WindowMetrics, TwipsPerPixelFromLogicalDpi) {
    EXPECT_FLOAT_EQ(twipsPerPixel(96), 15.0f);
    EXPECT_FLOAT_EQ(twipsPerPixel(120), 12.0f);
    EXPECT_FLOAT_EQ(twipsPerPixel(0), 15.0f);
}

TEST(WindowMetrics, StartUpSizeAt96Dpi) {
    // 4800 x 10000 twips: Text1's width comes out negative and is refused; both heights apply.
    const ResizeResult r = computeResize({4800, 10000, 15, 15, 472, 184, 0});
    // 4800 / 15 - 472 - 15 = -167, so no width is returned. The text box's height is 666.67 - 184
    // - 40 = 442.67.
    EXPECT_FALSE(r.text1Width.has_value());
    ASSERT_TRUE(r.text1Height && r.list1Height);
    EXPECT_NEAR(*r.text1Height, 442.67f, 0.01f);
    EXPECT_NEAR(*r.list1Height, 626.67f, 0.01f);
}

TEST(WindowMetrics, WideWindowGivesTextBoxAWidth) {
    const ResizeResult r = computeResize({1280 * 15.0f, 800 * 15.0f, 15, 15, 472, 184, 0});
    ASSERT_TRUE(r.text1Width);
    EXPECT_FLOAT_EQ(*r.text1Width, 1280 - 472 - 15);
    EXPECT_FLOAT_EQ(*r.list1Height, 800 - 40);
}

TEST(WindowMetrics, TooLowWindowRefusesTheHeights) {
    const ResizeResult r = computeResize({20000, 150 * 15.0f, 15, 15, 472, 184, 0});
    EXPECT_FALSE(r.text1Height.has_value()); // 150 - 184 - 40 < 0
    ASSERT_TRUE(r.list1Height);
    // Each measure is accepted or refused by itself: the list starts at 0, so 150 - 0 - 40 = 110
    // still applies.
    EXPECT_FLOAT_EQ(*r.list1Height, 110);
}
