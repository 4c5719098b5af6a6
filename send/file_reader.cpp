#include "send/file_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/paths.h"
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

// ---------------------------------------------------------------- reader

std::string entry_disk_path(const ScanEntry& entry, const TransferRoot& root) {
    if (entry.path.size() <= root.name.size()) return root.source;
    return join_path(root.source, std::string_view(entry.path).substr(root.name.size() + 1));
}

namespace {

constexpr char kWhyCouldNotOpen[] = "could not open";
constexpr char kWhyChanged[] = "changed while sending";

// Packs sealed frames into pooled batches. Every method returning bool
// returns false once the queue is closed; the reader then ends.
class FramePacker {
  public:
    FramePacker(ChunkQueue& queue, FrameCipher& cipher) : queue_(queue), cipher_(cipher) {}

    // Room for a frame with `payload_len` bytes: the current batch, or a new
    // one after handing the current one over.
    bool reserve(size_t payload_len) {
        const size_t need = payload_len + kFrameOverhead;
        if (batch_ != nullptr && kBatchBytes - batch_->used < need && !flush()) return false;
        if (batch_ == nullptr) {
            batch_ = queue_.acquire();
            if (batch_ == nullptr) return false;
            batch_started_ms_ = platform::monotonic_ms();
        }
        return true;
    }

    // Where the payload of the reserved frame goes.
    uint8_t* payload() { return batch_->data.data() + batch_->used + kFrameLengthSize + 1; }

    // Seals the reserved frame in place.
    void seal(uint8_t type, size_t payload_len, SendChunk chunk) {
        chunk.frame_size = seal_frame(cipher_, type, batch_->data.data() + batch_->used, payload_len);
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

    bool flush() {
        if (batch_ == nullptr || batch_->used == 0) return true;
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
    obj["i"] = index;
    obj["p"] = path;
    return obj;
}

enum class FileOutcome { Next, Stop };

// Sends one file entry: header, data, end (or skipped). Stop when the
// stream is stopping or the queue closed.
FileOutcome send_file(FramePacker& packer, const ReaderStart& start, uint64_t index, const ScanEntry& entry,
                      uint64_t offset) {
    const TransferRoot& root = (*start.roots)[static_cast<size_t>(entry.root)];
    JsonValue obj = item(index, entry.path);

    // Small files get no read-ahead advice: open, read and close are all
    // the calls they cost.
    const bool large = entry.size > kMaxFileDataPerFrame;
    const std::string disk_path = entry_disk_path(entry, root);
    platform::FileError why;
    platform::FileHandle file = platform::open_for_reading(long_path(disk_path), large, &why);
    if (file == platform::kInvalidFile) {
        // The peer learns only the fixed word; the reason stays in our log.
        log_line("Can't read " + disk_path + ": " + why.reason + " (skipped)");
        obj["why"] = kWhyCouldNotOpen;
        return packer.control(kFrameSkipped, obj, {0, index, ChunkKind::Skipped, 0, 0}) ? FileOutcome::Next
                                                                                        : FileOutcome::Stop;
    }
    if (offset > entry.size) offset = 0;
    if (offset != 0) {
        // The receiver holds the first `offset` bytes of the version we
        // scanned; any other version starts over rather than be spliced on.
        platform::FileStat now;
        if (!platform::stat_file(file, now) || now.size != entry.size || now.mtime_ms != entry.mtime)
            offset = 0;
    }
    obj["s"] = entry.size;
    obj["m"] = entry.mtime;
    obj["o"] = offset;
    if (!packer.control(kFrameFileHeader, obj, {0, index, ChunkKind::FileStart, offset, 0})) {
        platform::close_file(file);
        return FileOutcome::Stop;
    }

    uint64_t position = offset;
    uint64_t remaining = entry.size - offset;
    bool early_end = false;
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
    }
    platform::close_file(file);
    if (start.stop->load()) return FileOutcome::Stop;

    bool pushed;
    if (early_end) {
        JsonValue skipped = item(index, entry.path);
        skipped["why"] = kWhyChanged;
        pushed = packer.control(kFrameSkipped, skipped, {0, index, ChunkKind::Skipped, 0, 0});
    } else {
        JsonValue end = JsonValue::object();
        end["i"] = index;
        pushed = packer.control(kFrameFileEnd, end, {0, index, ChunkKind::FileEnd, 0, 0});
    }
    return pushed ? FileOutcome::Next : FileOutcome::Stop;
}

}  // namespace

void file_reader(const ReaderStart& start) {
    FramePacker packer(*start.queue, *start.cipher);
    const std::vector<ScanEntry>& entries = *start.entries;
    for (uint64_t index = start.index; index < entries.size(); ++index) {
        if (start.stop->load()) {
            start.queue->close();
            return;
        }
        const ScanEntry& entry = entries[static_cast<size_t>(index)];
        if (entry.dir) {
            if (!packer.control(kFrameFolder, item(index, entry.path), {0, index, ChunkKind::Folder, 0, 0}))
                return;
        } else {
            const uint64_t offset = index == start.index ? start.offset : 0;
            if (send_file(packer, start, index, entry, offset) == FileOutcome::Stop) return;
        }
        if (!packer.flush_if_idle()) return;
    }
    if (!start.stop->load()) {
        if (packer.control(kFrameEnd, JsonValue::object(), {0, 0, ChunkKind::End, 0, 0})) packer.flush();
    }
    start.queue->close();
}

}  // namespace zelto
