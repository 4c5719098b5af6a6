// Status changes of one transfer and the Node's table of transfers.
#include <algorithm>
#include <iterator>

#include "node/node.h"
#include "platform/platform.h"
#include "transfer/transfer.h"

namespace zelto {

namespace {

constexpr const char* kStatusWords[] = {
    "scanning", "connecting", "auth", "waiting", "sending", "pending", "accepted",
    "receiving", "retrying", "done", "declined", "failed", "canceled", "expired",
};
static_assert(std::size(kStatusWords) == static_cast<size_t>(TransferStatus::Expired) + 1);

}  // namespace

const char* status_word(TransferStatus status) { return kStatusWords[static_cast<size_t>(status)]; }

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

void init_status(Transfer& transfer, TransferStatus status) { transfer.status.value_ = status; }

bool Node::has_active_transfers() {
    MutexLock lock(mutex_);
    return std::any_of(transfers_.begin(), transfers_.end(), [](const TransferPtr& t) {
        return !is_final(t->status) && t->status != status::kPending;
    });
}

TransferPtr Node::find_transfer_locked(const std::string& id) const {
    for (const TransferPtr& t : transfers_) {
        if (t->id == id) return t;
    }
    return nullptr;
}

void Node::add_transfer_locked(TransferPtr transfer) { transfers_.push_back(std::move(transfer)); }

void Node::remove_finished_locked() {
    std::erase_if(transfers_, [](const TransferPtr& t) { return is_final(t->status); });
}

void Node::trim_finished_locked(size_t limit) {
    size_t finished = static_cast<size_t>(std::count_if(
        transfers_.begin(), transfers_.end(), [](const TransferPtr& t) { return is_final(t->status); }));
    if (finished <= limit) return;
    // Drop the earliest finished ones in a single pass, keeping the order.
    size_t excess = finished - limit;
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

}  // namespace zelto
