// Inside the GTK shell: the state its parts share and what each part offers
// the others. Everything here runs on the main thread (the thread of the GTK
// main loop) unless it says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shown_node.h"

namespace zelto::shell {

struct GtkShell {
    ShownNode* node = nullptr;
    std::string address;            // the page address
    bool minimized = false;         // started with --minimized
    double scale = 1.0;             // the desktop's font resolution / 96
    GtkWidget* window = nullptr;    // the main window; hidden until the page is ready
    bool window_shown = false;      // show_main_window has run
    GtkWidget* web_view = nullptr;  // null before creation and after falling back
    bool ui_loaded = false;         // the page's first navigation has completed
    bool ui_unavailable = false;    // no web view, or the splash stopped waiting
};

GtkShell& gtk_shell();

// Queues `task` for the main loop. Any thread.
void run_on_main(std::function<void()> task);

// ---- main_window.cpp
// Creates the hidden main window: title, size, position, minimum size, look.
void create_main_window();
// Reveals the main window once (minimized and without focus on a minimized
// start); the splash calls it as it fades out, the web view after the first
// navigation when there is no splash.
void show_main_window();
// Brings the window to the front (a later copy asked, or a notification was
// clicked); shows it as soon as the page is ready when it is not shown yet.
void present_main_window(const std::string& activation_token);
// Closing, from the window or /api/quit: asks first while a transfer runs.
void request_close();
// The urgency hint and a desktop notification, unless the window has focus.
void attract_attention(const std::string& title, const std::string& text);
// Tells the user that the page opened in the browser.
void show_browser_notice();
// The error of a failed start, in a message box; returns when it closes.
void show_start_failure(const std::string& error);
// The main window when it is on screen, else null (parent for dialogs).
GtkWindow* dialog_parent();

// ---- splash.cpp
// Shows the splash; `after_first_frame` runs once the card has been drawn.
void show_splash(std::function<void()> after_first_frame);

// ---- web_view.cpp
// Creates the web view in the main window and loads the page; on failure
// the page opens in the browser instead.
void init_web_view();

// ---- pickers.cpp
// Before GTK starts: has the choosers use the desktop portal where the
// session has one (GTK_USE_PORTAL, unless the user set it).
void prefer_desktop_portal();
// Shows the chooser for `mode` ("files", "folder", anything else: one folder
// to save into) and calls `done` with the chosen paths (empty when
// canceled) once it closes.
void pick_paths(const std::string& mode, std::function<void(std::vector<std::string>)> done);

// ---- notify.cpp
// Sends a notification to the desktop's notification service; clicking it
// presents the main window. Failures are logged once and otherwise ignored.
void show_desktop_notification(const std::string& title, const std::string& text);

// ---- images.cpp
// Decodes an embedded image ("/assets/icon.png"); null when it is missing
// or cannot be decoded. The caller owns the reference.
GdkPixbuf* load_asset_pixbuf(const char* path);

}  // namespace zelto::shell
