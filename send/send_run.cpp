// The send run of an outgoing transfer: scan, key, login, offer, wait for
// the answer, then stream with retries until the receiver has everything.
#include "send/send_run.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "crypto/transfer_key.h"
#include "http/client.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"
#include "send/scan.h"
#include "send/stream_sender.h"
#include "transfer/offer_wait.h"

namespace zelto {

namespace {

inline constexpr size_t kSaltBytes = 16;

}  // namespace

JsonValue build_offer(const Transfer& transfer, const std::string& device_name, const std::string& os_word) {
    JsonValue offer = JsonValue::object();
    JsonValue& from = offer[offer_key::kFrom];
    from[offer_key::kName] = device_name;
    from[offer_key::kOs] = os_word;
    JsonValue roots = JsonValue::array();
    for (const TransferRoot& root : transfer.roots) {
        JsonValue item = JsonValue::object();
        item[offer_key::kName] = root.name;
        item[offer_key::kDir] = root.dir;
        roots.push_back(std::move(item));
    }
    offer[offer_key::kRoots] = std::move(roots);
    offer[offer_key::kBytes] = transfer.total_bytes;
    offer[offer_key::kFiles] = transfer.total_files;
    offer[offer_key::kDirs] = transfer.total_dirs;
    JsonValue& enc = offer[offer_key::kEnc];
    enc[offer_key::kSalt] = transfer.salt;
    enc[offer_key::kCheck] = transfer.check;
    enc[offer_key::kIterations] = static_cast<int>(transfer.iterations);
    if (transfer.is_text) offer[offer_key::kText] = true;
    if (transfer.paired_key) offer[offer_key::kPaired] = true;
    return offer;
}

OfferAnswer read_offer_answer(const JsonValue& answer, const std::string& peer_name) {
    OfferAnswer out;
    TransferStatus state = TransferStatus::Failed;
    const bool known = status_from_word(answer.get(offer_key::kStatus).as_string(), state);
    if (known && (state == status::kAccepted || state == status::kReceiving)) {
        out.accepted = true;
    } else if (known && state == status::kDeclined) {
        out.status = status::kDeclined;
        out.error = peer_name + " declined";
    } else if (known && state == status::kExpired) {
        out.status = status::kExpired;
        out.error = "No answer from " + peer_name;
    } else if (known && state == status::kCanceled) {
        // The receiving user stopped it: not a failure of this side.
        out.status = status::kCanceled;
        out.error = "Canceled by " + peer_name;
    } else {
        out.status = status::kFailed;
        const JsonValue& error = answer.get(offer_key::kError);
        out.error = error.kind() == JsonKind::String ? error.as_string() : "The receiver canceled";
    }
    return out;
}

bool progress_stalled(int64_t now_ms, int64_t last_progress_ms) {
    return now_ms - last_progress_ms > scaled_ms(kMaxTimeWithoutProgressMs);
}

int64_t retry_pause_ms(int64_t attempt_start_ms, int64_t now_ms) {
    return std::max<int64_t>(0, scaled_ms(kRetryPauseMs) - (now_ms - attempt_start_ms));
}

bool pause_unless_canceled(TransferTable& transfers, const std::atomic<bool>& cancel, int64_t ms) {
    const int64_t until = platform::monotonic_ms() + ms;
    MutexLock lock(transfers.mutex());
    while (!cancel.load()) {
        const int64_t left = until - platform::monotonic_ms();
        if (left <= 0) return true;
        transfers.wait_cancel_change_locked(left);
    }
    return false;
}

SendRun::SendRun(const SendServices& services, TransferPtr transfer, std::string passphrase)
    : services_(services),
      transfer_ptr_(std::move(transfer)),
      transfer_(*transfer_ptr_),
      passphrase_(std::move(passphrase)),
      cancel_(*transfer_.cancel_flag) {}

// The key stays when a newer run has taken the transfer over (the user
// entered a password meanwhile): a run that ended leaves the transfer only
// in a final status or "auth".
SendRun::~SendRun() {
    secure_wipe(passphrase_.data(), passphrase_.size());
    MutexLock lock(services_.transfers.mutex());
    if (!is_final(transfer_.status) && transfer_.status != status::kAuth) return;
    secure_wipe(transfer_.key.data(), transfer_.key.size());
    transfer_.key.clear();
    // A text waiting for a password is still to be sent; otherwise it went
    // (or will not go) and is not kept.
    if (is_final(transfer_.status)) {
        secure_wipe(transfer_.text.data(), transfer_.text.size());
        transfer_.text.clear();
    }
}

void SendRun::run() {
    if (scan() && prepare() && deliver_offer() && await_answer()) stream_with_retries();
    release_entries();
}

void SendRun::release_entries() {
    ScanList entries;
    std::map<uint64_t, const char*> sent_skips;
    {
        MutexLock lock(services_.transfers.mutex());
        // A newer run may have taken the transfer over since this one set
        // "auth"; its own scan is not this run's to drop.
        if (!is_final(transfer_.status) && transfer_.status != status::kAuth) return;
        std::swap(entries, transfer_.out.entries);
        std::swap(sent_skips, transfer_.out.sent_skips);
    }
    source_reads_.clear();
    if (entries.empty()) return;
    // Freed without the lock, and given back to the system: a large list
    // would otherwise stay with the allocator.
    entries.clear();
    sent_skips.clear();
    platform::release_free_memory();
}

void SendRun::set(TransferStatus status, const std::string& error) {
    MutexLock lock(services_.transfers.mutex());
    set_status(transfer_, status, error);
}

bool SendRun::scan() {
    if (transfer_.is_text) {
        // One file, the text itself, held in memory.
        MutexLock lock(services_.transfers.mutex());
        ScanEntry entry;
        entry.path = transfer_.roots.front().name;
        entry.size = transfer_.text.size();
        entry.mtime_ns = transfer_.created * 1000000;
        transfer_.out.entries.clear();
        transfer_.out.entries.push_back(entry);
        transfer_.out.sent_skips.clear();
        transfer_.total_bytes = transfer_.out.scanned_bytes = entry.size;
        transfer_.total_files = transfer_.out.scanned_files = 1;
        transfer_.total_dirs = 0;
        transfer_.out.scan_skipped = 0;
        source_reads_.clear();
        return !cancel_.load();
    }
    ScanList entries;
    uint64_t files = 0, dirs = 0, bytes = 0, skipped = 0;
    const auto on_entry = [&](const ScanEntry& entry) {
        if (entry.dir) {
            ++dirs;
        } else if (entry.is_file()) {
            ++files;
            bytes += entry.size;
        }
        if ((files + dirs) % kScanPublishEvery == 0) {
            MutexLock lock(services_.transfers.mutex());
            transfer_.out.scanned_files = files;
            transfer_.out.scanned_bytes = bytes;
        }
    };
    // The roots of an outgoing transfer never change after the request.
    for (size_t i = 0; i < transfer_.roots.size(); ++i) {
        const TransferRoot& root = transfer_.roots[i];
        platform::FileError why;
        if (!scan_root(root.source, root, static_cast<int32_t>(i), entries, cancel_, skipped, on_entry,
                       &why)) {
            if (!cancel_.load()) set(status::kFailed, "Can't read " + root.source + ": " + why.reason);
            return false;
        }
    }
    {
        MutexLock lock(services_.transfers.mutex());
        transfer_.out.entries = std::move(entries);
        // What an earlier run skipped belongs to its own scan.
        transfer_.out.sent_skips.clear();
        transfer_.total_bytes = transfer_.out.scanned_bytes = bytes;
        transfer_.total_files = transfer_.out.scanned_files = files;
        transfer_.total_dirs = dirs;
        transfer_.out.scan_skipped = skipped;
    }
    source_reads_.clear();  // an earlier scan's reads
    return !cancel_.load();
}

bool SendRun::prepare() {
    // The derivation is slow: done once per run, before any network call,
    // without the lock.
    const std::string salt = random_hex(kSaltBytes);
    std::array<uint8_t, 32> key = derive_transfer_key(passphrase_, salt, kTransferKeyIterations);
    const std::string check = key_check_value(key);

    MutexLock lock(services_.transfers.mutex());
    transfer_.salt = salt;
    transfer_.iterations = kTransferKeyIterations;
    transfer_.key.assign(key.begin(), key.end());
    secure_wipe(key.data(), key.size());
    transfer_.check = check;
    set_status(transfer_, status::kConnecting, "");

    // The peer table's lock is a leaf: taken inside this one.
    const std::optional<Peer> found = services_.peers.find(transfer_.peer_id);
    if (!found) {
        set_status(transfer_, status::kFailed, "The device went offline");
        return false;
    }
    peer_ = *found;
    transfer_.peer_ip = peer_.ip;
    transfer_.peer_port = static_cast<uint32_t>(peer_.port);
    return true;
}

bool SendRun::deliver_offer() {
    const std::string offer =
        build_offer(transfer_, services_.settings.snapshot().name, platform::os_word()).dump();
    PeerCredentials& credentials = services_.credentials;
    for (int calls = 1;; ++calls) {
        token_ = credentials.token(peer_.id);
        if (token_.empty()) {
            std::string error;
            int status = 0;
            if (!credentials.login_to_peer(peer_, token_, error, status)) {
                set(status == 401 ? status::kAuth : status::kFailed, error);
                return false;
            }
        }
        ClientResponse answer = http_request(peer_.ip, peer_.port, "POST", api_path(kOfferEndpoint), offer,
                                             {{kTokenHeader, token_}}, kOfferTimeoutMs);
        if (answer.status == 401) {
            // The receiver forgot us (it restarted): log in again next round.
            credentials.forget_token(peer_.id);
        } else if (!succeeded(answer)) {
            set(status::kFailed, describe_failure(answer));
            return false;
        } else {
            remote_id_ = response_json(answer).get(offer_key::kId).as_string();
        }
        if (!remote_id_.empty()) break;
        if (calls >= kMaxOfferCalls) {
            set(status::kFailed, "The device did not accept the request");
            return false;
        }
    }
    MutexLock lock(services_.transfers.mutex());
    transfer_.out.remote_id = remote_id_;
    transfer_.out.token = token_;
    set_status(transfer_, status::kWaiting, "");
    return true;
}

bool SendRun::await_answer() {
    // Asked to wait, the receiver holds each poll until the offer is
    // answered, so no pause is needed before the first poll nor after a held
    // one. A receiver that answers at once (without the wait header) gets the
    // pause before every further poll.
    const bool ask_wait = waiting_poll_enabled();
    std::string poll_path = api_path(kOfferEndpoint, remote_id_);
    int poll_timeout_ms = kPollTimeoutMs;
    if (ask_wait) {
        poll_path += std::string("?") + kOfferWaitParam + "=" + std::to_string(kMaxOfferWaitMs);
        poll_timeout_ms += kMaxOfferWaitMs;
    }
    const int64_t poll_pause_ms = scaled_ms(kPollPauseMs);
    int64_t pause_ms = ask_wait ? 0 : poll_pause_ms;
    JsonValue answer;
    for (int failures = 0;;) {
        if (!pause(pause_ms)) {
            withdraw_offer();
            return false;
        }
        const int64_t asked_ms = platform::monotonic_ms();
        ClientResponse poll = http_request(peer_.ip, peer_.port, "GET", poll_path, "",
                                           {{kTokenHeader, token_}}, poll_timeout_ms, &cancel_);
        pause_ms = poll_pause_ms;
        if (!poll.header(kOfferWaitHeader).empty()) {
            // Held: pause only for what is left of the usual pause, so that
            // a receiver that claims to hold polls but does not can never
            // draw them faster than without the wait.
            const int64_t took_ms = platform::monotonic_ms() - asked_ms;
            pause_ms = std::max<int64_t>(poll_pause_ms - took_ms, 0);
        }
        if (!succeeded(poll)) {
            if (++failures == kMaxFailedPolls) {
                set(status::kFailed, "Lost contact with " + peer_.name);
                return false;
            }
            continue;
        }
        failures = 0;
        answer = response_json(poll);
        if (answer.get(offer_key::kStatus).as_string() != status_word(status::kPending)) break;
    }
    const OfferAnswer outcome = read_offer_answer(answer, peer_.name);
    if (!outcome.accepted) set(outcome.status, outcome.error);
    return outcome.accepted;
}

void SendRun::stream_with_retries() {
    {
        MutexLock lock(services_.transfers.mutex());
        transfer_.started = transfer_.last_progress = platform::unix_ms();
        set_status(transfer_, status::kSending, "");
    }
    for (;;) {
        std::string error;
        const int64_t attempt_start = platform::monotonic_ms();
        const int result = send_stream(services_.transfers.mutex(), transfer_, &source_reads_, error);
        if (result == kStreamDone) return finish_sent();
        if (cancel_.load()) return withdraw_offer();
        if (result == kStreamRefused) {
            if (!ended_by_receiver(scaled_ms(kPollTimeoutMs))) set(status::kFailed, error);
            return;
        }
        // A file that changed while it was read goes again at once; each
        // file does so only once, so this cannot go on.
        if (result == kStreamRestart) continue;
        {
            MutexLock lock(services_.transfers.mutex());
            transfer_.out.attempts += 1;
            if (progress_stalled(platform::unix_ms(), transfer_.last_progress)) {
                set_status(transfer_, status::kFailed,
                           "Connection lost for over " + std::to_string(kMaxMinutesWithoutProgress) +
                               " minutes: " + error);
                return;
            }
            set_status(transfer_, status::kRetrying, error);
        }
        // A connection lost because the receiving user stopped the transfer
        // ends it here too; asking takes at most the pause it replaces.
        const int64_t pause_ms = retry_pause_ms(attempt_start, platform::monotonic_ms());
        const int64_t asked_ms = platform::monotonic_ms();
        if (pause_ms > 0 && ended_by_receiver(static_cast<int>(pause_ms))) return;
        if (!pause(std::max<int64_t>(pause_ms - (platform::monotonic_ms() - asked_ms), 0)))
            return withdraw_offer();
        refresh_peer();
        if (result == kStreamLoginAgain) login_again();
    }
}

bool SendRun::ended_by_receiver(int timeout_ms) {
    if (cancel_.load()) return false;
    const ClientResponse poll =
        http_request(peer_.ip, peer_.port, "GET", api_path(kOfferEndpoint, remote_id_), "",
                     {{kTokenHeader, token_}}, timeout_ms, &cancel_);
    if (!succeeded(poll)) return false;
    const JsonValue answer = response_json(poll);
    TransferStatus there = status::kFailed;
    if (!status_from_word(answer.get(offer_key::kStatus).as_string(), there) || !is_final(there) ||
        there == status::kDone)
        return false;
    const OfferAnswer outcome = read_offer_answer(answer, peer_.name);
    set(outcome.status, outcome.error);
    return true;
}

void SendRun::refresh_peer() {
    // The peer may have moved to a new address meanwhile.
    const std::optional<Peer> found = services_.peers.find(peer_.id);
    MutexLock lock(services_.transfers.mutex());
    if (!found) return;
    peer_ = *found;
    transfer_.peer_ip = peer_.ip;
    transfer_.peer_port = static_cast<uint32_t>(peer_.port);
}

void SendRun::login_again() {
    std::string fresh, error;
    int status = 0;
    if (!services_.credentials.login_to_peer(peer_, fresh, error, status)) return;
    token_ = fresh;
    MutexLock lock(services_.transfers.mutex());
    transfer_.out.token = token_;
}

void SendRun::finish_sent() {
    uint64_t files = 0, bytes = 0;
    {
        MutexLock lock(services_.transfers.mutex());
        set_status(transfer_, status::kDone, "");
        files = transfer_.total_files;
        bytes = transfer_.total_bytes;
    }
    if (transfer_.is_text) {
        log_line("Sent a text (" + format_size(bytes) + ") to " + peer_.name);
        if (services_.notify) services_.notify("Text sent", "Sent a text to " + peer_.name);
        return;
    }
    log_line("Sent " + count_noun(files, "file") + " (" + format_size(bytes) + ") to " + peer_.name);
    if (services_.notify)
        services_.notify("Transfer complete", "Sent " + format_size(bytes) + " to " + peer_.name);
}

void SendRun::withdraw_offer() {
    // A cancel is withdrawn at once, also while the link is down (a stream
    // stuck in it was cut): the receiver hears of it as soon as any answer
    // gets through, so it does not wait for a sender that is gone. A node
    // that stops leaves its offers standing: the transfer resumes when it
    // runs again.
    for (int attempt = 0; attempt < kWithdrawAttempts; ++attempt) {
        if (attempt > 0 && !services_.threads.sleep_unless_stopped(scaled_ms(kRetryPauseMs))) return;
        if (services_.threads.stopping()) return;
        const ClientResponse answer = http_request(peer_.ip, peer_.port, "POST",
                                                   api_path(kOfferEndpoint, remote_id_, kOfferCancelSegment),
                                                   "{}", {{kTokenHeader, token_}}, kCancelOfferTimeoutMs);
        if (answer.status != 0) return;  // answered, whatever it said
    }
}

}  // namespace zelto
