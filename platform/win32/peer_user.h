// The same-user check for loopback callers, split so its matching can be
// tested without the system's TCP table.
#pragma once

#include <cstdint>
#include <vector>

namespace zelto::platform::win32 {

// One row of the TCP connection table; addresses and ports in network order,
// as the table reports them.
struct TcpRow {
    uint32_t local_addr = 0;
    uint32_t local_port = 0;
    uint32_t remote_addr = 0;
    uint32_t remote_port = 0;
    uint32_t owner_pid = 0;
};

// The owning process of the peer end of our connection: the row whose local
// end is our remote end and whose remote end is our local end. 0 when no
// row matches, or two rows disagree.
uint32_t peer_owner_pid(const std::vector<TcpRow>& rows, uint32_t our_addr, uint32_t our_port,
                        uint32_t peer_addr, uint32_t peer_port);

// The system's IPv4 TCP connection table with owning process ids.
bool read_tcp_table(std::vector<TcpRow>& rows);

}  // namespace zelto::platform::win32
