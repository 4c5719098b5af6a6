/*
 * Turns the platform's interface list into the addresses that discovery uses. Each address is
 * parsed as strict IPv4, link-local ones are dropped, and the directed broadcast of its subnet is
 * computed from the prefix length. The result is then stably sorted so that 192.168, 10 and 172
 * addresses come first, in that order. broadcast_targets merges those broadcasts with the limited
 * broadcast.
 */
#include "discovery/adapters.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "discovery/datagram.h"

namespace zelto {

namespace {

constexpr int kIpv4Bits = 32;

bool parse_ipv4(const std::string& text, uint32_t& out) {
    if (!is_ipv4_text(text)) return false;
    uint32_t value = 0;
    uint32_t octet = 0;
    for (char c : text) {
        if (c == '.') {
            value = (value << 8) | octet;
            octet = 0;
        } else {
            octet = octet * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    out = (value << 8) | octet;
    return true;
}

std::string ipv4_text(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

// A prefix of 24 gives 0xFFFFFF00. Lengths of zero or less are handled before the shift, since
// shifting a 32-bit value by 32 is undefined.
uint32_t prefix_mask(int prefix_length) {
    if (prefix_length <= 0) return 0;
    if (prefix_length >= kIpv4Bits) return 0xFFFFFFFFu;
    return ~((1u << (kIpv4Bits - prefix_length)) - 1u);
}

bool is_link_local(uint32_t address) { return (address >> 16) == 0xA9FEu; }  // 169.254.0.0/16

}  // namespace

int address_rank(const std::string& address) {
    if (address.rfind("192.168.", 0) == 0) return 0;
    if (address.rfind("10.", 0) == 0) return 1;
    if (address.rfind("172.", 0) == 0) return 2;
    return 3;
}

std::vector<AdapterAddress> adapters_from_interfaces(const std::vector<platform::Ipv4Interface>& interfaces) {
    std::vector<AdapterAddress> result;
    for (const platform::Ipv4Interface& entry : interfaces) {
        uint32_t address = 0;
        if (!parse_ipv4(entry.address, address) || is_link_local(address)) continue;
        result.push_back({entry.address, ipv4_text(address | ~prefix_mask(entry.prefix_length)), entry.name});
    }
    // A stable sort keeps the interface order among addresses of equal rank.
    std::stable_sort(result.begin(), result.end(), [](const AdapterAddress& a, const AdapterAddress& b) {
        return address_rank(a.address) < address_rank(b.address);
    });
    return result;
}

std::vector<AdapterAddress> list_adapters() { return adapters_from_interfaces(platform::ipv4_interfaces()); }

std::vector<std::string> broadcast_targets(const std::vector<AdapterAddress>& adapters) {
    // The std::set drops repeated texts and sorts them as strings, and it always holds the limited
    // broadcast.
    std::set<std::string> targets{kLimitedBroadcast};
    for (const AdapterAddress& adapter : adapters) targets.insert(adapter.broadcast);
    return {targets.begin(), targets.end()};
}

}  // namespace zelto
