// The send thread of an outgoing transfer: scan, key, login, offer, wait for
// the answer, then stream with retries until the receiver has everything.
#include "send/send_worker.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "node/node.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "crypto/hex.h"
#include "crypto/transfer_key.h"
#include "crypto/wipe.h"
#include "http/client.h"
#include "platform/platform.h"
#include "send/scan.h"
#include "transfer/offer_wait.h"
#include "send/stream_sender.h"

namespace zelto {

namespace {

inline constexpr size_t kSaltBytes = 16;
inline constexpr char kTokenHeader[] = "X-Zelto-Token";

// Sleeps `ms` in steps of at most 100 ms, checking the cancel flag before
// each step and at the end. False when canceled.
bool pause(const std::atomic<bool>& cancel, int64_t ms) {
    const int64_t until = platform::monotonic_ms() + ms;
    for (int64_t left = ms; left > 0; left = until - platform::monotonic_ms()) {
        if (cancel.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, kPauseStepMs)));
    }
    return !cancel.load();
}

// The passphrase and the transfer key are needed only while one run of the
// worker lasts, and are wiped however it ends. The key stays when a newer
// run has taken the transfer over (the user entered a password meanwhile):
// the run that ended leaves the transfer only in a final status or "auth".
class RunSecrets {
  public:
    RunSecrets(Mutex& mutex, Transfer& transfer, std::string& passphrase)
        : mutex_(mutex), transfer_(transfer), passphrase_(passphrase) {}
    ~RunSecrets() {
        secure_wipe(passphrase_.data(), passphrase_.size());
        MutexLock lock(mutex_);
        if (!is_final(transfer_.status) && transfer_.status != status::kAuth) return;
        secure_wipe(transfer_.key.data(), transfer_.key.size());
        transfer_.key.clear();
    }
    RunSecrets(const RunSecrets&) = delete;
    RunSecrets& operator=(const RunSecrets&) = delete;

  private:
    Mutex& mutex_;
    Transfer& transfer_;
    std::string& passphrase_;
};

}  // namespace

JsonValue build_offer(const Transfer& transfer, const std::string& device_name, const std::string& os_word) {
    JsonValue offer = JsonValue::object();
    JsonValue& from = offer["from"];
    from["name"] = device_name;
    from["os"] = os_word;
    JsonValue roots = JsonValue::array();
    for (const TransferRoot& root : transfer.roots) {
        JsonValue item = JsonValue::object();
        item["name"] = root.name;
        item["dir"] = root.dir;
        roots.push_back(std::move(item));
    }
    offer["roots"] = std::move(roots);
    offer["bytes"] = transfer.total_bytes;
    offer["files"] = transfer.total_files;
    offer["dirs"] = transfer.total_dirs;
    JsonValue& enc = offer["enc"];
    enc["salt"] = transfer.salt;
    enc["check"] = transfer.check;
    enc["iterations"] = static_cast<int>(transfer.iterations);
    return offer;
}

OfferAnswer read_offer_answer(const JsonValue& answer, const std::string& peer_name) {
    OfferAnswer out;
    TransferStatus state = TransferStatus::Failed;
    const bool known = status_from_word(answer.get("status").as_string(), state);
    if (known && (state == status::kAccepted || state == status::kReceiving)) {
        out.accepted = true;
    } else if (known && state == status::kDeclined) {
        out.status = status::kDeclined;
        out.error = peer_name + " declined";
    } else if (known && state == status::kExpired) {
        out.status = status::kDeclined;
        out.error = "No answer from " + peer_name;
    } else {
        out.status = status::kFailed;
        const JsonValue& error = answer.get("error");
        out.error = error.kind() == JsonKind::String ? error.as_string() : "The receiver canceled";
    }
    return out;
}

bool progress_stalled(int64_t now_ms, int64_t last_progress_ms) {
    return now_ms - last_progress_ms > scaled_ms(kMaxTimeWithoutProgressMs);
}

