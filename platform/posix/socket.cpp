// POSIX sockets: TCP listener and connections, the UDP discovery socket and
// the list of IPv4 interfaces.
//
// Every socket is created close-on-exec so that programs we start (the
// desktop opener) never inherit a listener or a connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace zelto::platform {

namespace {

std::string sys_error(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

std::string ip_text(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr, text, sizeof(text))) return std::string();
    return text;
}

sockaddr_in ipv4_address(uint32_t host_order_ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(host_order_ip);
    return addr;
}

bool set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

int enable_option(int fd, int option) {
    int one = 1;
    return setsockopt(fd, SOL_SOCKET, option, &one, sizeof(one));
}

// poll() on one descriptor, resuming after signals with the time still left.
int poll_one(int fd, short events, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd, events, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        int rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

int prefix_from_netmask(const sockaddr* mask) {
    if (!mask || mask->sa_family != AF_INET) return 0;
    uint32_t bits = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    int prefix = 0;
    while (bits & 0x80000000u) {
        ++prefix;
        bits <<= 1;
    }
    return prefix;
}

}  // namespace

void init_sockets() { signal(SIGPIPE, SIG_IGN); }

Socket tcp_listen(int port, bool loopback_only, int backlog, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = sys_error("socket");
        return kInvalidSocket;
    }
    // Linux still refuses a second listener on a taken port with this set;
    // it only lets a new listener reuse the port while old connections sit
    // in TIME_WAIT.
    if (enable_option(fd, SO_REUSEADDR) != 0) {
        error = sys_error("setsockopt SO_REUSEADDR");
        close(fd);
        return kInvalidSocket;
    }
    sockaddr_in addr = ipv4_address(loopback_only ? INADDR_LOOPBACK : INADDR_ANY, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = sys_error("bind") + " (" + (loopback_only ? "127.0.0.1:" : "0.0.0.0:") +
                std::to_string(port) + ")";
        close(fd);
        return kInvalidSocket;
    }
    if (listen(fd, backlog) != 0) {
        error = sys_error("listen");
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

Socket tcp_accept(Socket listener, std::string& peer_ip) {
    if (listener == kInvalidSocket) return kInvalidSocket;
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer_ip = addr.sin_family == AF_INET ? ip_text(addr.sin_addr) : std::string();
            return fd;
        }
        if (errno != EINTR) return kInvalidSocket;
    }
}

