// zelto::Node: the one object that owns the device's shared state, binds the
// HTTP port, starts the long-lived threads and routes every request.
//
// Locking: `mutex_` guards every member marked "guarded". Handlers take it
// only while they read or change shared state, never across file, key
// derivation or network work. The log has its own mutex, always taken after
// this one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "http/server.h"
#include "json/json.h"

namespace zelto {

// A device logged in to this node.
struct LoginSession {
    std::string token;  // 48 lowercase hex digits
    std::string id;     // caller's device id (normalised)
    std::string name;   // caller's device name, at most 48 bytes
    std::string os;     // caller's operating-system word, at most 16 bytes
    std::string ip;     // address the session was last used from
    int64_t last_used_ms = 0;  // monotonic ms of the login or the last use
};

// The result of checking a request's access.
struct PeerAuth {
    bool local = false;    // the request comes from this computer's page
    bool ok = false;       // the request may proceed
    LoginSession session;  // the caller's session (empty when local or not ok)
};

// How many ports after the configured one `start` tries.
inline constexpr int kPortAttempts = 10;
// Delay between /api/quit and the quit callback.
inline constexpr int kQuitDelayMs = 150;

class Node {
public:
    explicit Node(Settings settings);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Binds the first free port of the ten, starts the accept loop and the
    // background threads and logs the start line. On false `error` is the
    // text to show the user and the Node must not be used again.
    bool start(std::string& error);

    // The port actually listened on (0 before start).
    int bound_port() const { return bound_port_; }

    // The request handler installed into the HTTP server; runs on the
    // connection thread of each request.
    HttpResponse route(HttpRequest& request);

    // True for requests whose connection the handler takes over.
    static bool is_stream_request(const HttpRequest& request);

    // This computer's page: loopback address, loopback host name and the
    // header "X-Zelto: 1".
    static bool is_local_request(const HttpRequest& request);

    // Local callers pass; others need a valid session token, whose session
    // is refreshed. Takes the mutex.
    PeerAuth check_peer_auth(const HttpRequest& request);

    // Callbacks of the desktop shell. Assign them before start(): they are
    // read without the mutex from connection threads.
    std::function<std::vector<std::string>(const std::string& mode)> on_pick;
    std::function<void(const std::string& title, const std::string& text)> on_notify;
    std::function<void()> on_quit;

    // A copy of the settings, taken under the mutex.
    Settings settings_snapshot() const;

private:
    using LocalHandler = HttpResponse (Node::*)(const JsonValue& body);
    struct LocalEndpoint {
        const char* name;
        LocalHandler handler;
    };
    static const LocalEndpoint kLocalEndpoints[];

    HttpResponse route_peer(HttpRequest& request, const std::vector<std::string>& segments,
                            const JsonValue& body, const LoginSession& session);

    HttpResponse handle_quit(const JsonValue& body);

    mutable std::mutex mutex_;
    Settings settings_;                                    // guarded
    std::map<std::string, LoginSession> login_sessions_;  // guarded: token -> session

    HttpServer server_;
    int bound_port_ = 0;  // written once in start() before any reader exists
};

}  // namespace zelto
