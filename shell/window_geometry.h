// Where the desktop windows go and how large they are, as whole pixels from
// the display's DPI and the work area. No window system here, so every
// shell and the tests share the same arithmetic.
#pragma once

namespace zelto::shell {

inline constexpr int kBaseDpi = 96;
inline constexpr int kMainWidth = 1240;  // at 96 DPI
inline constexpr int kMainHeight = 820;
inline constexpr int kMainMinWidth = 980;
inline constexpr int kMainMinHeight = 660;
inline constexpr int kWorkAreaMargin = 40;  // the main window leaves this much of the work area free
inline constexpr int kSplashWidth = 600;
inline constexpr int kSplashHeight = 380;

struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct PixelSize {
    int width = 0;
    int height = 0;
};

// `length` at 96 DPI scaled to `dpi`, cut towards zero.
int scale_to_dpi(double length, int dpi);

// The main window: 1240 x 820 scaled, each side at most the work area's
// minus 40, centred in the work area.
PixelRect main_window_rect(int dpi, const PixelRect& work_area);

// The smallest size the user can give the main window: 980 x 660 scaled.
PixelSize main_window_min_size(int dpi);

// The splash card: 600 x 380 scaled, centred in the work area.
PixelRect splash_rect(int dpi, const PixelRect& work_area);

// The wordmark on the splash: 38 units high, its width keeping the image's
// aspect ratio, centred on a canvas `canvas_width` wide.
PixelRect splash_wordmark_rect(int dpi, int canvas_width, int image_width, int image_height);

}  // namespace zelto::shell
