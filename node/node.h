// zelto::Node: the one object that owns the device's shared state, binds the
// HTTP port, starts the long-lived threads and routes every request.
//
// Locking: each subsystem object below owns its state and its lock (see its
// header); the transfer table's lock may be held while a leaf's is taken,
// never the other way round. The log has its own mutex, taken last.
//
// The member functions not yet moved into their subsystems are defined
// beside them: discovery/ (datagrams, peers, prober), transfer/ (offers,
// receiving, actions, supervision), send/, api/ (state snapshot, settings
// endpoints).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/login.h"
#include "auth/logins.h"
#include "auth/peer_credentials.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/thread_annotations.h"
#include "core/thread_group.h"
#include "discovery/adapters.h"
#include "discovery/discovery_health.h"
#include "discovery/flood_limits.h"
#include "discovery/peer.h"
#include "discovery/peer_table.h"
#include "http/server.h"
#include "json/json.h"
#include "platform/platform.h"
#include "transfer/auto_accept.h"
#include "transfer/transfer_table.h"

namespace zelto {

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
    // is refreshed. Takes the mutex.
    PeerAuth check_peer_auth(const HttpRequest& request);

    // Callbacks of the desktop shell. Assign them before start(): they are
    // read without the mutex from connection threads.
    std::function<std::vector<std::string>(const std::string& mode)> on_pick;
    std::function<void(const std::string& title, const std::string& text)> on_notify;
    std::function<void()> on_quit;

    // A copy of the settings.
    Settings settings_snapshot() const { return settings_.snapshot(); }
    // The settings as the subsystems share them.
    SettingsStore& settings() { return settings_; }
    // The devices this node knows of.
    PeerTable& peers() { return peers_; }
    // Logins of other devices to this one.
    Logins& logins() { return logins_; }
    // What this node holds to log in to other devices.
    PeerCredentials& credentials() { return credentials_; }

    // ---- discovery (discovery/discovery.cpp) ----
    // Opens the UDP socket and starts the discovery thread; later calls do
    // nothing.
    void start_discovery();

    // Every transfer of this node.
    TransferTable& transfers() { return transfers_; }

    // ---- supervision (transfer/supervision.cpp) ----
    // One sweep at the given clocks (monotonic ms, Unix ms); takes the mutex.
    // Returns whether something must keep the computer awake.
    bool supervise_round(int64_t mono_ms, int64_t wall_ms);

private:
    friend struct NodeTestAccess;  // tests set up and inspect state directly

    using LocalHandler = std::function<HttpResponse(const JsonValue& body)>;
    // Fills local_endpoints_ (node/router.cpp).
    void add_local_endpoints();
    // Local POST endpoints, dispatched on the first path segment alone.
    std::vector<std::pair<std::string, LocalHandler>> local_endpoints_;

    HttpResponse route_peer(HttpRequest& request, const std::vector<std::string>& segments,
                            const JsonValue& body, const LoginSession& session);
    HttpResponse handle_quit(const JsonValue& body);
    HttpResponse handle_pick(const JsonValue& body);  // core/pick.cpp

    // ---- threads and the stop ----
    // Starts `body` on a thread that stop() joins; false (nothing started)
    // once stop() has begun or when no thread can be had.
    bool start_thread(std::function<void()> body) { return threads_.start(std::move(body)); }
    // Starts a send run of `transfer` (send/send_worker.cpp) on a thread of
    // the registry; false once stop() has begun.
    bool start_send_run(TransferPtr transfer, std::string passphrase);
    // Waits up to `ms` or until stop() begins; false once it has begun.
    bool sleep_unless_stopped(int64_t ms) { return threads_.sleep_unless_stopped(ms); }
    bool stopping() const { return threads_.stopping(); }

    // ---- discovery and peers (discovery/) ----
    void discovery_loop();
    std::string build_beacon();  // takes the mutex
    void broadcast_datagram(const std::string& text);
    void handle_datagram(const std::string& text, const std::string& from_ip, int from_port);
    void probe_loop();
    HttpResponse handle_info(const JsonValue& body);
    HttpResponse handle_addpeer(const JsonValue& body);
    HttpResponse handle_forgetpeer(const JsonValue& body);


    // ---- supervision (transfer/supervision.cpp) ----
    void supervise_loop();

