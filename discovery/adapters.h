// This computer's IPv4 addresses, in the order the page and discovery use.
#pragma once

#include <string>
#include <vector>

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

}  // namespace zelto
