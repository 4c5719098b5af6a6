// The splash card: a per-pixel-alpha layered popup drawn with GDI+ while the
// web view loads; it fades in, waits for the page (at least 1.9 s, at most
// 12 s), reveals the main window and fades out.
#include <shlwapi.h>
#include <gdiplus.h>

#include <cmath>
#include <string>

#include "api/static_content.h"
#include "core/log.h"
#include "core/time_scale.h"
#include "core/version.h"
#include "platform/platform.h"
#include "shell/win32/win32_shell.h"
#include "shell/window_geometry.h"

namespace zelto::shell {

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

constexpr wchar_t kSplashClass[] = L"ZeltoSplash";
// The timer id that splash_window_proc checks for.
constexpr UINT_PTR kTimer = 1;
// Roughly sixty ticks per second; each tick repaints the whole card.
constexpr UINT kFrameMs = 16;
constexpr int64_t kFadeInMs = 260;
// Measured from start_ms. The card stays at least this long even when the page is ready sooner.
constexpr int64_t kMinShownMs = 1900;
constexpr int64_t kFadeOutMs = 280;
// Passed through scaled_ms before on_tick compares it. After this much time the page is treated as
// unavailable and the main window is shown anyway.
constexpr int64_t kGiveUpMs = 12000;
// One sweep of the highlight band across the track takes this long, and its position repeats every
// period.
constexpr double kHighlightPeriodMs = 1100;

// Packs the channels in alpha-red-green-blue order, one byte each. For example, argb(128, 1, 2, 3)
// is 0x80010203.
constexpr ARGB argb(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr ARGB kCardTopLeft = argb(255, 11, 33, 21);
constexpr ARGB kCardBottomRight = argb(255, 3, 10, 6);
constexpr ARGB kGlowCentre = argb(70, 43, 212, 122);
// Same colour as kGlowCentre but with alpha 0, so the glow fades to transparent at the ellipse
// edge.
constexpr ARGB kGlowEdge = argb(0, 43, 212, 122);
constexpr ARGB kCardBorder = argb(80, 60, 230, 140);
constexpr ARGB kProductName = argb(255, 236, 250, 242);
constexpr ARGB kTagline = argb(255, 134, 163, 148);
constexpr ARGB kTrack = argb(40, 125, 255, 178);
// Fully transparent, so the band fades in from its left end to the opaque head.
constexpr ARGB kHighlightTail = argb(0, 43, 212, 122);
constexpr ARGB kHighlightHead = argb(255, 125, 255, 178);
constexpr ARGB kDivider = argb(28, 125, 255, 178);
constexpr ARGB kFootnote = argb(255, 98, 128, 112);

// State of the one splash card, shared by show_splash, on_tick and the painting code. width and
// height are physical pixels at dpi.
struct Splash {
    HWND window = nullptr;
    int dpi = kBaseDpi;
    int width = 0;
    int height = 0;
    GpBitmap* icon = nullptr;
    GpBitmap* wordmark = nullptr;
    int64_t start_ms = 0;
    int64_t fade_out_ms = 0;  // 0 until the fade-out begins
};

Splash g_splash;

// Converts a length designed at kBaseDpi to pixels at the splash's DPI. For example, with dpi at
// twice kBaseDpi, scaled(26) gives 52.
float scaled(double length) { return static_cast<float>(length * g_splash.dpi / kBaseDpi); }

// A 32-bit premultiplied-alpha bitmap decoded from an embedded image, or null.
GpBitmap* load_asset_bitmap(const char* path) {
    const EmbeddedFile* file = find_asset(path);
    if (!file) return nullptr;
    IStream* stream = SHCreateMemStream(file->data, static_cast<UINT>(file->size));
    if (!stream) return nullptr;
    GpBitmap* decoded = nullptr;
    GpBitmap* result = nullptr;
    if (GdipCreateBitmapFromStream(stream, &decoded) == Ok) {
        UINT w = 0;
        UINT h = 0;
        GdipGetImageWidth(decoded, &w);
        GdipGetImageHeight(decoded, &h);
        // The decoded image is copied into a fresh premultiplied bitmap, so the frames draw from
        // the canvas's own format. The copy also lets the stream be released before returning.
        if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, PixelFormat32bppPARGB,
                                      nullptr, &result) == Ok) {
            GpGraphics* g = nullptr;
            if (GdipGetImageGraphicsContext(result, &g) == Ok) {
                GdipDrawImageRectI(g, decoded, 0, 0, static_cast<INT>(w), static_cast<INT>(h));
                GdipDeleteGraphics(g);
            }
        }
        GdipDisposeImage(decoded);
    }
    stream->Release();
    return result;
}

