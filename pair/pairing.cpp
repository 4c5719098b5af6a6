/*
 * Runs both sides of code-based pairing between nodes. As responder, handle_peer_start keeps an
 * Incoming entry keyed by a random session's hex and shows its code locally. handle_peer_share
 * answers one try per nonce with a PairResponder, and handle_peer_confirm checks the tag and saves
 * the shared secret. As initiator, handle_pair asks the peer to start and keeps an Outgoing entry
 * by peer id; handle_paircode then runs a PairInitiator on the typed code, sends share and then
 * confirm, and saves the secret. The two maps and the per-address start records share mutex_ and
 * are swept of expired entries under it, while network calls and settings saves run outside it.
 */
#include "pair/pairing.h"

#include <algorithm>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "http/client.h"
#include "http/peer_protocol.h"
#include "pair/pair_messages.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr int kPairCallTimeoutMs = 10000;
constexpr char kUnavailable[] = "This Zelto was built without pairing.";
constexpr char kNoRequest[] = "That pairing request is over. Start again from the device's tile.";

std::string hex_of(std::string_view raw) { return to_hex(raw); }
template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& a) {
    return to_hex(a.data(), a.size());
}

// Used for request nonces, sessions and try nonces, each kPairNonceBytes of random bytes kept as
// raw string data.
std::string random_raw(size_t n) {
    std::string out(n, '\0');
    cpace::random_bytes(reinterpret_cast<uint8_t*>(out.data()), n);
    return out;
}

// Unlike json_error, this tags the answer with code "pair" and adds triesLeft when tries_left is 0
// or more. The default of -1 leaves it out.
HttpResponse pair_error(int status, const std::string& message, int tries_left = -1) {
    JsonValue answer = JsonValue::object();
    answer["error"] = message;
    answer["code"] = "pair";
    if (tries_left >= 0) answer[pair_key::kTriesLeft] = tries_left;
    return json_response(answer, status);
}

std::string tries_text(int left) {
    // 1 gives "1 try left." and any other count, 0 included, gives "N tries left."
    return std::to_string(left) + (left == 1 ? " try left." : " tries left.");
}

}  // namespace

bool Pairing::available() {
    // Set to 1, a node pairs as little as one built without it (tests).
    static const bool off = platform::get_env("ZELTO_TEST_NO_PAIR") == "1";
    return !off && cpace::available();
}

void Pairing::sweep_locked(int64_t now) {
    // The caller holds mutex_. An outgoing entry that is being checked survives its expiry so the
    // code check can finish with it, and the next sweep after `checking` clears drops it. An
    // address record goes only once both its block and its window have ended.
    std::erase_if(incoming_, [now](const auto& entry) { return entry.second.expires_ms <= now; });
    std::erase_if(outgoing_, [now](const auto& entry) {
        return entry.second.expires_ms <= now && !entry.second.checking;
    });
    std::erase_if(failures_, [now](const auto& entry) {
        return entry.second.blocked_until_ms <= now && entry.second.window_ends_ms <= now;
    });
}

// Counts starts per address in a window of scaled kPairBlockMs, opening a new window when the old
// one has ended. The start that pushes the count past kPairStartsPerBlock blocks the address and
// is refused, as is every start until the block lifts.
bool Pairing::count_start_locked(const std::string& address, int64_t now) {
    Failures& record = failures_[address];
    if (now < record.blocked_until_ms) return false;
    if (record.window_ends_ms <= now) {
        record.starts = 0;
        record.window_ends_ms = now + scaled_ms(kPairBlockMs);
    }
    if (++record.starts > kPairStartsPerBlock) {
        block_locked(address, now);
        return false;
    }
    return true;
}

void Pairing::block_locked(const std::string& address, int64_t now) {
    Failures& record = failures_[address];
    // The window is made to end with the block, so once it lifts the first start opens a fresh
    // window at a count of zero.
    record.starts = 0;
    record.blocked_until_ms = now + scaled_ms(kPairBlockMs);
    record.window_ends_ms = record.blocked_until_ms;
}

// ---- the responder ----

