// Who owns the other end of a loopback connection: the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, inet_diag) report the owner of the peer's
// socket when asked for its exact four addresses and ports.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

// The kernel answers a lookup at once; this only bounds a kernel that does not.
constexpr int kDiagTimeoutMs = 1000;
constexpr uint32_t kLoopbackNet = 127;

bool is_loopback(const sockaddr_in& addr) { return (ntohl(addr.sin_addr.s_addr) >> 24) == kLoopbackNet; }

// The addresses of a connected IPv4 socket, ours and the peer's.
bool connection_ends(Socket s, sockaddr_in& ours, sockaddr_in& theirs) {
    socklen_t len = sizeof(ours);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET)
        return false;
    len = sizeof(theirs);
    if (getpeername(s, reinterpret_cast<sockaddr*>(&theirs), &len) != 0 || theirs.sin_family != AF_INET) {
        return false;
    }
    return true;
}

// Closes the netlink socket on every way out.
struct NetlinkSocket {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    ~NetlinkSocket() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool peer_is_same_user(Socket s) {
    sockaddr_in ours{}, theirs{};
    if (!connection_ends(s, ours, theirs) || !is_loopback(ours) || !is_loopback(theirs)) return false;

    NetlinkSocket nl;
    if (nl.fd < 0) return false;
    timeval tv{};
    tv.tv_sec = kDiagTimeoutMs / 1000;
    tv.tv_usec = (kDiagTimeoutMs % 1000) * 1000;
    setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    // The peer's socket has the client's address as its source and ours as
    // its destination. Without NLM_F_DUMP the kernel looks up exactly that
    // socket instead of listing them all.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = theirs.sin_port;
    query.request.id.idiag_dport = ours.sin_port;
    query.request.id.idiag_src[0] = theirs.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = ours.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.fd, &query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(query))) {
        return false;
    }

    alignas(nlmsghdr) char answer[8192];
    ssize_t got = recv(nl.fd, answer, sizeof(answer), 0);
    if (got <= 0) return false;
    int left = static_cast<int>(got);
    // NLMSG_OK compares the unsigned length with the signed remainder, which
    // clang warns about inside the macro; the same test, spelled out.
    auto fits = [](const nlmsghdr* m, int remaining) {
        return remaining >= static_cast<int>(sizeof(nlmsghdr)) && m->nlmsg_len >= sizeof(nlmsghdr) &&
               m->nlmsg_len <= static_cast<uint32_t>(remaining);
    };
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); fits(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return false;  // NLMSG_ERROR: no such socket
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only the connection itself counts: a listener or a closed
        // connection's remains (reported as owned by root) never do.
        bool same_connection = found->idiag_family == AF_INET && found->id.idiag_sport == theirs.sin_port &&
                               found->id.idiag_dport == ours.sin_port &&
                               found->id.idiag_src[0] == theirs.sin_addr.s_addr &&
                               found->id.idiag_dst[0] == ours.sin_addr.s_addr;
        if (!same_connection || found->idiag_state == TCP_LISTEN || found->idiag_state == TCP_TIME_WAIT ||
            found->idiag_state == TCP_CLOSE) {
            return false;
        }
        return found->idiag_uid == geteuid();
    }
    return false;
}

}  // namespace zelto::platform
