// zelto::StreamWatch: the progress watch of one stream connection, on both
// ends. Each send or receive through it waits at most its limit (the stall
// limit, stream_stall_ms) for a byte to move; one that waits longer fails and
// says so (stalled()), and its owner gives the connection up, to be resumed
// on a new one. Time spent away from the socket (reading or writing files)
// does not count: the limit is on the other end. Every byte that moves is
// stamped in the transfer's moved_at, so that the page can show a stall
// before the connection is given up.
//
// Used by the one thread that owns the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace zelto {

class StreamWatch {
  public:
    // Readies a stream connection's socket: its own time-outs (for the
    // calls made without the watch: the request, the answer, the last line)
    // at the stall limit, keep-alive probes and the dead-peer limit, and
    // buffers sized for bulk data.
    static void prepare_socket(platform::Socket sock);

    // Gives up a wait after `limit_ms` (stream_stall_ms() for a stream).
    // `moved_at` (the transfer's) is stamped now: a connection just opened
    // counts as moving.
    StreamWatch(platform::Socket sock, std::shared_ptr<std::atomic<int64_t>> moved_at, int64_t limit_ms);

    // Sends all `len` bytes; false when the connection failed or stalled.
    bool send_all(const void* data, std::size_t len);

    // Receives up to `len` bytes: the count (> 0) as soon as some came, 0
    // when the peer closed, -1 when the connection failed or stalled.
    long receive(void* buf, std::size_t len);

    // Whether the last failure was a stall rather than an error.
    bool stalled() const { return stalled_; }

    // Stamps moved_at now: the time this end spent away from the socket
    // (reading or writing files) says nothing about the other end.
    void count_from_now() { moved(); }

  private:
    void moved();
    // True (with stalled_ set) when a call that failed had waited out its
    // deadline.
    bool ran_out(int64_t deadline_ms);

    platform::Socket sock_;
    std::shared_ptr<std::atomic<int64_t>> moved_at_;
    int64_t limit_ms_;
    bool stalled_ = false;
};

}  // namespace zelto
