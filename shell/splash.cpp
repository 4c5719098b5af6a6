// The splash card shown while the page loads: drawn with cairo and Pango,
// faded in, held until the page is ready (at least 1.9 s, at most 12 s),
// faded out as the main window appears.
#include <cmath>

#include "core/log.h"
#include "core/time_scale.h"
#include "core/version.h"
#include "platform/platform.h"
#include "shell/gtk_shell.h"

namespace zelto::shell {

namespace {

// Geometry in pixels at scale 1.
constexpr int kWidth = 600;
constexpr int kHeight = 380;
constexpr double kCornerRadius = 26;
constexpr double kIconTop = 46, kIconSize = 92;
// The band starts fully left of the track and ends fully right of it, so one sweep moves it
// kBandWidth + kTrackWidth = 300 pixels at scale 1.
constexpr double kTrackTop = 244, kTrackWidth = 220, kTrackHeight = 4, kBandWidth = 80;
constexpr double kDividerY = 284, kDividerInset = 60;
constexpr double kWordmarkTop = 320, kWordmarkHeight = 38;

// Timings in milliseconds.
constexpr guint kTickMs = 16;
// The fade-in is linear: at 130 ms elapsed on_tick gives alpha 130 * 255 / 260 = 127.
constexpr int64_t kFadeInMs = 260;
// The fade-out never begins before this much time has passed, even when the page is ready sooner.
constexpr int64_t kMinShownMs = 1900;
constexpr int64_t kFadeOutMs = 280;
// Compared after passing through scaled_ms, while the log message reports the unscaled figure in
// seconds.
constexpr int64_t kGiveUpMs = 12000;
// A double, so elapsed / kSweepMs keeps its fraction and the band moves smoothly within each
// sweep.
constexpr double kSweepMs = 1100;
// The window and the web view are built once the card is on screen; this
// long at most when no frame gets drawn.
constexpr guint kFirstFrameWaitMs = 1000;

// The desktop's sans-serif stands in where these are missing.
constexpr char kFontFamilies[] = "Segoe UI Variable Display,Segoe UI,sans-serif";

// Alpha comes first; each channel is 0..255 and is divided by 255 when handed to cairo.
struct Rgba {
    int a, r, g, b;
};
constexpr Rgba kCardTopLeft{255, 11, 33, 21};
constexpr Rgba kCardBottomRight{255, 3, 10, 6};
constexpr Rgba kGlowCentre{70, 43, 212, 122};
constexpr Rgba kGlowEdge{0, 43, 212, 122};
constexpr Rgba kBorder{80, 60, 230, 140};
constexpr Rgba kProductName{255, 236, 250, 242};
constexpr Rgba kTagline{255, 134, 163, 148};
constexpr Rgba kTrack{40, 125, 255, 178};
constexpr Rgba kBandTail{0, 43, 212, 122};
constexpr Rgba kBandHead{255, 125, 255, 178};
constexpr Rgba kDivider{28, 125, 255, 178};
constexpr Rgba kSmallText{255, 98, 128, 112};

// State shared by the draw, realize and tick handlers, all on the GTK main loop; there is one
// instance for the life of the process.
struct Splash {
    GtkWidget* window = nullptr;
    GdkPixbuf* icon = nullptr;
    GdkPixbuf* wordmark = nullptr;
    double s = 1;
    int width = 0, height = 0;
    bool composited = false;  // per-pixel transparency works
    int64_t start_ms = 0;
    // Also the gate for show_main_window: once non-zero, on_tick does not start the fade or show
    // the main window again.
    int64_t fade_out_ms = 0;                  // 0: the fade-out has not begun
    int alpha = 0;                            // overall opacity, 0..255
    std::function<void()> after_first_frame;  // run once, then cleared
};
Splash g_splash;

void set_colour(cairo_t* cr, const Rgba& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void add_stop(cairo_pattern_t* pattern, double offset, const Rgba& c) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// A closed rounded rectangle: four quarter arcs clockwise from the top-left.
void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Starting a new sub-path keeps cairo from drawing a line from any current point to the first
    // arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * M_PI);
    cairo_arc(cr, x + r, y + h - r, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
}

// Inset by one pixel on each side so that the border stroke, which is centred on the path, is not
// cut off by the window edge.
void card_path(cairo_t* cr) {
    rounded_rect_path(cr, 1, 1, g_splash.width - 2, g_splash.height - 2, kCornerRadius * g_splash.s);
}

// One line of text in the rectangle (0, top, width, -), centred unless
// `align` says otherwise.
void draw_text(cairo_t* cr, const char* text, double px, bool bold, const Rgba& colour, double left,
               double top, double width, PangoAlignment align = PANGO_ALIGN_CENTER) {
    // A fresh layout and font description for each call, both freed before returning.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamilies);
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    // The layout width is what centre or right alignment works within; the text starts at `left`.
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_alignment(layout, align);
    pango_layout_set_text(layout, text, -1);
    set_colour(cr, colour);
    cairo_move_to(cr, left, top);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void draw_image(cairo_t* cr, GdkPixbuf* image, double left, double top, double w, double h) {
    cairo_save(cr);
    cairo_translate(cr, left, top);
    // Stretches the pixbuf to exactly w by h, so callers keep the aspect ratio themselves.
    cairo_scale(cr, w / gdk_pixbuf_get_width(image), h / gdk_pixbuf_get_height(image));
    gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Painted back to front: card, glow, border, icon, texts, track and band, divider, credit line,
// wordmark and version.
void draw_card(cairo_t* cr, int64_t elapsed_ms) {
    const double s = g_splash.s;
    const double w = g_splash.width, h = g_splash.height;

    // Card, and the glow clipped to it.
    cairo_pattern_t* card = cairo_pattern_create_linear(0, 0, w, h);
    add_stop(card, 0, kCardTopLeft);
    add_stop(card, 1, kCardBottomRight);
    card_path(cr);
    cairo_set_source(cr, card);
    // The card path is kept so that the following clip limits the glow to the card.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(card);
    cairo_save(cr);
    cairo_clip(cr);
    // The glow's centre sits at (-170 + 190) * s = 20 * s from the top; scaling by 230 by 190
    // turns the unit circle and radial gradient below into an ellipse.
    cairo_translate(cr, w / 2, (-170 + 380 / 2.0) * s);
    cairo_scale(cr, 230 * s, 190 * s);
    cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    add_stop(glow, 0, kGlowCentre);
    add_stop(glow, 1, kGlowEdge);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);

    // Stroked after the glow so the border is drawn on top of it.
    card_path(cr);
    set_colour(cr, kBorder);
    cairo_set_line_width(cr, 1.2 * s);
    cairo_stroke(cr);

    // The icon is skipped when its asset did not load.
    if (g_splash.icon)
        draw_image(cr, g_splash.icon, (w - kIconSize * s) / 2, kIconTop * s, kIconSize * s, kIconSize * s);
    draw_text(cr, "Zelto", 38 * s, true, kProductName, 0, 146 * s, w);
    draw_text(cr, "Encrypted file transfers across your network", 14 * s, false, kTagline, 0, 198 * s, w);

    // Progress track with a highlight sweeping across it every 1.1 s.
    const double track_left = (w - kTrackWidth * s) / 2;
    const double track_top = kTrackTop * s;
    rounded_rect_path(cr, track_left, track_top, kTrackWidth * s, kTrackHeight * s, 2 * s);
    set_colour(cr, kTrack);
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    // Example at s = 1: 550 ms gives phase 0.5, so band_left = track_left - 80 + 0.5 * 300 =
    // track_left + 70; the fraction wraps to 0 every 1100 ms.
    const double phase = elapsed_ms / kSweepMs;
    const double band_left =
        track_left - kBandWidth * s + (phase - std::floor(phase)) * (kBandWidth + kTrackWidth) * s;
    // Transparent at the trailing edge and opaque at the leading edge, in the direction the band
    // moves.
    cairo_pattern_t* band = cairo_pattern_create_linear(band_left, 0, band_left + kBandWidth * s, 0);
    add_stop(band, 0, kBandTail);
    add_stop(band, 1, kBandHead);
    cairo_rectangle(cr, band_left, track_top, kBandWidth * s, kTrackHeight * s);
    cairo_set_source(cr, band);
    cairo_fill(cr);
    cairo_pattern_destroy(band);
    cairo_restore(cr);

    cairo_move_to(cr, kDividerInset * s, kDividerY * s);
    cairo_line_to(cr, w - kDividerInset * s, kDividerY * s);
    set_colour(cr, kDivider);
    cairo_set_line_width(cr, s);
    cairo_stroke(cr);

    draw_text(cr, "D E V E L O P E D   B Y", 10.5 * s, true, kSmallText, 0, 298 * s, w);
    if (GdkPixbuf* mark = g_splash.wordmark) {
        const double mark_h = kWordmarkHeight * s;
        // Width from the fixed height keeps the wordmark's aspect ratio: a 400 by 100 image
        // becomes 152 by 38 at scale 1.
        const double mark_w = gdk_pixbuf_get_width(mark) * mark_h / gdk_pixbuf_get_height(mark);
        draw_image(cr, mark, (w - mark_w) / 2, kWordmarkTop * s, mark_w, mark_h);
    }
    // Right-aligned in a box 20 * s narrower than the card, which leaves a right margin.
    draw_text(cr, (std::string("v") + kVersion).c_str(), 10 * s, false, kSmallText, 0, h - 26 * s, w - 20 * s,
              PANGO_ALIGN_RIGHT);
}

// Reached from the first draw and from the 1 s fallback timeout; the callback is taken out and
// cleared so only the first of them runs it.
gboolean run_after_first_frame(gpointer /*unused*/) {
    std::function<void()> next = std::move(g_splash.after_first_frame);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
    g_splash.after_first_frame = nullptr;
    if (next) next();
    return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget* /*window*/, cairo_t* cr, gpointer /*unused*/) {
    // Building the web view blocks the main loop for a moment: let the card
    // reach the screen first.
    if (g_splash.after_first_frame) g_idle_add(run_after_first_frame, nullptr);
    // SOURCE replaces every pixel with full transparency, so the corners outside the card show the
    // desktop.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Drawing into a group and painting it with one alpha fades the card as a whole, without
    // overlapping parts showing through each other.
    cairo_push_group(cr);
    draw_card(cr, platform::monotonic_ms() - g_splash.start_ms);
    cairo_pop_group_to_source(cr);
    // Without a compositor nothing behind the window shows through, so the
    // card is drawn opaque and cut to its shape instead.
    cairo_paint_with_alpha(cr, g_splash.composited ? g_splash.alpha / 255.0 : 1.0);
    // The draw is handled here; GTK does not paint its own background over it.
    return TRUE;
}

// Cuts the window to the card where transparency does not work.
void on_realize(GtkWidget* window, gpointer /*unused*/) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(window), "progress");
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor) g_object_unref(cursor);
    // With a compositor the transparent corners are enough and the window keeps its full shape.
    if (g_splash.composited) return;
    // A one-bit mask: the pixels inside the card path become the window's input and visible
    // region.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, g_splash.width, g_splash.height);
    cairo_t* cr = cairo_create(mask);
    card_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

// Runs every 16 ms from show_splash until the splash window is destroyed.
gboolean on_tick(gpointer /*unused*/) {
    GtkShell& shell = gtk_shell();
    const int64_t now = platform::monotonic_ms();
    const int64_t elapsed = now - g_splash.start_ms;
    int alpha = elapsed >= kFadeInMs ? 255 : static_cast<int>(elapsed * 255 / kFadeInMs);
    // The fade starts once the page is loaded or has been given up on, the minimum time has
    // passed, and no fade has begun.
    if ((shell.ui_loaded || shell.ui_unavailable) && elapsed > kMinShownMs && g_splash.fade_out_ms == 0) {
        g_splash.fade_out_ms = now;
        show_main_window();
        // Stay above the main window while fading.
        if (GdkWindow* w = gtk_widget_get_window(g_splash.window)) gdk_window_raise(w);
    }
    if (g_splash.fade_out_ms != 0) {
        const int64_t d = now - g_splash.fade_out_ms;
        if (d >= kFadeOutMs) {
            // Returning G_SOURCE_REMOVE ends the tick, so the destroyed window is never drawn
            // again.
            gtk_widget_destroy(g_splash.window);
            g_splash.window = nullptr;
            return G_SOURCE_REMOVE;
        }
        // Example: 140 ms into the fade gives 255 - 140 * 255 / 280 = 128.
        alpha = 255 - static_cast<int>(d * 255 / kFadeOutMs);
    }
    // Marking the page unavailable lets the next tick begin the fade and show the window even
    // without a load.
    if (elapsed > scaled_ms(kGiveUpMs) && g_splash.fade_out_ms == 0 && !shell.ui_unavailable) {
        shell.ui_unavailable = true;
        log_line("The page is not ready after " + std::to_string(kGiveUpMs / 1000) +
                 " s: showing the window anyway");
    }
    g_splash.alpha = alpha;
    gtk_widget_queue_draw(g_splash.window);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Reads the scale from gtk_shell(), so run sets it first; `after_first_frame` builds the main
// window and web view.
void show_splash(std::function<void()> after_first_frame) {
    const double s = gtk_shell().scale;
    g_splash.s = s;
    g_splash.width = static_cast<int>(kWidth * s);
    g_splash.height = static_cast<int>(kHeight * s);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_splash.window = window;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, "Zelto");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    // The splash never takes focus, so it does not steal keys from the main window.
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    // The window paints itself in on_draw instead of GTK drawing a background.
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_set_size_request(window, g_splash.width, g_splash.height);

    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (rgba) gtk_widget_set_visual(window, rgba);
    // Transparency needs both an RGBA visual and a running compositor; otherwise on_realize cuts
    // the window to the card.
    g_splash.composited = rgba && gdk_screen_is_composited(screen);

    // Centred in the primary monitor's work area (the compositor decides on
    // Wayland).
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Falls back to the first monitor when none is marked primary.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // Example: a 1920 by 1040 work area at origin with a 600 by 380 card gives the position
        // (660, 330).
        gtk_window_move(w, area.x + (area.width - g_splash.width) / 2,
                        area.y + (area.height - g_splash.height) / 2);
    }

    // Either image may be null; draw_card then leaves it out.
    g_splash.icon = load_asset_pixbuf("/assets/icon.png");
    g_splash.wordmark = load_asset_pixbuf("/assets/quorvix-wordmark.png");
    // The fade-in, the band and every timeout count from this moment.
    g_splash.start_ms = platform::monotonic_ms();
    g_splash.alpha = 0;
    g_splash.after_first_frame = std::move(after_first_frame);
    // Builds the main window after 1 s even when no frame has been drawn; run_after_first_frame
    // runs it only once.
    g_timeout_add(kFirstFrameWaitMs, run_after_first_frame, nullptr);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
    gtk_widget_show(window);
    g_timeout_add(kTickMs, on_tick, nullptr);
}

}  // namespace zelto::shell