bool Node::scan_sources(Transfer& transfer) {
    const std::atomic<bool>& cancel = *transfer.cancel_flag;
    std::vector<ScanEntry> entries;
    uint64_t files = 0, dirs = 0, bytes = 0, skipped = 0;
    const auto on_entry = [&](const ScanEntry& entry) {
        if (entry.dir) {
            ++dirs;
        } else {
            ++files;
            bytes += entry.size;
        }
        if ((files + dirs) % kScanPublishEvery == 0) {
            MutexLock lock(transfers_.mutex());
            transfer.scanned_files = files;
            transfer.scanned_bytes = bytes;
        }
    };
    // The roots of an outgoing transfer never change after the request.
    for (size_t i = 0; i < transfer.roots.size(); ++i) {
        const TransferRoot& root = transfer.roots[i];
        platform::FileError why;
        if (!scan_root(root.source, root, static_cast<int32_t>(i), entries, cancel, skipped, on_entry,
                       &why)) {
            if (!cancel.load()) {
                MutexLock lock(transfers_.mutex());
                set_status(transfer, status::kFailed, "Can't read " + root.source + ": " + why.reason);
            }
            return false;
        }
    }
    MutexLock lock(transfers_.mutex());
    transfer.entries = std::move(entries);
    transfer.total_bytes = transfer.scanned_bytes = bytes;
    transfer.total_files = transfer.scanned_files = files;
    transfer.total_dirs = dirs;
    transfer.scan_skipped = skipped;
    return true;
}

bool Node::deliver_offer(Transfer& transfer, const Peer& peer, const std::string& offer, std::string& token,
                         std::string& remote_id) {
    remote_id.clear();
    for (int calls = 1;; ++calls) {
        token = credentials_.token(peer.id);
        if (token.empty()) {
            std::string error;
            int status = 0;
            if (!credentials_.login_to_peer(peer, token, error, status)) {
                MutexLock lock(transfers_.mutex());
                set_status(transfer, status == 401 ? status::kAuth : status::kFailed, error);
                return false;
            }
        }
        ClientResponse answer = http_request(peer.ip, peer.port, "POST", "/api/offer", offer,
                                             {{kTokenHeader, token}}, kOfferTimeoutMs);
        if (answer.status == 401) {
            // The receiver forgot us (it restarted): log in again next round.
            credentials_.forget_token(peer.id);
        } else if (!succeeded(answer)) {
            MutexLock lock(transfers_.mutex());
            set_status(transfer, status::kFailed, describe_failure(answer));
            return false;
        } else {
            remote_id = response_json(answer).get("id").as_string();
        }
        if (!remote_id.empty()) return true;
        if (calls >= kMaxOfferCalls) {
            MutexLock lock(transfers_.mutex());
            set_status(transfer, status::kFailed, "The device did not accept the request");
            return false;
        }
    }
}

void Node::cancel_offer(const Peer& peer, const std::string& remote_id, const std::string& token) {
    // A node that stops leaves its offers standing: the transfer resumes
    // when it runs again.
    if (stopping()) return;
    http_request(peer.ip, peer.port, "POST", "/api/offer/" + remote_id + "/cancel", "{}",
                 {{kTokenHeader, token}}, kCancelOfferTimeoutMs);
}

