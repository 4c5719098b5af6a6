// Lock annotations for clang's -Wthread-safety, and a mutex, lock and
// condition variable that carry them. Other compilers see plain wrappers.
//
// Mark state with GUARDED_BY(mutex_) and functions that expect the lock with
// REQUIRES(mutex_); clang then checks every access at compile time. Wait on
// a CondVar in a loop inside the locked function rather than with a predicate
// lambda: the analysis does not know a lambda runs under the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELTO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELTO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELTO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELTO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELTO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZELTO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZELTO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZELTO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZELTO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zelto {

class CondVar;

// A non-recursive mutex the analysis knows about.
class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis the caller holds the lock where it cannot see it.
    void assert_held() const ASSERT_CAPABILITY(this) {}

  private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds a Mutex for the scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

// Holds a Mutex for the scope, and may let it go and take it again in
// between (for work that must not run under it).
class SCOPED_CAPABILITY ReleasableMutexLock {
  public:
    explicit ReleasableMutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ReleasableMutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    ReleasableMutexLock(const ReleasableMutexLock&) = delete;
    ReleasableMutexLock& operator=(const ReleasableMutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

  private:
    Mutex& mutex_;
    bool held_ = true;
};

// A condition variable bound to one Mutex; every call expects that mutex held.
class CondVar {
  public:
    explicit CondVar(Mutex* mutex) : mutex_(mutex) {}
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    // False when the time ran out.
    bool wait_for_ms(long long ms) {
        std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
        const bool woken = cv_.wait_for(lock, std::chrono::milliseconds(ms)) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void signal() { cv_.notify_one(); }
    void signal_all() { cv_.notify_all(); }

  private:
    Mutex* const mutex_;
    std::condition_variable cv_;
};

}  // namespace zelto