HttpResponse Pairing::handle_peer(const HttpRequest& request, const std::vector<std::string>& segments,
                                  const JsonValue& body, const LoginSession& session) {
    // A single segment is a start; three segments carry the session hex in [1] and the action in
    // [2]. Any other shape or method gets 403.
    const size_t n = segments.size();
    if (request.method == "POST" && n == 1) return handle_peer_start(body, request, session);
    if (request.method == "POST" && n == 3) {
        if (segments[2] == kPairShareSegment) return handle_peer_share(segments[1], body, session);
        if (segments[2] == kPairConfirmSegment)
            return handle_peer_confirm(segments[1], body, request, session);
        if (segments[2] == kPairCancelSegment) return handle_peer_cancel(segments[1], session);
    }
    return json_error(403, "Not allowed");
}

HttpResponse Pairing::handle_peer_start(const JsonValue& body, const HttpRequest& request,
                                        const LoginSession& session) {
    if (!available()) return json_error(404, kUnavailable);
    PairStartMessage message;
    std::string error;
    if (!parse_pair_start(body, message, error)) return json_error(400, error);
    const std::string my_id = settings_.snapshot().id;
    // Refuses a caller with no id, or one that claims this node's own id.
    if (session.id.empty() || session.id == my_id) return json_error(400, "Missing id");

    std::string code, session_hex;
    int64_t life = 0;
    {
        MutexLock lock(mutex_);
        const int64_t now = platform::monotonic_ms();
        sweep_locked(now);
        if (!count_start_locked(request.remote_addr, now)) {
            return json_error(429, "Too many pairing requests. Try again in a minute.", "ratelimit");
        }
        // One request per device: a new one replaces the one it left.
        std::erase_if(incoming_, [&](const auto& entry) { return entry.second.peer_id == session.id; });
        // Checked after the caller's old request is gone, so a device replacing its own request is
        // not turned away by it.
        if (incoming_.size() >= kMaxIncomingPairs) {
            return json_error(429, "Too many pairing requests are waiting. Try again in a minute.",
                              "ratelimit");
        }
        Incoming in;
        // The random session is known only in hex form from here on: it is the map key, the path
        // segment and what the initiator receives.
        in.session = random_raw(kPairNonceBytes);
        in.request_nonce = message.nonce;
        in.peer_id = session.id;
        in.peer_name = session.name.empty() ? std::string("A device") : session.name;
        in.peer_ip = request.remote_addr;
        in.code = new_pair_code();
        life = scaled_ms(kPairCodeLifeMs);
        in.expires_ms = now + life;
        code = in.code;
        session_hex = hex_of(in.session);
        incoming_[session_hex] = std::move(in);
    }
    // The log line leaves the code out; only the local notification shows it, and both run after
    // the lock is released.
    log_line(session.name + " (" + request.remote_addr +
             ") asked to pair; the code is shown on this computer");
    if (notify_)
        notify_(session.name + " wants to pair", "Type " + code + " on " + session.name + " to pair.");

    JsonValue answer = JsonValue::object();
    answer[pair_key::kSession] = session_hex;
    // The initiator's parse_pair_start_answer refuses more than kPairCodeLifeMs, so a scaled life
    // above it is reported capped.
    answer[pair_key::kExpiresMs] = std::min<int64_t>(life, kPairCodeLifeMs);
    return json_response(answer, 200);
}

HttpResponse Pairing::handle_peer_share(const std::string& session_hex, const JsonValue& body,
                                        const LoginSession& session) {
    if (!available()) return json_error(404, kUnavailable);
    PairShareMessage message;
    std::string error;
    if (!parse_pair_share(body, message, error)) return json_error(400, error);
    const std::string my_id = settings_.snapshot().id;

    MutexLock lock(mutex_);
    sweep_locked(platform::monotonic_ms());
    auto found = incoming_.find(session_hex);
    // A session answers only the device that started it, and to anyone else it looks over, with 0
    // tries left.
    if (found == incoming_.end() || found->second.peer_id != session.id)
        return pair_error(410, kNoRequest, 0);
    Incoming& in = found->second;
    // After kPairTries shares the request is over for further shares, though it lives on for a
    // confirm until expiry.
    if (in.tries_used >= kPairTries) return pair_error(410, kNoRequest, 0);
    // The nonce is recorded before the answer is computed, so a share that fails below still uses
    // up its nonce and its try.
    if (!in.try_nonces.insert(message.nonce).second) return json_error(409, "That try was made already");
    ++in.tries_used;  // every share answered is a guess at the code, confirmed or not

    // The initiator's id goes first here and in handle_paircode's context, so both sides bind the
    // same ordering.
    PairContext context{in.peer_id, my_id, in.request_nonce, in.session, message.nonce};
    auto responder = std::make_shared<PairResponder>();
    cpace::Point own_share{};
    PairTag own_tag{};
    // A few group operations: quick enough under this leaf lock, which keeps
    // a confirm from running against a half-made answer.
    if (!responder->answer(in.code, context, message.share, own_share, own_tag)) {
        return json_error(400, "Bad pairing message: share");
    }
    // A new share replaces any earlier try that was not confirmed, so only the latest try can be
    // confirmed.
    in.responder = std::move(responder);
    in.open_try = message.nonce;

    JsonValue answer = JsonValue::object();
    answer[pair_key::kShare] = hex_of(own_share);
    answer[pair_key::kTag] = hex_of(own_tag);
    // Counted after this share; for example, the first share reports 2 when kPairTries is 3.
    answer[pair_key::kTriesLeft] = kPairTries - in.tries_used;
    return json_response(answer, 200);
}

