#include "send/file_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/paths.h"
#include "http/peer_protocol.h"
#include "json/json.h"
#include "platform/platform.h"

namespace zelto {

// ---------------------------------------------------------------- ChunkQueue

FrameBatch* ChunkQueue::acquire() {
    MutexLock lock(mutex_);
    while (!closed_ && free_.empty() && buffers_.size() >= capacity_) not_full_.wait();
    if (closed_) return nullptr;
    FrameBatch* batch;
    if (!free_.empty()) {
        batch = free_.back();
        free_.pop_back();
    } else {
        // Buffers are made on first need, so a small transfer never touches
        // the full 24 MiB.
        buffers_.push_back(std::make_unique<FrameBatch>());
        batch = buffers_.back().get();
        batch->chunks.reserve(64);
    }
    batch->used = 0;
    batch->chunks.clear();
    return batch;
}

bool ChunkQueue::push(FrameBatch* batch) {
    {
        MutexLock lock(mutex_);
        if (closed_) {
            free_.push_back(batch);
            return false;
        }
        ready_.push_back(batch);
        ready_count_.store(ready_.size(), std::memory_order_relaxed);
    }
    not_empty_.signal();
    return true;
}

FrameBatch* ChunkQueue::pop() {
    MutexLock lock(mutex_);
    while (ready_.empty() && !closed_) not_empty_.wait();
    if (ready_.empty()) return nullptr;
    FrameBatch* batch = ready_.front();
    ready_.pop_front();
    ready_count_.store(ready_.size(), std::memory_order_relaxed);
    return batch;
}

void ChunkQueue::release(FrameBatch* batch) {
    {
        MutexLock lock(mutex_);
        free_.push_back(batch);
    }
    not_full_.signal();
}

void ChunkQueue::close() {
    {
        MutexLock lock(mutex_);
        closed_ = true;
    }
    not_full_.signal_all();
    not_empty_.signal_all();
}

size_t ChunkQueue::buffers_made() const {
    MutexLock lock(mutex_);
    return buffers_.size();
}

void tag_pending_frames(FrameBatch& batch, const FrameCipher& keys) {
    size_t at = 0;
    for (const SendChunk& chunk : batch.chunks) {
        if (chunk.tag_pending) tag_frame(keys, chunk.counter, batch.data.data() + at, chunk.frame_size);
        at += chunk.frame_size;
    }
}

// ---------------------------------------------------------------- reader

std::string entry_disk_path(const ScanEntry& entry, const TransferRoot& root) {
    if (entry.path.size() <= root.name.size()) return root.source;
    return join_path(root.source, std::string_view(entry.path).substr(root.name.size() + 1));
}

namespace {

// Packs sealed frames into pooled batches. Every method returning bool
// returns false once the queue is closed; the reader then ends.
class FramePacker {
  public:
    FramePacker(ChunkQueue& queue, FrameCipher& cipher) : queue_(queue), cipher_(cipher) {}

    // Room for a frame with `payload_len` bytes: the current batch, or a new
    // one after handing the current one over.
    bool reserve(size_t payload_len) {
        const size_t need = payload_len + kFrameOverhead;
        if (batch_ != nullptr && (kBatchBytes - batch_->used < need || batch_->used >= kBatchFillBytes) &&
            !flush())
            return false;
        if (batch_ == nullptr) {
            batch_ = queue_.acquire();
            if (batch_ == nullptr) return false;
            batch_started_ms_ = platform::monotonic_ms();
        }
        return true;
    }

    // Where the payload of the reserved frame goes.
    uint8_t* payload() { return batch_->data.data() + batch_->used + kFrameLengthSize + 1; }

    // Seals the reserved frame in place (a large data frame up to its tag).
    void seal(uint8_t type, size_t payload_len, SendChunk chunk) {
        uint8_t* frame = batch_->data.data() + batch_->used;
        if (type == kFrameData && payload_len >= kTagLaterMin) {
            chunk.frame_size = encrypt_frame(cipher_, type, frame, payload_len, chunk.counter);
            chunk.tag_pending = true;
        } else {
            chunk.frame_size = seal_frame(cipher_, type, frame, payload_len);
        }
        batch_->used += chunk.frame_size;
        batch_->chunks.push_back(chunk);
    }

