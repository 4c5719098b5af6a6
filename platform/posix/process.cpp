// Child processes: the command-line client starts a node without a window
// for the length of one command and stops it afterwards.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace zelto::platform {
namespace {

constexpr int kWaitStepMs = 20;

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void release_free_memory() {
#if defined(__GLIBC__)
    // glibc keeps freed memory in its arenas; other C libraries return it
    // on their own.
    malloc_trim(0);
#endif
}

void use_parent_console() {}

std::string own_executable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

int start_process(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "start_process: no program";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Its own process group: a Ctrl-C meant for the caller does not reach it.
    // The caller's signal mask and handlers are not inherited.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "posix_spawn " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

void signal_process(int pid, bool force) {
    if (pid > 0) kill(pid, force ? SIGKILL : SIGTERM);
}

bool wait_process(int pid, int timeout_ms, int& exit_code) {
    exit_code = -1;
    if (pid <= 0) return true;
    const int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (r < 0 && errno != EINTR) return true;  // not our child, or already reaped
        if (monotonic_ms() >= deadline) return false;
        poll(nullptr, 0, kWaitStepMs);
    }
}

}  // namespace zelto::platform
