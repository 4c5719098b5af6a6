// Test-only access to the Node's transfer table, which has no class of its
// own yet. Tests hold the mutex (or know no other thread runs) while they use
// these references; the lock analysis cannot see that, so it is off here.
#pragma once

#include "node/node.h"

namespace zelto {

struct NodeTestAccess {
    // A request from this computer's page.
    static HttpRequest local_request(const std::string& method, const std::string& path,
                                     const std::string& body = "") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.remote_addr = "127.0.0.1";
        request.headers = {{"host", "127.0.0.1"}, {"x-zelto", "1"}};
        request.same_user = true;
        request.body = body;
        return request;
    }

    static Mutex& mutex(Node& n) { return n.transfers_.mutex(); }
    static std::vector<TransferPtr>& transfers(Node& n) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.transfers_; }
    static int& held_offer_polls(Node& n) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.held_offer_polls_; }
    static std::map<std::string, AcceptedKey>& accepted_keys(Node& n) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.accepted_keys_; }
    static HttpServer& server(Node& n) { return n.server_; }
    static void handle_datagram(Node& n, const std::string& text, const std::string& ip, int port) {
        n.handle_datagram(text, ip, port);
    }
    static std::string build_beacon(Node& n) { return n.build_beacon(); }
    static TransferPtr find_transfer(Node& n, const std::string& id) NO_THREAD_SAFETY_ANALYSIS { return n.transfers_.find_locked(id); }
    static void add_transfer(Node& n, TransferPtr t) NO_THREAD_SAFETY_ANALYSIS { n.transfers_.add_locked(std::move(t)); }
    static void remove_finished(Node& n) NO_THREAD_SAFETY_ANALYSIS { n.transfers_.remove_finished_locked(); }
    static void trim_finished(Node& n, size_t limit) NO_THREAD_SAFETY_ANALYSIS { n.transfers_.trim_finished_locked(limit); }
};

}  // namespace zelto
