// ConnectionLimits: how many connections the server serves at once, in all
// and per remote address, so that no caller can take every thread and
// descriptor of the node. Connections from this computer's own user (its
// page, its desktop window) have a pool of their own that nobody else can
// fill.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace zelto {

class ConnectionLimits {
public:
    // `own_limit`: connections of this computer's own user; `other_limit`:
    // everyone else together; `per_address_limit`: everyone else, per remote
    // address.
    ConnectionLimits(int own_limit, int other_limit, int per_address_limit);
    ConnectionLimits(const ConnectionLimits&) = delete;
    ConnectionLimits& operator=(const ConnectionLimits&) = delete;

    // Takes a place for one connection; false (and nothing taken) when its
    // pool or its address is full. Any thread may call.
    bool acquire(const std::string& address, bool own_user);

    // Gives back a place taken by acquire with the same arguments.
    void release(const std::string& address, bool own_user);

    // Connections currently holding a place (for tests).
    int own_count() const;
    int other_count() const;

private:
    const int own_limit_;
    const int other_limit_;
    const int per_address_limit_;
    mutable std::mutex mutex_;
    int own_ = 0;                          // guarded by mutex_
    int other_ = 0;                        // guarded by mutex_
    std::map<std::string, int> per_address_;  // guarded by mutex_; no zero counts kept
};

}  // namespace zelto
