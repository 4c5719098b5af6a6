/*
 * Reads length-prefixed frames from one stream connection into an aligned buffer, taking first the
 * bytes the HTTP request already buffered past its head, then the socket through the watch. next()
 * asks fill() for the length field, checks it, then asks for the whole frame, and returns a
 * pointer into the buffer without copying. hold() moves the unread bytes after the last frame into
 * a spare buffer, so that frame stays in place; release_oldest() later returns its buffer to
 * spare_ for reuse.
 */
#include "transfer/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "crypto/endian.h"

namespace zelto {

FrameReader::Result FrameReader::next(uint8_t*& frame, uint32_t& length) {
    if (!fill(kFrameLengthSize)) return Result::Closed;
    length = load_le32(buffer_.get() + pos_);
    // The length is checked before the second fill, so fill is never asked to gather a body that
    // frame_length_ok refuses.
    if (!frame_length_ok(length)) return Result::BadLength;
    if (!fill(kFrameLengthSize + length)) return Result::Closed;
    frame = buffer_.get() + pos_;
    pos_ += kFrameLengthSize + length;
    return Result::Frame;
}

void FrameReader::hold() {
    FrameBuffer next;
    if (spare_.empty()) {
        next = make_buffer();
    } else {
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    const size_t tail = end_ - pos_;
    // The bytes already received after the handed-out frame move along, so the next call to next()
    // continues where this one stopped.
    std::memcpy(next.get() + kFront, buffer_.get() + pos_, tail);
    held_.push_back(std::move(buffer_));
    buffer_ = std::move(next);
    pos_ = kFront;
    end_ = kFront + tail;
}

void FrameReader::release_oldest() {
    if (held_.empty()) return;
    spare_.push_back(std::move(held_.front()));
    held_.pop_front();
}

FrameBuffer FrameReader::make_buffer() {
    return FrameBuffer(
        static_cast<uint8_t*>(::operator new[](kCapacity, std::align_val_t(kFrameBufferAlign))));
}

bool FrameReader::fill(size_t need) {
    if (end_ - pos_ >= need) return true;
    // With everything consumed, reading restarts at kFront; if `need` would not fit from pos_, the
    // unread rest is moved to the front first.
    if (pos_ == end_) {
        pos_ = end_ = kFront;
    } else if (pos_ + need > kCapacity) {
        std::memmove(buffer_.get() + kFront, buffer_.get() + pos_, end_ - pos_);
        end_ = kFront + (end_ - pos_);
        pos_ = kFront;
    }
    while (end_ - pos_ < need) {
        const size_t missing = need - (end_ - pos_);
        long got = 0;
        if (!request_.buffered.empty()) {
            got = static_cast<long>(std::min(request_.buffered.size(), kCapacity - end_));
            std::memcpy(buffer_.get() + end_, request_.buffered.data(), static_cast<size_t>(got));
            request_.buffered.erase(0, static_cast<size_t>(got));
        } else {
            // With 100000 bytes missing (at least kReadAhead), exactly 100000 are asked for, so
            // nothing past the frame's end is taken; with fewer missing, the whole free room is
            // asked for.
            got = watch_.receive(buffer_.get() + end_, missing >= kReadAhead ? missing : kCapacity - end_);
        }
        // A zero or negative receive ends the fill, and next() reports Closed.
        if (got <= 0) return false;
        end_ += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace zelto
