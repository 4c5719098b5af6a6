// zelto::Pairing: pairing two devices by a six-digit code. The device asked
// (the responder) shows "NAME wants to pair" with a code; the user who asked
// types it on the other (the initiator); the two run the exchange of
// pair/pair_exchange.h over the peer endpoints below and, when both
// confirmation tags check, keep the same random secret (Settings'
// paired_devices). From then on a transfer between the two uses that secret
// as its key, so nobody types one.
//
// Peer endpoints (a logged-in device; its session id is the initiator id
// the exchange binds): POST pair, pair/<session>/share, .../confirm,
// .../cancel. Local endpoints: pair {"peer"}, paircode {"peer", "code"},
// paircancel {"peer"} or {"session"}, unpair {"id"}.
//
// Limits: a code lives kPairCodeLifeMs; kPairTries wrong tries end a
// request; an address whose request ended so, or that asks too often, is
// refused for kPairBlockMs, as wrong logins are; kMaxIncomingPairs requests
// wait at once, one per device.
//
// State: the requests both ways and the failure records, under mutex_ (a
// leaf: nothing else is taken while it is held). Network work and the
// group operations of a try run without it; the settings are read and
// saved through the SettingsStore.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/login.h"
#include "auth/peer_credentials.h"
#include "base/thread_annotations.h"
#include "core/notify.h"
#include "core/settings_store.h"
#include "discovery/peer_table.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "pair/pair_exchange.h"
#include "pair/pair_messages.h"

namespace zelto {

inline constexpr int64_t kPairBlockMs = 60000;
inline constexpr size_t kMaxIncomingPairs = 8;
// Requests one address may start within kPairBlockMs before it is refused.
inline constexpr int kPairStartsPerBlock = 5;

class Pairing {
  public:
    // Every reference must outlive this object; `notify` is read on each call.
    Pairing(SettingsStore& settings, PeerTable& peers, PeerCredentials& credentials, const NotifyFn& notify)
        : settings_(settings), peers_(peers), credentials_(credentials), notify_(notify) {}
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    // Whether this build pairs (libsodium is there).
    static bool available();

    // ---- peer endpoints ----
    // Dispatches POST pair and pair/<session>/<step> (segments after "/api/").
    HttpResponse handle_peer(const HttpRequest& request, const std::vector<std::string>& segments,
                             const JsonValue& body, const LoginSession& session) EXCLUDES(mutex_);
    HttpResponse handle_peer_start(const JsonValue& body, const HttpRequest& request,
                                   const LoginSession& session) EXCLUDES(mutex_);
    HttpResponse handle_peer_share(const std::string& session_hex, const JsonValue& body,
                                   const LoginSession& session) EXCLUDES(mutex_);
    HttpResponse handle_peer_confirm(const std::string& session_hex, const JsonValue& body,
                                     const HttpRequest& request, const LoginSession& session)
        EXCLUDES(mutex_);
    HttpResponse handle_peer_cancel(const std::string& session_hex, const LoginSession& session)
        EXCLUDES(mutex_);

    // ---- local endpoints ----
    HttpResponse handle_pair(const JsonValue& body) EXCLUDES(mutex_);
    HttpResponse handle_paircode(const JsonValue& body) EXCLUDES(mutex_);
    HttpResponse handle_paircancel(const JsonValue& body) EXCLUDES(mutex_);
    HttpResponse handle_unpair(const JsonValue& body) EXCLUDES(mutex_);

    // The page's view: {"available", "incoming": [{"session", "peerId",
    // "name", "code", "expiresInMs", "triesLeft"}], "outgoing": [{"peerId",
    // "name", "expiresInMs", "triesLeft"}], "paired": [{"id", "name"}]}.
    JsonValue state_json() EXCLUDES(mutex_);

  private:
    struct Incoming {
        std::string session;        // raw bytes
        std::string request_nonce;  // raw bytes
        std::string peer_id, peer_name, peer_ip;
        std::string code;
        int64_t expires_ms = 0;  // monotonic
        int tries_used = 0;
        std::set<std::string> try_nonces;  // every try's, so none is used twice
        std::string open_try;              // the try answered and not yet confirmed
        std::shared_ptr<PairResponder> responder;
    };
    struct Outgoing {
        std::string peer_id, peer_name, ip;
        int port = 0;
        std::string request_nonce, session;  // raw bytes
        int64_t expires_ms = 0;              // monotonic
        int tries_left = kPairTries;
        bool checking = false;  // a code is being tried
    };
    struct Failures {
        int starts = 0;
        int64_t window_ends_ms = 0;
        int64_t blocked_until_ms = 0;
    };

    void sweep_locked(int64_t now) REQUIRES(mutex_);
    // Records a request start from `address`; false when it is refused.
    bool count_start_locked(const std::string& address, int64_t now) REQUIRES(mutex_);
    void block_locked(const std::string& address, int64_t now) REQUIRES(mutex_);
    bool save_pairing(const std::string& id, const std::string& name, const PairSecret& secret,
                      std::string& problem);
    // POSTs `body` to the peer's pairing path with our token, logging in
    // again once when the token is refused.
    bool call_peer(const Peer& peer, const std::string& path, const JsonValue& body, JsonValue& answer,
                   int& status, std::string& error);

    SettingsStore& settings_;
    PeerTable& peers_;
    PeerCredentials& credentials_;
    const NotifyFn& notify_;

    mutable Mutex mutex_;
    std::map<std::string, Incoming> incoming_ GUARDED_BY(mutex_);  // by session (hex)
    std::map<std::string, Outgoing> outgoing_ GUARDED_BY(mutex_);  // by peer id
    std::map<std::string, Failures> failures_ GUARDED_BY(mutex_);  // by caller address
};

}  // namespace zelto
