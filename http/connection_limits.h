// ConnectionLimits: how many connections the server serves at once, in all
// and per remote address, so that no caller can take every thread and
// descriptor of the node. Connections from this computer's own user (its
// page, its desktop window) have a pool of their own that nobody else can
// fill.
#pragma once

#include <map>
#include <string>

#include "base/thread_annotations.h"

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
    bool acquire(const std::string& address, bool own_user) EXCLUDES(mutex_);

    // Gives back a place taken by acquire with the same arguments.
    void release(const std::string& address, bool own_user) EXCLUDES(mutex_);

    // Connections currently holding a place (for tests).
    int own_count() const EXCLUDES(mutex_);
    int other_count() const EXCLUDES(mutex_);

  private:
    const int own_limit_;
    const int other_limit_;
    const int per_address_limit_;
    mutable Mutex mutex_;
    int own_ GUARDED_BY(mutex_) = 0;
    int other_ GUARDED_BY(mutex_) = 0;
    std::map<std::string, int> per_address_ GUARDED_BY(mutex_);  // no zero counts kept
};

}  // namespace zelto