// Four quarter arcs of diameter 2r, clockwise from the top-left corner.
void rounded_rect_path(GpPath* path, float x, float y, float w, float h, float r) {
    // Each corner is a quarter circle inscribed in a d-by-d square. The angles start at 180
    // degrees (the left side) and advance 90 degrees per corner.
    const float d = 2 * r;
    GdipAddPathArc(path, x, y, d, d, 180, 90);
    GdipAddPathArc(path, x + w - d, y, d, d, 270, 90);
    GdipAddPathArc(path, x + w - d, y + h - d, d, d, 0, 90);
    GdipAddPathArc(path, x, y + h - d, d, d, 90, 90);
    GdipClosePathFigure(path);
}

// Returns the first family that exists; the caller deletes it. It can be null if even the generic
// family fails, and draw_text tolerates that.
GpFontFamily* text_family() {
    GpFontFamily* family = nullptr;
    if (GdipCreateFontFamilyFromName(L"Segoe UI Variable Display", nullptr, &family) == Ok) return family;
    if (GdipCreateFontFamilyFromName(L"Segoe UI", nullptr, &family) == Ok) return family;
    GdipGetGenericFontFamilySansSerif(&family);  // a system without Segoe UI (wine: Tahoma)
    return family;
}

void draw_text(GpGraphics* g, GpFontFamily* family, const wchar_t* text, float size, int style, ARGB colour,
               RectF box, StringAlignment align) {
    GpFont* font = nullptr;
    // Nothing is drawn when the family is null or the font cannot be created. The text is aligned
    // horizontally within box.
    if (!family || GdipCreateFont(family, size, style, UnitPixel, &font) != Ok) return;
    GpStringFormat* format = nullptr;
    GdipCreateStringFormat(0, LANG_NEUTRAL, &format);
    GdipSetStringFormatAlign(format, align);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(colour, &brush);
    GdipDrawString(g, text, -1, font, &box, format, brush);
    GdipDeleteBrush(brush);
    GdipDeleteStringFormat(format);
    GdipDeleteFont(font);
}

