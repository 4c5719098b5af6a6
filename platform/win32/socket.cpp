// Winsock 2.2: TCP listener and connections, the UDP discovery socket and the
// list of IPv4 interfaces.
//
// Every socket is created without handle inheritance, so that programs we
// start never inherit a listener or a connection.
#include "platform/win32/win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zelto::platform {
namespace {

// Stream connections carry bulk data: 1 MiB buffers each way.
constexpr int kStreamBufferBytes = 1 << 20;
// Winsock takes buffer lengths as int, so each recv, send and recvfrom moves at most INT_MAX bytes
// per call and the caller sees the shorter count; udp_send_to refuses a longer datagram instead of
// cutting it.
constexpr size_t kMaxIo = INT_MAX;
// TCP_MAXRT (ws2ipdef.h): the retransmission limit in seconds; older mingw
// headers lack it.
constexpr int kTcpMaxRetransmitSeconds = 5;
// Starting size for the GetAdaptersAddresses buffer. On overflow the call reports the size it
// needs, and kAdapterAttempts bounds how many times the fetch is repeated with that size.
constexpr ULONG kAdapterBufferBytes = 16 * 1024;
constexpr int kAdapterAttempts = 3;

// Puts the failing call's name before the system text for this thread's last Winsock error, as in
// "bind: <text>". It must run before any other Winsock call can overwrite that error.
std::string sys_error(const char* call) {
    return std::string(call) + ": " + win32::error_text(WSAGetLastError());
}

// Gives the dotted-quad text of an address, or an empty string when the conversion fails.
std::string ip_text(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr, text, sizeof text)) return {};
    return text;
}

// Converts both the host-order address and the port to network order. The port is cut to 16 bits,
// so 65536 becomes 0.
sockaddr_in ipv4_address(uint32_t host_order_ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(host_order_ip);
    return addr;
}

// Every socket in this file comes from this helper, so the no-inherit flag applies to listeners,
// connections and the UDP socket alike.
SOCKET new_socket(int type, int protocol) {
    return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Sets a boolean SOL_SOCKET option to TRUE. On false the reason stays in WSAGetLastError, where
// sys_error picks it up.
bool enable_option(SOCKET s, int option) {
    BOOL one = TRUE;
    return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

// FIONBIO takes a nonzero value to mean non-blocking, which is why the flag is inverted.
bool set_blocking(SOCKET s, bool blocking) {
    u_long nonblocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

// WSAPoll on one socket: > 0 ready, 0 time-out, < 0 error.
int poll_one(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    // A negative timeout becomes 0, so the call polls once and returns at once instead of waiting
    // without limit as WSAPoll does for -1.
    return WSAPoll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
}

// A blocked receive or accept under wine does not wake on shutdown() alone;
// cancelling the socket's pending I/O does, and is harmless elsewhere.
void wake_blocked(SOCKET s) { CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr); }

}  // namespace

// The function-local static runs WSAStartup once per process, and C++ makes its initialisation
// thread-safe. A failed start is neither retried nor reported, so later socket calls fail in its
// place.
void init_sockets() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Returns the listener as the seam's int, or kInvalidSocket with `error` filled in; each failure
// path closes the socket it created first. Port 0 lets the system pick a free port, which
// socket_pair relies on.
Socket tcp_listen(int port, bool loopback_only, int backlog, std::string& error) {
    init_sockets();
    SOCKET s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = sys_error("socket");
        return kInvalidSocket;
    }
    // No other program may bind the same port beside the network listener
    // (Windows would let a later SO_REUSEADDR socket steal it otherwise). The
    // loopback listener goes without: while connections it accepted live,
    // an exclusive one keeps the port from the all-addresses listener that
    // replaces it when the user opens Zelto to the network.
    if (!loopback_only && !enable_option(s, SO_EXCLUSIVEADDRUSE)) {
        error = sys_error("setsockopt SO_EXCLUSIVEADDRUSE");
        closesocket(s);
        return kInvalidSocket;
    }
    sockaddr_in addr = ipv4_address(loopback_only ? INADDR_LOOPBACK : INADDR_ANY, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = sys_error("bind") + " (" + (loopback_only ? "127.0.0.1:" : "0.0.0.0:") +
                std::to_string(port) + ")";
        closesocket(s);
        return kInvalidSocket;
    }
    if (listen(s, backlog) != 0) {
        error = sys_error("listen");
        closesocket(s);
        return kInvalidSocket;
    }
    return win32::socket_to_int(s);
}

