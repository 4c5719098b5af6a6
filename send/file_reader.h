// The file reader of one stream connection: walks the entry list from the
// resume point, reads files, seals every frame in order and hands the frames
// to the stream sender through a bounded queue of reusable buffers.
//
// Frames travel in batches: one buffer holds one data frame of up to 1 MiB or
// many small frames (folders, headers, small files, ends), so small files do
// not cost a socket write and a queue hand-over each. Buffers come from a
// pool of kChunkQueueCapacity and go back to it after the socket write, so
// nothing is allocated per frame and at most about 24 MiB are in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "crypto/aead.h"
#include "transfer/stream_format.h"
#include "transfer/transfer.h"

namespace zelto {

// Buffers per stream connection: the bound on frames in flight.
inline constexpr size_t kChunkQueueCapacity = 24;
// While the sender waits, a batch of small frames is handed over once it
// holds this much or its first frame is this old: soon enough to keep the
// socket busy, yet not one wake-up and one socket write per small file.
inline constexpr size_t kIdleFlushBytes = 65536;
inline constexpr int64_t kIdleFlushMs = 2;
// One buffer holds a full-size frame (so any single frame fits).
inline constexpr size_t kBatchBytes = kFrameBufferSize;
// A batch of small frames is handed over once it holds this much: the
// socket gets large writes all the same, and while the receiver is the
// slower end (many small files) the full queue holds a quarter of the
// memory it would with every buffer filled.
inline constexpr size_t kBatchFillBytes = 262144;
// Frame overhead around a payload: L, the type byte and the tag.
inline constexpr size_t kFrameOverhead = kFrameLengthSize + 1 + kFrameTagSize;

// What a frame means for progress accounting. Restart carries no frame: the
// file `index` changed while it was read, so the connection must end before
// that file's end and a new one send it again from its start (the receiver
// then gets a header with "o" 0 and starts the file over).
enum class ChunkKind : uint8_t {
    Data = 0,
    FileStart = 1,
    FileEnd = 2,
    Skipped = 3,
    Folder = 4,
    End = 5,
    Restart = 6
};

// One sealed frame inside a batch.
struct SendChunk {
    uint64_t bytes = 0;  // Data: file bytes carried
    uint64_t index = 0;  // the entry's item number; 0 for End
    ChunkKind kind = ChunkKind::Data;
    uint64_t offset = 0;        // FileStart: where this file's data begins
    size_t frame_size = 0;      // bytes of the sealed frame in the batch; 0 for Restart
    const char* why = nullptr;  // Skipped: the reason sent (a kSkip* word)
    bool tag_pending = false;   // encrypted, its tag still to write (tag_pending_frames)
    uint32_t counter = 0;       // then: the frame's nonce counter
};

// Data frames with at least this much payload are encrypted by the reader
// and authenticated by the stream sender just before it writes them, so that
// the two threads share the work about evenly.
inline constexpr size_t kTagLaterMin = 262144;

// A file being read is looked at for changes every this many bytes, as well
// as after its last byte, so that a large file changed early is read again
// without being read to its end first.
inline constexpr uint64_t kChangeCheckBytes = 64ull * 1048576;
// Reads of one file that may find it changed before it is skipped as
// "changed while sending": the first changed read is sent again.
inline constexpr uint8_t kMaxTornReads = 2;

// Hands out memory without zeroing it: every byte of a batch buffer is
// written by a read or a seal before it is sent.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Consecutive sealed frames, ready to be written to the socket as they are.
struct FrameBatch {
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> data =
        std::vector<uint8_t, UninitializedAllocator<uint8_t>>(kBatchBytes);  // fixed size
    size_t used = 0;
    std::vector<SendChunk> chunks;  // one per frame, in order
};

// Writes the tags the reader left out of `batch`, with the connection's key.
void tag_pending_frames(FrameBatch& batch, const FrameCipher& keys);

// Single producer (the reader), single consumer (the stream sender).
class ChunkQueue {
  public:
    explicit ChunkQueue(size_t capacity = kChunkQueueCapacity) : capacity_(capacity) {}
    ChunkQueue(const ChunkQueue&) = delete;
    ChunkQueue& operator=(const ChunkQueue&) = delete;

