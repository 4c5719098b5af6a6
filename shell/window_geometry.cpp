/*
 * Turns the 96-DPI sizes in window_geometry.h into whole-pixel rectangles. Each length is scaled
 * by dpi/96 and truncated, and the main window is capped at the work area minus the margin. Both
 * windows are centred with integer division, and the wordmark is centred horizontally on its
 * canvas.
 */
#include "shell/window_geometry.h"

#include <algorithm>

namespace zelto::shell {

namespace {

constexpr double kWordmarkTop = 320;
constexpr double kWordmarkHeight = 38;

PixelRect centred(int width, int height, const PixelRect& area) {
    return {area.left + (area.width - width) / 2, area.top + (area.height - height) / 2, width, height};
}

}  // namespace

// 1240 at 120 DPI gives 1550 and at 144 DPI gives 1860.
int scale_to_dpi(double length, int dpi) { return static_cast<int>(length * dpi / kBaseDpi); }

PixelRect main_window_rect(int dpi, const PixelRect& work_area) {
    const int width = std::min(scale_to_dpi(kMainWidth, dpi), work_area.width - kWorkAreaMargin);
    const int height = std::min(scale_to_dpi(kMainHeight, dpi), work_area.height - kWorkAreaMargin);
    return centred(width, height, work_area);
}

PixelSize main_window_min_size(int dpi) {
    return {scale_to_dpi(kMainMinWidth, dpi), scale_to_dpi(kMainMinHeight, dpi)};
}

PixelRect splash_rect(int dpi, const PixelRect& work_area) {
    return centred(scale_to_dpi(kSplashWidth, dpi), scale_to_dpi(kSplashHeight, dpi), work_area);
}

PixelRect splash_wordmark_rect(int dpi, int canvas_width, int image_width, int image_height) {
    // A zero-size image returns an empty rect instead of dividing by a zero height.
    if (image_width <= 0 || image_height <= 0) return {};
    // The height stays unrounded for the width: a 400 x 76 image at 96 DPI gives 38 high, 200 wide
    // and a left of 200.
    const double height = kWordmarkHeight * dpi / kBaseDpi;
    const double width = image_width * height / image_height;
    return {static_cast<int>((canvas_width - width) / 2), scale_to_dpi(kWordmarkTop, dpi),
            static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace zelto::shell