void Node::send_worker(TransferPtr transfer_ptr, std::string passphrase) {
    Transfer& transfer = *transfer_ptr;
    const RunSecrets secrets(transfers_.mutex(), transfer, passphrase);
    const std::atomic<bool>& cancel = *transfer.cancel_flag;
    const auto finish = [&](TransferStatus new_status, const std::string& error) {
        MutexLock lock(transfers_.mutex());
        set_status(transfer, new_status, error);
    };

    if (!scan_sources(transfer)) return;
    if (cancel.load()) return;

    // The derivation is slow: done once per run, before any network call,
    // without the lock.
    const std::string salt = random_hex(kSaltBytes);
    std::array<uint8_t, 32> key = derive_transfer_key(passphrase, salt, kTransferKeyIterations);
    const std::string check = key_check_value(key);
    Peer peer;
    const std::string device_name = settings_.snapshot().name;
    {
        MutexLock lock(transfers_.mutex());
        transfer.salt = salt;
        transfer.iterations = kTransferKeyIterations;
        transfer.key.assign(key.begin(), key.end());
        secure_wipe(key.data(), key.size());
        transfer.check = check;
        set_status(transfer, status::kConnecting, "");

        // The peer table's lock is a leaf: taken inside this one.
        const std::optional<Peer> found = peers_.find(transfer.peer_id);
        if (!found) {
            set_status(transfer, status::kFailed, "The device went offline");
            return;
        }
        peer = *found;
        transfer.peer_ip = peer.ip;
        transfer.peer_port = static_cast<uint32_t>(peer.port);
    }

    const std::string offer = build_offer(transfer, device_name, platform::os_word()).dump();
    std::string token, remote_id;
    if (!deliver_offer(transfer, peer, offer, token, remote_id)) return;
    {
        MutexLock lock(transfers_.mutex());
        transfer.remote_id = remote_id;
        transfer.token = token;
        set_status(transfer, status::kWaiting, "");
    }

    // Asked to wait, the receiver holds each poll until the offer is
    // answered, so no pause is needed before the first poll nor after a held
    // one. A receiver that answers at once (without the wait header) gets the
    // pause before every further poll.
    const bool ask_wait = waiting_poll_enabled();
    std::string poll_path = "/api/offer/" + remote_id;
    int poll_timeout_ms = kPollTimeoutMs;
    if (ask_wait) {
        poll_path += std::string("?") + kOfferWaitParam + "=" + std::to_string(kMaxOfferWaitMs);
        poll_timeout_ms += kMaxOfferWaitMs;
    }
    const int64_t poll_pause_ms = scaled_ms(kPollPauseSteps * kPauseStepMs);
    int64_t pause_ms = ask_wait ? 0 : poll_pause_ms;
    JsonValue answer;
    for (int failures = 0;;) {
        if (!pause(cancel, pause_ms)) {
            cancel_offer(peer, remote_id, token);
            return;
        }
        const int64_t asked_ms = platform::monotonic_ms();
        ClientResponse poll = http_request(peer.ip, peer.port, "GET", poll_path, "", {{kTokenHeader, token}},
                                           poll_timeout_ms, &cancel);
        pause_ms = poll_pause_ms;
        if (poll.headers.count(kOfferWaitHeaderLower) != 0) {
            // Held: pause only for what is left of the usual pause, so that
            // a receiver that claims to hold polls but does not can never
            // draw them faster than without the wait.
            const int64_t took_ms = platform::monotonic_ms() - asked_ms;
            pause_ms = std::max<int64_t>(poll_pause_ms - took_ms, 0);
        }
        if (!succeeded(poll)) {
            if (++failures == kMaxFailedPolls)
                return finish(status::kFailed, "Lost contact with " + peer.name);
            continue;
        }
        failures = 0;
        answer = response_json(poll);
        if (answer.get("status").as_string() != status_word(status::kPending)) break;
    }
    const OfferAnswer outcome = read_offer_answer(answer, peer.name);
    if (!outcome.accepted) return finish(outcome.status, outcome.error);

    {
        MutexLock lock(transfers_.mutex());
        transfer.started = transfer.last_progress = platform::unix_ms();
        set_status(transfer, status::kSending, "");
    }

    std::string error;
    int result = send_stream(transfers_.mutex(), transfer, error);
    while (true) {
        if (result == kStreamDone) {
            uint64_t files = 0, bytes = 0;
            {
                MutexLock lock(transfers_.mutex());
                set_status(transfer, status::kDone, "");
                files = transfer.total_files;
                bytes = transfer.total_bytes;
            }
            log_line("Sent " + std::to_string(files) + " files (" + format_size(bytes) + ") to " + peer.name);
            if (on_notify) on_notify("Transfer complete", "Sent " + format_size(bytes) + " to " + peer.name);
            return;
        }
        if (cancel.load()) {
            cancel_offer(peer, remote_id, token);
            return;
        }
        if (result == kStreamRefused) return finish(status::kFailed, error);
        {
            MutexLock lock(transfers_.mutex());
            transfer.attempts += 1;
            if (progress_stalled(platform::unix_ms(), transfer.last_progress)) {
                set_status(transfer, status::kFailed,
                           "Connection lost for over " + std::to_string(kMaxMinutesWithoutProgress) +
                               " minutes: " + error);
                return;
            }
            set_status(transfer, status::kRetrying, error);
        }
        if (!pause(cancel, scaled_ms(kRetryPauseSteps * kPauseStepMs))) {
            cancel_offer(peer, remote_id, token);
            return;
        }
        {
            // The peer may have moved to a new address meanwhile.
            const std::optional<Peer> found = peers_.find(peer.id);
            MutexLock lock(transfers_.mutex());
            if (found) {
                peer = *found;
                transfer.peer_ip = peer.ip;
                transfer.peer_port = static_cast<uint32_t>(peer.port);
            }
        }
        if (result == kStreamLoginAgain) {
            std::string fresh, login_error;
            int login_status = 0;
            if (credentials_.login_to_peer(peer, fresh, login_error, login_status)) {
                token = fresh;
                MutexLock lock(transfers_.mutex());
                transfer.token = token;
            }
        }
        error.clear();
        result = send_stream(transfers_.mutex(), transfer, error);
    }
}

}  // namespace zelto