    bool control(uint8_t type, const JsonValue& value, SendChunk chunk) {
        text_.clear();
        value.dump(text_);
        if (!reserve(text_.size())) return false;
        std::memcpy(payload(), text_.data(), text_.size());
        seal(type, text_.size(), chunk);
        return true;
    }

    // A chunk that carries no frame (Restart), after the frames so far.
    bool mark(SendChunk chunk) {
        if (!reserve(0)) return false;
        batch_->chunks.push_back(chunk);
        return true;
    }

    bool flush() {
        if (batch_ == nullptr || batch_->chunks.empty()) return true;
        FrameBatch* batch = batch_;
        batch_ = nullptr;
        return queue_.push(batch);
    }

    // Hands the batch over early while the sender has nothing to write, so
    // it is never idle for long while small frames pile up here.
    bool flush_if_idle() {
        if (batch_ == nullptr || queue_.ready_count() != 0) return true;
        if (batch_->used < kIdleFlushBytes && platform::monotonic_ms() - batch_started_ms_ < kIdleFlushMs)
            return true;
        return flush();
    }

  private:
    ChunkQueue& queue_;
    FrameCipher& cipher_;
    FrameBatch* batch_ = nullptr;
    int64_t batch_started_ms_ = 0;
    std::string text_;  // reused for every control payload
};

JsonValue item(uint64_t index, const std::string& path) {
    JsonValue obj = JsonValue::object();
    obj[frame_key::kIndex] = index;
    obj[frame_key::kPath] = path;
    return obj;
}

enum class FileOutcome { Next, Stop, Restart };

bool same_version(const platform::FileStat& a, const platform::FileStat& b) {
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.changed_ns == b.changed_ns;
}

// Whether the open file is no longer the version `opened` describes.
bool changed_since(platform::FileHandle file, const platform::FileStat& opened) {
    platform::FileStat now;
    return !platform::stat_file(file, now) || !same_version(now, opened);
}

FileOutcome skip_entry(FramePacker& packer, uint64_t index, const ScanEntry& entry, const char* why) {
    JsonValue obj = item(index, entry.path);
    obj[frame_key::kWhy] = why;
    return packer.control(kFrameSkipped, obj, {0, index, ChunkKind::Skipped, 0, 0, why}) ? FileOutcome::Next
                                                                                         : FileOutcome::Stop;
}

// Opens the file of a file entry and checks it is the one scanned, at its
// scanned size; kInvalidFile (logged, with the reason to send) otherwise.
platform::FileHandle open_scanned(const ScanEntry& entry, const TransferRoot& root,
                                  platform::FileStat& opened, const char*& why_skipped) {
    const std::string disk_path = entry_disk_path(entry, root);
    // Only a root the user chose may be a link. Below it the scan saw a
    // file: a link found in its place now was put there since.
    const bool is_root = entry.path.size() <= root.name.size();
    // Small files get no read-ahead advice: open, read and close are all
    // the calls they cost.
    const bool large = entry.size > kMaxFileDataPerFrame;
    platform::FileError why;
    platform::FileHandle file = platform::open_for_reading(long_path(disk_path), large, is_root, &why);
    if (file == platform::kInvalidFile) {
        // The peer learns only the fixed word; the reason stays in our log.
        log_line("Can't read " + disk_path + ": " + why.reason + " (skipped)");
        why_skipped = kSkipCouldNotOpen;
        return file;
    }
    const char* problem = nullptr;
    if (!platform::stat_file(file, opened) || !platform::same_file(opened.identity, entry.identity)) {
        problem = " was replaced by another file since it was scanned (skipped)";
    } else if (opened.size != entry.size) {
        // The offer announced the scanned size; another one cannot be sent.
        problem = " changed its size since it was scanned (skipped)";
    }
    if (problem != nullptr) {
        log_line(disk_path + problem);
        platform::close_file(file);
        why_skipped = kSkipChanged;
        return platform::kInvalidFile;
    }
    return file;
}

// Sends one file entry: header, data, end (or skipped). Stop when the
// stream is stopping or the queue closed; Restart when the file changed
// while it was read and must be sent again on a new connection.
FileOutcome send_file(FramePacker& packer, const ReaderStart& start, uint64_t index, const ScanEntry& entry,
                      uint64_t offset, SourceRead& memory) {
    const TransferRoot& root = (*start.roots)[static_cast<size_t>(entry.root)];
    platform::FileStat opened;
    const char* why_skipped = nullptr;
    platform::FileHandle file = open_scanned(entry, root, opened, why_skipped);
    if (file == platform::kInvalidFile) return skip_entry(packer, index, entry, why_skipped);

    // The receiver may hold bytes of the version announced last (or, before
    // any, the one scanned); any other version starts over rather than be
    // spliced on.
    const bool same_as_before =
        memory.seen ? opened.mtime_ns == memory.mtime_ns && opened.changed_ns == memory.changed_ns
                    : opened.mtime_ns == entry.mtime_ns && opened.changed_ns == entry.changed_ns;
    if (!same_as_before || offset > entry.size) offset = 0;
    memory.seen = true;
    memory.mtime_ns = opened.mtime_ns;
    memory.changed_ns = opened.changed_ns;

    JsonValue obj = item(index, entry.path);
    obj[frame_key::kSize] = entry.size;
    obj[frame_key::kMtime] = opened.mtime_ms;  // the version sent, which may be newer than the scan
    obj[frame_key::kOffset] = offset;
    if (!packer.control(kFrameFileHeader, obj, {0, index, ChunkKind::FileStart, offset, 0})) {
        platform::close_file(file);
        return FileOutcome::Stop;
    }

    const std::string disk_path = entry_disk_path(entry, root);
    platform::FileError why;
    uint64_t position = offset;
    uint64_t remaining = entry.size - offset;
    uint64_t unchecked = 0;
    bool early_end = false;
    bool changed = false;
    while (remaining != 0) {
        if (start.stop->load()) {
            platform::close_file(file);
            return FileOutcome::Stop;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kMaxFileDataPerFrame));
        if (!packer.reserve(want)) {
            platform::close_file(file);
            return FileOutcome::Stop;
        }
        const long got = platform::read_file_at(file, position, packer.payload(), want, &why);
        if (got <= 0) {
            if (got < 0) log_line("Can't read " + disk_path + ": " + why.reason + " (skipped)");
            early_end = true;
            break;
        }
        const size_t n = static_cast<size_t>(got);
        packer.seal(kFrameData, n, {n, index, ChunkKind::Data, 0, 0});
        position += n;
        remaining -= n;
        unchecked += n;
        if (unchecked >= kChangeCheckBytes && remaining != 0) {
            unchecked = 0;
            if ((changed = changed_since(file, opened))) break;
        }
    }
    // A file rewritten in place keeps its size: only its times tell that
    // what was read may mix two versions.
    if (!early_end && !changed) changed = changed_since(file, opened);
    platform::close_file(file);
    if (start.stop->load()) return FileOutcome::Stop;

