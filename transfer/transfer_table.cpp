// Status changes of one transfer, and the table of transfers.
#include <algorithm>
#include <iterator>

#include "base/wipe.h"
#include "platform/platform.h"
#include "transfer/transfer_table.h"

namespace zelto {

namespace {

// The index of each word is its TransferStatus value. The static_assert below checks that the
// count matches the enum up to Expired.
constexpr const char* kStatusWords[] = {
    "scanning",  "connecting", "auth", "waiting",  "sending", "pending",  "accepted",
    "receiving", "retrying",   "done", "declined", "failed",  "canceled", "expired",
};
static_assert(std::size(kStatusWords) == static_cast<size_t>(TransferStatus::Expired) + 1);

}  // namespace

// Indexes the table directly with the enum value.
const char* status_word(TransferStatus status) { return kStatusWords[static_cast<size_t>(status)]; }

// Linear, case-sensitive match, so "Done" or an empty word returns false and leaves `status`
// untouched.
bool status_from_word(std::string_view word, TransferStatus& status) {
    for (size_t i = 0; i < std::size(kStatusWords); ++i) {
        if (word == kStatusWords[i]) {
            status = static_cast<TransferStatus>(i);
            return true;
        }
    }
    return false;
}

bool is_final(TransferStatus status) {
    return status == status::kDone || status == status::kDeclined || status == status::kFailed ||
           status == status::kCanceled || status == status::kExpired;
}

// Once a transfer is final, every later call is ignored, so a late failure cannot overwrite
// "done". "finished" is stamped only on entering a final status, and it equals last_activity at
// that moment.
void set_status(Transfer& transfer, TransferStatus new_status, const std::string& error, int64_t now_ms) {
    if (is_final(transfer.status)) return;
    transfer.status.value_ = new_status;
    transfer.error = error;
    transfer.last_activity = now_ms;
    if (is_final(new_status)) transfer.finished = now_ms;
}

void set_status(Transfer& transfer, TransferStatus new_status, const std::string& error) {
    set_status(transfer, new_status, error, platform::unix_ms());
}

// Writes the status with no finality check and no time stamps; meant for building transfers, such
// as ones read from history.
void init_status(Transfer& transfer, TransferStatus status) { transfer.status.value_ = status; }

// Takes the lock itself. Pending offers waiting for an answer do not count as active.
bool TransferTable::has_active() const {
    MutexLock lock(mutex_);
    return std::any_of(transfers_.begin(), transfers_.end(), [](const TransferPtr& t) {
        return !is_final(t->status) && t->status != status::kPending;
    });
}

// Linear scan that returns the first transfer with a matching id when ids repeat.
TransferPtr TransferTable::find_locked(const std::string& id) const {
    for (const TransferPtr& t : transfers_) {
        if (t->id == id) return t;
    }
    return nullptr;
}

void TransferTable::add_locked(TransferPtr transfer) { transfers_.push_back(std::move(transfer)); }

void TransferTable::remove_finished_locked() {
    // erase_if returns how many transfers were erased, so the removal counter tracks clearing
    // finished transfers.
    removals_ += std::erase_if(transfers_, [](const TransferPtr& t) { return is_final(t->status); });
}

// Walks the list once and skips the first `excess` finished transfers. For example, 61 finished
// with limit 60 drop only the earliest finished one; active transfers are never dropped.
void TransferTable::trim_finished_locked(size_t limit) {
    size_t finished = static_cast<size_t>(std::count_if(
        transfers_.begin(), transfers_.end(), [](const TransferPtr& t) { return is_final(t->status); }));
    if (finished <= limit) return;
    // Drop the earliest finished ones in a single pass, keeping the order.
    size_t excess = finished - limit;
    removals_ += excess;
    std::vector<TransferPtr> kept;
    kept.reserve(transfers_.size() - excess);
    for (TransferPtr& t : transfers_) {
        if (excess > 0 && is_final(t->status)) {
            --excess;
            continue;
        }
        kept.push_back(std::move(t));
    }
    transfers_ = std::move(kept);
}

void TransferTable::keep_key_locked(const std::string& id, AcceptedKey key) {
    // Any key already kept for this id is wiped before it is replaced.
    forget_key_locked(id);
    accepted_keys_.emplace(id, std::move(key));
}

std::vector<uint8_t> TransferTable::kept_key_locked(const std::string& id, const std::string& text) const {
    auto it = accepted_keys_.find(id);
    // The key is returned only when the typed text matches exactly; any other text gets an empty
    // vector.
    if (it == accepted_keys_.end() || it->second.text != text) return {};
    return it->second.key;
}

void TransferTable::forget_key_locked(const std::string& id) {
    auto it = accepted_keys_.find(id);
    if (it == accepted_keys_.end()) return;
    secure_wipe(it->second.key.data(), it->second.key.size());
    secure_wipe(it->second.text.data(), it->second.text.size());
    accepted_keys_.erase(it);
}

void TransferTable::forget_stale_keys_locked() {
    for (auto it = accepted_keys_.begin(); it != accepted_keys_.end();) {
        // The id is copied and the iterator advanced before forget_key_locked erases the current
        // map node, which would otherwise invalidate `it`.
        const std::string id = (it++)->first;
        const TransferPtr t = find_locked(id);
        if (!t || t->status != status::kPending) forget_key_locked(id);
    }
}

bool TransferTable::begin_held_poll_locked(int limit) {
    // Refuses once `limit` polls are held, leaving the count unchanged; each success must be
    // paired with end_held_poll_locked.
    if (held_offer_polls_ >= limit) return false;
    ++held_offer_polls_;
    return true;
}

}  // namespace zelto