HttpResponse Pairing::handle_peer_confirm(const std::string& session_hex, const JsonValue& body,
                                          const HttpRequest& request, const LoginSession& session) {
    if (!available()) return json_error(404, kUnavailable);
    PairConfirmMessage message;
    std::string error;
    if (!parse_pair_confirm(body, message, error)) return json_error(400, error);

    PairSecret secret{};
    std::string peer_id, peer_name;
    {
        MutexLock lock(mutex_);
        const int64_t now = platform::monotonic_ms();
        sweep_locked(now);
        auto found = incoming_.find(session_hex);
        if (found == incoming_.end() || found->second.peer_id != session.id)
            return pair_error(410, kNoRequest, 0);
        Incoming& in = found->second;
        // A confirm must name the try opened by the last share, and that try must still hold its
        // responder.
        if (in.open_try.empty() || in.open_try != message.nonce || !in.responder) {
            return json_error(409, "That try is not open");
        }
        // The try is closed before the tag is checked, so each try is confirmed at most once,
        // right or wrong.
        in.open_try.clear();
        const bool right = in.responder->confirm(message.tag, secret);
        in.responder.reset();
        if (!right) {
            // Tries are counted by shares, so the third wrong confirm finds 0 left, ends the
            // request and blocks the calling address as a burst of starts would.
            const int left = kPairTries - in.tries_used;
            log_line("A wrong pairing code was typed on " + in.peer_name + " (" + tries_text(left) + ")");
            if (left <= 0) {
                incoming_.erase(found);
                block_locked(request.remote_addr, now);
                return pair_error(403, "Wrong code. The pairing ended.", 0);
            }
            return pair_error(403, "Wrong code. " + tries_text(left), left);
        }
        // Copied out before the entry is erased, so the save can run without mutex_ held.
        peer_id = in.peer_id;
        peer_name = in.peer_name;
        incoming_.erase(found);
    }
    std::string problem;
    const bool saved = save_pairing(peer_id, peer_name, secret, problem);
    // The secret is wiped whether or not the save worked.
    secure_wipe(secret.data(), secret.size());
    if (!saved) return json_error(500, problem);
    JsonValue answer = JsonValue::object();
    answer[pair_key::kStatus] = "paired";
    return json_response(answer, 200);
}

HttpResponse Pairing::handle_peer_cancel(const std::string& session_hex, const LoginSession& session) {
    // There is no availability check and it always answers ok. It removes a request only when the
    // caller's id owns it.
    MutexLock lock(mutex_);
    auto found = incoming_.find(session_hex);
    if (found != incoming_.end() && found->second.peer_id == session.id) incoming_.erase(found);
    return ok_response();
}

