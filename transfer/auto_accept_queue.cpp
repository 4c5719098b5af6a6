/*
 * Holds the offers for one worker thread and a per-device hold-off map under one mutex. push()
 * signals the condition variable that next() and rest() sleep on. stop() clears the queue and
 * wakes every sleeper, so each of them returns its stopped answer.
 */
#include "transfer/auto_accept_queue.h"

namespace zelto {

bool AutoAcceptQueue::claim_worker() {
    MutexLock lock(mutex_);
    if (worker_claimed_) return false;
    worker_claimed_ = true;
    return true;
}

bool AutoAcceptQueue::push(TransferPtr transfer) {
    MutexLock lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(transfer));
    wake_.signal();
    return true;
}

TransferPtr AutoAcceptQueue::next() {
    MutexLock lock(mutex_);
    while (!stopped_ && queue_.empty()) wake_.wait();
    if (stopped_) return nullptr;
    TransferPtr t = std::move(queue_.front());
    queue_.pop_front();
    return t;
}

bool AutoAcceptQueue::rest(int64_t ms) {
    // The deadline is fixed before waiting, so after each wake (a push also signals) only what is
    // left is waited; e.g. ms 1000 woken after 300 waits the remaining 700.
    const int64_t until = platform::monotonic_ms() + ms;
    MutexLock lock(mutex_);
    while (!stopped_) {
        const int64_t left = until - platform::monotonic_ms();
        if (left <= 0) return true;
        wake_.wait_for_ms(left);
    }
    return false;
}

void AutoAcceptQueue::stop() {
    MutexLock lock(mutex_);
    stopped_ = true;
    queue_.clear();
    wake_.signal_all();
}

void AutoAcceptQueue::hold_back(const std::string& device_id, int64_t now_ms) {
    MutexLock lock(mutex_);
    // Expired entries are dropped on each new hold, so stale devices do not pile up in the map.
    std::erase_if(held_until_, [&](const auto& entry) { return entry.second <= now_ms; });
    held_until_[device_id] = now_ms + kTrustFailureHoldMs;
}

bool AutoAcceptQueue::held_back(const std::string& device_id, int64_t now_ms) {
    MutexLock lock(mutex_);
    auto it = held_until_.find(device_id);
    return it != held_until_.end() && it->second > now_ms;
}

void AutoAcceptQueue::forgive(const std::string& device_id) {
    MutexLock lock(mutex_);
    held_until_.erase(device_id);
}

}  // namespace zelto
