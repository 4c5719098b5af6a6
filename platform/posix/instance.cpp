// Single-instance guard: an abstract Unix-domain socket. The kernel drops
// the name when the holder exits, even after a crash, so nothing is left
// behind to clean up.
#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

constexpr const char kShowLine[] = "show\n";
constexpr size_t kMaxLine = 256;
constexpr int kClientTimeoutSeconds = 2;
constexpr int kBacklog = 8;
constexpr int kTakeAttempts = 3;

using ShowCallback = void (*)();

// Fills an abstract address (leading NUL, no terminator) and its length.
bool make_address(const std::string& name, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void set_timeouts(int fd) {
    timeval tv{};
    tv.tv_sec = kClientTimeoutSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads one line (or what arrives before the peer closes or times out).
bool read_line(int fd) {
    char buf[kMaxLine];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[got + static_cast<size_t>(k)] == '\n') return true;
        }
        got += static_cast<size_t>(n);
    }
    return false;
}

void serve_show_requests(int listener, ShowCallback on_show_request) {
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        set_timeouts(client);
        bool ask = same_user(client) && read_line(client);
        close(client);
        if (ask && on_show_request) on_show_request();
    }
}

enum class AskResult { Asked, NoHolder, ForeignHolder };

AskResult ask_holder(const sockaddr_un& addr, socklen_t len) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return AskResult::NoHolder;
    AskResult result = AskResult::NoHolder;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        if (same_user(fd)) {
            set_timeouts(fd);
            send(fd, kShowLine, sizeof kShowLine - 1, MSG_NOSIGNAL);
            result = AskResult::Asked;
        } else {
            result = AskResult::ForeignHolder;
        }
    }
    close(fd);
    return result;
}

}  // namespace

bool take_single_instance(const std::string& name, void (*on_show_request)()) {
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!make_address(name, addr, len)) return true;

    // A holder may exit between our bind and connect; try again then.
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;  // no guard possible; run rather than refuse to start
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && listen(fd, kBacklog) == 0) {
            std::thread(serve_show_requests, fd, on_show_request).detach();
            return true;
        }
        int err = errno;
        close(fd);
        if (err != EADDRINUSE) return true;
        switch (ask_holder(addr, len)) {
            case AskResult::Asked:
                return false;
            case AskResult::ForeignHolder:
                return true;
            case AskResult::NoHolder:
                break;
        }
    }
    return true;
}

}  // namespace zelto::platform
