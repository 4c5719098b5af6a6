// Waiting for SIGINT / SIGTERM in the main thread.
#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_termination_signals() {
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_termination_signal() {
    sigset_t set = termination_set();
    // Harmless when main already blocked them; needed for sigwait otherwise.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

}  // namespace zelto::platform