// Blocks until a connection arrives and fills peer_ip with its dotted address. Any error other
// than the two retried below returns kInvalidSocket and leaves peer_ip as it was.
Socket tcp_accept(Socket listener, std::string& peer_ip) {
    for (;;) {
        sockaddr_in addr{};
        int len = sizeof addr;
        SOCKET s = accept(win32::int_to_socket(listener), reinterpret_cast<sockaddr*>(&addr), &len);
        if (s != INVALID_SOCKET) {
            peer_ip = ip_text(addr.sin_addr);
            return win32::socket_to_int(s);
        }
        const int err = WSAGetLastError();
        // A connection that was reset while it waited: take the next one.
        if (err == WSAECONNRESET || err == WSAEINTR) continue;
        return kInvalidSocket;
    }
}

// Accepts only numeric IPv4 text and does no name lookup. The connect runs non-blocking so that
// timeout_ms can bound it, and the socket is switched back to blocking before it is returned.
Socket tcp_connect(const std::string& host, int port, int timeout_ms) {
    init_sockets();
    sockaddr_in addr = ipv4_address(0, port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return kInvalidSocket;
    SOCKET s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    bool ok = set_blocking(s, false);
    if (ok && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // WSAEWOULDBLOCK means the handshake is under way. Becoming writable within the timeout
        // means it ended, but only SO_ERROR tells a success from a refusal. A negative timeout_ms
        // makes the poll not wait at all.
        ok = WSAGetLastError() == WSAEWOULDBLOCK && poll_one(s, POLLWRNORM, timeout_ms) > 0;
        int so_error = 0;
        int len = sizeof so_error;
        ok = ok && getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) == 0 &&
             so_error == 0;
    }
    // This also runs when connect succeeds at once and the poll branch is skipped, so every
    // returned socket is in blocking mode.
    ok = ok && set_blocking(s, true);
    if (!ok) {
        closesocket(s);
        return kInvalidSocket;
    }
    return win32::socket_to_int(s);
}

