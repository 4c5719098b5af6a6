// libFuzzer target for the pairing messages another device sends: the first
// byte picks the endpoint (start, share, confirm, cancel) or the answer the
// initiator reads (start answer, share answer); the rest is the JSON body.
// The requests go to a Pairing that holds one open request, so shares and
// confirms reach a live session. Nothing may crash, every answer is one of
// the statuses these endpoints give, and the waiting requests stay bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/peer_credentials.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "discovery/peer_table.h"
#include "fuzz/checks.h"
#include "json/json.h"
#include "pair/pair_messages.h"
#include "pair/pairing.h"
#include "testing/test_home.h"

namespace {

using namespace zelto;
using fuzz::check;

struct Fixture {
    testing::TempHome home;
    SettingsStore settings{own_settings()};
    PeerTable peers;
    PeerCredentials credentials{settings};
    NotifyFn notify;  // none
    Pairing pairing{settings, peers, credentials, notify};
    LoginSession session{"tok", "a1b2c3d4e5f60718", "Laptop", "linux", "192.168.1.20", 0};
    unsigned address = 0;
    // Destroyed first: the log closes before the temporary home goes, which
    // Windows cannot remove while a file in it is open.
    struct LogCloser {
        ~LogCloser() { log_reset_for_tests(); }
    } log_closer;

    static Settings own_settings() {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Desk";
        return s;
    }
    // A fresh address each time, so the start limit does not shut the door.
    HttpRequest request() {
        HttpRequest r;
        ++address;
        r.remote_addr = "10." + std::to_string((address >> 16) & 0xff) + "." +
                        std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
        return r;
    }
    // The open request's session, making one when there is none.
    std::string open_session() {
        JsonValue state = pairing.state_json();
        if (state.get("incoming").elements().empty()) {
            JsonValue start = JsonValue::object();
            start["nonce"] = std::string(32, 'a');
            pairing.handle_peer_start(start, request(), session);
            state = pairing.state_json();
        }
        const auto& incoming = state.get("incoming").elements();
        return incoming.empty() ? std::string(32, '0') : incoming.front().get("session").as_string();
    }
};

bool known_status(int status) {
    for (int s : {200, 400, 403, 404, 409, 410, 429, 500}) {
        if (status == s) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The router refuses a body that is not JSON before any endpoint sees it.
    JsonValue body = JsonValue::object();
    if (!text.empty() && !JsonValue::parse(text, body)) return 0;

    const std::string session = fixture.open_session();
    HttpResponse answer;
    switch (data[0] % 6) {
        case 0:
            answer = fixture.pairing.handle_peer_start(body, fixture.request(), fixture.session);
            break;
        case 1:
            answer = fixture.pairing.handle_peer_share(session, body, fixture.session);
            break;
        case 2:
            answer = fixture.pairing.handle_peer_confirm(session, body, fixture.request(), fixture.session);
            break;
        case 3:
            answer = fixture.pairing.handle_peer_cancel(session, fixture.session);
            break;
        case 4: {
            PairStartAnswer start;
            std::string error;
            if (parse_pair_start_answer(body, start, error)) {
                check(start.session.size() == kPairNonceBytes);
                check(start.expires_ms >= 1 && start.expires_ms <= kPairCodeLifeMs);
            } else {
                check(!error.empty());
            }
            return 0;
        }
        default: {
            PairShareAnswer share;
            std::string error;
            if (parse_pair_share_answer(body, share, error)) {
                check(share.tries_left >= 0 && share.tries_left <= kPairTries);
            } else {
                check(!error.empty());
            }
            return 0;
        }
    }
    check(known_status(answer.status));
    const JsonValue state = fixture.pairing.state_json();
    check(state.get("incoming").elements().size() <= kMaxIncomingPairs);
    // No fuzzed message can know the code, so nothing is ever paired.
    check(state.get("paired").elements().empty());
    return 0;
}