bool Pairing::save_pairing(const std::string& id, const std::string& name, const PairSecret& secret,
                           std::string& problem) {
    // The name is passed through clean_text with kDeviceNameLimit before it is stored.
    PairedDevice device{id, clean_text(name, kDeviceNameLimit), hex_of(secret)};
    bool kept = false;
    std::optional<PairedDevice> before;
    settings_.update([&](Settings& s) {
        // The previous entry for this id, if any, is kept so a failed save can put it back.
        if (const PairedDevice* old = find_paired_device(s.paired_devices, id)) before = *old;
        // False means the device was not added; the message below reports a full list.
        kept = add_paired_device(s.paired_devices, device);
    });
    secure_wipe(device.secret.data(), device.secret.size());
    if (!kept) {
        problem = "Can't pair: the list of paired devices is full. Unpair one in Settings first.";
        return false;
    }
    platform::FileError why;
    if (!settings_.save(&why)) {
        // The in-memory list is rolled back to the earlier entry, or the new one is removed, and
        // saved again with that result ignored.
        settings_.update([&](Settings& s) {
            if (before)
                add_paired_device(s.paired_devices, *before);
            else
                remove_paired_device(s.paired_devices, id);
        });
        settings_.save();
        problem = "Can't save the pairing: " + why.reason;
        if (before) secure_wipe(before->secret.data(), before->secret.size());
        return false;
    }
    if (before) secure_wipe(before->secret.data(), before->secret.size());
    log_line("Paired with " + name + ": transfers between the two need no key");
    return true;
}

// ---- the initiator ----

bool Pairing::call_peer(const Peer& peer, const std::string& path, const JsonValue& body, JsonValue& answer,
                        int& status, std::string& error) {
    const std::string text = body.dump();
    // At most two calls are made. A missing token means a login first, and that login's status and
    // error are returned if it fails. A first 401 with code "auth" forgets the token and retries
    // with a fresh login; a second one falls through as an error.
    for (int calls = 0; calls < 2; ++calls) {
        std::string token = credentials_.token(peer.id);
        if (token.empty() && !credentials_.login_to_peer(peer, token, error, status)) return false;
        const ClientResponse response =
            http_request(peer.ip, peer.port, "POST", path, text, {{kTokenHeader, token}}, kPairCallTimeoutMs);
        status = response.status;
        answer = response_json(response);
        if (response.status == 401 && answer.get("code").as_string() == "auth" && calls == 0) {
            credentials_.forget_token(peer.id);  // it restarted: log in again
            continue;
        }
        if (succeeded(response)) return true;
        const std::string said = answer.get("error").as_string();
        // The peer's own message is preferred, passed through clean_text with a limit of 200;
        // otherwise the transport failure is described.
        error = said.empty() ? describe_failure(response) : clean_text(said, 200);
        return false;
    }
    return false;
}

HttpResponse Pairing::handle_pair(const JsonValue& body) {
    if (!available()) return json_error(400, kUnavailable);
    const std::optional<Peer> found = peers_.find(body.get("peer").as_string());
    if (!found) return json_error(404, "That device is no longer available");
    const Peer peer = *found;

    // An older Zelto has no pairing: say so rather than fail on its answer.
    const ClientResponse info =
        http_request(peer.ip, peer.port, "GET", api_path(kInfoEndpoint), "", {}, kPairCallTimeoutMs);
    if (!succeeded(info)) return json_error(502, peer.name + " does not answer: " + describe_failure(info));
    const JsonValue info_json = response_json(info);
    // The id at this address must still be the one in the peer table.
    if (normalize_id(info_json.get("id").as_string()) != peer.id) {
        return json_error(502, "Another device answers at " + peer.ip + " now");
    }
    if (!info_json.get(kInfoPairs).as_bool()) {
        return json_error(409,
                          peer.name + " runs a Zelto that can't pair. Send with an encryption key instead.");
    }

    Outgoing out;
    out.peer_id = peer.id;
    out.peer_name = peer.name;
    out.ip = peer.ip;
    out.port = peer.port;
    out.request_nonce = random_raw(kPairNonceBytes);
    JsonValue request = JsonValue::object();
    request[pair_key::kNonce] = hex_of(out.request_nonce);
    JsonValue answer;
    int status = 0;
    std::string error;
    if (!call_peer(peer, api_path(kPairEndpoint), request, answer, status, error)) {
        // An authentication failure keeps 401 and the "auth" code; every other failure is reported
        // as 502.
        return json_error(status == 401 ? 401 : 502, "Can't pair with " + peer.name + ": " + error,
                          status == 401 ? "auth" : "");
    }
    PairStartAnswer started;
    if (!parse_pair_start_answer(answer, started, error)) return json_error(502, error);
    out.session = started.session;
    {
        MutexLock lock(mutex_);
        const int64_t now = platform::monotonic_ms();
        sweep_locked(now);
        // Measured from the local clock on receipt, using the life the responder reported.
        out.expires_ms = now + started.expires_ms;
        // Replaces any earlier outgoing request to the same peer.
        outgoing_[peer.id] = std::move(out);
    }
    log_line("Asked " + peer.name + " to pair; it shows the code to type here");
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["expiresInMs"] = started.expires_ms;
    return json_response(reply, 200);
}

