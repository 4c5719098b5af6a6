/*
 * Checks the geometry functions against pixel values worked out by hand: the main window across
 * DPIs and work areas, then the minimum size, the splash and the wordmark. Each expected value
 * follows from scaling by dpi/96, capping at the work area minus 40 and centring with integer
 * division.
 */
#include "shell/window_geometry.h"

#include <gtest/gtest.h>

namespace zelto::shell {
namespace {

struct RectCase {
    const char* what;
    int dpi;
    PixelRect area;
    PixelRect expected;
};

TEST(WindowGeometry, MainWindowIsScaledCappedAndCentred) {
    // At 120 DPI the size is 1550 x 1025, and the top is (4000 - 1025) / 2 = 1487.5, cut to 1487.
    // With the taskbar on the left, the width is min(1240, 1180) = 1180 and the left is 60 + 20 =
    // 80.
    const RectCase cases[] = {
        {"96 DPI, large work area", 96, {0, 0, 1920, 1040}, {340, 110, 1240, 820}},
        {"150 % on a large work area", 144, {0, 0, 3840, 2120}, {990, 445, 1860, 1230}},
        {"work area of 1280 x 720", 96, {0, 0, 1280, 720}, {20, 20, 1240, 680}},
        {"work area off the origin (taskbar left)", 96, {60, 0, 1220, 900}, {80, 40, 1180, 820}},
        {"120 DPI cuts towards zero", 120, {0, 0, 4000, 4000}, {1225, 1487, 1550, 1025}},
    };
    for (const auto& c : cases) {
        const PixelRect r = main_window_rect(c.dpi, c.area);
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.width, c.expected.width) << c.what;
        EXPECT_EQ(r.height, c.expected.height) << c.what;
    }
}

TEST(WindowGeometry, MinimumSizeFollowsTheDpi) {
    EXPECT_EQ(main_window_min_size(96).width, 980);
    EXPECT_EQ(main_window_min_size(96).height, 660);
    EXPECT_EQ(main_window_min_size(144).width, 1470);
    EXPECT_EQ(main_window_min_size(144).height, 990);
}

TEST(WindowGeometry, SplashAndWordmark) {
    const PixelRect at96 = splash_rect(96, {0, 0, 1920, 1040});
    EXPECT_EQ(at96.width, 600);
    EXPECT_EQ(at96.height, 380);
    // (1920 - 600) / 2 = 660 and (1040 - 380) / 2 = 330.
    EXPECT_EQ(at96.left, 660);
    EXPECT_EQ(at96.top, 330);
    const PixelRect at144 = splash_rect(144, {0, 0, 1920, 1040});
    EXPECT_EQ(at144.width, 900);
    EXPECT_EQ(at144.height, 570);

    const PixelRect mark = splash_wordmark_rect(96, 600, 400, 76);
    EXPECT_EQ(mark.width, 200);
    EXPECT_EQ(mark.height, 38);
    EXPECT_EQ(mark.left, 200);
    EXPECT_EQ(mark.top, 320);
    EXPECT_EQ(splash_wordmark_rect(96, 600, 0, 0).width, 0) << "an image without pixels is not drawn";
}

}  // namespace
}  // namespace zelto::shell
