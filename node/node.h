// zelto::Node: the composition root. It binds the HTTP port, builds the
// subsystems, starts their threads and routes every request to them.
//
// Locking: each subsystem object below owns its state and its lock (see its
// header); the transfer table's lock may be held while a leaf's is taken,
// never the other way round. The log has its own mutex, taken last.
//
// The subsystems own their handlers; this class builds them, hands each the
// others it needs, routes requests to them and stops them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/settings_endpoints.h"
#include "api/state.h"
#include "api/trusted_endpoints.h"
#include "auth/login.h"
#include "auth/logins.h"
#include "auth/peer_credentials.h"
#include "base/thread_annotations.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/discovery.h"
#include "discovery/peer.h"
#include "discovery/peer_table.h"
#include "http/server.h"
#include "json/json.h"
#include "node/supervision.h"
#include "platform/platform.h"
#include "send/sender.h"
#include "transfer/actions.h"
#include "transfer/receiving.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto {

namespace testing {
class NodeTables;  // testing/node_tables.h
}  // namespace testing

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
    // Stops (see stop()).
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Binds the first free port of the ten, starts the accept loop and the
    // background threads and logs the start line. On false `error` is the
    // text to show the user and the Node must not be used again.
    bool start(std::string& error);

    // Ends every thread the node started: the server's (after each handler
    // has returned), discovery, the prober, supervision and every send run;
    // then closes the sockets. Transfers stay as they are (an outgoing one
    // is not withdrawn). Later calls, and calls before start(), do nothing
    // more. Not from a thread the node runs.
    void stop();

    // The port actually listened on (0 before start).
    int bound_port() const { return bound_port_; }

    // The request handler installed into the HTTP server; runs on the
    // connection thread of each request.
    HttpResponse route(HttpRequest& request);

    // True for requests whose connection the handler takes over.
    static bool is_stream_request(const HttpRequest& request);

    // This computer's page: loopback address, loopback host name, the header
    // "X-Zelto: 1", and a connection from the node's own user account.
    static bool is_local_request(const HttpRequest& request);

    // Local callers pass; others need a valid session token, whose session
    // is refreshed (under the logins' lock).
    PeerAuth check_peer_auth(const HttpRequest& request);

    // Callbacks of the desktop shell. Assign them before start(): they are
    // read without a lock from connection threads.
    std::function<std::vector<std::string>(const std::string& mode)> on_pick;
    NotifyFn on_notify;
    std::function<void()> on_quit;

    // Whether a transfer still moves or waits for an answer (the window asks
    // before it quits).
    bool has_active_transfers() { return transfers_.has_active(); }

  private:
    // The router's fuzzer empties the tables between inputs through this;
    // nothing else reaches inside.
    friend class testing::NodeTables;

    Settings settings_snapshot() const { return settings_.snapshot(); }

    using LocalHandler = std::function<HttpResponse(const JsonValue& body)>;
    // Fills local_endpoints_ (node/router.cpp).
    void add_local_endpoints();
    // Local POST endpoints, dispatched on the first path segment alone.
    std::vector<std::pair<std::string, LocalHandler>> local_endpoints_;

    HttpResponse handle_quit(const JsonValue& body);
    HttpResponse handle_pick(const JsonValue& body);  // core/pick.cpp

    // ---- threads and the stop ----
    // Starts `body` on a thread that stop() joins; false (nothing started)
    // once stop() has begun or when no thread can be had.
    bool start_thread(std::function<void()> body) { return threads_.start(std::move(body)); }
    // Waits up to `ms` or until stop() begins; false once it has begun.
    bool sleep_unless_stopped(int64_t ms) { return threads_.sleep_unless_stopped(ms); }
    bool stopping() const { return threads_.stopping(); }

    TransferTable transfers_;                 // its own lock; see transfer/transfer_table.h
    SettingsStore settings_;                  // its own lock
    PeerTable peers_;                         // its own lock, a leaf
    Logins logins_{settings_};                // its own lock, taken before the settings' one
    PeerCredentials credentials_{settings_};  // its own lock, a leaf
    ResumeRecords resume_;                    // its own lock, a leaf
    HttpServer server_;

    // The stop: threads the node started, and the flag that ends them.
    Mutex stop_call_mutex_;                              // one stop() at a time, start to end
    bool stopped_ GUARDED_BY(stop_call_mutex_) = false;  // stop() has finished
    ThreadGroup threads_;                                // discovery, prober, supervision and the send runs

    // The receiving side and the local actions on transfers (transfer/).
    Receiving receiving_{transfers_, settings_, resume_, threads_, on_notify};
    TransferActions transfer_actions_{transfers_, settings_, resume_};
    TransferHistory history_;  // the file; no state of its own
    Supervision supervision_{transfers_, peers_, logins_, resume_, threads_, history_};

    // The sending side (send/): /api/send, /api/peerpass and the send runs.
    Sender sender_{transfers_, peers_, credentials_, settings_, threads_, on_notify};
    int bound_port_ = 0;  // written once in start() before any reader exists

    Discovery discovery_{settings_, peers_, threads_, bound_port_};  // the socket; health under its own lock
    StateEndpoint state_endpoint_{settings_,    bound_port_, server_,   peers_,
                                  credentials_, discovery_,  transfers_};
    SettingsEndpoints settings_endpoints_{settings_, logins_, server_, discovery_, bound_port_};
    TrustedEndpoints trusted_endpoints_{settings_};
};

}  // namespace zelto
