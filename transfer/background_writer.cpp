#include "transfer/background_writer.h"

#include <system_error>
#include <utility>

#include "transfer/sparse_write.h"

namespace zelto {

bool BackgroundWriter::wait(platform::FileError* error) {
    MutexLock lock(mutex_);
    while (busy_) idle_.wait();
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
        MutexLock lock(mutex_);
        file_ = file;
        position_ = position;
        data_ = data;
        len_ = len;
        busy_ = true;
        work_.signal();
    }
    return true;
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
        while (!busy_ && !stopping_) work_.wait();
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
        idle_.signal();
    }
}

}  // namespace zelto
