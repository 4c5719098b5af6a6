// This computer's IPv4 addresses, in the order the page and discovery use.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zelto {

struct AdapterAddress {
    std::string address;    // unicast address, dotted decimal
    std::string broadcast;  // directed broadcast of its subnet
    std::string adapter;    // the interface's name
};

// Up, non-loopback, non-link-local IPv4 addresses sorted (stably) by
// address_rank.
std::vector<AdapterAddress> list_adapters();

// 0 for 192.168.*, 1 for 10.*, 2 for 172.*, 3 otherwise.
int address_rank(const std::string& address);

// The rules of list_adapters applied to a given interface list: link-local
// addresses dropped, broadcast computed from the prefix length, stable sort
// by address_rank.
std::vector<AdapterAddress> adapters_from_interfaces(const std::vector<platform::Ipv4Interface>& interfaces);

// Where a broadcast goes: 255.255.255.255 plus each adapter's broadcast,
// each text once, in ascending text order.
std::vector<std::string> broadcast_targets(const std::vector<AdapterAddress>& adapters);

}  // namespace zelto
