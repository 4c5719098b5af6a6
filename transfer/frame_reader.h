// zelto::FrameReader: the frames of one stream connection, read into one
// buffer through the connection's StreamWatch. Small frames come many to a
// receive (what is waiting is taken, up to the buffer's free room); the rest
// of a large frame is asked for alone, so that nothing past its end is
// taken. A frame is handed out in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "http/request.h"
#include "transfer/stream_format.h"
#include "transfer/stream_watch.h"

namespace zelto {

inline constexpr size_t kFrameBufferAlign = 32;

struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kFrameBufferAlign)); }
};
using FrameBuffer = std::unique_ptr<uint8_t[], AlignedFree>;

class FrameReader {
  public:
    // A frame's body lands at this alignment when the frame is moved to the front.
    static constexpr size_t kFront = kFrameBufferAlign - kFrameLengthSize;
    // Room past one largest frame, for the start of the next frames.
    static constexpr size_t kReadAhead = 65536;
    static constexpr size_t kCapacity = kFront + kFrameBufferSize + kReadAhead;

    // Reads what `request` holds past its head, then its socket through
    // `watch`. Both must outlive the reader.
    FrameReader(HttpRequest& request, StreamWatch& watch)
        : request_(request), watch_(watch), buffer_(make_buffer()) {}

    enum class Result { Frame, Closed, BadLength };

    // The next frame: its 4 length bytes at `frame`, then its `length` body
    // bytes. Closed also when the connection failed or stalled (the watch
    // tells which).
    Result next(uint8_t*& frame, uint32_t& length);

    // Frames held at once, at most: as many buffers besides the one
    // received into.
    static constexpr size_t kMaxHeld = 4;

    // Keeps the frame last handed out in place until release_oldest() gives
    // its buffer back: the frames after it go to a spare buffer (made on
    // first use), taking along whatever was already received past it.
    // Needs held() < kMaxHeld.
    void hold();
    size_t held() const { return held_.size(); }
    // Gives back the buffer of the frame held longest ago.
    void release_oldest();

  private:
    static FrameBuffer make_buffer();
    // Makes `need` bytes from pos_ available.
    bool fill(size_t need);

    HttpRequest& request_;
    StreamWatch& watch_;
    FrameBuffer buffer_;
    std::deque<FrameBuffer> held_;  // oldest first
    std::vector<FrameBuffer> spare_;
    size_t pos_ = kFront;
    size_t end_ = kFront;
};

}  // namespace zelto
