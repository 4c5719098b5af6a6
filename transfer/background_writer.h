// zelto::BackgroundWriter: writes one piece of a file at a time on a thread
// of its own (started on first use), so that the connection's thread
// receives and decrypts the next frame meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "base/thread_annotations.h"
#include "platform/platform.h"

namespace zelto {

class BackgroundWriter {
  public:
    BackgroundWriter() = default;
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter() { stop(); }

    // Waits until no piece is being written. False when a piece written
    // since the last call failed; `error`, when given, then says why.
    bool wait(platform::FileError* error = nullptr);

    // Starts writing `len` bytes from `data` to `file`, whose write position
    // is `position`, after a wait(); blocks of zeros become holes
    // (write_sparse). The bytes must stay untouched until the next wait()
    // returns. False when no thread could be had: nothing was started.
    bool start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len);

    // Ends the thread, after a wait().
    void stop();

  private:
    void run();

    // The piece handed over and how the last ones went, between the
    // connection's thread and the writer's.
    Mutex mutex_;
    CondVar work_{&mutex_};  // a piece or the stop arrived
    CondVar idle_{&mutex_};  // the piece is written
    bool busy_ GUARDED_BY(mutex_) = false;
    bool ok_ GUARDED_BY(mutex_) = true;
    platform::FileError error_ GUARDED_BY(mutex_);  // why the first failed piece failed
    bool stopping_ GUARDED_BY(mutex_) = false;
    platform::OutputFile file_ GUARDED_BY(mutex_) = platform::kNoOutputFile;
    uint64_t position_ GUARDED_BY(mutex_) = 0;
    const uint8_t* data_ GUARDED_BY(mutex_) = nullptr;
    size_t len_ GUARDED_BY(mutex_) = 0;
    std::thread thread_;  // the connection's thread alone starts and joins it
};

}  // namespace zelto
