// Waiting for SIGINT / SIGTERM.
//
// Libraries may start threads of their own before main runs (JavaScriptCore
// does), and those threads do not block the signals, so the kernel may hand
// a signal to any of them. A handler therefore catches the signal in
// whichever thread gets it and wakes the waiting thread through a pipe; the
// program's own threads keep the signals blocked so that their system calls
// are not interrupted.
//
// When no thread takes them, the signals stay pending for the process, and
// the waiting thread reads them from a signalfd, the signals still blocked.
// Taking them that way runs no handler at all, which also matters under
// ThreadSanitizer: it defers a handler to its own later points in the thread,
// and a handler deferred in the waiting thread was seen never to run.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

int g_wake_read = -1;
int g_wake_write = -1;

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void on_termination_signal(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a wake-up.
    ssize_t ignored = write(g_wake_write, &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void block_termination_signals() {
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int fds[2];
    if (g_wake_read >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wake_read = fds[0];
    g_wake_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void wait_for_termination_signal() {
    if (g_wake_read < 0) block_termination_signals();
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int taken = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (taken < 0 && g_wake_read < 0) {
        // Neither: wait for the signal directly.
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        return;
    }
    // Without a signalfd this thread takes the signals itself, through the
    // handler, while it waits.
    if (taken < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pollfd wake[2] = {{g_wake_read, POLLIN, 0}, {taken, POLLIN, 0}};
    while (true) {
        char byte = 0;
        if (g_wake_read >= 0 && read(g_wake_read, &byte, 1) == 1) break;
        signalfd_siginfo info;
        if (taken >= 0 && read(taken, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) break;
        poll(wake, 2, -1);
    }
    if (taken >= 0) close(taken);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zelto::platform
