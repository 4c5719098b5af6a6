/*
 * Serves the receiving side of transfers. Other devices' offers, status polls, withdrawals and
 * streams arrive through handle_peer, while the local page checks keys and answers offers through
 * handle_checkkey and handle_respond. An offer is validated, checked against the pending-offer
 * limits and stored as a pending Transfer in the TransferTable. From there its status moves to
 * accepted, declined or canceled under the table's lock, with offer_changed_locked signalled after
 * each move. Accepting resolves and creates the save folder, takes the key kept by an earlier
 * check or derives it again, and hands off to accept_into, which either adopts an earlier
 * attempt's resume plan or picks free destination names. Key derivation, folder work and name
 * choice run outside the lock, so every decision made before them is checked again once the lock
 * is taken back.
 */
#include "transfer/receiving.h"

#include <array>
#include <chrono>
#include <climits>
#include <optional>
#include <set>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/transfer_key.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"
#include "transfer/offer_limits.h"
#include "transfer/offer_wait.h"
#include "transfer/receive_paths.h"
#include "transfer/resume_hooks.h"
#include "transfer/stream_format.h"
#include "transfer/stream_receiver.h"

namespace zelto {
namespace {

// Random bytes behind each transfer id.
constexpr size_t kTransferIdBytes = 8;
// An offer's salt and lowercased check text must have exactly these lengths, or the offer is
// refused with 400.
constexpr size_t kSaltLength = 32;
constexpr size_t kCheckLength = 64;

// Reads a JSON number as a count; the bounds 0 and INT64_MAX passed to json_to_int keep the cast
// to uint64_t from wrapping a negative value.
uint64_t json_to_u64(const JsonValue& v) {
    return static_cast<uint64_t>(json_to_int(v.as_number(0), 0, INT64_MAX));
}

// Refuses empty names, "." and "..", and any name with either path separator, so each root stays a
// single entry directly inside the save folder; "a/b" or ".." give true.
bool bad_root_name(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\\') != std::string::npos;
}

// The same 404 is given for an unknown id, an outgoing transfer and another device's transfer, so
// a peer cannot tell these cases apart.
HttpResponse no_such_transfer() { return json_error(404, "No such transfer"); }

// Refusals of offers beyond the limits; the sending device shows the text to
// its user.
HttpResponse too_many_items() {
    return json_error(413, "Too many items in one transfer (at most " + std::to_string(kMaxOfferRoots) +
                               "). Put them in a folder and send that instead.");
}
HttpResponse name_too_long() {
    return json_error(413, "An item name is too long (at most " + std::to_string(kRootNameLimit) +
                               " bytes). Rename it and send again.");
}
HttpResponse too_many_waiting_from_peer() {
    return json_error(429,
                      "You already have " + std::to_string(kMaxPendingOffersPerPeer) +
                          " requests waiting on this device. Send again once they are answered.",
                      "ratelimit");
}
HttpResponse too_many_waiting() {
    return json_error(429, "This device has too many requests waiting to be answered. Try again later.",
                      "ratelimit");
}

// Names given to other unfinished incoming transfers into `folder`: they are
// taken even while nothing of them exists on disk yet.
std::set<std::string> reserved_names_locked(const TransferTable& transfers, const Transfer& t,
                                            const std::string& folder) REQUIRES(transfers.mutex()) {
    std::set<std::string> reserved;
    const std::string folder_full = long_path(folder);
    for (const TransferPtr& other : transfers.list_locked()) {
        // Skips t itself, outgoing transfers and finished ones; only their roots' dest names
        // count, lowercased so names differing only in ASCII case collide.
        if (other.get() == &t || !other->incoming || is_final(other->status)) continue;
        // Folders are compared in their long_path form, so two spellings of one folder match.
        if (long_path(other->in.save_dir) != folder_full) continue;
        for (const TransferRoot& r : other->roots) {
            if (!r.dest.empty()) reserved.insert(ascii_lower(r.dest));
        }
    }
    return reserved;
}

// Compares lowercased names against the already lowercased set and returns true on the first hit.
bool any_reserved(const std::vector<std::string>& names, const std::set<std::string>& reserved_lower) {
    for (const std::string& name : names) {
        if (reserved_lower.count(ascii_lower(name)) != 0) return true;
    }
    return false;
}

// A single root shows its own name, several show a count: three roots give "3 items".
std::string offer_summary(const Transfer& t) {
    if (t.roots.size() == 1) return t.roots.front().name;
    return std::to_string(t.roots.size()) + " items";
}

}  // namespace

// segments must not be empty, since segments[0] is read unchecked. POST offer creates an offer,
// GET offer/<id> reads its status with an optional wait parameter, POST offer/<id>/cancel
// withdraws it, and the stream endpoint takes its id as the second segment.
HttpResponse Receiving::handle_peer(HttpRequest& request, const std::vector<std::string>& segments,
                                    const JsonValue& body, const LoginSession& session) {
    const std::string& method = request.method;
    const size_t n = segments.size();
    if (segments[0] == kOfferEndpoint) {
        if (method == "POST" && n == 1) return handle_offer(body, request, session);
        if (method == "GET" && n == 2) {
            auto wait = request.params.find(kOfferWaitParam);
            return handle_offer_status(segments[1], wait == request.params.end() ? "" : wait->second,
                                       session);
        }
        if (method == "POST" && n == 3 && segments[2] == kOfferCancelSegment) {
            return handle_offer_cancel(segments[1], session);
        }
    }
    if (segments[0] == kStreamEndpoint && method == kStreamMethod && n == 2) {
        return receive_stream(request, segments[1], session);
    }
    return json_error(403, "Not allowed");
}

HttpResponse Receiving::handle_offer(const JsonValue& body, const HttpRequest& request,
                                     const LoginSession& session) {
    // The transfer is built entirely before the lock is taken; every early return below drops it
    // without it ever entering the table.
    auto t = std::make_shared<Transfer>();
    t->id = random_hex(kTransferIdBytes);
    t->incoming = true;
    init_status(*t, status::kPending);
    t->peer_id = session.id;

    const JsonValue& from = body.get(offer_key::kFrom);
    const JsonValue& from_name = from.get(offer_key::kName);
    const JsonValue& from_os = from.get(offer_key::kOs);
    // The offer's own name and OS are used when they are strings, the session's otherwise; both
    // are cleaned to their limits.
    t->peer_name = clean_text(from_name.kind() == JsonKind::String ? from_name.as_string() : session.name,
                              kDeviceNameLimit);
    t->peer_os =
        clean_text(from_os.kind() == JsonKind::String ? from_os.as_string() : session.os, kOsWordLimit);
    t->peer_ip = request.remote_addr;

    const auto& roots = body.get(offer_key::kRoots).elements();
    // The count is checked before any item is read, so an offer with too many roots is refused
    // outright.
    if (roots.size() > kMaxOfferRoots) return too_many_items();
    t->roots.reserve(roots.size());
    for (const JsonValue& item : roots) {
        const JsonValue& name = item.get(offer_key::kName);
        // A longer name could not be matched to the stream's paths later.
        if (name.kind() == JsonKind::String && name.as_string().size() > kRootNameLimit)
            return name_too_long();
        TransferRoot root;
        // The name is cleaned before bad_root_name judges it, so the check sees the form that is
        // stored.
        root.name = clean_text(name.as_string(), kRootNameLimit);
        root.dir = item.get(offer_key::kDir).as_bool();
        if (bad_root_name(root.name)) return json_error(400, "Bad item name");
        t->roots.push_back(std::move(root));
    }
    // An offer with zero roots is refused.
    if (t->roots.empty()) return json_error(400, "Nothing to send");

    t->total_bytes = json_to_u64(body.get(offer_key::kBytes));
    t->total_files = json_to_u64(body.get(offer_key::kFiles));
    t->total_dirs = json_to_u64(body.get(offer_key::kDirs));

    const JsonValue& enc = body.get(offer_key::kEnc);
    t->salt = enc.get(offer_key::kSalt).as_string();
    // The check text is lowercased before its length test, so the same text sent in either case is
    // stored alike.
    t->check = ascii_lower(enc.get(offer_key::kCheck).as_string());
    // Iterations are read over the whole int32 range and only then tested against the offer
    // limits, so an out-of-range number fails the test instead of wrapping.
    t->iterations =
        static_cast<int32_t>(json_to_int(enc.get(offer_key::kIterations).as_number(0), INT32_MIN, INT32_MAX));
    if (t->salt.size() != kSaltLength || t->check.size() != kCheckLength ||
        t->iterations < kMinOfferIterations || t->iterations > kMaxOfferIterations) {
        return json_error(400, "Encryption parameters missing");
    }

    t->created = t->last_activity = platform::unix_ms();
    // A trusted device's offer is first tried with its saved key.
    const bool try_saved_key = trusted_.begin(*t);
    // This is the default folder at offer time; accept_into later sets in.save_dir to the folder
    // actually chosen.
    const std::string save_dir = settings_.snapshot().save_dir;
    // Runs before the insert, while no other thread can see t yet.
    look_for_earlier_attempt(resume_, *t);  // resume records
    {
        MutexLock lock(transfers_.mutex());
        // Counts pending incoming offers. One counts against this peer when it matches by session
        // id or by IP address, so changing only one of them does not escape the limit. The
        // per-peer test comes first, so a peer at its own limit gets that message even when the
        // device-wide limit is also reached.
        size_t waiting = 0, waiting_from_peer = 0;
        for (const TransferPtr& other : transfers_.list_locked()) {
            if (!other->incoming || other->status != status::kPending) continue;
            ++waiting;
            if (other->peer_id == t->peer_id || other->peer_ip == t->peer_ip) ++waiting_from_peer;
        }
        if (waiting_from_peer >= kMaxPendingOffersPerPeer) return too_many_waiting_from_peer();
        if (waiting >= kMaxPendingOffers) return too_many_waiting();
        t->in.save_dir = save_dir;
        transfers_.add_locked(t);
        // Offers withdrawn at once would otherwise pile up between two
        // supervision rounds.
        transfers_.trim_finished_locked(kFinishedTransfersKept);
    }

    const std::string summary = offer_summary(*t);
    log_line("Incoming from " + t->peer_name + ": " + summary + " (" + format_size(t->total_bytes) + ")");
    // Offers from trusted devices are queued for the saved-key attempt instead of notifying the
    // user; notify_ may be empty.
    if (try_saved_key)
        trusted_.queue(t);
    else if (notify_)
        notify_(t->peer_name + " wants to send you files", summary + " - " + format_size(t->total_bytes));

    // Only the id and the pending status go back; the sender polls with that id afterwards.
    JsonValue answer = JsonValue::object();
    answer[offer_key::kId] = t->id;
    answer[offer_key::kStatus] = status_word(status::kPending);
    return json_response(answer, 200);
}

HttpResponse Receiving::handle_offer_status(const std::string& id, const std::string& wait_param,
                                            const LoginSession& session) {
    // The wait is worked out before the lock is taken; with waiting polls disabled it is 0 and the
    // answer comes at once.
    const int wait_ms = waiting_poll_enabled() ? offer_wait_ms(wait_param) : 0;
    MutexLock lock(transfers_.mutex());
    TransferPtr t = transfers_.find_locked(id);
    if (!t || !t->incoming || t->peer_id != session.id) return no_such_transfer();
    // Held polls are few, so one condition for all of them costs little.
    const bool hold = wait_ms > 0 && transfers_.begin_held_poll_locked(kMaxHeldOfferPolls);
    if (hold) {
        // Loops until the status leaves pending, the node stops or the deadline passes. Each wait
        // gets only the time left: with 20000 ms asked and a wake at 5000 ms while still pending,
        // the next wait gets 15000.
        const int64_t until = platform::monotonic_ms() + wait_ms;
        while (t->status == status::kPending && !threads_.stopping()) {
            const int64_t left = until - platform::monotonic_ms();
            if (left <= 0) break;
            transfers_.wait_offer_change_locked(left);
        }
        // Reached on every exit from the loop, so the held-poll slot is always given back.
        transfers_.end_held_poll_locked();
    }
    JsonValue answer = JsonValue::object();
    answer[offer_key::kStatus] = status_word(t->status);
    answer[offer_key::kError] = t->error;
    HttpResponse response = json_response(answer, 200);
    // The header reports the wait granted; it is absent when the poll was not held (no wait asked
    // or begin_held_poll_locked refused).
    if (hold) response.headers.emplace_back(kOfferWaitHeader, std::to_string(wait_ms));
    return response;
}

HttpResponse Receiving::handle_offer_cancel(const std::string& id, const LoginSession& session) {
    std::string abandoned;  // removed once the lock is let go
    {
        MutexLock lock(transfers_.mutex());
        TransferPtr t = transfers_.find_locked(id);
        if (!t || !t->incoming || t->peer_id != session.id) return no_such_transfer();
        // A transfer already final is left as it is, and the call still answers ok.
        if (!is_final(t->status)) {
            // The flag is set before the status so a running stream sees the cancel; the key kept
            // by a check is then dropped.
            t->cancel_flag->exchange(true);
            transfers_.cancel_changed_locked();
            set_status(*t, status::kCanceled, "Canceled by the sender");
            transfers_.offer_changed_locked();
            transfers_.forget_key_locked(id);
            // A running stream gives its file up itself at its next frame.
            if (!t->in.receiving_active) abandoned = take_partial_locked(*t);
        }
    }
    // Runs outside the lock; with an empty path it removes nothing and returns false.
    if (give_up_partial_file(resume_, id, abandoned, GiveUp::Stopped)) {
        // What is shown is what stays on disk; a kept partial file counts.
        MutexLock lock(transfers_.mutex());
        // The transfer is looked up again because it may have left the table meanwhile; progress
        // is zeroed only while it still has no partial path.
        if (TransferPtr t = transfers_.find_locked(id); t && t->in.position.partial_path.empty())
            t->progress.current_bytes = 0;
    }
    return ok_response();
}

// Looks the transfer up under the lock and derives the key outside it. On a match the key text and
// derived bytes are stored with keep_key_locked, so answer_offer can use them without deriving
// again; the stack copy is wiped either way.
HttpResponse Receiving::handle_checkkey(const JsonValue& body) {
    const std::string id = body.get("id").as_string();
    const std::string key_text = body.get("key").as_string();
    TransferPtr t;
    {
        MutexLock lock(transfers_.mutex());
        t = transfers_.find_locked(id);
    }
    if (!t || !t->incoming) return no_such_transfer();

    // salt, iterations and check never change once the offer is stored.
    std::array<uint8_t, 32> key{};
    // Empty key text is never derived and counts as no match.
    const bool match =
        !key_text.empty() && check_transfer_key(key_text, t->salt, t->iterations, t->check, key);
    JsonValue answer = JsonValue::object();
    answer["ok"] = match;
    if (match) {
        MutexLock lock(transfers_.mutex());
        transfers_.keep_key_locked(id, AcceptedKey{key_text, std::vector<uint8_t>(key.begin(), key.end())});
    }
    secure_wipe(key.data(), key.size());
    return json_response(answer, 200);
}

// Trust is applied only after a successful answer that both accepted and asked for trust, and only
// when trusted devices are enabled; otherwise answer_offer's own response is returned.
HttpResponse Receiving::handle_respond(const JsonValue& body) {
    HttpResponse response = answer_offer(body);
    if (response.status != 200 || !trusted_devices_enabled() || !body.get("accept").as_bool() ||
        !body.get("trust").as_bool()) {
        return response;
    }
    return trusted_.trust_accepted(body);
}

HttpResponse Receiving::answer_offer(const JsonValue& body) {
    const std::string id = body.get("id").as_string();
    const std::string key_text = body.get("key").as_string();
    TransferPtr t;
    {
        MutexLock lock(transfers_.mutex());
        t = transfers_.find_locked(id);
        if (!t || !t->incoming) return no_such_transfer();
        // A non-pending offer gets 409 naming its current status; the status can still change
        // after this check, which accept_into tests again.
        if (t->status != status::kPending) {
            return json_error(
                409, "This request is no longer waiting (" + std::string(status_word(t->status)) + ")");
        }
    }

    if (!body.get("accept").as_bool()) {
        MutexLock lock(transfers_.mutex());
        // Declining keeps the existing error text, wakes waiters through offer_changed_locked and
        // drops any kept key.
        set_status(*t, status::kDeclined, t->error);
        transfers_.offer_changed_locked();
        transfers_.forget_key_locked(id);
        return ok_response();
    }

    const std::string typed = body.get("saveDir").as_string();
    std::string folder, typed_error;
    // The typed folder is resolved against the user's home folder; a blank entry gives the short
    // message, any other entry gets the resolver's reason appended.
    if (!resolve_typed_path(typed, platform::user_home_dir(), folder, typed_error)) {
        return json_error(400,
                          trim(typed).empty() ? std::string("Can't save to that folder")
                                              : "Can't save to that folder: " + typed_error,
                          "dir");
    }
    platform::FileError why;
    // Refused now rather than when the first file fails to open.
    if (!create_folders(folder, &why) || !platform::folder_writable(long_path(folder), &why))
        return json_error(400, "Can't save to that folder: " + why.reason, "dir");

    std::vector<uint8_t> key;
    {
        MutexLock lock(transfers_.mutex());
        // The key kept by an earlier check for this id and text is tried first; when that yields
        // nothing and text was given, the key is derived here outside the lock.
        key = transfers_.kept_key_locked(id, key_text);
    }
    if (key.empty() && !key_text.empty()) {
        std::array<uint8_t, 32> derived{};
        if (check_transfer_key(key_text, t->salt, t->iterations, t->check, derived)) {
            key.assign(derived.begin(), derived.end());
        }
        secure_wipe(derived.data(), derived.size());
    }
    // Both empty key text and a derived mismatch end here with the "key" error.
    if (key.empty()) {
        return json_error(400, "That key doesn't match. Ask the sender for their encryption key.", "key");
    }

    // The offer may have left pending since the check above, a withdrawal for example; accept_into
    // then wipes the key and the answer is 409.
    if (!accept_into(t, folder, std::move(key))) return json_error(409, "This request is no longer waiting");
    log_line("Accepted transfer from " + t->peer_name + " into " + folder);
    return ok_response();
}

bool Receiving::accept_into(const TransferPtr& t, const std::string& folder, std::vector<uint8_t> key) {
    // Resume records: what an earlier attempt left in this folder, checked on disk.
    ResumePlan plan;
    // The plan is made before the lock is taken because it checks the disk; resume tells whether
    // one fits.
    bool resume = resume_.plan(*t, folder, plan);

    // The names are chosen without the lock, since that looks at the folder;
    // they stand when no other transfer took one of them meanwhile.
    ReleasableMutexLock lock(transfers_.mutex());
    // Each round takes the reserved set, tries the resume plan, or else chooses names without the
    // lock and checks them again after relocking. A name taken meanwhile by another transfer
    // starts a new round; leaving pending ends the loop.
    for (;;) {
        if (t->status != status::kPending) break;
        const std::set<std::string> reserved = reserved_names_locked(transfers_, *t, folder);
        if (resume && adopt_resume_plan_locked(transfers_, resume_, *t, plan, reserved)) break;
        // A plan refused once is not tried in later rounds, so the transfer starts from zero.
        resume = false;
        lock.unlock();
        const std::vector<std::string> names = choose_destination_names(folder, t->roots, reserved);
        lock.lock();
        if (t->status != status::kPending) break;
        // The reserved set is rebuilt after relocking, since other accepts may have claimed names
        // while the lock was free.
        if (any_reserved(names, reserved_names_locked(transfers_, *t, folder))) continue;
        for (size_t i = 0; i < names.size(); ++i) t->roots[i].dest = names[i];
        break;
    }
    // Reached when the offer left pending during the loop: the key is wiped and nothing in t is
    // changed.
    if (t->status != status::kPending) {
        secure_wipe(key.data(), key.size());
        return false;
    }
    // With a resume, earlier bytes and folder come from the plan; without one they are cleared,
    // overriding what look_for_earlier_attempt noted at offer time.
    t->in.earlier_bytes = resume ? plan.bytes_here : 0;
    t->in.earlier_dir = resume ? folder : "";

    t->key = std::move(key);
    t->in.save_dir = folder;
    set_status(*t, status::kAccepted, "");
    transfers_.offer_changed_locked();
    t->last_progress = t->last_activity;
    // The key now lives in t, so the copy kept by the check is dropped.
    transfers_.forget_key_locked(t->id);
    lock.unlock();
    begin_resume_record(resume_, *t, resume ? &plan : nullptr);  // reads fields fixed by now
    return true;
}

HttpResponse Receiving::receive_stream(HttpRequest& request, const std::string& id,
                                       const LoginSession& session) {
    HttpResponse handled;
    handled.handled = true;
    // StreamReceiver runs the whole connection and writes its own answers; this response only
    // carries handled = true. A value in received means the transfer completed and triggers a
    // notification with that text.
    StreamReceiver receiver(transfers_, resume_, request);
    const std::optional<std::string> received = receiver.run(id, session);
    if (received && notify_) notify_("Transfer complete", "Received " + *received);
    return handled;
}

}  // namespace zelto
