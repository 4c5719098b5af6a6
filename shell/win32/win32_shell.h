// Inside the Win32 shell: the state its parts share and what each part
// offers the others. Everything here runs on the main thread (the thread of
// the window message loop, also the COM apartment of the dialogs and of the
// web view) unless it says otherwise.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shell/shown_node.h"
#include "shell/win32/webview2.h"

namespace zelto::shell {

// Window messages private to the program.
inline constexpr UINT kPickMessage = WM_APP + 1;           // lParam: PickRequest*, owned by the receiver
inline constexpr UINT kNotifyMessage = WM_APP + 2;         // lParam: Notification*, owned by the receiver
inline constexpr UINT kBrowserNoticeMessage = WM_APP + 3;  // the page opened in the browser
inline constexpr UINT kShowRequestMessage = WM_APP + 4;    // a later copy asked to be shown

inline constexpr wchar_t kMainWindowClass[] = L"ZeltoMainWindow";
inline constexpr wchar_t kDialogCaption[] = L"Zelto";
inline constexpr int kIconResource = 101;

struct Win32Shell {
    HINSTANCE instance = nullptr;
    ShownNode* node = nullptr;
    std::string address;          // the page address
    bool minimized = false;       // started with --minimized
    HWND window = nullptr;        // the main window, hidden until the page is ready
    bool window_shown = false;    // show_main_window has run
    bool splash_running = false;  // the splash will reveal the main window
    webview2::ICoreWebView2Controller* controller = nullptr;  // one reference, kept for the process's life
    webview2::ICoreWebView2* web_view = nullptr;
    bool ui_loaded = false;       // the page's first navigation has completed
    bool ui_unavailable = false;  // no web view (browser fallback), or the splash stopped waiting
};

Win32Shell& win32_shell();

// A connection thread's request for a picker, answered on the main thread.
struct PickRequest;
// Runs the picker for the request and wakes its thread.
void answer_pick_request(PickRequest* request);

struct Notification {
    std::string title;
    std::string text;
};

// ---- main_window.cpp
// Registers the class and creates the hidden main window with its title
// bar colours.
void create_main_window();
// Reveals the main window once the page is ready (minimized and without
// activation on a minimized start); the splash calls it as it fades out,
// the web view after the first navigation when there is no splash.
void show_main_window();
// The answer to a failed start, in a message box without owner; returns
// when it closes.
void show_start_failure(const std::string& error);

// ---- splash.cpp
// Creates and shows the splash; it reveals the main window as it fades out.
// Sets splash_running; without a splash window the web view host reveals
// the main window instead.
void show_splash();

// ---- web_view.cpp
// Starts creating the web view in the main window; on failure the page
// opens in the browser instead.
void init_webview();

// ---- pickers.cpp
// The common item dialog for `mode` ("files", "folder", anything else: one
// folder to save into), modal to `owner`. The chosen paths, empty when the
// user cancels or anything fails.
std::vector<std::string> pick_paths(HWND owner, const std::string& mode);

}  // namespace zelto::shell
