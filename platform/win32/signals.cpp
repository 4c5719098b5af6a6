// Termination requests: Ctrl-C, Ctrl-Break, the console closing, log-off and
// shut-down, and the stop event that signal_process sets (Windows has no
// SIGTERM to send another process).
#include <atomic>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

HANDLE g_stop_event = nullptr;  // set once, before threads start
std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_console_event(DWORD) {
    g_interrupted = true;
    if (g_stop_event != nullptr) SetEvent(g_stop_event);
    // Without catch_interrupts, a waiting thread ends the program in order;
    // returning TRUE keeps the system from ending it first.
    return TRUE;
}

void make_stop_event() {
    if (g_stop_event != nullptr) return;
    // Manual reset: once asked, the process stays asked.
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, win32::stop_event_name(GetCurrentProcessId()).c_str());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace

void block_termination_signals() { make_stop_event(); }

void wait_for_termination_signal() {
    make_stop_event();
    if (g_stop_event == nullptr) {
        Sleep(INFINITE);
        return;
    }
    WaitForSingleObject(g_stop_event, INFINITE);
}

void catch_interrupts() { make_stop_event(); }

bool interrupted() {
    if (g_interrupted) return true;
    return g_stop_event != nullptr && WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0;
}

}  // namespace zelto::platform
