// The supervision sweep and its thread.
#include "node/supervision.h"

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "platform/platform.h"
#include "transfer/offer_limits.h"
#include "transfer/resume_hooks.h"
#include "transfer/transfer.h"

namespace zelto {

namespace {

constexpr int64_t kSupervisePeriodMs = 1000;

// Incoming transfers: a sender that stops or never starts streaming is given
// up on (an offer nobody answers expires after kOfferLifetimeMs).
constexpr int64_t kSenderSilenceMs = 900000;

// Weight of the newest sample in the smoothed speed.
constexpr double kSpeedNewWeight = 0.3;

bool is_streaming(TransferStatus s) { return s == status::kSending || s == status::kReceiving; }

bool keeps_awake(TransferStatus s) {
    return is_streaming(s) || s == status::kRetrying || s == status::kScanning;
}

// Status changes of the sweep. They carry the round's wall clock rather than
// a reading of its own, and stamp `finished` so the page shows how long the
// transfer really ran instead of a time that keeps growing.
void end_transfer(Transfer& t, TransferStatus new_status, const std::string& error, int64_t wall) {
    set_status(t, new_status, error, wall);
}

void sample_speed(Transfer& t, int64_t mono, int64_t wall) {
    const uint64_t progress = t.progress.done_bytes + t.progress.current_bytes;
    if (is_streaming(t.status)) {
        if (t.sample_time != 0) {
            const double dt = static_cast<double>(mono - t.sample_time) / 1000.0;
            double rate = 0;
            if (dt > 0 && progress > t.sample_bytes)
                rate = static_cast<double>(progress - t.sample_bytes) / dt;
            t.speed = t.speed == 0 ? rate : kSpeedNewWeight * rate + (1 - kSpeedNewWeight) * t.speed;
        }
    } else {
        t.speed = 0;
    }
    if (progress != t.sample_bytes) t.last_progress = wall;
    t.sample_bytes = progress;
    t.sample_time = mono;
}

}  // namespace

void Supervision::loop() {
    bool awake_requested = false;
    bool unavailable_logged = false;
    while (threads_.sleep_unless_stopped(scaled_ms(kSupervisePeriodMs))) {
        const bool awake = round(platform::monotonic_ms(), platform::unix_ms());
        if (awake == awake_requested) continue;
        // The bus call may take a while; it runs without the mutex.
        awake_requested = awake;
        if (!awake) {
            platform::keep_awake_end();
            continue;
        }
        std::string error;
        if (!platform::keep_awake_begin(error) && !unavailable_logged) {
            unavailable_logged = true;
            log_line("Keep-awake is not available: " + error);
        }
    }
    if (awake_requested) platform::keep_awake_end();
}

bool Supervision::round(int64_t mono, int64_t wall) {
    std::vector<std::pair<TransferPtr, std::string>> abandoned;  // transfer, its unfinished file
    peers_.expire(mono);
    logins_.sweep(mono);
    ReleasableMutexLock lock(transfers_.mutex());
    bool awake = false;
    for (const TransferPtr& ptr : transfers_.list_locked()) {
        Transfer& t = *ptr;
        if (t.incoming) {
            if (t.status == status::kPending && wall - t.created > scaled_ms(kOfferLifetimeMs)) {
                end_transfer(t, status::kExpired, t.error, wall);
                transfers_.offer_changed_locked();
            } else if (t.status == status::kRetrying &&
                       wall - t.last_progress > scaled_ms(kSenderSilenceMs)) {
                end_transfer(t, status::kFailed, "The sender stopped responding", wall);
                abandoned.emplace_back(ptr, take_partial_locked(t));
            } else if (t.status == status::kAccepted &&
                       wall - t.last_activity > scaled_ms(kSenderSilenceMs)) {
                end_transfer(t, status::kFailed, "The sender never started", wall);
            }
        }
        if (keeps_awake(t.status)) awake = true;
        sample_speed(t, mono, wall);
    }

    transfers_.trim_finished_locked(kFinishedTransfersKept);

    // A checked key is of use only while its offer waits for an answer.
    transfers_.forget_stale_keys_locked();
    lock.unlock();

    for (const auto& [t, path] : abandoned) {
        // The bytes of a partial file kept for a later attempt still count
        // as received; those of a removed one no longer do.
        if (give_up_partial_file(resume_, t->id, path, GiveUp::Stopped)) {
            MutexLock relock(transfers_.mutex());
            if (t->in.position.partial_path.empty()) t->progress.current_bytes = 0;
        }
    }
    record_finished();
    return awake;
}

namespace {

// "Transfer to Birch canceled: Holiday (Canceled by Birch)".
std::string ending_line(const Transfer& t) {
    const std::string what = t.roots.size() == 1 ? t.roots.front().name : count_noun(t.roots.size(), "item");
    std::string line = std::string("Transfer ") + (t.incoming ? "from " : "to ") + t.peer_name + " " +
                       status_word(t.status) + ": " + what;
    if (!t.error.empty()) line += " (" + t.error + ")";
    return line;
}

}  // namespace

void Supervision::record_finished() {
    std::vector<std::string> lines;
    std::vector<JsonValue> entries;
    bool changed = false;
    {
        MutexLock lock(transfers_.mutex());
        changed = transfers_.removals_locked() != removals_seen_;
        removals_seen_ = transfers_.removals_locked();
        for (const TransferPtr& t : transfers_.list_locked()) {
            if (!is_final(t->status) || t->in_history) continue;
            t->in_history = true;
            changed = true;
            // Completed ones have their own line ("Sent ...", "Received ...").
            if (t->status != status::kDone) lines.push_back(ending_line(*t));
        }
        if (changed) {
            // Copies of what the file keeps; it is written after the lock is let go.
            for (const TransferPtr& t : transfers_.list_locked()) {
                if (is_final(t->status)) entries.push_back(history_entry(*t));
            }
        }
    }
    for (const std::string& line : lines) log_line(line);
    if (!changed) return;
    std::string error;
    if (history_.save(entries, error)) {
        history_failure_logged_ = false;
    } else if (!history_failure_logged_) {
        history_failure_logged_ = true;
        log_line("The transfer history was not saved: " + error);
    }
}

}  // namespace zelto
