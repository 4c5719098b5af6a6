// Single-instance guard: an abstract Unix-domain socket. The kernel drops
// the name when the holder exits, even after a crash, so nothing is left
// behind to clean up.
#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

// A later copy sends "show", optionally followed by a space and its
// activation token, and a line end; the holder answers with one line. The
// command-line client sends "where" and gets the page address alone.
constexpr const char kShowWord[] = "show";
constexpr const char kWhereWord[] = "where";
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxTokenLength = 200;
constexpr int kClientTimeoutSeconds = 2;
constexpr int kBacklog = 8;
constexpr int kTakeAttempts = 3;

// Fills an abstract address (leading NUL, no terminator) and its length.
bool make_address(const std::string& name, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

std::mutex g_address_mutex;
std::string g_address;  // guarded by g_address_mutex

std::string published_address() {
    std::lock_guard<std::mutex> lock(g_address_mutex);
    return g_address;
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

// Reads one line without its line end. False when the peer closes, fails
// or times out before a line end, or the line is too long.
bool read_line(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (line.size() < kMaxLine) {
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

void send_all(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Tokens are handed to the window system: printable ASCII without spaces.
bool valid_token(const std::string& token) {
    if (token.size() > kMaxTokenLength) return false;
    for (char c : token) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// The desktop's token for the launch of this process: Wayland's
// xdg-activation token, else the X11 startup-notification id.
std::string own_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value && valid_token(value)) return value;
    }
    return "";
}

// "show" or "show <token>"; false for anything else.
bool parse_show_line(const std::string& line, std::string& token) {
    const std::string word = kShowWord;
    token.clear();
    if (line == word) return true;
    if (line.size() <= word.size() + 1 || line.compare(0, word.size() + 1, word + " ") != 0) return false;
    token = line.substr(word.size() + 1);
    return valid_token(token);
}

void serve_show_requests(int listener, ShowRequestHandler on_show_request) {
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        set_timeouts(client);
        std::string line, token;
        if (same_user(client) && read_line(client, line)) {
            if (line == kWhereWord) {
                send_all(client, published_address() + "\n");
            } else if (parse_show_line(line, token)) {
                std::string reply = on_show_request ? on_show_request(token) : std::string();
                if (reply.find('\n') != std::string::npos) reply.clear();
                send_all(client, reply + "\n");
            }
        }
        close(client);
    }
}

enum class AskResult { Asked, NoHolder, ForeignHolder };

AskResult ask_holder(const sockaddr_un& addr, socklen_t len, const std::string& request, std::string& reply) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return AskResult::NoHolder;
    AskResult result = AskResult::NoHolder;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        if (same_user(fd)) {
            set_timeouts(fd);
            send_all(fd, request + "\n");
            if (!read_line(fd, reply)) reply.clear();
            result = AskResult::Asked;
        } else {
            result = AskResult::ForeignHolder;
        }
    }
    close(fd);
    return result;
}

}  // namespace

bool take_single_instance(const std::string& name, ShowRequestHandler on_show_request,
                          std::string& holder_reply) {
    holder_reply.clear();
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
        const std::string token = own_activation_token();
        const std::string request = std::string(kShowWord) + (token.empty() ? "" : " " + token);
        switch (ask_holder(addr, len, request, holder_reply)) {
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

void set_single_instance_address(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_address_mutex);
    g_address = address.find('\n') == std::string::npos ? address : std::string();
}

bool ask_single_instance_address(const std::string& name, std::string& address) {
    address.clear();
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!make_address(name, addr, len)) return false;
    return ask_holder(addr, len, kWhereWord, address) == AskResult::Asked;
}

}  // namespace zelto::platform
