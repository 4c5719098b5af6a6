// Status changes of one transfer and the Node's table of transfers.
#include <algorithm>

#include "node/node.h"
#include "platform/platform.h"
#include "transfer/transfer.h"

namespace zelto {

bool is_final(std::string_view status) {
    return status == status::kDone || status == status::kDeclined || status == status::kFailed ||
           status == status::kCanceled || status == status::kExpired;
}

void set_status(Transfer& transfer, const std::string& new_status, const std::string& error) {
    if (is_final(transfer.status)) return;
    const int64_t now = platform::unix_ms();
    transfer.status = new_status;
    transfer.error = error;
    transfer.last_activity = now;
    if (is_final(new_status)) transfer.finished = now;
}

bool Node::has_active_transfers() {
    std::lock_guard<std::mutex> lock(mutex_);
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
