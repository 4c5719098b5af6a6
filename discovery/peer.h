// Peer: one device this node knows of, heard on the LAN or added by address.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

struct Peer {
    std::string id;            // lowercase letters and digits; key of the peer table
    std::string name;          // display name, at most 48 bytes
    std::string os;            // the device's operating-system word, at most 16 bytes
    std::string ip;            // dotted decimal, where it was last heard or added
    int port = 0;              // its HTTP port, 1..65535
    bool locked = false;       // it has a network password
    bool manual = false;       // added by hand: probed, expires by failed probes
    int64_t last_seen_ms = 0;  // monotonic ms of the last sign of life
    int failed_probes = 0;     // consecutive failed probes (manual entries)
    bool saved = false;        // kept in the settings: listed until forgotten
    // Where a beacon said a saved device now is; it moves there only once
    // that address answers a probe with its id (empty: none heard).
    std::string new_ip{};
    int new_port = 0;
};

}  // namespace zelto
