// The queue of trusted devices' offers waiting for their try with the saved
// key (transfer/trusted_offers.h), and the devices held back after a failed
// try.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "base/thread_annotations.h"
#include "transfer/transfer.h"

namespace zelto {

// How long a device whose saved key failed is left untried.
inline constexpr int64_t kTrustFailureHoldMs = 60000;

// The offers waiting for their try and the devices held back after a
// failure. Owns them with its lock (a leaf: nothing else is taken under it).
class AutoAcceptQueue {
  public:
    AutoAcceptQueue() = default;
    AutoAcceptQueue(const AutoAcceptQueue&) = delete;
    AutoAcceptQueue& operator=(const AutoAcceptQueue&) = delete;

    // True for the first caller only, who must start the worker (or stop()
    // the queue when it cannot).
    bool claim_worker() EXCLUDES(mutex_);

    // Adds an offer to try; false once stopped.
    bool push(TransferPtr transfer) EXCLUDES(mutex_);

    // The next offer to try, waiting for one; null once stopped.
    TransferPtr next() EXCLUDES(mutex_);

    // Waits `ms` unless stopped first; false once stopped.
    bool rest(int64_t ms) EXCLUDES(mutex_);

    // Wakes the worker and refuses further offers; the ones still queued are
    // dropped. Later calls do nothing more.
    void stop() EXCLUDES(mutex_);

    // A device whose saved key failed at `now_ms` (monotonic) is held back
    // for kTrustFailureHoldMs; forgive() ends that early (it was trusted
    // again, with a new key maybe).
    void hold_back(const std::string& device_id, int64_t now_ms) EXCLUDES(mutex_);
    bool held_back(const std::string& device_id, int64_t now_ms) EXCLUDES(mutex_);
    void forgive(const std::string& device_id) EXCLUDES(mutex_);

  private:
    Mutex mutex_;
    CondVar wake_{&mutex_};
    std::deque<TransferPtr> queue_ GUARDED_BY(mutex_);
    // Only ids that were trusted get here, so the map stays small.
    std::map<std::string, int64_t> held_until_ GUARDED_BY(mutex_);
    bool worker_claimed_ GUARDED_BY(mutex_) = false;
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace zelto
