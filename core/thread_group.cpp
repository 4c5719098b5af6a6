/*
 * Starts and stops the threads of one owner. Long-lived threads are kept in threads_, and short
 * runs go in runs_ under increasing ids. Each run records its id in finished_runs_ as it ends, so
 * the next start_run joins and erases it. mutex_ guards the containers and pairs with wake_ for
 * the stop flag; join_all swaps the containers out and joins them with the lock released.
 */
#include "core/thread_group.h"

#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace zelto {

bool ThreadGroup::start(std::function<void()> body) {
    MutexLock lock(mutex_);
    // The flag is checked under mutex_, so no thread is added once request_stop has run.
    if (stop_requested_.load()) return false;
    try {
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool ThreadGroup::start_run(std::function<void()> body) {
    MutexLock lock(mutex_);
    if (stop_requested_.load()) return false;
    // An id appears here only after its thread pushed it and released mutex_, so this join waits
    // only for that thread's exit and cannot deadlock on the held lock.
    for (uint64_t id : finished_runs_) {
        auto it = runs_.find(id);
        // join_all may already have taken a run whose id was pushed afterwards.
        if (it == runs_.end()) continue;
        it->second.join();
        runs_.erase(it);
    }
    finished_runs_.clear();
    const uint64_t id = ++next_run_;
    try {
        // The thread locks mutex_ after body returns, so the group must outlive every run until
        // join_all.
        runs_.emplace(id, std::thread([this, id, body = std::move(body)] {
                          body();
                          MutexLock done(mutex_);
                          finished_runs_.push_back(id);
                      }));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool ThreadGroup::sleep_unless_stopped(int64_t ms) {
    // The deadline is fixed once; each wake recomputes the time left, so an early wake with 300 of
    // 500 ms left waits 300 more.
    const int64_t until = platform::monotonic_ms() + ms;
    MutexLock lock(mutex_);
    while (!stop_requested_.load()) {
        const int64_t left = until - platform::monotonic_ms();
        if (left <= 0) return true;
        wake_.wait_for_ms(left);
    }
    return false;
}

void ThreadGroup::request_stop() {
    MutexLock lock(mutex_);
    stop_requested_.store(true);
    wake_.signal_all();
}

void ThreadGroup::join_all() {
    std::vector<std::thread> threads;
    std::map<uint64_t, std::thread> runs;
    {
        MutexLock lock(mutex_);
        // Joined outside the lock, because ending runs need mutex_ to record their ids.
        threads.swap(threads_);
        runs.swap(runs_);
        finished_runs_.clear();
    }
    for (std::thread& t : threads) t.join();
    for (auto& [id, t] : runs) t.join();
}

}  // namespace zelto