    // ---- offers, receiving and transfer actions (transfer/) ----
    HttpResponse handle_offer(const JsonValue& body, const HttpRequest& request, const LoginSession& session);
    // With a "wait" parameter the answer may be held until the offer leaves
    // "pending" (transfer/offer_wait.h).
    HttpResponse handle_offer_status(const std::string& id, const std::string& wait_param,
                                     const LoginSession& session);
    HttpResponse handle_offer_cancel(const std::string& id, const LoginSession& session);
    HttpResponse handle_checkkey(const JsonValue& body);
    HttpResponse handle_respond(const JsonValue& body);
    // Owns the connection: writes its own answers and marks the result handled.
    HttpResponse receive_stream(HttpRequest& request, const std::string& id, const LoginSession& session);
    HttpResponse handle_cancel(const JsonValue& body);
    HttpResponse handle_clear(const JsonValue& body);
    HttpResponse handle_open(const JsonValue& body);
    // (receive side: further private members go here)

    // ---- trusted devices (transfer/auto_accept.cpp, api/trusted_endpoints.cpp) ----
    // Before an offer is shared: marks it to be tried with the key saved for
    // its device; false when it is not to be tried.
    bool begin_auto_accept(Transfer& offer);
    // Once it is in the table: queues the try. The user hears of the offer
    // when the try is over.
    void queue_auto_accept(const TransferPtr& offer);
    void auto_accept_loop();
    // False when the saved key failed.
    bool try_auto_accept(const TransferPtr& offer);
    // The offer is the user's to answer: notifies as for any offer.
    void leave_offer_for_user(const TransferPtr& offer);
    // /api/respond; with "trust" an accepted offer's device becomes trusted.
    HttpResponse handle_respond_trusting(const JsonValue& body);
    bool trust_offer_device(const TrustedDevice& device, std::string& problem);
    HttpResponse handle_untrust(const JsonValue& body);

    // ---- sending (send/) and logging in to other devices (auth/) ----
    HttpResponse handle_send(const JsonValue& body);
    HttpResponse handle_peerpass(const JsonValue& body);
    // (send side: further private members go here)
    // The body of an outgoing transfer's send thread (send/send_worker.cpp).
    void send_worker(TransferPtr transfer, std::string passphrase);
    // Scans every root into the transfer's entries and totals; false when the
    // run must end (failed, or canceled).
    bool scan_sources(Transfer& transfer);
    // Delivers the offer, logging in first when no token is held; false when
    // the run must end (the status says why).
    bool deliver_offer(Transfer& transfer, const Peer& peer, const std::string& offer, std::string& token,
                       std::string& remote_id);
    // Tells the receiver the offer is withdrawn; the answer is ignored.
    void cancel_offer(const Peer& peer, const std::string& remote_id, const std::string& token);

    // ---- state snapshot and settings endpoints (api/) ----
    HttpResponse handle_state(const JsonValue& body);
    HttpResponse handle_settings(const JsonValue& body);
    HttpResponse handle_setup(const JsonValue& body);
    HttpResponse handle_genkey(const JsonValue& body);
    JsonValue device_json() const;

    TransferTable transfers_;  // its own lock; see transfer/transfer_table.h
    SettingsStore settings_;  // its own lock
    PeerTable peers_;         // its own lock, a leaf
    DiscoveryHealth discovery_health_;  // its own lock, a leaf
    Logins logins_{settings_};  // its own lock, taken before the settings' one
    PeerCredentials credentials_{settings_};  // its own lock, a leaf
    HttpServer server_;
    AutoAcceptQueue auto_accepts_;  // its own lock, a leaf

    // The stop: threads the node started, and the flag that ends them.
    std::mutex stop_call_mutex_;  // one stop() at a time, start to end
    bool stopped_ = false;        // stop() has finished; under stop_call_mutex_
    ThreadGroup threads_;         // discovery, prober, supervision and the send runs
    platform::Socket discovery_socket_ = platform::kInvalidSocket;  // owned by the discovery thread
    std::atomic<bool> discovery_started_{false};
    int bound_port_ = 0;  // written once in start() before any reader exists

    // Owned by the discovery thread.
    std::vector<AdapterAddress> adapter_cache_;
    int64_t adapter_cache_ms_ = 0;
    TokenBucket reply_budget_{kReplyBurst, kRepliesPerSecond};
    LineBudget found_lines_{kFoundLinesPerWindow, kFoundWindowMs};
};

}  // namespace zelto
