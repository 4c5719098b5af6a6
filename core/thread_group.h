// zelto::ThreadGroup: the threads one owner starts, and the stop that ends
// them. Long-lived loops wait with sleep_unless_stopped() and end when it
// returns false; short runs (one send each) go to a registry that joins
// those that ended whenever a new one starts, so it stays small.
//
// request_stop() wakes every sleeper; join_all() then waits for every thread
// started here. Neither may run on a thread of the group.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace zelto {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // The owner must have joined (see join_all).
    ~ThreadGroup() = default;

    // Starts a long-lived thread; false (nothing started) once the stop has
    // been asked for or when no thread can be had.
    bool start(std::function<void()> body) EXCLUDES(mutex_);
    // Starts a short run in the registry; false as for start().
    bool start_run(std::function<void()> body) EXCLUDES(mutex_);
    // Waits up to `ms` or until the stop is asked for; false once it has been.
    bool sleep_unless_stopped(int64_t ms) EXCLUDES(mutex_);
    bool stopping() const { return stop_requested_.load(); }

    // Sets the flag that ends the loops and wakes every sleeper.
    void request_stop() EXCLUDES(mutex_);
    // Waits for every thread and run started so far.
    void join_all() EXCLUDES(mutex_);

  private:
    Mutex mutex_;
    CondVar wake_{&mutex_};                    // signaled when the stop is asked for
    std::atomic<bool> stop_requested_{false};  // set under mutex_; read anywhere
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    std::map<uint64_t, std::thread> runs_ GUARDED_BY(mutex_);  // running or finished
    std::vector<uint64_t> finished_runs_ GUARDED_BY(mutex_);   // to join
    uint64_t next_run_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zelto
