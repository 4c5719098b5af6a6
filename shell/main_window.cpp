// The main window: size and place, the look of its frame, closing with a
// question while a transfer runs, attention for notifications, message boxes.
#include <algorithm>

#include "shell/gtk_shell.h"
#include "shell/serve.h"

namespace zelto::shell {

namespace {

constexpr char kTitle[] = "Zelto - by Quorvix";
constexpr char kDialogTitle[] = "Zelto";
constexpr char kQuitQuestion[] = "A transfer is still running. Quit Zelto and stop it?";
constexpr char kWindowName[] = "zelto-main";
constexpr int kWidth = 1240;
constexpr int kHeight = 820;
constexpr int kMinWidth = 980;
constexpr int kMinHeight = 660;
constexpr int kWorkAreaMargin = 40;  // the window leaves this much of the work area free

// The window's background, and its title bar where GTK draws it (client-side
// decorations, as on GNOME under Wayland); server-side title bars follow the
// dark theme variant that GTK announces to the window manager.
constexpr char kCss[] =
    "#zelto-main { background-color: #040907; }\n"
    "#zelto-main .titlebar, #zelto-main .titlebar:backdrop {\n"
    "  background-image: none; background-color: #060e0a; color: #d6f0e1;\n"
    "  border-bottom: 1px solid #164029; box-shadow: none; }\n"
    "#zelto-main .titlebar .title { color: #d6f0e1; }\n";

bool g_asking = false;          // the quit question is on screen
bool g_notice_pending = false;  // the browser notice waits for the window

GdkRectangle primary_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, kWidth + kWorkAreaMargin, kHeight + kWorkAreaMargin};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

void apply_look(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_name(window, kWindowName);
}

gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer /*unused*/) {
    request_close();
    return TRUE;  // request_close decides
}

gboolean on_focus_in(GtkWidget* window, GdkEvent* /*event*/, gpointer /*unused*/) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
    return FALSE;
}

void on_quit_answer(GtkDialog* dialog, gint response, gpointer /*unused*/) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    g_asking = false;
    if (response == GTK_RESPONSE_YES) gtk_main_quit();
}

void destroy_on_response(GtkDialog* dialog, gint /*response*/, gpointer /*unused*/) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const char* text) {
    GtkWidget* box = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                            buttons, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), kDialogTitle);
    if (!parent) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    return box;
}

}  // namespace

GtkWindow* dialog_parent() {
    GtkShell& shell = gtk_shell();
    return shell.window && shell.window_shown ? GTK_WINDOW(shell.window) : nullptr;
}

void create_main_window() {
    GtkShell& shell = gtk_shell();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = window;
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    apply_look(window);
    if (GdkPixbuf* icon = load_asset_pixbuf("/assets/icon.png")) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    const double s = shell.scale;
    const GdkRectangle area = primary_work_area();
    const int width = std::min(static_cast<int>(kWidth * s), area.width - kWorkAreaMargin);
    const int height = std::min(static_cast<int>(kHeight * s), area.height - kWorkAreaMargin);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // Ignored on Wayland, where the compositor places windows.
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(kMinWidth * s);
    limits.min_height = static_cast<int>(kMinHeight * s);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
}

void show_main_window() {
    GtkShell& shell = gtk_shell();
    if (!shell.window || shell.window_shown) return;
    shell.window_shown = true;
    GtkWindow* window = GTK_WINDOW(shell.window);
    if (shell.minimized) {
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_iconify(window);
        gtk_widget_show(shell.window);
    } else {
        gtk_window_present(window);
    }
    if (shell.web_view) gtk_widget_grab_focus(shell.web_view);
    if (g_notice_pending) {
        g_notice_pending = false;
        show_browser_notice();
    }
}

void present_main_window(const std::string& activation_token) {
    GtkShell& shell = gtk_shell();
    if (!shell.window) return;
    if (!shell.window_shown) {
        // Still loading: show the window normally when the page is ready, or
        // open the page again when the browser shows it.
        shell.minimized = false;
        if (shell.ui_unavailable && !shell.web_view) show_main_window();
        return;
    }
    GtkWindow* window = GTK_WINDOW(shell.window);
    if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void request_close() {
    GtkShell& shell = gtk_shell();
    if (g_asking) return;  // the question is already on screen
    if (!shell.node || !shell.node->has_active_transfers()) {
        gtk_main_quit();
        return;
    }
    g_asking = true;
    GtkWidget* box = message_box(dialog_parent(), GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, kQuitQuestion);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    g_signal_connect(box, "response", G_CALLBACK(on_quit_answer), nullptr);
    gtk_window_present(GTK_WINDOW(box));
}

void attract_attention(const std::string& title, const std::string& text) {
    GtkShell& shell = gtk_shell();
    if (!shell.window || gtk_window_is_active(GTK_WINDOW(shell.window))) return;
    gtk_window_set_urgency_hint(GTK_WINDOW(shell.window), TRUE);
    show_desktop_notification(title, text);
}

void show_browser_notice() {
    GtkShell& shell = gtk_shell();
    // On top of the window once it is shown; at once when it stays hidden
    // (a minimized start).
    if (shell.window && !shell.window_shown && !shell.minimized) {
        g_notice_pending = true;
        return;
    }
    GtkWidget* box = message_box(dialog_parent(), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, kBrowserNotice);
    g_signal_connect(box, "response", G_CALLBACK(destroy_on_response), nullptr);
    gtk_window_present(GTK_WINDOW(box));
}

void show_start_failure(const std::string& error) {
    GtkWidget* box =
        message_box(nullptr, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, start_failure_text(error).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace zelto::shell