HttpResponse Pairing::handle_paircode(const JsonValue& body) {
    if (!available()) return json_error(400, kUnavailable);
    const std::string peer_id = body.get("peer").as_string();
    std::string code;
    // Spaces and hyphens are dropped, so "123-456" and "123 456" both become "123456".
    for (char c : body.get("code").as_string()) {
        if (c != ' ' && c != '-') code.push_back(c);
    }
    if (!is_pair_code(code))
        return json_error(400, "Type the six digits shown on the other device", "paircode");

    Outgoing out;
    {
        MutexLock lock(mutex_);
        sweep_locked(platform::monotonic_ms());
        auto found = outgoing_.find(peer_id);
        if (found == outgoing_.end())
            return pair_error(410, "The code expired. Start again from the device's tile.");
        if (found->second.checking) return json_error(409, "A code is being checked");
        // Only one code is checked per peer at a time; a second one gets 409 until done runs.
        found->second.checking = true;
        out = found->second;
    }
    // Every exit below calls this once. It clears `checking`, records the peer's count of tries
    // left, and ends the entry when asked. It does nothing if a cancel already removed the entry.
    auto done = [&](std::optional<int> tries_left, bool end) {
        MutexLock lock(mutex_);
        auto found = outgoing_.find(peer_id);
        if (found == outgoing_.end()) return;
        found->second.checking = false;
        if (tries_left) found->second.tries_left = *tries_left;
        if (end) outgoing_.erase(found);
    };

    Peer peer;
    peer.id = out.peer_id;
    peer.name = out.peer_name;
    peer.ip = out.ip;
    peer.port = out.port;
    // The saved address is used only when the peer table no longer lists the device.
    if (const std::optional<Peer> now = peers_.find(peer_id)) peer = *now;  // it may have moved

    const std::string session_path = api_path(kPairEndpoint, hex_of(out.session));
    PairContext context{settings_.snapshot().id, peer.id, out.request_nonce, out.session,
                        random_raw(kPairNonceBytes)};
    PairInitiator initiator;
    if (!initiator.start(code, context)) {
        done(std::nullopt, false);
        return json_error(500, "Can't compute the pairing share");
    }
    JsonValue share = JsonValue::object();
    share[pair_key::kNonce] = hex_of(context.try_nonce);
    share[pair_key::kShare] = hex_of(initiator.share());
    JsonValue answer;
    int status = 0;
    std::string error;
    if (!call_peer(peer, session_path + "/" + kPairShareSegment, share, answer, status, error)) {
        // A 410 means the responder's request is over, so the local entry ends with 0 tries left.
        const bool over = status == 410;
        done(over ? std::optional<int>(0) : std::nullopt, over);
        return pair_error(over ? 410 : 502, over ? std::string(kNoRequest) : "Can't pair: " + error);
    }
    PairShareAnswer shared;
    if (!parse_pair_share_answer(answer, shared, error)) {
        done(std::nullopt, false);
        return json_error(502, error);
    }

    PairTag own_tag{};
    PairSecret secret{};
    const bool right = initiator.finish(shared.share, shared.tag, own_tag, secret);
    JsonValue confirm = JsonValue::object();
    confirm[pair_key::kNonce] = hex_of(context.try_nonce);
    // A wrong code still closes the try on the other side, with a tag that
    // cannot check, so that its page shows the wrong try at once.
    confirm[pair_key::kTag] = hex_of(own_tag);
    const bool confirmed =
        call_peer(peer, session_path + "/" + kPairConfirmSegment, confirm, answer, status, error);
    // The count of tries left comes from the responder's share answer, not from a local count.
    if (!right) {
        const int left = shared.tries_left;
        // The entry ends when no tries remain, and otherwise stays for another code.
        done(left, left <= 0);
        log_line("The pairing code typed for " + peer.name + " was wrong (" + tries_text(left) + ")");
        if (left <= 0)
            return pair_error(403, "Wrong code. The pairing ended; start again from the device's tile.", 0);
        return pair_error(403, "Wrong code. " + tries_text(left), left);
    }
    if (!confirmed) {
        secure_wipe(secret.data(), secret.size());
        done(std::nullopt, true);
        return pair_error(502, "Can't pair: " + error);
    }
    // The entry ends before the save, so a failed save needs a new start.
    done(std::nullopt, true);
    std::string problem;
    const bool saved = save_pairing(peer.id, peer.name, secret, problem);
    secure_wipe(secret.data(), secret.size());
    if (!saved) return json_error(500, problem);
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["name"] = peer.name;
    return json_response(reply, 200);
}

