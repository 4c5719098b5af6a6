#include "transfer/background_writer.h"

#include <system_error>
#include <utility>

#include "transfer/sparse_write.h"

namespace zelto {

bool BackgroundWriter::wait(platform::FileError* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !busy_; });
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = file;
        position_ = position;
        data_ = data;
        len_ = len;
        busy_ = true;
    }
    work_.notify_one();
    return true;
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
        work_.wait(lock, [&] { return busy_ || stopping_; });
        if (!busy_) return;
        const platform::OutputFile file = file_;
        const uint64_t position = position_;
        const uint8_t* data = data_;
        const size_t len = len_;
        lock.unlock();
        platform::FileError error;
        const bool ok = write_sparse(file, position, data, len, &error);
        lock.lock();
        if (!ok && ok_) error_ = std::move(error);
        ok_ = ok_ && ok;
        busy_ = false;
        idle_.notify_one();
    }
}

}  // namespace zelto
