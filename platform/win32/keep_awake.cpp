// Keeping the computer awake while transfers run. SetThreadExecutionState
// holds only while the thread that called it lives, so one thread of its own
// holds the request from keep_awake_begin to keep_awake_end.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_wanted = false;   // guarded by g_mutex
bool g_running = false;  // guarded by g_mutex: the holding thread exists

void hold() {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait(lock, [] { return !g_wanted; });
    SetThreadExecutionState(ES_CONTINUOUS);
    g_running = false;
    g_changed.notify_all();
}

}  // namespace

bool keep_awake_begin(std::string& error) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_wanted) return true;
    // An ending holder finishes first, so that only one thread ever holds.
    g_changed.wait(lock, [] { return !g_running; });
    try {
        std::thread(hold).detach();
    } catch (const std::system_error& e) {
        error = std::string("keep awake: ") + e.what();
        return false;
    }
    g_wanted = true;
    g_running = true;
    return true;
}

void keep_awake_end() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_wanted) return;
    g_wanted = false;
    g_changed.notify_all();
}

}  // namespace zelto::platform
