// Opening folders, files and addresses with the desktop's opener.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace zelto::platform {
namespace {

constexpr const char kOpener[] = "xdg-open";

}  // namespace

bool open_with_desktop(const std::string& target) {
    if (target.empty()) return false;
    // A leading "-" would read as an option of the opener.
    std::string arg = target[0] == '-' ? "./" + target : target;

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The child starts with default signal handling and an empty mask, not
    // with this process's blocked termination signals or ignored SIGPIPE.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(kOpener), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, kOpener, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;

    // Not waited for by the caller; a small thread reaps it so no zombie
    // stays behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace zelto::platform
