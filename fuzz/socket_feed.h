// Feeds a fuzz input to code that reads a socket, so that the fuzzers drive
// the very connection code a peer reaches. The input goes into one end of a
// socket pair from a thread of its own (an input larger than the pair's
// buffer must not block the caller), followed by the end of the stream, so
// that the code under test never waits for more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/response.h"
#include "platform/platform.h"

namespace zelto::fuzz {

class SocketFeed {
  public:
    SocketFeed(const void* data, size_t size) {
        if (!platform::socket_pair(writer_, reader_)) std::abort();
        if (size <= kDirectLimit) {
            // Fits the pair's buffer: written at once, which is much faster
            // than starting a thread.
            write(data, size);
            return;
        }
        thread_ = std::thread([this, data, size] { write(data, size); });
    }
    SocketFeed(const SocketFeed&) = delete;
    SocketFeed& operator=(const SocketFeed&) = delete;
    ~SocketFeed() {
        close_reader();
        if (thread_.joinable()) thread_.join();
        platform::socket_close(writer_);
    }

    // The end the code under test reads from (and answers on).
    platform::Socket reader() const { return reader_; }

    // The code under test closed the reader end itself.
    void reader_closed() { reader_ = platform::kInvalidSocket; }

    // Closes the reader end (unless the code under test did), waits for the
    // writer, and returns everything the code under test wrote back.
    std::string answer() {
        close_reader();
        if (thread_.joinable()) thread_.join();
        std::string out;
        char buf[16384];
        long n = 0;
        while ((n = platform::socket_recv(writer_, buf, sizeof(buf))) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

  private:
    // Well below the smallest default buffer of a local socket pair.
    static constexpr size_t kDirectLimit = 65536;

    void write(const void* data, size_t size) {
        // Fails once the code under test has closed its end; that is fine.
        send_all(writer_, data, size);
        platform::socket_shutdown_send(writer_);
    }

    void close_reader() {
        platform::socket_close(reader_);
        reader_ = platform::kInvalidSocket;
    }

    platform::Socket writer_ = platform::kInvalidSocket;
    platform::Socket reader_ = platform::kInvalidSocket;
    std::thread thread_;
};

}  // namespace zelto::fuzz