    // Producer: an empty batch from the pool, waiting while every buffer is
    // in use. nullptr once the queue is closed.
    FrameBatch* acquire() EXCLUDES(mutex_);
    // Producer: hands a filled batch over. False when the queue is closed;
    // the batch then goes back to the pool, unsent.
    bool push(FrameBatch* batch) EXCLUDES(mutex_);
    // Consumer: the next batch in order, waiting while none is ready.
    // nullptr when the queue is closed and empty; batches pushed before the
    // close are still handed out.
    FrameBatch* pop() EXCLUDES(mutex_);
    // Consumer: gives a written batch back to the pool.
    void release(FrameBatch* batch) EXCLUDES(mutex_);
    // Wakes every waiter; later acquires and pushes fail. Closing twice is
    // harmless.
    void close() EXCLUDES(mutex_);

    // Batches pushed and not yet popped (read without the lock).
    size_t ready_count() const { return ready_count_.load(std::memory_order_relaxed); }
    // Buffers the pool has made so far; never more than the capacity.
    size_t buffers_made() const EXCLUDES(mutex_);

  private:
    const size_t capacity_;
    mutable Mutex mutex_;
    CondVar not_full_{&mutex_};   // a buffer came back to the pool
    CondVar not_empty_{&mutex_};  // a batch was pushed
    std::vector<std::unique_ptr<FrameBatch>> buffers_ GUARDED_BY(mutex_);
    std::vector<FrameBatch*> free_ GUARDED_BY(mutex_);
    std::deque<FrameBatch*> ready_ GUARDED_BY(mutex_);
    std::atomic<size_t> ready_count_{0};
    bool closed_ GUARDED_BY(mutex_) = false;
};

// What the file reader remembers of one file from one stream connection to
// the next of the same send run. The run owns these; only the reader of the
// connection that runs touches them, each reader joined before the next
// starts, so no lock guards them.
struct SourceRead {
    bool seen = false;     // a header for the file went out
    int64_t mtime_ns = 0;  // the version that header announced
    int64_t changed_ns = 0;
    uint8_t torn_reads = 0;  // reads that found the file changed by their end
};

// What the file reader of an outgoing transfer remembers across its stream
// connections: only the files read last, since a new connection resumes at
// one that was in flight when the last one ended, and only where it matters
// (a large file, whose bytes the receiver may hold part of, or a file that
// changed while it was read). A file forgotten is treated as never sent: it
// starts from byte 0 unless it is still the version scanned.
class SourceReads {
  public:
    static constexpr size_t kRemembered = 256;

    // What is remembered of entry `index`, or null.
    SourceRead* find(uint64_t index);
    // Remembers `read` for entry `index`, forgetting the earliest entries
    // beyond kRemembered.
    void remember(uint64_t index, const SourceRead& read);
    void clear() { items_.clear(); }
    size_t size() const { return items_.size(); }

  private:
    std::map<uint64_t, SourceRead> items_;
};

// What a reader thread works from; everything outlives the thread.
struct ReaderStart {
    uint64_t index = 0;   // first entry to send (at most entries.size())
    uint64_t offset = 0;  // bytes of that entry the receiver holds
    const ScanList* entries = nullptr;
    const std::vector<TransferRoot>* roots = nullptr;
    const std::atomic<bool>* stop = nullptr;  // the stream's stop flag
    FrameCipher* cipher = nullptr;            // used by the reader alone while it runs
    ChunkQueue* queue = nullptr;
    // What earlier connections read; may be null, and nothing is
    // remembered then.
    SourceReads* reads = nullptr;
    // A text transfer's text: its one file entry is sent from here rather
    // than read from disk. Null for files.
    const std::string* text = nullptr;
};

// The reader thread's body. Sends only the files the scan saw: a file is
// opened without following a link (a root the user chose excepted) and
// must be the very file scanned (its identity) with its scanned size;
// otherwise, or when it cannot be opened, it is sent as skipped, and so are
// the links and special files the scan left out. A file whose version
// (modification and change times) differs from the one whose bytes the
// receiver may hold starts at byte 0, so the receiver never joins two
// versions. A file that changes while it is read is read again from its
// start on a new connection (a Restart chunk ends this one) and skipped as
// changed the second time. Ends with the end frame and a closed queue, or
// early when the stop flag is set, the queue is closed, or after a Restart.
void file_reader(const ReaderStart& start);

// The file on disk behind an entry: the root's source plus the entry's path
// below the root's name.
std::string entry_disk_path(const ScanEntry& entry, const TransferRoot& root);

}  // namespace zelto
