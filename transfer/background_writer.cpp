#include "transfer/background_writer.h"

#include <system_error>
#include <utility>

#include "transfer/sparse_write.h"

namespace zelto {

bool BackgroundWriter::wait(platform::FileError* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return queue_.empty(); });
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
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle = queue_.empty();
        queue_.push_back({file, position, data, len});
    }
    // A writer with pieces queued is still at work: it takes this one
    // without being woken.
    if (idle) work_.notify_one();
    return true;
}

uint64_t BackgroundWriter::written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

uint64_t BackgroundWriter::wait_written(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return written_ >= count; });
    return written_;
}

bool BackgroundWriter::healthy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
}

void BackgroundWriter::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void BackgroundWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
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
        finished_.notify_one();
    }
}

}  // namespace zelto
