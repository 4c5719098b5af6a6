#include "transfer/stream_watch.h"

#include <algorithm>
#include <utility>

#include "transfer/stream_format.h"

namespace zelto {

namespace {
// send_all hands the socket at most this much per call.
constexpr std::size_t kSendPiece = 1048576;
}  // namespace

void StreamWatch::prepare_socket(platform::Socket sock) {
    platform::set_socket_timeouts(sock, static_cast<int>(stream_stall_ms()));
    // The system's limits only back the watch up, and are not made faster
    // for tests: the system counts from the first unacknowledged segment,
    // which on a congested link may lie well before the stall began.
    platform::watch_stream_connection(sock, static_cast<int>(kStreamKeepAliveMs),
                                      static_cast<int>(kStreamDeadPeerMs));
    platform::size_stream_buffers(sock);
}

StreamWatch::StreamWatch(platform::Socket sock, std::shared_ptr<std::atomic<int64_t>> moved_at,
                         int64_t limit_ms)
    : sock_(sock), moved_at_(std::move(moved_at)), limit_ms_(limit_ms) {
    moved();
}

void StreamWatch::moved() {
    if (moved_at_) moved_at_->store(platform::monotonic_ms(), std::memory_order_relaxed);
}

bool StreamWatch::ran_out(int64_t deadline_ms) {
    stalled_ = platform::monotonic_ms() >= deadline_ms;
    return stalled_;
}

bool StreamWatch::send_all(const void* data, std::size_t len) {
    const char* bytes = static_cast<const char*>(data);
    while (len > 0) {
        // Each call returns once some bytes were taken, so the deadline is
        // the time allowed without progress.
        const int64_t deadline = platform::monotonic_ms() + limit_ms_;
        const long sent = platform::socket_send_until(sock_, bytes, std::min(len, kSendPiece), deadline);
        if (sent <= 0) {
            ran_out(deadline);
            return false;
        }
        moved();
        bytes += sent;
        len -= static_cast<std::size_t>(sent);
    }
    return true;
}

long StreamWatch::receive(void* buf, std::size_t len) {
    const int64_t deadline = platform::monotonic_ms() + limit_ms_;
    const long got = platform::socket_recv_until(sock_, buf, len, deadline);
    if (got > 0) {
        moved();
    } else if (got < 0) {
        ran_out(deadline);
    }
    return got;
}

}  // namespace zelto
