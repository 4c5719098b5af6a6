/*
 * Moves file writes onto one worker thread. queue() starts the thread on first use and appends
 * pieces; run() takes the front piece, writes it outside the lock, then pops and counts it. wait()
 * and wait_written() sleep on finished_ until the queue empties or the count catches up. ok_ and
 * error_ keep the first failure, after which later pieces are counted but left unwritten.
 */
#include "transfer/background_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/wipe.h"
#include "crypto/chacha20.h"
#include "transfer/sparse_write.h"

namespace zelto {

bool BackgroundWriter::wait(platform::FileError* error) {
    MutexLock lock(mutex_);
    while (!queue_.empty()) finished_.wait();
    const bool ok = ok_;
    // Resets the flag, so the next wait() reports only failures of pieces finished after this
    // call.
    ok_ = true;
    if (!ok && error != nullptr) *error = error_;
    return ok;
}

namespace {

// Decrypted and written at a time: small enough to stay in the core's
// second-level cache between the two.
constexpr size_t kWritePart = 262144;

}  // namespace

bool BackgroundWriter::start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len) {
    return queue({file, position, data, len, false, {}});
}

bool BackgroundWriter::start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len,
                             const Sealed& sealed) {
    return queue({file, position, data, len, true, sealed});
}

bool BackgroundWriter::write_piece(Piece& piece, platform::FileError* error) {
    if (!piece.sealed) return write_sparse(piece.file, piece.position, piece.data, piece.len, error);
    Sealed& rest = piece.rest;
    const uint8_t* const end = rest.from + rest.len;
    uint8_t* clear_to = rest.from;  // what lies before is decrypted
    bool ok = true;
    for (size_t at = 0; ok && at < piece.len;) {
        const size_t n = std::min(kWritePart, piece.len - at);
        const uint8_t* part_end = piece.data + at + n;
        if (clear_to < part_end) {
            // Whole keystream blocks, but never past the sealed bytes.
            const size_t blocks =
                (static_cast<size_t>(part_end - clear_to) + kChaCha20BlockSize - 1) / kChaCha20BlockSize;
            const size_t count = std::min(blocks * kChaCha20BlockSize, static_cast<size_t>(end - clear_to));
            aead_decrypt_part(rest.keystream, clear_to,
                              rest.offset + static_cast<size_t>(clear_to - rest.from), count);
            clear_to += count;
        }
        ok = write_sparse(piece.file, piece.position + at, piece.data + at, n, error);
        at += n;
    }
    // The piece's copy of the key is wiped once the loop ends, whether the writes went well or
    // failed.
    secure_wipe(rest.keystream.key.data(), rest.keystream.key.size());
    return ok;
}

bool BackgroundWriter::queue(const Piece& piece) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    bool idle = false;
    {
        MutexLock lock(mutex_);
        idle = queue_.empty();
        queue_.push_back(piece);
    }
    // A writer with pieces queued is still at work: it takes this one
    // without being woken.
    if (idle) work_.signal();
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
        Piece piece = queue_.front();
        // The queued copy of the key is wiped at once, leaving only the local copy this thread
        // works from.
        secure_wipe(queue_.front().rest.keystream.key.data(), kAeadKeySize);
        // Read under the lock: after a failure the later pieces are skipped but still popped and
        // counted, so waiters are released.
        const bool write = ok_;
        lock.unlock();
        platform::FileError error;
        bool ok = true;
        if (write) {
            ok = write_piece(piece, &error);
        } else {
            secure_wipe(piece.rest.keystream.key.data(), kAeadKeySize);
        }
        lock.lock();
        // Only the first failure's reason is kept; later ones do not overwrite it.
        if (!ok && ok_) error_ = std::move(error);
        ok_ = ok_ && ok;
        // Popped only after the write, so queue_ stays non-empty while work is going on, which
        // queue() relies on to skip the signal and wait() to keep waiting.
        queue_.pop_front();
        ++written_;
        finished_.signal();
    }
}

}  // namespace zelto