Socket tcp_connect(const std::string& host, int port, int timeout_ms) {
    sockaddr_in addr = ipv4_address(0, port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return kInvalidSocket;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    if (!set_blocking(fd, false)) {
        close(fd);
        return kInvalidSocket;
    }
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        close(fd);
        return kInvalidSocket;
    }
    if (rc != 0) {
        if (poll_one(fd, POLLOUT, timeout_ms) <= 0) {
            close(fd);
            return kInvalidSocket;
        }
        int so_error = 0;
        socklen_t len = sizeof(so_error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
            close(fd);
            return kInvalidSocket;
        }
    }
    if (!set_blocking(fd, true)) {
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

void set_socket_timeouts(Socket s, int timeout_ms) {
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

long socket_recv(Socket s, void* buf, std::size_t len) {
    for (;;) {
        ssize_t n = recv(s, buf, len, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

bool socket_wait_readable(Socket s, int timeout_ms) { return poll_one(s, POLLIN, timeout_ms) > 0; }

long socket_recv_until(Socket s, void* buf, std::size_t len, int64_t deadline_ms) {
    for (;;) {
        int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) return -1;
        int ready = poll_one(s, POLLIN, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
        if (ready < 0) return -1;
        if (ready == 0) continue;  // the loop ends it once the deadline has passed
        ssize_t n = recv(s, buf, len, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

long socket_send(Socket s, const void* buf, std::size_t len) {
    for (;;) {
        ssize_t n = send(s, buf, len, MSG_NOSIGNAL);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return -1;
        if (errno != EINTR) return -1;
    }
}

long socket_send_until(Socket s, const void* buf, std::size_t len, int64_t deadline_ms) {
    for (;;) {
        // A first try without waiting: the buffer usually has room.
        ssize_t n = send(s, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (n == 0) return -1;
        // Only a wait that saw room tries again: Linux may take a few more
        // bytes into the buffer while nothing is acknowledged, which would
        // pass for progress once the wait ran out.
        for (;;) {
            const int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) return -1;
            const int ready = poll_one(s, POLLOUT, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
            if (ready < 0) return -1;
            if (ready > 0) break;
            // Nothing yet: poll may wake a moment early, the deadline decides.
        }
    }
}

void watch_stream_connection(Socket s, int idle_ms, int dead_ms) {
    const int idle_s = std::max(1, idle_ms / 1000);
    const int probes = std::max(1, (dead_ms + idle_ms - 1) / std::max(1, idle_ms));
    const unsigned int dead = static_cast<unsigned int>(std::max(1, dead_ms));
    // Failures leave the connection as it was: these only make a dead peer
    // known sooner.
    enable_option(s, SO_KEEPALIVE);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof(idle_s));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &idle_s, sizeof(idle_s));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
    // Without it a connection whose data goes unacknowledged waits out the
    // retransmission back-off, which grows to minutes.
    setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &dead, sizeof(dead));
}

bool socket_pair(Socket& a, Socket& b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a = fds[0];
    b = fds[1];
    return true;
}

void socket_shutdown_send(Socket s) {
    if (s != kInvalidSocket) shutdown(s, SHUT_WR);
}

void socket_shutdown(Socket s) {
    if (s != kInvalidSocket) shutdown(s, SHUT_RDWR);
}

void socket_close(Socket s) {
    if (s == kInvalidSocket) return;
    // On Linux close() alone does not wake a thread blocked in accept() or
    // recv() on this socket; shutdown() does. Errors (ENOTCONN on a socket
    // that never connected) do not matter here.
    shutdown(s, SHUT_RDWR);
    close(s);
}

void socket_reset(Socket s) {
    if (s == kInvalidSocket) return;
    // A zero linger time makes close() send a reset and drop the socket.
    linger now{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close(s);
}

Socket udp_open_unbound(std::string& error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = sys_error("socket");
        return kInvalidSocket;
    }
    if (enable_option(fd, SO_REUSEADDR) != 0) {
        error = sys_error("setsockopt SO_REUSEADDR");
        close(fd);
        return kInvalidSocket;
    }
    if (enable_option(fd, SO_BROADCAST) != 0) {
        error = sys_error("setsockopt SO_BROADCAST");
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

bool udp_bind(Socket s, int port, std::string& error) {
    sockaddr_in addr = ipv4_address(INADDR_ANY, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = sys_error("bind") + " (0.0.0.0:" + std::to_string(port) + ")";
        return false;
    }
    return true;
}

Socket udp_open(int port, std::string& error) {
    Socket fd = udp_open_unbound(error);
    if (fd == kInvalidSocket) return kInvalidSocket;
    if (!udp_bind(fd, port, error)) {
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

bool udp_send_to(Socket s, const std::string& ip, int port, const void* data, std::size_t len) {
    sockaddr_in addr = ipv4_address(0, port);
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return false;
    for (;;) {
        ssize_t n = sendto(s, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        if (n >= 0) return static_cast<std::size_t>(n) == len;
        if (errno != EINTR) return false;
    }
}

long udp_recv_from(Socket s, void* buf, std::size_t len, int timeout_ms, std::string& from_ip,
                   int& from_port) {
    if (poll_one(s, POLLIN, timeout_ms) <= 0) return -1;
    for (;;) {
        sockaddr_in addr{};
        socklen_t addr_len = sizeof(addr);
        ssize_t n = recvfrom(s, buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), &addr_len);
        if (n >= 0) {
            from_ip = addr.sin_family == AF_INET ? ip_text(addr.sin_addr) : std::string();
            from_port = ntohs(addr.sin_port);
            return static_cast<long>(n);
        }
        if (errno != EINTR) return -1;
    }
}

std::vector<Ipv4Interface> ipv4_interfaces() {
    std::vector<Ipv4Interface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        Ipv4Interface entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.address = ip_text(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
        entry.prefix_length = prefix_from_netmask(it->ifa_netmask);
        result.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return result;
}

}  // namespace zelto::platform
