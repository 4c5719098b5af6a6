/*
 * Counts connections in two pools under one mutex: acquire checks the pool's total and, for other
 * users, the address's count before raising both, and release lowers the same counters, erasing an
 * address whose count reaches zero.
 */
#include "http/connection_limits.h"

namespace zelto {

ConnectionLimits::ConnectionLimits(int own_limit, int other_limit, int per_address_limit)
    : own_limit_(own_limit), other_limit_(other_limit), per_address_limit_(per_address_limit) {}

bool ConnectionLimits::acquire(const std::string& address, bool own_user) {
    MutexLock lock(mutex_);
    if (own_user) {
        if (own_ >= own_limit_) return false;
        ++own_;
        return true;
    }
    if (other_ >= other_limit_) return false;
    auto it = per_address_.find(address);
    if (it != per_address_.end() && it->second >= per_address_limit_) return false;
    if (it == per_address_.end()) it = per_address_.emplace(address, 0).first;
    ++it->second;
    ++other_;
    return true;
}

void ConnectionLimits::release(const std::string& address, bool own_user) {
    MutexLock lock(mutex_);
    if (own_user) {
        if (own_ > 0) --own_;
        return;
    }
    auto it = per_address_.find(address);
    // An address with no entry returns before other_ is touched, so a release without a matching
    // acquire leaves the pool count as it is.
    if (it == per_address_.end()) return;
    if (--it->second <= 0) per_address_.erase(it);
    if (other_ > 0) --other_;
}

int ConnectionLimits::own_count() const {
    MutexLock lock(mutex_);
    return own_;
}

int ConnectionLimits::other_count() const {
    MutexLock lock(mutex_);
    return other_;
}

}  // namespace zelto
