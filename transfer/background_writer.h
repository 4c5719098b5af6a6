// zelto::BackgroundWriter: writes pieces of a file on a thread of its own
// (started on first use), in the order they were handed over, so that the
// connection's thread receives and decrypts the next frames meanwhile.
//
// Several pieces may wait at once: the connection's thread then goes on
// while the writer is slow to be scheduled, and the writer, while it has
// work queued, never sleeps between pieces. Each sleeping side is woken
// only when the other one had to wait for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>

#include "base/thread_annotations.h"
#include "crypto/aead.h"
#include "platform/platform.h"

namespace zelto {

class BackgroundWriter {
  public:
    BackgroundWriter() = default;
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter() { stop(); }

    // Waits until every piece handed over is written. False when a piece
    // since the last call failed; `error`, when given, then says why.
    bool wait(platform::FileError* error = nullptr);

    // Queues `len` bytes from `data` for `file`, whose write position after
    // the pieces before it is `position`; blocks of zeros become holes
    // (write_sparse). The bytes must stay untouched until written() counts
    // this piece. False when no thread could be had: nothing was queued.
    bool start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len);

    // Still encrypted bytes of a piece: `len` bytes at `from`, which lies in
    // the piece or just before it, are decrypted with `keystream` (from
    // `offset` into its frame) just before they are written, so that the
    // decrypting happens on the writer's thread, each part just before
    // it is copied out.
    struct Sealed {
        uint8_t* from;
        size_t len;
        size_t offset;
        FrameKeystream keystream;
    };
    bool start(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len,
               const Sealed& sealed);

    // The pieces finished so far, in the order queued, counted from the
    // first; after a failed piece the later ones are dropped unwritten, and
    // count as finished.
    uint64_t written();
    // Waits until written() reaches `count` and returns it.
    uint64_t wait_written(uint64_t count);
    // Whether every piece finished so far was written.
    bool healthy();

    // Ends the thread, after a wait().
    void stop();

  private:
    struct Piece {
        platform::OutputFile file;
        uint64_t position;
        const uint8_t* data;
        size_t len;
        bool sealed;
        Sealed rest;  // when sealed
    };

    bool queue(const Piece& piece);
    void run();
    // Writes a piece, decrypting what it holds of its sealed bytes part by part.
    static bool write_piece(Piece& piece, platform::FileError* error);

    // The queued pieces and how they went, between the connection's thread
    // and the writer's.
    Mutex mutex_;
    CondVar work_{&mutex_};                       // the writer waits for pieces or the stop
    CondVar finished_{&mutex_};                   // the connection's thread waits for written pieces
    std::deque<Piece> queue_ GUARDED_BY(mutex_);  // the front one is being written
    uint64_t written_ GUARDED_BY(mutex_) = 0;
    bool ok_ GUARDED_BY(mutex_) = true;
    platform::FileError error_ GUARDED_BY(mutex_);  // why the first failed piece failed
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // the connection's thread alone starts and joins it
};

}  // namespace zelto