HttpResponse Pairing::handle_paircancel(const JsonValue& body) {
    const std::string session_hex = body.get("session").as_string();
    // With a session, an incoming request is dropped locally and the peer is not told.
    if (!session_hex.empty()) {
        MutexLock lock(mutex_);
        incoming_.erase(session_hex);
        return ok_response();
    }
    const std::string peer_id = body.get("peer").as_string();
    Outgoing out;
    {
        MutexLock lock(mutex_);
        // An outgoing request is removed before the peer is told, and the result of that call is
        // ignored, so the answer is always ok.
        auto found = outgoing_.find(peer_id);
        if (found == outgoing_.end()) return ok_response();
        out = found->second;
        outgoing_.erase(found);
    }
    Peer peer;
    peer.id = out.peer_id;
    peer.ip = out.ip;
    peer.port = out.port;
    JsonValue answer;
    int status = 0;
    std::string error;
    call_peer(peer, api_path(kPairEndpoint, hex_of(out.session), kPairCancelSegment), JsonValue::object(),
              answer, status, error);
    return ok_response();
}

HttpResponse Pairing::handle_unpair(const JsonValue& body) {
    const std::string id = body.get("id").as_string();
    bool removed = false;
    std::string name;
    settings_.update([&](Settings& s) {
        const PairedDevice* found = find_paired_device(s.paired_devices, id);
        if (found == nullptr) return;
        name = found->name;
        // "Accept from this device" saved with the pairing secret goes with it.
        if (const TrustedDevice* trusted = find_trusted_device(s.trusted_devices, id);
            trusted != nullptr && cpace::equal(trusted->key, found->secret)) {
            untrust_device(s.trusted_devices, id);
        }
        removed = remove_paired_device(s.paired_devices, id);
    });
    if (!removed) return json_error(404, "That device is not paired");
    platform::FileError why;
    if (!settings_.save(&why)) return json_error(500, "Can't save the settings: " + why.reason);
    log_line("Unpaired " + name);
    return ok_response();
}

JsonValue Pairing::state_json() {
    JsonValue state = JsonValue::object();
    state["available"] = available();
    JsonValue incoming = JsonValue::array(), outgoing = JsonValue::array();
    {
        MutexLock lock(mutex_);
        const int64_t now = platform::monotonic_ms();
        sweep_locked(now);
        for (const auto& [session_hex, in] : incoming_) {
            JsonValue item = JsonValue::object();
            item["session"] = session_hex;
            item["peerId"] = in.peer_id;
            item["name"] = in.peer_name;
            item["code"] = in.code;
            // No clamp is needed because the sweep just removed entries at or before now. Outgoing
            // entries kept while checking can be past expiry, which is why the next loop clamps at
            // 0.
            item["expiresInMs"] = in.expires_ms - now;
            item["triesLeft"] = kPairTries - in.tries_used;
            incoming.push_back(std::move(item));
        }
        for (const auto& [peer_id, out] : outgoing_) {
            JsonValue item = JsonValue::object();
            item["peerId"] = peer_id;
            item["name"] = out.peer_name;
            item["expiresInMs"] = std::max<int64_t>(0, out.expires_ms - now);
            item["triesLeft"] = out.tries_left;
            outgoing.push_back(std::move(item));
        }
    }
    JsonValue paired = JsonValue::array();
    const Settings settings = settings_.snapshot();
    // Only id and name are sent; the secrets stay in settings.
    for (const PairedDevice& d : settings.paired_devices) {
        JsonValue item = JsonValue::object();
        item["id"] = d.id;
        item["name"] = d.name;
        paired.push_back(std::move(item));
    }
    state["incoming"] = std::move(incoming);
    state["outgoing"] = std::move(outgoing);
    state["paired"] = std::move(paired);
    return state;
}

}  // namespace zelto
