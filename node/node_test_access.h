// Test-only access to the Node's transfer table, which has no class of its
// own yet. Tests hold the mutex (or know no other thread runs) while they use
// these references; the lock analysis cannot see that, so it is off here.
#pragma once

#include "http/test_requests.h"
#include "node/node.h"

namespace zelto {

struct NodeTestAccess {
    // A request from this computer's page.
    static HttpRequest local_request(const std::string& method, const std::string& path,
                                     const std::string& body = "") {
        return testing::local_request(method, path, body);
    }

    static Mutex& mutex(Node& n) { return n.transfers_.mutex(); }
    static const std::vector<TransferPtr>& transfers(Node& n) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.list_locked(); }
    static HttpServer& server(Node& n) { return n.server_; }
    static void handle_datagram(Node& n, const std::string& text, const std::string& ip, int port) {
        n.handle_datagram(text, ip, port);
    }
    static std::string build_beacon(Node& n) { return n.build_beacon(); }
    static TransferPtr find_transfer(Node& n, const std::string& id) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.find_locked(id); }
    static void add_transfer(Node& n, TransferPtr t) NO_THREAD_SAFETY_ANALYSIS { n.transfers_.add_locked(std::move(t)); }
};

}  // namespace zelto