    if (early_end) {
        return skip_entry(packer, index, entry, kSkipChanged);
    }
    if (changed) {
        if (++memory.torn_reads < kMaxTornReads) {
            log_line(disk_path + " changed while it was read; sending it again from its start");
            return packer.mark({0, index, ChunkKind::Restart, 0, 0}) && packer.flush() ? FileOutcome::Restart
                                                                                       : FileOutcome::Stop;
        }
        log_line(disk_path + " changed again while it was read (skipped)");
        return skip_entry(packer, index, entry, kSkipChanged);
    }
    JsonValue end = JsonValue::object();
    end[frame_key::kIndex] = index;
    return packer.control(kFrameFileEnd, end, {0, index, ChunkKind::FileEnd, 0, 0}) ? FileOutcome::Next
                                                                                    : FileOutcome::Stop;
}

// Sends a text as its one file: header, the bytes from memory, end. A text
// is never resumed part-way (the receiver keeps none of it), so it always
// starts at byte 0.
FileOutcome send_text(FramePacker& packer, uint64_t index, const ScanEntry& entry, const std::string& text) {
    JsonValue obj = item(index, entry.path);
    obj[frame_key::kSize] = static_cast<uint64_t>(text.size());
    obj[frame_key::kMtime] = static_cast<uint64_t>(entry.mtime_ns / 1000000);
    obj[frame_key::kOffset] = 0;
    if (!packer.control(kFrameFileHeader, obj, {0, index, ChunkKind::FileStart, 0, 0}))
        return FileOutcome::Stop;
    for (size_t position = 0; position < text.size();) {
        const size_t n = std::min<size_t>(text.size() - position, kMaxFileDataPerFrame);
        if (!packer.reserve(n)) return FileOutcome::Stop;
        std::memcpy(packer.payload(), text.data() + position, n);
        packer.seal(kFrameData, n, {n, index, ChunkKind::Data, 0, 0});
        position += n;
    }
    JsonValue end = JsonValue::object();
    end[frame_key::kIndex] = index;
    return packer.control(kFrameFileEnd, end, {0, index, ChunkKind::FileEnd, 0, 0}) ? FileOutcome::Next
                                                                                    : FileOutcome::Stop;
}

const char* why_left_out(ScanSkip skip) { return skip == ScanSkip::Link ? kSkipLink : kSkipNotAFile; }

}  // namespace

