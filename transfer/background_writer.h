// zelto::BackgroundWriter: writes one piece of a file at a time on a thread
// of its own (started on first use), so that the connection's thread
// receives and decrypts the next frame meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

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

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    bool busy_ = false;
    bool ok_ = true;
    platform::FileError error_;  // why the first failed piece failed
    bool stopping_ = false;
    platform::OutputFile file_ = platform::kNoOutputFile;
    uint64_t position_ = 0;
    const uint8_t* data_ = nullptr;
    size_t len_ = 0;
    std::thread thread_;
};

}  // namespace zelto
