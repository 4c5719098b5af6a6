// The GTK shell: splash, main window with the page in WebKitGTK, the Node's
// callbacks marshalled onto the GTK main loop.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>

#include "base/thread_annotations.h"
#include "core/log.h"
#include "platform/platform.h"
#include "shell/gtk_shell.h"
#include "shell/serve.h"
#include "shell/shell.h"

namespace zelto::shell {

namespace {

constexpr double kBaseDpi = 96.0;

// Tasks for the main loop. Handing them over under our own mutex (rather
// than through GLib's queue alone) keeps the hand-over visible to the
// thread sanitizer.
Mutex g_tasks_mutex;
std::deque<std::function<void()>> g_tasks GUARDED_BY(g_tasks_mutex);

gboolean run_tasks(gpointer /*unused*/) {
    for (;;) {
        std::function<void()> task;
        {
            MutexLock lock(g_tasks_mutex);
            if (g_tasks.empty()) break;
            task = std::move(g_tasks.front());
            g_tasks.pop_front();
        }
        task();
    }
    return G_SOURCE_REMOVE;
}

// A connection thread waiting for a chooser.
struct PickWait {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;               // guarded
    std::vector<std::string> paths;  // guarded
};

// The choosers still open, so that the end of the run can release their
// threads (the node's stop waits for every connection thread).
std::mutex g_picks_mutex;
std::vector<std::shared_ptr<PickWait>> g_picks;  // guarded
bool g_picks_closed = false;                     // guarded

void finish_pick(const std::shared_ptr<PickWait>& wait, std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(wait->mutex);
    if (wait->done) return;
    wait->paths = std::move(paths);
    wait->done = true;
    wait->done_cv.notify_all();
}

// Answers every open chooser's thread with nothing, and every later one at once.
void release_picks() {
    std::vector<std::shared_ptr<PickWait>> picks;
    {
        std::lock_guard<std::mutex> lock(g_picks_mutex);
        g_picks_closed = true;
        picks.swap(g_picks);
    }
    for (const auto& wait : picks) finish_pick(wait, {});
}

// Stops the node and ends the process; any thread.
[[noreturn]] void end_run(int code) {
    release_picks();
    end_process(*gtk_shell().node, code);
}

// on_pick: runs the chooser on the main loop and blocks the calling
// connection thread until the user has closed it.
std::vector<std::string> pick_on_main(const std::string& mode) {
    auto wait = std::make_shared<PickWait>();
    {
        std::lock_guard<std::mutex> lock(g_picks_mutex);
        if (g_picks_closed) return {};
        g_picks.push_back(wait);
    }
    run_on_main([wait, mode] {
        pick_paths(mode, [wait](std::vector<std::string> paths) { finish_pick(wait, std::move(paths)); });
    });
    std::vector<std::string> paths;
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        wait->done_cv.wait(lock, [&] { return wait->done; });
        paths = std::move(wait->paths);
    }
    std::lock_guard<std::mutex> lock(g_picks_mutex);
    std::erase(g_picks, wait);
    return paths;
}

void present_on_main(const std::string& activation_token) {
    log_line("Another copy asked to show the window");
    run_on_main([activation_token] { present_main_window(activation_token); });
}

// SIGINT and SIGTERM end the process as in a run without a window.
void end_on_signal() {
    platform::wait_for_termination_signal();
    end_run(0);
}

double desktop_scale() {
    double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    return dpi > 0 ? dpi / kBaseDpi : 1.0;
}

}  // namespace

GtkShell& gtk_shell() {
    static GtkShell shell;
    return shell;
}

void run_on_main(std::function<void()> task) {
    {
        MutexLock lock(g_tasks_mutex);
        g_tasks.push_back(std::move(task));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, nullptr, nullptr);
}

void run(ShownNode& node, const ShellOptions& options) {
    const bool display = !options.headless && platform::has_display();
    bool windows = false;
    if (display) {
        // The name the desktop matches against zelto.desktop and the icon.
        g_set_prgname("zelto");
        g_set_application_name("Zelto");
        prefer_desktop_portal();
        windows = gtk_init_check(nullptr, nullptr);
        if (!windows) log_line("No window: the display cannot be opened");
    }
    if (!windows) {
        std::string error;
        if (!node.start(error)) exit_start_failure(error);
        serve_without_window(node, page_address(node.bound_port()), display, kBrowserNoticeNoWindow);
    }

    // Dark dialogs, and a dark title bar where the desktop draws it from the
    // theme variant.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    GtkShell& shell = gtk_shell();
    shell.node = &node;
    shell.minimized = options.minimized;
    shell.scale = desktop_scale();
    // Before start: connection threads read the callbacks without a lock.
    node.on_pick = pick_on_main;
    node.on_notify = [](const std::string& title, const std::string& text) {
        run_on_main([title, text] { attract_attention(title, text); });
    };
    node.on_quit = [] { run_on_main(request_close); };

    std::string error;
    if (!node.start(error)) {
        std::fprintf(stderr, "%s\n", start_failure_text(error).c_str());
        show_start_failure(error);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    shell.address = page_address(node.bound_port());
    publish_page_address(shell.address, present_on_main);

    auto build_window = [] {
        create_main_window();
        init_web_view();
    };
    if (shell.minimized) {
        build_window();
    } else {
        show_splash(build_window);
    }
    std::thread(end_on_signal).detach();
    gtk_main();
    end_run(0);
}

}  // namespace zelto::shell
