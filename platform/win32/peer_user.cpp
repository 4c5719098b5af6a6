// Whether a loopback caller runs as this user: the TCP table names the
// process that owns the caller's end, and that process's token its user.
#include "platform/win32/win32.h"

#include "platform/win32/peer_user.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace zelto::platform::win32 {
namespace {

// The table can grow between the size query and the fetch, so the size is asked for again a few
// times.
constexpr int kTableAttempts = 4;

}  // namespace

uint32_t peer_owner_pid(const std::vector<TcpRow>& rows, uint32_t our_addr, uint32_t our_port,
                        uint32_t peer_addr, uint32_t peer_port) {
    uint32_t pid = 0;
    for (const TcpRow& row : rows) {
        if (row.local_addr != peer_addr || row.local_port != peer_port || row.remote_addr != our_addr ||
            row.remote_port != our_port) {
            continue;
        }
        // Several rows with the same process are accepted. Rows from different processes make the
        // owner unknown.
        if (pid != 0 && pid != row.owner_pid) return 0;
        pid = row.owner_pid;
    }
    return pid;
}

bool read_tcp_table(std::vector<TcpRow>& rows) {
    rows.clear();
    DWORD size = 0;
    std::vector<uint8_t> buf;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The first pass, with size 0 and no buffer, only learns the needed size. Each
    // ERROR_INSUFFICIENT_BUFFER updates size for the next pass.
    for (int attempt = 0; attempt < kTableAttempts && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buf.resize(size);
        rc = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& r = table->table[i];
        // Ports are in the low 16 bits, network order.
        rows.push_back(TcpRow{r.dwLocalAddr, r.dwLocalPort & 0xffffu, r.dwRemoteAddr,
                              r.dwRemotePort & 0xffffu, r.dwOwningPid});
    }
    return true;
}

}  // namespace zelto::platform::win32

namespace zelto::platform {
namespace {

bool is_loopback(uint32_t network_order_addr) { return (ntohl(network_order_addr) >> 24) == 127; }

}  // namespace

bool peer_is_same_user(Socket s) {
    sockaddr_in ours{}, theirs{};
    int ours_len = sizeof ours, theirs_len = sizeof theirs;
    SOCKET sock = win32::int_to_socket(s);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
        getpeername(sock, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0 ||
        ours.sin_family != AF_INET || theirs.sin_family != AF_INET || !is_loopback(theirs.sin_addr.s_addr)) {
        return false;
    }
    std::vector<win32::TcpRow> rows;
    // A failed table read is treated as not the same user.
    if (!win32::read_tcp_table(rows)) return false;
    // sin_addr and sin_port stay in network order, as in the table rows.
    const uint32_t pid = win32::peer_owner_pid(rows, ours.sin_addr.s_addr, ours.sin_port,
                                               theirs.sin_addr.s_addr, theirs.sin_port);
    // pid is 0 when no row matches or the matching rows name different processes.
    return win32::process_is_own_user(pid);
}

}  // namespace zelto::platform
