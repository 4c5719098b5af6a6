// The Win32 shell: splash, main window with the page in WebView2, the Node's
// callbacks marshalled onto the window message loop.
#include <objbase.h>
#include <gdiplus.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/platform.h"
#include "shell/serve.h"
#include "shell/shell.h"
#include "shell/win32/win32_shell.h"

namespace zelto::shell {

struct PickRequest {
    std::string mode;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;               // guarded by mutex
    std::vector<std::string> paths;  // guarded by mutex
};

namespace {

// The pickers asked for and not yet answered, so that the end of the run
// can release their threads (the node's stop waits for every connection
// thread, and a posted request may never be handled once the window is gone).
std::mutex g_picks_mutex;
std::vector<std::shared_ptr<PickRequest>> g_picks;  // guarded by g_picks_mutex
bool g_picks_closed = false;                        // guarded by g_picks_mutex

// The main window for other threads: null until it exists.
std::atomic<HWND> g_main_window{nullptr};

// Posts to the main window; false when there is none yet or posting failed.
bool post_to_main(UINT message, LPARAM lparam) {
    const HWND window = g_main_window.load();
    return window && PostMessageW(window, message, 0, lparam);
}

void finish_pick(PickRequest& request, std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(request.mutex);
    if (request.done) return;
    request.paths = std::move(paths);
    request.done = true;
    request.done_cv.notify_all();
}

void release_picks() {
    std::vector<std::shared_ptr<PickRequest>> picks;
    {
        std::lock_guard<std::mutex> lock(g_picks_mutex);
        g_picks_closed = true;
        picks.swap(g_picks);
    }
    for (const auto& request : picks) finish_pick(*request, {});
}

[[noreturn]] void end_run(int code) {
    release_picks();
    end_process(*win32_shell().node, code);
}

// on_pick: has the main thread run the picker and blocks the calling
// connection thread until the user has closed it.
std::vector<std::string> pick_on_main(const std::string& mode) {
    auto request = std::make_shared<PickRequest>();
    request->mode = mode;
    {
        std::lock_guard<std::mutex> lock(g_picks_mutex);
        if (g_picks_closed) return {};
        g_picks.push_back(request);
    }
    if (!post_to_main(kPickMessage, reinterpret_cast<LPARAM>(request.get()))) {
        finish_pick(*request, {});
    }
    std::vector<std::string> paths;
    {
        std::unique_lock<std::mutex> lock(request->mutex);
        request->done_cv.wait(lock, [&] { return request->done; });
        paths = std::move(request->paths);
    }
    std::lock_guard<std::mutex> lock(g_picks_mutex);
    std::erase(g_picks, request);
    return paths;
}

void notify_on_main(const std::string& title, const std::string& text) {
    auto* notification = new Notification{title, text};
    if (!post_to_main(kNotifyMessage, reinterpret_cast<LPARAM>(notification))) {
        delete notification;
    }
}

void present_on_main(const std::string& /*activation_token*/) {
    log_line("Another copy asked to show the window");
    post_to_main(kShowRequestMessage, 0);
}

// Ctrl+C and the console's close end the process as in a run without a window.
void end_on_signal() {
    platform::wait_for_termination_signal();
    end_run(0);
}

}  // namespace

Win32Shell& win32_shell() {
    static Win32Shell shell;
    return shell;
}

void answer_pick_request(PickRequest* request) {
    // Still listed unless the run is ending; then its thread was released.
    std::shared_ptr<PickRequest> held;
    {
        std::lock_guard<std::mutex> lock(g_picks_mutex);
        for (const auto& listed : g_picks) {
            if (listed.get() == request) held = listed;
        }
    }
    if (!held) return;
    finish_pick(*held, pick_paths(win32_shell().window, held->mode));
}

void run(ShownNode& node, const ShellOptions& options) {
    if (options.headless) {
        std::string error;
        if (!node.start(error)) exit_start_failure(error);
        serve_without_window(node, page_address(node.bound_port()), false, nullptr);
    }

    // zelto.exe is a window program and has no console here. Its console
    // twin zelto.com, started from the file explorer, got a console of its
    // own: let it go, the window is the program's face. A console shared
    // with the shell that started it stays.
    DWORD console_processes[2];
    if (GetConsoleProcessList(console_processes, 2) == 1) FreeConsole();

    // The main thread is the apartment of the dialogs and of the web view;
    // GDI+ draws the splash.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Gdiplus::GdiplusStartupInput gdiplus_input;
    ULONG_PTR gdiplus_token = 0;
    Gdiplus::GdiplusStartup(&gdiplus_token, &gdiplus_input, nullptr);

    Win32Shell& shell = win32_shell();
    shell.instance = GetModuleHandleW(nullptr);
    shell.node = &node;
    shell.minimized = options.minimized;
    // Before start: connection threads read the callbacks without a lock.
    node.on_pick = pick_on_main;
    node.on_notify = notify_on_main;
    node.on_quit = [] { post_to_main(WM_CLOSE, 0); };

    std::string error;
    if (!node.start(error)) {
        std::fprintf(stderr, "%s\n", start_failure_text(error).c_str());
        show_start_failure(error);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    shell.address = page_address(node.bound_port());

    if (!shell.minimized) show_splash();
    create_main_window();
    g_main_window = shell.window;
    // After the window exists: the show requests of later copies go to it.
    publish_page_address(shell.address, present_on_main);
    init_webview();
    std::thread(end_on_signal).detach();

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    end_run(0);
}

}  // namespace zelto::shell