// Paints a cleared canvas from back to front: card, clipped glow, border, icon, texts, track with
// its moving band, divider, footnote, wordmark and version. Every length goes through scaled, and
// only the band's position depends on now.
void draw_card(GpGraphics* g, int64_t now) {
    const float W = static_cast<float>(g_splash.width);
    const float H = static_cast<float>(g_splash.height);

    GpPath* card = nullptr;
    GdipCreatePath(FillModeAlternate, &card);
    // Inset by one pixel so the border pen is not cut off at the bitmap's edge.
    rounded_rect_path(card, 1, 1, W - 2, H - 2, scaled(26));
    PointF from{0, 0};
    PointF to{W, H};
    GpLineGradient* gradient = nullptr;
    GdipCreateLineBrush(&from, &to, kCardTopLeft, kCardBottomRight, WrapModeTile, &gradient);
    GdipFillPath(g, gradient, card);
    GdipDeleteBrush(gradient);

    // The glow ellipse starts above the top edge (negative y). Clipping to the card keeps it
    // inside the rounded corners.
    GdipSetClipPath(g, card, CombineModeReplace);
    GpPath* glow = nullptr;
    GdipCreatePath(FillModeAlternate, &glow);
    GdipAddPathEllipse(glow, W / 2 - scaled(230), -scaled(170), scaled(460), scaled(380));
    GpPathGradient* glow_brush = nullptr;
    GdipCreatePathGradientFromPath(glow, &glow_brush);
    GdipSetPathGradientCenterColor(glow_brush, kGlowCentre);
    ARGB edge = kGlowEdge;
    INT edge_count = 1;
    // One surround colour applies to every boundary point, so the fade is uniform in all
    // directions.
    GdipSetPathGradientSurroundColorsWithCount(glow_brush, &edge, &edge_count);
    GdipFillPath(g, glow_brush, glow);
    GdipDeleteBrush(glow_brush);
    GdipDeletePath(glow);
    GdipResetClip(g);

    GpPen* border = nullptr;
    GdipCreatePen1(kCardBorder, scaled(1.2), UnitPixel, &border);
    GdipDrawPath(g, border, card);
    GdipDeletePen(border);
    GdipDeletePath(card);

    if (g_splash.icon) {
        GdipDrawImageRect(g, g_splash.icon, (W - scaled(92)) / 2, scaled(46), scaled(92), scaled(92));
    }

    GpFontFamily* family = text_family();
    draw_text(g, family, L"Zelto", scaled(38), FontStyleBold, kProductName, {0, scaled(146), W, scaled(52)},
              StringAlignmentCenter);
    draw_text(g, family, L"Encrypted file transfers across your network", scaled(14), FontStyleRegular,
              kTagline, {0, scaled(198), W, scaled(24)}, StringAlignmentCenter);

    const float track_left = (W - scaled(220)) / 2;
    GpPath* track = nullptr;
    GdipCreatePath(FillModeAlternate, &track);
    rounded_rect_path(track, track_left, scaled(244), scaled(220), scaled(4), scaled(2));
    GpSolidFill* track_brush = nullptr;
    GdipCreateSolidFill(kTrack, &track_brush);
    GdipFillPath(g, track_brush, track);
    GdipDeleteBrush(track_brush);

    const double phase = static_cast<double>(now - g_splash.start_ms) / kHighlightPeriodMs;
    const double f = phase - std::floor(phase);
    // f is the fraction of the current period, in [0, 1). The 80-unit band travels from just left
    // of the track to its right end. For example, at f = 0.5 it starts at track_left + 70
    // (unscaled), since -80 + 0.5 × 300 = 70.
    const float band_left = track_left - scaled(80) + static_cast<float>(f) * (scaled(80) + scaled(220));
    // Clipping to the track hides the part of the band outside it, so the band slides in and out.
    GdipSetClipPath(g, track, CombineModeReplace);
    PointF tail{band_left, 0};
    PointF head{band_left + scaled(80), 0};
    GpLineGradient* band = nullptr;
    // Mirrored beyond its ends, so that no pixel left of the band wraps round
    // to the opaque head.
    GdipCreateLineBrush(&tail, &head, kHighlightTail, kHighlightHead, WrapModeTileFlipX, &band);
    GdipFillRectangle(g, band, band_left, scaled(244), scaled(80), scaled(4));
    GdipDeleteBrush(band);
    GdipResetClip(g);
    GdipDeletePath(track);

    GpPen* divider = nullptr;
    GdipCreatePen1(kDivider, scaled(1), UnitPixel, &divider);
    GdipDrawLine(g, divider, scaled(60), scaled(284), W - scaled(60), scaled(284));
    GdipDeletePen(divider);

    draw_text(g, family, L"D E V E L O P E D   B Y", scaled(10.5), FontStyleBold, kFootnote,
              {0, scaled(298), W, scaled(18)}, StringAlignmentCenter);
    if (g_splash.wordmark) {
        UINT iw = 0;
        UINT ih = 0;
        GdipGetImageWidth(g_splash.wordmark, &iw);
        GdipGetImageHeight(g_splash.wordmark, &ih);
        const PixelRect mark =
            splash_wordmark_rect(g_splash.dpi, g_splash.width, static_cast<int>(iw), static_cast<int>(ih));
        GdipDrawImageRectI(g, g_splash.wordmark, mark.left, mark.top, mark.width, mark.height);
    }
    // Each char of kVersion becomes one wchar_t.
    const std::wstring version =
        L"v" + std::wstring(kVersion, kVersion + std::char_traits<char>::length(kVersion));
    draw_text(g, family, version.c_str(), scaled(10), FontStyleRegular, kFootnote,
              {0, H - scaled(26), W - scaled(20), scaled(16)}, StringAlignmentFar);
    // Frees the family that text_family returned for this frame.
    if (family) GdipDeleteFontFamily(family);
}

// Draws through a GDI+ bitmap that shares the DIB section's pixels, then hands that section to
// UpdateLayeredWindow with per-pixel alpha. The alpha argument (0 to 255) also scales the whole
// card, which produces the fades.
void paint_splash(int alpha, int64_t now) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = g_splash.width;
    info.bmiHeader.biHeight = -g_splash.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (section && pixels) {
        HGDIOBJ old = SelectObject(memory, section);
        GpBitmap* canvas = nullptr;
        // A stride of width*4 and the PARGB format match the top-down 32-bit section. AC_SRC_ALPHA
        // expects premultiplied pixels.
        if (GdipCreateBitmapFromScan0(g_splash.width, g_splash.height, g_splash.width * 4,
                                      PixelFormat32bppPARGB, static_cast<BYTE*>(pixels), &canvas) == Ok) {
            GpGraphics* g = nullptr;
            if (GdipGetImageGraphicsContext(canvas, &g) == Ok) {
                GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
                GdipSetTextRenderingHint(g, TextRenderingHintAntiAliasGridFit);
                GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
                GdipSetPixelOffsetMode(g, PixelOffsetModeHighQuality);
                // Clearing to 0 leaves every pixel outside the rounded card fully transparent.
                GdipGraphicsClear(g, 0);
                draw_card(g, now);
                GdipDeleteGraphics(g);
            }
            GdipDisposeImage(canvas);
        }
        RECT where{};
        // The window keeps its position; only its image and opacity change.
        GetWindowRect(g_splash.window, &where);
        POINT destination{where.left, where.top};
        POINT source{0, 0};
        SIZE size{g_splash.width, g_splash.height};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), AC_SRC_ALPHA};
        UpdateLayeredWindow(g_splash.window, screen, &destination, &size, memory, &source, 0, &blend,
                            ULW_ALPHA);
        SelectObject(memory, old);
    }
    if (section) DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// Runs on every timer tick. It computes the opacity, starts the fade-out once, ends the splash
