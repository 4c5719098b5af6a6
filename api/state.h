// GET /api/state: the snapshot the local page polls, and its JSON parts.
#pragma once

#include <cstdint>

#include "auth/peer_credentials.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "discovery/discovery.h"
#include "discovery/peer_table.h"
#include "http/response.h"
#include "http/server.h"
#include "json/json.h"
#include "pair/pairing.h"
#include "transfer/transfer.h"
#include "transfer/transfer_table.h"

namespace zelto {

// One transfer as the page sees it. `now_wall_ms` (Unix ms) is the clock
// "expiresIn" counts down against, `now_mono_ms` (monotonic ms) the one
// "stalled" compares the transfer's moved_at with. Reads only fields the
// page sees; call it with the transfer table's lock held or on a copy.
JsonValue transfer_json(const Transfer& transfer, int64_t now_wall_ms, int64_t now_mono_ms);

// Whether a streaming transfer has moved no byte for the notice time
// (stream_stall_notice_ms): the page then says it waits for the other device.
bool transfer_stalled(const Transfer& transfer, int64_t now_mono_ms);

// This device as this computer's page sees it ("me" of the snapshot, and the
// answer of /api/settings), listening on `port`.
JsonValue device_json(const Settings& settings, int port);

// Owns nothing: reads the subsystems below through their public calls. The
// transfers are copied under the transfer table's lock in one short step
// (the credentials' leaf lock is taken inside it); the JSON is built after
// it is released, so a large table never holds up the other threads.
class StateEndpoint {
  public:
    StateEndpoint(SettingsStore& settings, const int& bound_port, const HttpServer& server, PeerTable& peers,
                  PeerCredentials& credentials, Discovery& discovery, TransferTable& transfers,
                  Pairing& pairing)
        : settings_(settings),
          bound_port_(bound_port),
          server_(server),
          peers_(peers),
          credentials_(credentials),
          discovery_(discovery),
          transfers_(transfers),
          pairing_(pairing) {}
    StateEndpoint(const StateEndpoint&) = delete;
    StateEndpoint& operator=(const StateEndpoint&) = delete;

    HttpResponse handle_state(const JsonValue& body);

  private:
    SettingsStore& settings_;
    const int& bound_port_;
    const HttpServer& server_;
    PeerTable& peers_;
    PeerCredentials& credentials_;
    Discovery& discovery_;
    TransferTable& transfers_;
    Pairing& pairing_;
};

}  // namespace zelto
