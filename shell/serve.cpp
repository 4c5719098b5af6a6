/*
 * Keeps the page address and a show callback behind one mutex and hands them to show requests;
 * publish_page_address sets both, answer_show_request reads them and runs the callback.
 * serve_without_window opens the page in the browser when asked, waits for a termination signal,
 * then stops the node and ends the process with _Exit, which skips static destructors and atexit
 * handlers.
 */
#include "shell/serve.h"

#include <cstdio>
#include <cstdlib>

#include "base/thread_annotations.h"
#include "core/log.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace zelto::shell {

namespace {

Mutex g_mutex;
std::string g_address GUARDED_BY(g_mutex);
void (*g_on_show)(const std::string& token) GUARDED_BY(g_mutex) = nullptr;

// The show callback when there is no window: a later request opens the page in the browser again.
void open_page_again(const std::string& /*activation_token*/) {
    std::string address;
    {
        MutexLock lock(g_mutex);
        address = g_address;
    }
    platform::open_with_desktop(address);
}

}  // namespace

std::string page_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string start_failure_text(const std::string& error) {
    return "Zelto could not start: " + error + "\n\nIs Zelto already running?";
}

void publish_page_address(const std::string& address, void (*on_show)(const std::string& activation_token)) {
    {
        MutexLock lock(g_mutex);
        g_address = address;
        g_on_show = on_show;
    }
    platform::set_single_instance_address(address);  // for the command-line client
    log_line("Page address: " + address);
    std::printf("Zelto is running at %s\n", address.c_str());
    std::fflush(stdout);
}

std::string answer_show_request(const std::string& activation_token) {
    std::string address;
    void (*on_show)(const std::string&) = nullptr;
    {
        MutexLock lock(g_mutex);
        address = g_address;
        on_show = g_on_show;
    }
    // Runs after the lock is released; open_page_again takes the same lock itself.
    if (on_show) on_show(activation_token);
    return address;
}

void serve_without_window(ShownNode& node, const std::string& address, bool open_browser,
                          const char* notice) {
    publish_page_address(address, open_browser ? open_page_again : nullptr);
    if (open_browser) {
        platform::open_with_desktop(address);
        if (notice) {
            std::printf("%s\n", notice);
            std::fflush(stdout);
        }
    }
    platform::wait_for_termination_signal();
    end_process(node, 0);
}

void exit_start_failure(const std::string& error) {
    std::fprintf(stderr, "%s\n", start_failure_text(error).c_str());
    // _Exit skips the flushing a normal exit does, so every stream is flushed here first.
    std::fflush(nullptr);
    std::_Exit(1);
}

void end_process(ShownNode& node, int code) {
    node.stop();
    log_line("Zelto stopped");
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace zelto::shell