void file_reader(const ReaderStart& start) {
    FramePacker packer(*start.queue, *start.cipher);
    const ScanList& entries = *start.entries;
    for (uint64_t index = start.index; index < entries.size(); ++index) {
        if (start.stop->load()) {
            start.queue->close();
            return;
        }
        const ScanEntry entry = entries[static_cast<size_t>(index)];
        FileOutcome outcome = FileOutcome::Next;
        if (entry.dir) {
            if (!packer.control(kFrameFolder, item(index, entry.path), {0, index, ChunkKind::Folder, 0, 0}))
                return;
        } else if (start.text != nullptr) {
            outcome = send_text(packer, index, entry, *start.text);
        } else if (entry.skip != ScanSkip::None) {
            outcome = skip_entry(packer, index, entry, why_left_out(entry.skip));
        } else {
            const uint64_t offset = index == start.index ? start.offset : 0;
            SourceRead* remembered = start.reads != nullptr ? start.reads->find(index) : nullptr;
            SourceRead read = remembered != nullptr ? *remembered : SourceRead{};
            outcome = send_file(packer, start, index, entry, offset, read);
            // Kept where a later connection needs it: a file whose bytes the
            // receiver may hold part of, or one that changed while read.
            if (remembered != nullptr) {
                *remembered = read;
            } else if (start.reads != nullptr && (entry.size > kDirectWriteLimit || read.torn_reads > 0)) {
                start.reads->remember(index, read);
            }
        }
        if (outcome == FileOutcome::Stop) return;
        if (outcome == FileOutcome::Restart) {
            // Nothing more on this connection; the stream sender ends it.
            start.queue->close();
            return;
        }
        if (!packer.flush_if_idle()) return;
    }
    if (!start.stop->load()) {
        if (packer.control(kFrameEnd, JsonValue::object(), {0, 0, ChunkKind::End, 0, 0})) packer.flush();
    }
    start.queue->close();
}

SourceRead* SourceReads::find(uint64_t index) {
    const auto it = items_.find(index);
    return it == items_.end() ? nullptr : &it->second;
}

void SourceReads::remember(uint64_t index, const SourceRead& read) {
    items_[index] = read;
    while (items_.size() > kRemembered) items_.erase(items_.begin());
}

}  // namespace zelto