// when the fade-out is over, and repaints.
void on_tick() {
    Win32Shell& shell = win32_shell();
    const int64_t now = platform::monotonic_ms();
    const int64_t elapsed = now - g_splash.start_ms;
    // Linear fade-in. For example, 130 ms into the 260 ms fade gives 130 × 255 / 260 = 127.
    int alpha = elapsed >= kFadeInMs ? 255 : static_cast<int>(elapsed * 255 / kFadeInMs);
    // The check on fade_out_ms == 0 makes sure the fade-out starts, and show_main_window is
    // called, only once.
    if ((shell.ui_loaded || shell.ui_unavailable) && elapsed > kMinShownMs && g_splash.fade_out_ms == 0) {
        g_splash.fade_out_ms = now;
        show_main_window();
        // Stay above the main window while fading.
        SetWindowPos(g_splash.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (g_splash.fade_out_ms != 0) {
        const int64_t d = now - g_splash.fade_out_ms;
        // Once the fade-out is over, the timer stops and the window is destroyed; clearing
        // splash_running reports the end.
        if (d >= kFadeOutMs) {
            KillTimer(g_splash.window, kTimer);
            DestroyWindow(g_splash.window);
            g_splash.window = nullptr;
            shell.splash_running = false;
            return;
        }
        // For example, 140 ms into the 280 ms fade-out gives 255 - 127 = 128.
        alpha = 255 - static_cast<int>(d * 255 / kFadeOutMs);
    }
    // Setting ui_unavailable lets a later tick start the fade-out without the page. It also lets
    // present_main_window show the window at once.
    if (elapsed > scaled_ms(kGiveUpMs) && g_splash.fade_out_ms == 0 && !shell.ui_unavailable) {
        log_line("The page is not ready after " + std::to_string(kGiveUpMs / 1000) +
                 " s: showing the window");
        shell.ui_unavailable = true;
    }
    paint_splash(alpha, now);
}

LRESULT CALLBACK splash_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Only the splash timer is handled here; the layered window's image comes from
    // UpdateLayeredWindow, not from painting messages.
    if (message == WM_TIMER && wparam == kTimer) {
        on_tick();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

PixelRect primary_work_area() {
    // If the query fails, the fallback is the splash's base size at the origin.
    RECT area{0, 0, kSplashWidth, kSplashHeight};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

}  // namespace

// WS_EX_LAYERED allows UpdateLayeredWindow, WS_EX_TOOLWINDOW keeps the card off the taskbar, and
// WS_EX_TOPMOST keeps it above other windows. The first paint at alpha 0 gives the window an image
// before it is shown, and then the timer drives everything.
void show_splash() {
    Win32Shell& shell = win32_shell();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = splash_window_proc;
    window_class.hInstance = shell.instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32650));  // IDC_APPSTARTING
    window_class.lpszClassName = kSplashClass;
    RegisterClassExW(&window_class);

    g_splash.dpi = static_cast<int>(GetDpiForSystem());
    const PixelRect rect = splash_rect(g_splash.dpi, primary_work_area());
    g_splash.width = rect.width;
    g_splash.height = rect.height;
    g_splash.window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kSplashClass,
                                      L"Zelto", WS_POPUP, rect.left, rect.top, rect.width, rect.height,
                                      nullptr, nullptr, shell.instance, nullptr);
    // Without a window, splash_running stays unset and no assets are loaded.
    if (!g_splash.window) return;
    shell.splash_running = true;
    g_splash.icon = load_asset_bitmap("/assets/icon.png");
    g_splash.wordmark = load_asset_bitmap("/assets/quorvix-wordmark.png");
    // start_ms anchors the fade-in, the minimum time shown, the give-up time and the highlight
    // phase.
    g_splash.start_ms = platform::monotonic_ms();
    paint_splash(0, g_splash.start_ms);
    ShowWindow(g_splash.window, SW_SHOWNOACTIVATE);
    SetTimer(g_splash.window, kTimer, kFrameMs, nullptr);
}

}  // namespace zelto::shell
