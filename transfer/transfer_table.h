// zelto::TransferTable: every transfer of this node, the keys checked for
// incoming offers, and the offer-status polls held until an offer changes.
//
// Locking: one lock, `mutex()`, guards the table, the checked keys, the
// held-poll count and the changing fields of every Transfer in it (see
// transfer/transfer.h). Callers take it with MutexLock and call the
// *_locked members while they hold it; they never hold it across file,
// key-derivation or network work. It may be held while the PeerTable's,
// the PeerCredentials' or the SettingsStore's lock is taken, never the
// other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "transfer/transfer.h"

namespace zelto {

// A key that passed the key check for an incoming transfer, kept so that
// accepting does not derive it again.
struct AcceptedKey {
    std::string text;          // exactly as the user typed it
    std::vector<uint8_t> key;  // the derived 32-byte transfer key
};

class TransferTable {
  public:
    TransferTable() = default;
    TransferTable(const TransferTable&) = delete;
    TransferTable& operator=(const TransferTable&) = delete;

    Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

    // ---- the transfers, in creation order ----
    const std::vector<TransferPtr>& list_locked() const REQUIRES(mutex_) { return transfers_; }
    TransferPtr find_locked(const std::string& id) const REQUIRES(mutex_);
    void add_locked(TransferPtr transfer) REQUIRES(mutex_);
    // Drops every transfer, finished or not (the caller ends what runs).
    void clear_locked() REQUIRES(mutex_) {
        removals_ += transfers_.size();
        transfers_.clear();
    }
    // Drops every finished transfer.
    void remove_finished_locked() REQUIRES(mutex_);
    // Drops the earliest finished transfers beyond `limit`, keeping the order.
    void trim_finished_locked(size_t limit) REQUIRES(mutex_);
    // How many transfers left the table so far: the history is written
    // again when this changes.
    uint64_t removals_locked() const REQUIRES(mutex_) { return removals_; }
    // True while any transfer is neither final nor "pending".
    bool has_active() const EXCLUDES(mutex_);

    // ---- keys that passed the key check, by incoming transfer id ----
    void keep_key_locked(const std::string& id, AcceptedKey key) REQUIRES(mutex_);
    // The derived key kept for `id` when it was checked from exactly
    // `text`; empty otherwise.
    std::vector<uint8_t> kept_key_locked(const std::string& id, const std::string& text) const
        REQUIRES(mutex_);
    // Wipes and removes the key kept for `id`.
    void forget_key_locked(const std::string& id) REQUIRES(mutex_);
    // Forgets the keys whose transfer is gone or no longer "pending".
    void forget_stale_keys_locked() REQUIRES(mutex_);
    size_t kept_key_count_locked() const REQUIRES(mutex_) { return accepted_keys_.size(); }

    // ---- offer-status polls held until an offer changes ----
    // Counts one more held poll; false (nothing counted) when `limit` are
    // held already.
    bool begin_held_poll_locked(int limit) REQUIRES(mutex_);
    void end_held_poll_locked() REQUIRES(mutex_) { --held_offer_polls_; }
    int held_polls_locked() const REQUIRES(mutex_) { return held_offer_polls_; }
    // Waits up to `ms` for offer_changed_locked(); the lock is let go
    // meanwhile.
    void wait_offer_change_locked(int64_t ms) REQUIRES(mutex_) { offer_changed_.wait_for_ms(ms); }
    // Wakes the held polls after a pending offer was answered, withdrawn or
    // expired, and on the node's stop.
    void offer_changed_locked() REQUIRES(mutex_) { offer_changed_.signal_all(); }

    // ---- waits that end when a transfer is canceled ----
    // Waits up to `ms` for cancel_changed_locked(); the lock is let go
    // meanwhile. Check the cancel flag (and the node's stop) after it.
    void wait_cancel_change_locked(int64_t ms) REQUIRES(mutex_) { cancel_changed_.wait_for_ms(ms); }
    // Wakes those waits after a transfer's cancel flag was set, and on the
    // node's stop.
    void cancel_changed_locked() REQUIRES(mutex_) { cancel_changed_.signal_all(); }

  private:
    mutable Mutex mutex_;
    std::vector<TransferPtr> transfers_ GUARDED_BY(mutex_);
    std::map<std::string, AcceptedKey> accepted_keys_ GUARDED_BY(mutex_);
    CondVar offer_changed_{&mutex_};
    CondVar cancel_changed_{&mutex_};
    int held_offer_polls_ GUARDED_BY(mutex_) = 0;
    uint64_t removals_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zelto
