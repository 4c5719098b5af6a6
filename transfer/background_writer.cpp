#include "transfer/background_writer.h"

#include <system_error>
#include <utility>

#include "transfer/sparse_write.h"

namespace zelto {

bool BackgroundWriter::wait(platform::FileError* error) {
    MutexLock lock(mutex_);
    while (!queue_.empty()) finished_.wait();
    const bool ok = ok_;
    ok_ = true;
    if (!ok && error != nullptr) *error = error_;
    return ok;
}

bool BackgroundWriter::start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    MutexLock lock(mutex_);
    // A writer with pieces queued is still at work: it takes this one
    // without being woken.
    if (queue_.empty()) work_.signal();
    queue_.push_back({file, position, data, len});
    return true;
}

uint64_t BackgroundWriter::written() {
    MutexLock lock(mutex_);
    return written_;
}

uint64_t BackgroundWriter::wait_written(uint64_t count) {
    MutexLock lock(mutex_);
    while (written_ < count) finished_.wait();
    return written_;
}

bool BackgroundWriter::healthy() {
    MutexLock lock(mutex_);
    return ok_;
}

void BackgroundWriter::stop() {
    if (!thread_.joinable()) return;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        work_.signal();
    }
    thread_.join();
}

void BackgroundWriter::run() {
    ReleasableMutexLock lock(mutex_);
    for (;;) {
        while (queue_.empty() && !stopping_) work_.wait();
        if (queue_.empty()) return;
        const Piece piece = queue_.front();
        const bool write = ok_;
        lock.unlock();
        platform::FileError error;
        const bool ok = !write || write_sparse(piece.file, piece.position, piece.data, piece.len, &error);
        lock.lock();
        if (!ok && ok_) error_ = std::move(error);
        ok_ = ok_ && ok;
        queue_.pop_front();
        ++written_;
        finished_.signal();
    }
}

}  // namespace zelto
