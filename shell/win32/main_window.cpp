// The main window: class, size and place, title bar colours, its window
// procedure (the web view follows its size, focus and visibility), closing
// with a question while a transfer runs, attention for notifications and
// the message boxes.
#include <dwmapi.h>

#include "shell/serve.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/win32_shell.h"
#include "shell/window_geometry.h"

namespace zelto::shell {

namespace {

constexpr wchar_t kTitle[] = L"Zelto - by Quorvix";
constexpr wchar_t kQuitQuestion[] = L"A transfer is still running. Quit Zelto and stop it?";
constexpr wchar_t kBrowserNoticeText[] =
    L"Zelto opened in your web browser because the WebView2 runtime is not available.\n\n"
    L"Keep this window open while you send or receive files.";
constexpr COLORREF kBackground = RGB(4, 9, 7);
constexpr COLORREF kCaption = RGB(6, 14, 10);
constexpr COLORREF kCaptionText = RGB(214, 240, 225);
constexpr COLORREF kBorder = RGB(22, 64, 41);
constexpr UINT kFlashCount = 5;

// Desktop window manager attributes of Windows 10 1809 and 11 (dwmapi.h of
// older SDKs lacks them).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmBorderColor = 34;
constexpr DWORD kDwmCaptionColor = 35;
constexpr DWORD kDwmTextColor = 36;

// Set only while the quit question in close_main_window is open.
bool g_asking = false;  // the quit question is on screen

// Returns the primary monitor's work area in pixels. If SystemParametersInfoW fails, area keeps
// its initial value: a rectangle at the origin just large enough for the main window's base size
// plus its margin.
PixelRect primary_work_area() {
    RECT area{0, 0, kMainWidth + kWorkAreaMargin, kMainHeight + kWorkAreaMargin};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

// Asks the desktop window manager for a dark frame with these caption, caption-text and border
// colours. The results are ignored, so a system that rejects an attribute keeps its default frame.
void colour_title_bar(HWND window) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
    DwmSetWindowAttribute(window, kDwmCaptionColor, &kCaption, sizeof kCaption);
    DwmSetWindowAttribute(window, kDwmTextColor, &kCaptionText, sizeof kCaptionText);
    DwmSetWindowAttribute(window, kDwmBorderColor, &kBorder, sizeof kBorder);
}

// Makes the web view fill the whole client rectangle. This does nothing while shell.controller is
// null; show_main_window calls it again once a controller exists, so no size change is lost.
void fit_web_view(HWND window) {
    Win32Shell& shell = win32_shell();
    if (!shell.controller) return;
    RECT client{};
    GetClientRect(window, &client);
    shell.controller->put_Bounds(client);
}

// Closing, from the close button, the system menu, Alt+F4 or /api/quit.
void close_main_window(HWND window) {
    Win32Shell& shell = win32_shell();
    // MessageBoxW runs its own message loop, so a second WM_CLOSE (for example one posted by
    // on_quit) can arrive while the question is open. Without this guard it would open a second
    // question.
    if (g_asking) return;  // the question is already on screen
    // With no node, or no active transfer, the window closes at once without asking.
    if (shell.node && shell.node->has_active_transfers()) {
        g_asking = true;
        // MB_DEFBUTTON2 makes No the default button, so pressing Enter keeps the transfer running.
        const int answer =
            MessageBoxW(window, kQuitQuestion, kDialogCaption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING);
        g_asking = false;
        // Any answer but Yes leaves the window open, including 0 from a MessageBoxW that failed.
        if (answer != IDYES) return;
    }
    // WM_DESTROY follows, and its PostQuitMessage ends the GetMessageW loop in run.
    DestroyWindow(window);
}

// Flashes both the caption and the taskbar button (FLASHW_ALL), with kFlashCount passed as uCount.
// It is skipped when the window is already in the foreground.
void attract_attention(HWND window) {
    if (GetForegroundWindow() == window) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    flash.uCount = kFlashCount;
    flash.dwTimeout = 0;  // the default rate
    FlashWindowEx(&flash);
}

// A later copy asked: bring the window forward, or show it normally as
// soon as the page is ready when it is not shown yet.
void present_main_window(HWND window) {
    Win32Shell& shell = win32_shell();
    // The window is not shown yet. Clearing minimized makes the coming show_main_window a normal,
    // activated show instead of SW_SHOWMINNOACTIVE. Only when ui_unavailable is already set is it
    // shown here at once.
    if (!shell.window_shown) {
        shell.minimized = false;
        if (shell.ui_unavailable) show_main_window();
        return;
    }
    // A minimized window is restored first; SW_SHOW alone would leave it iconic.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

// Cases that return 0 handle the message completely. Cases that break also fall through to
// DefWindowProcW, so moves, activation and show still get their default handling.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Shell& shell = win32_shell();
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (shell.controller) shell.controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SIZE:
            fit_web_view(window);
            return 0;
        case WM_ACTIVATE:
            // On WA_ACTIVE or WA_CLICKACTIVE, keyboard focus moves into the page; deactivation
            // leaves focus alone.
            if (LOWORD(wparam) != WA_INACTIVE && shell.controller) {
                shell.controller->MoveFocus(webview2::kMoveFocusProgrammatic);
            }
            break;
        case WM_CLOSE:
            close_main_window(window);
            return 0;
        case WM_SHOWWINDOW:
            // wparam is nonzero when the window is being shown and zero when it is hidden; the web
            // view's visibility follows it.
            if (shell.controller) shell.controller->put_IsVisible(wparam ? TRUE : FALSE);
            break;
        case WM_GETMINMAXINFO: {
            const PixelSize least = main_window_min_size(static_cast<int>(GetDpiForWindow(window)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = least.width;
            info->ptMinTrackSize.y = least.height;
            return 0;
        }
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            // lparam carries the rectangle Windows proposes for the new DPI. Adopting it changes
            // the size, and the WM_SIZE that follows refits the web view.
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case kPickMessage:
            // The request stays owned by pick_on_main's shared_ptr. answer_pick_request uses it
            // only if it is still listed.
            answer_pick_request(reinterpret_cast<PickRequest*>(lparam));
            return 0;
        case kNotifyMessage:
            attract_attention(window);
            // notify_on_main allocated the Notification and passed ownership with the message, so
            // it is freed here.
            delete reinterpret_cast<Notification*>(lparam);  // title and text are not displayed
            return 0;
        case kBrowserNoticeMessage:
            MessageBoxW(window, kBrowserNoticeText, kDialogCaption, MB_OK | MB_ICONINFORMATION);
            return 0;
        case kShowRequestMessage:
            present_main_window(window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Registers the class and creates the window without WS_VISIBLE; show_main_window shows it later.
// The position and size come from the system DPI and the primary work area, because no window
// exists yet whose DPI could be asked.
void create_main_window() {
    Win32Shell& shell = win32_shell();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = shell.instance;
    window_class.hIcon = LoadIconW(shell.instance, MAKEINTRESOURCEW(kIconResource));
    // Loaded at the small-icon metrics, so the caption gets an image of the size it draws rather
    // than a scaled large one.
    window_class.hIconSm =
        static_cast<HICON>(LoadImageW(shell.instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = CreateSolidBrush(kBackground);
    window_class.lpszClassName = kMainWindowClass;
    RegisterClassExW(&window_class);

    const PixelRect rect = main_window_rect(static_cast<int>(GetDpiForSystem()), primary_work_area());
    shell.window = CreateWindowExW(0, kMainWindowClass, kTitle, WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                   rect.width, rect.height, nullptr, nullptr, shell.instance, nullptr);
    // If creation fails, shell.window stays null and show_main_window returns without doing
    // anything.
    if (shell.window) colour_title_bar(shell.window);
}

// Shows the window only once, because window_shown stays set afterwards. A minimized start shows
// it minimized without activation; otherwise it is shown normally and brought forward. Then the
// web view is fitted, made visible and given focus.
void show_main_window() {
    Win32Shell& shell = win32_shell();
    if (!shell.window || shell.window_shown) return;
    shell.window_shown = true;
    if (shell.minimized) {
        ShowWindow(shell.window, SW_SHOWMINNOACTIVE);
    } else {
        ShowWindow(shell.window, SW_SHOWNORMAL);
        SetForegroundWindow(shell.window);
    }
    if (shell.controller) {
        fit_web_view(shell.window);
        shell.controller->put_IsVisible(TRUE);
        shell.controller->MoveFocus(webview2::kMoveFocusProgrammatic);
    }
}

// The message box has no owner window, because run calls this before the main window is created.
void show_start_failure(const std::string& error) {
    MessageBoxW(nullptr, to_wide(start_failure_text(error)).c_str(), kDialogCaption, MB_OK | MB_ICONERROR);
}

}  // namespace zelto::shell