// A value of 0 means no limit to Winsock, so a negative timeout_ms also means no limit. The
// receive and send directions get the same value.
void set_socket_timeouts(Socket s, int timeout_ms) {
    DWORD ms = timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms);
    SOCKET sock = win32::int_to_socket(s);
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Returns the number of bytes read, 0 once the peer has closed, or -1 on an error, including a
// time-out set by set_socket_timeouts.
long socket_recv(Socket s, void* buf, std::size_t len) {
    int n =
        recv(win32::int_to_socket(s), static_cast<char*>(buf), static_cast<int>(std::min(len, kMaxIo)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// Returns true when the socket is ready and also on a poll error, so the recv that follows reports
// that error itself. It returns false only on a time-out.
bool socket_wait_readable(Socket s, int timeout_ms) {
    return poll_one(win32::int_to_socket(s), POLLRDNORM, timeout_ms) != 0;
}

// Waits at most the time left before deadline_ms on the monotonic clock, capped at INT_MAX ms, and
// then reads once. For example, a deadline 1000 ms ahead waits up to 1000 ms. A passed deadline
// and a time-out both give -1, while a poll error goes on to recv.
long socket_recv_until(Socket s, void* buf, std::size_t len, int64_t deadline_ms) {
    const int64_t left = deadline_ms - monotonic_ms();
    if (left <= 0) return -1;
    const int wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    if (poll_one(win32::int_to_socket(s), POLLRDNORM, wait) == 0) return -1;
    return socket_recv(s, buf, len);
}

// The count returned can be below len, so callers have to handle partial sends.
long socket_send(Socket s, const void* buf, std::size_t len) {
    int n = send(win32::int_to_socket(s), static_cast<const char*>(buf),
                 static_cast<int>(std::min(len, kMaxIo)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// Unlike socket_recv_until, this also returns -1 on a poll error. A success returns the bytes
// sent, which can be fewer than len.
long socket_send_until(Socket s, const void* buf, std::size_t len, int64_t deadline_ms) {
    SOCKET sock = win32::int_to_socket(s);
    const int64_t left = deadline_ms - monotonic_ms();
    if (left <= 0) return -1;
    if (poll_one(sock, POLLWRNORM, static_cast<int>(std::min<int64_t>(left, INT_MAX))) <= 0) return -1;
    // Non-blocking for this one send, so that it takes what fits and never
    // waits past the deadline.
    if (!set_blocking(sock, false)) return -1;
    int n = send(sock, static_cast<const char*>(buf), static_cast<int>(std::min(len, kMaxIo)), 0);
    // The socket goes back to blocking whatever send returned, so the next caller finds it in its
    // usual mode. A full send buffer shows up as -1.
    set_blocking(sock, true);
    return n == SOCKET_ERROR ? -1 : n;
}

// Keepalive probes start after idle_ms of silence and repeat every idle_ms, and values below 1
// become 1. dead_ms is turned into whole seconds, rounded down with a floor of 1, to limit
// retransmission: dead_ms 2500 gives 2 s. Both settings ignore failure.
void watch_stream_connection(Socket s, int idle_ms, int dead_ms) {
    SOCKET sock = win32::int_to_socket(s);
    tcp_keepalive probes{};
    probes.onoff = 1;
    probes.keepalivetime = static_cast<ULONG>(std::max(idle_ms, 1));
    probes.keepaliveinterval = static_cast<ULONG>(std::max(idle_ms, 1));
    DWORD returned = 0;
    WSAIoctl(sock, SIO_KEEPALIVE_VALS, &probes, sizeof probes, nullptr, 0, &returned, nullptr, nullptr);
    DWORD seconds = static_cast<DWORD>(std::max(dead_ms / 1000, 1));
    // The constant goes in as the option name at the IPPROTO_TCP level; the seconds go in the
    // option's value.
    setsockopt(sock, IPPROTO_TCP, kTcpMaxRetransmitSeconds, reinterpret_cast<const char*>(&seconds),
               sizeof seconds);
}

// Half-closes the connection: the peer's reads see end of stream while this side can still
// receive.
void socket_shutdown_send(Socket s) { shutdown(win32::int_to_socket(s), SD_SEND); }

// Shutting down both directions and then cancelling pending I/O releases a thread blocked in recv
// or accept. The socket itself stays open until socket_close.
void socket_shutdown(Socket s) {
    SOCKET sock = win32::int_to_socket(s);
    shutdown(sock, SD_BOTH);
    wake_blocked(sock);
}

// Pending I/O is cancelled before the close so that a blocked thread returns. The kInvalidSocket
// value is a no-op.
void socket_close(Socket s) {
    if (s == kInvalidSocket) return;
    SOCKET sock = win32::int_to_socket(s);
    wake_blocked(sock);
    closesocket(sock);
}

// Turning linger on with a time of 0 makes closesocket abort the connection: the peer gets a reset
// instead of an orderly close, and unsent data is dropped.
void socket_reset(Socket s) {
    if (s == kInvalidSocket) return;
    SOCKET sock = win32::int_to_socket(s);
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closesocket(sock);
}

// Builds a connected pair through a temporary loopback listener on a port the system picks, with a
// 5 s limit on the connect. `a` is the connecting end and `b` the accepted one. Once the listener
// exists, it is closed before returning, and a failure leaves both ends kInvalidSocket.
bool socket_pair(Socket& a, Socket& b) {
    std::string error;
    Socket listener = tcp_listen(0, true, 1, error);
    if (listener == kInvalidSocket) return false;
    sockaddr_in addr{};
    int len = sizeof addr;
    bool ok = getsockname(win32::int_to_socket(listener), reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    a = ok ? tcp_connect("127.0.0.1", ntohs(addr.sin_port), 5000) : kInvalidSocket;
    std::string peer;
    // accept runs only after connect has returned. A backlog of 1 holds the completed connection
    // until then.
    b = a != kInvalidSocket ? tcp_accept(listener, peer) : kInvalidSocket;
    closesocket(win32::int_to_socket(listener));
    if (b == kInvalidSocket) {
        socket_close(a);
        a = kInvalidSocket;
        return false;
    }
    return true;
}

// Asks for kStreamBufferBytes in both kernel buffers; if a setsockopt fails, the system default
// stays.
void size_stream_buffers(Socket s) {
    SOCKET sock = win32::int_to_socket(s);
    int size = kStreamBufferBytes;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

// ---------------------------------------------------------------- UDP

Socket udp_open_unbound(std::string& error) {
    // The socket is left unbound so that its options are in place before udp_bind. SO_REUSEADDR
    // lets other sockets share the discovery port, and SO_BROADCAST allows sending to broadcast
    // addresses.
    init_sockets();
    SOCKET s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = sys_error("socket");
        return kInvalidSocket;
    }
    if (!enable_option(s, SO_REUSEADDR)) {
        error = sys_error("setsockopt SO_REUSEADDR");
        closesocket(s);
        return kInvalidSocket;
    }
    if (!enable_option(s, SO_BROADCAST)) {
        error = sys_error("setsockopt SO_BROADCAST");
        closesocket(s);
        return kInvalidSocket;
    }
    // An ICMP "port unreachable" for an earlier datagram would otherwise fail
    // the next receive with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD returned = 0;
    // A failure of this ioctl is ignored, and the socket is still returned.
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return win32::socket_to_int(s);
}

// Binds to every local address. On failure the socket stays open, and the caller must close it.
bool udp_bind(Socket s, int port, std::string& error) {
    sockaddr_in addr = ipv4_address(INADDR_ANY, port);
    if (bind(win32::int_to_socket(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = sys_error("bind") + " (0.0.0.0:" + std::to_string(port) + ")";
        return false;
    }
    return true;
}

// On a failed bind the socket is closed here, so the caller owns nothing when kInvalidSocket comes
// back.
Socket udp_open(int port, std::string& error) {
    Socket s = udp_open_unbound(error);
    if (s == kInvalidSocket) return kInvalidSocket;
    if (!udp_bind(s, port, error)) {
        closesocket(win32::int_to_socket(s));
        return kInvalidSocket;
    }
    return s;
}

// Accepts only numeric IPv4 text. A sendto that sends fewer bytes than len counts as a failure.
bool udp_send_to(Socket s, const std::string& ip, int port, const void* data, std::size_t len) {
    sockaddr_in addr = ipv4_address(0, port);
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 || len > kMaxIo) return false;
    int n = sendto(win32::int_to_socket(s), static_cast<const char*>(data), static_cast<int>(len), 0,
                   reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return n == static_cast<int>(len);
}

long udp_recv_from(Socket s, void* buf, std::size_t len, int timeout_ms, std::string& from_ip,
                   int& from_port) {
    SOCKET sock = win32::int_to_socket(s);
    // A time-out and a poll error both return -1 and leave from_ip and from_port unchanged.
    if (poll_one(sock, POLLRDNORM, timeout_ms) <= 0) return -1;
    sockaddr_in addr{};
    int addr_len = sizeof addr;
    int n = recvfrom(sock, static_cast<char*>(buf), static_cast<int>(std::min(len, kMaxIo)), 0,
                     reinterpret_cast<sockaddr*>(&addr), &addr_len);
    if (n == SOCKET_ERROR) {
        // A datagram longer than the buffer arrives cut, as on POSIX.
        if (WSAGetLastError() != WSAEMSGSIZE) return -1;
        // The count becomes the buffer size: a 1500-byte datagram read into a 512-byte buffer
        // returns 512, and the remaining bytes are lost.
        n = static_cast<int>(std::min(len, kMaxIo));
    }
    from_ip = ip_text(addr.sin_addr);
    from_port = ntohs(addr.sin_port);
    return n;
}

std::vector<Ipv4Interface> ipv4_interfaces() {
    std::vector<Ipv4Interface> out;
    ULONG size = kAdapterBufferBytes;
    std::vector<uint8_t> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // Each overflow leaves the needed length in `size`; the buffer grows to that length and the
    // call repeats.
    for (int attempt = 0; attempt < kAdapterAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
            Ipv4Interface iface;
            // A null FriendlyName gives an empty name.
            iface.name = a->FriendlyName ? win32::narrow(std::wstring(a->FriendlyName)) : std::string();
            iface.address = ip_text(sin->sin_addr);
            iface.prefix_length = u->OnLinkPrefixLength;
            out.push_back(std::move(iface));
        }
    }
    return out;
}

}  // namespace zelto::platform
