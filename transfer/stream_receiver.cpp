// The receiving end of a stream connection.
#include "transfer/stream_receiver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/chacha20.h"
#include "http/peer_protocol.h"
#include "http/response.h"
#include "transfer/resume_hooks.h"
#include "transfer/sparse_write.h"
#include "transfer/text_offer.h"

namespace zelto {
namespace {

constexpr size_t kMaxSkippedList = 50;
// Data frames at least this large are written in the background; smaller
// ones cost less to write than to hand over.
constexpr size_t kBackgroundWriteMin = 262144;
constexpr char kDecryptFailed[] =
    "Decryption failed: the encryption key does not match, or the data was altered in transit";
// Readings of an unfinished file's size at admission before the
// connection gives up resuming it (the file keeps changing hands).
constexpr int kPartialSizeAttempts = 3;

std::string error_json(const std::string& message) {
    JsonValue v = JsonValue::object();
    v["error"] = message;
    return v.dump();
}

uint64_t json_to_u64(const JsonValue& v) {
    return static_cast<uint64_t>(json_to_int(v.as_number(0), 0, INT64_MAX));
}

// The unfinished file a new connection may resume; empty for none.
std::string resumable_partial(const ReceivePosition& at) {
    return !at.partial_path.empty() && !at.resend_whole ? at.partial_path : std::string();
}

}  // namespace

StreamReceiver::~StreamReceiver() {
    secure_wipe(cipher_.key.data(), cipher_.key.size());
    secure_wipe(text_buf_.data(), text_buf_.size());
}

std::optional<std::string> StreamReceiver::run(const std::string& id, const LoginSession& session) {
    if (!admit(id, session) || !answer_resume()) return std::nullopt;
    receive_frames();
    return finish();
}

// ---- admission and the resume answer ----

std::optional<StreamReceiver::Refusal> StreamReceiver::refusal_locked(const LoginSession& session) const {
    if (!t_ || !t_->incoming || t_->peer_id != session.id)
        return Refusal{404, "", error_json("No such transfer")};
    if (t_->status == status::kDone)
        return Refusal{200, std::string(kResumeHeader) + ": " + kResumeDone + "\r\n", ""};
    if (is_final(t_->status)) {
        const std::string message =
            t_->error.empty() ? "The transfer was " + std::string(status_word(t_->status)) : t_->error;
        return Refusal{409, "", error_json(message)};
    }
    if (t_->status != status::kAccepted && t_->status != status::kReceiving &&
        t_->status != status::kRetrying)
        return Refusal{409, "", error_json("Not accepted yet")};
    return std::nullopt;
}

bool StreamReceiver::admit(const std::string& id, const LoginSession& session) {
    // The unfinished file's size is read without the lock; it counts only
    // when the transfer still names that file once the lock is back.
    std::string sized_path;
    bool sized = false;
    uint64_t size = 0;
    ReleasableMutexLock lock(transfers_.mutex());
    for (int attempt = 0;; ++attempt) {
        t_ = transfers_.find_locked(id);
        if (std::optional<Refusal> refusal = refusal_locked(session)) {
            lock.unlock();
            send_raw_json(request_, refusal->status, refusal->headers, refusal->body);
            return false;
        }
        const std::string partial = resumable_partial(t_->in.position);
        if (partial == sized_path || attempt == kPartialSizeAttempts) break;
        sized_path = partial;
        lock.unlock();
        sized = !partial.empty() && platform::regular_file_size(long_path(partial), size);
        lock.lock();
    }
    Transfer& t = *t_;
    text_ = t.is_text;
    peer_name_ = t.peer_name;
    generation_ = ++t.in.stream_generation;
    t.in.receiving_active = true;
    if (sized && sized_path == resumable_partial(t.in.position) && size > 0 &&
        size <= t.in.position.file_size)
        offset_ = size;
    t.progress.current_bytes = offset_;
    set_status(t, status::kReceiving, "");
    t.moved_at->store(platform::monotonic_ms(), std::memory_order_relaxed);  // not stalled while it starts
    if (t.started == 0) t.started = t.last_activity;
    t.last_progress = t.last_activity;
    if (t.key.size() != kAeadKeySize) {
        // Nothing streams: leave the transfer waiting for a later connection.
        t.in.receiving_active = false;
        set_status(t, status::kRetrying, "");
        lock.unlock();
        send_raw_json(request_, 409, "", error_json("No key"));
        return false;
    }
    std::memcpy(cipher_.key.data(), t.key.data(), kAeadKeySize);
    resume_index_ = t.in.position.next_index;
    return true;
}

bool StreamReceiver::answer_resume() {
    const std::vector<uint8_t> nonce = from_hex(request_.header(kNonceHeader));
    if (nonce.size() != kFrameNoncePrefixSize) {
        {
            MutexLock lock(transfers_.mutex());
            if (t_->in.stream_generation == generation_) {
                t_->in.receiving_active = false;
                if (t_->status == status::kReceiving) set_status(*t_, status::kRetrying, "");
            }
        }
        secure_wipe(cipher_.key.data(), cipher_.key.size());
        send_raw_json(request_, 400, "", error_json("Bad nonce"));
        return false;
    }
    std::memcpy(cipher_.nonce_prefix.data(), nonce.data(), kFrameNoncePrefixSize);

    send_raw_json(request_, 200,
                  std::string(kResumeHeader) + ": " + std::to_string(resume_index_) + " " +
                      std::to_string(offset_) + "\r\n",
                  "");
    StreamWatch::prepare_socket(request_.sock);
    watch_.emplace(request_.sock, t_->moved_at, stream_stall_ms());
    reader_ = std::make_unique<FrameReader>(request_, *watch_);
    folders_.emplace(t_->in.save_dir);
    announced_offset_ = offset_;
    return true;
}

// ---- the frames ----

void StreamReceiver::receive_frames() {
    while (error_.empty() && !success_ && !restart_file_) {
        uint8_t* frame_bytes = nullptr;
        uint32_t length = 0;
        const FrameReader::Result got = reader_->next(frame_bytes, length);
        if (got == FrameReader::Result::Closed) {
            stalled_ = watch_->stalled();
            return;
        }
        if (got == FrameReader::Result::BadLength) {
            error_ = "Corrupted stream";
            return;
        }
        uint8_t* body = frame_bytes + kFrameLengthSize;
        const size_t payload_len = length - kMinFrameLength;
        // A frame large enough to be written in the background is only
        // checked here, and decrypted by the writer just before it writes
        // each part: this thread's share of the work is then about the
        // writer's, and the plaintext is copied out while still in cache.
        const bool deferred = payload_len >= kBackgroundWriteMin;
        FrameKeystream keystream;
        if (deferred ? !open_frame_start(cipher_, frame_bytes, body, length, keystream)
                     : !open_frame(cipher_, frame_bytes, body, length)) {
            error_ = kDecryptFailed;
            return;
        }
        const uint8_t type = body[0];
        uint8_t* payload = body + 1;
        BackgroundWriter::Sealed rest{body + kChaCha20BlockSize,
                                      deferred ? length - kFrameTagSize - kChaCha20BlockSize : 0,
                                      kChaCha20BlockSize, keystream};
        if (type == kFrameData && payload_len >= kBackgroundWriteMin) {
            on_data(payload, payload_len, &rest);
        } else {
            if (deferred) aead_decrypt_part(keystream, rest.from, rest.offset, rest.len);
            if (type == kFrameData) {
                on_data(payload, payload_len, nullptr);
            } else {
                on_control(type, payload, payload_len);
            }
        }
        if (deferred) {
            secure_wipe(keystream.key.data(), keystream.key.size());
            secure_wipe(rest.keystream.key.data(), rest.keystream.key.size());
        }
        watch_->count_from_now();  // the time the files took was ours
    }
}

void StreamReceiver::on_data(const uint8_t* payload, size_t len, const BackgroundWriter::Sealed* sealed) {
    if (text_) {
        // A text is kept in memory: its frame is decrypted here, whatever its size.
        if (sealed != nullptr)
            aead_decrypt_part(sealed->keystream, sealed->from, sealed->offset, sealed->len);
        return on_text_data(payload, len);
    }
    const bool in_background = sealed != nullptr;
    std::string final_path;
    uint64_t position = 0;  // where in the file this frame's bytes go
    {
        MutexLock lock(transfers_.mutex());
        if (!still_ours_locked()) return;
        if (file_ == platform::kNoOutputFile ||
            len > t_->in.position.file_size - t_->progress.current_bytes) {
            error_ = "Unexpected data";
            return;
        }
        final_path = t_->in.position.final_path;
        position = t_->progress.current_bytes;
        // Counted when handed over: a failed write ends the stream anyway.
        if (in_background) t_->progress.current_bytes += len;
    }
    if (in_background) {
        // This frame stays where it is while it is written; the next ones
        // are received into another of the reader's buffers meanwhile.
        if (!room_to_hold()) return;
        reader_->hold();
        writing_path_ = final_path;
        if (writer_.start(file_, position, payload, len, *sealed)) {
            ++pieces_queued_;
            return;
        }
        // No thread for the writer: nothing else is queued, and this frame's
        // buffer is free again once written here.
        aead_decrypt_part(sealed->keystream, sealed->from, sealed->offset, sealed->len);
        write_here(position, payload, len, final_path);
        reader_->release_oldest();
        return;
    }
    if (!finish_writing()) return;
    if (!write_here(position, payload, len, final_path)) return;
    MutexLock lock(transfers_.mutex());
    if (!still_ours_locked()) return;
    t_->progress.current_bytes += len;
}

void StreamReceiver::on_control(uint8_t type, const uint8_t* payload, size_t len) {
    // Every other frame acts on the file as written so far.
    if (!finish_writing()) return;

    JsonValue frame;
    if (!JsonValue::parse(std::string_view(reinterpret_cast<const char*>(payload), len), frame)) {
        error_ = "Corrupted control frame";
        return;
    }
    const JsonValue& index_value = frame.get(frame_key::kIndex);
    const bool has_index = index_value.kind() == JsonKind::Number;
    const uint64_t index = json_to_u64(index_value);
    const std::string p = frame.get(frame_key::kPath).as_string();

    // The frame works on a copy of the stream's fields, taken under the
    // lock; the folders and files are made, renamed and removed without it,
    // and the copy goes back under the lock when the connection still owns
    // the transfer. The item's name is given under the lock, in the
    // transfer's own names (transfer/received_names.h), once the frame is
    // known to be the next one.
    bool index_matches = false;
    std::string path;  // a folder's or file's local path
    bool resolved = false;
    {
        MutexLock lock(transfers_.mutex());
        if (!still_ours_locked()) return;
        position_ = t_->in.position;
        progress_ = t_->progress;
        index_matches = has_index && index == position_.next_index;
        if (index_matches && !text_ && file_ == platform::kNoOutputFile &&
            (type == kFrameFolder || type == kFrameFileHeader)) {
            resolved = t_->in.names.resolve(t_->in.save_dir, t_->roots, index, p, type == kFrameFolder, path);
        } else if (index_matches && type == kFrameSkipped) {
            t_->in.names.forget(index);
        }
    }
    if (type != kFrameFileEnd && type != kFrameEnd && !index_matches) {
        error_ = "Out of order";
        return;
    }
    bool end_frame = false;
    std::string skipped_line;  // a line for the skipped list
    switch (type) {
        case kFrameFolder:
            if (text_)
                error_ = "Out of order";  // a text is one file
            else
                on_folder(index, p, resolved ? &path : nullptr);
            break;
        case kFrameFileHeader:
            if (text_)
                on_text_header(frame, p);
            else
                on_file_header(frame, p, resolved ? &path : nullptr);
            break;
        case kFrameFileEnd:
            if (text_)
                on_text_end(index_matches, index);
            else
                on_file_end(index_matches, index);
            break;
        case kFrameSkipped:
            if (text_)
                error_ = "The text did not arrive";
            else
                skipped_line = on_skipped(frame, index, p);
            break;
        case kFrameEnd:
            end_frame = on_end();
            break;
        default:
            error_ = "Unknown frame";
            break;
    }
    store_fields(std::move(skipped_line), end_frame);
    if (error_.empty() && !restart_file_ && !text_) {
        // Resume records, written without the lock.
        note_resume_progress(resume_, t_->id, type, index, position_.file_size, position_.file_mtime,
                             progress_.current, position_.resend_whole);
    }
}

void StreamReceiver::store_fields(std::string skipped_line, bool end_frame) {
    MutexLock lock(transfers_.mutex());
    if (!still_ours_locked()) return;
    t_->in.position = position_;
    t_->progress = progress_;
    if (text_whole_ && error_.empty()) {
        t_->text = std::move(text_buf_);
        text_buf_.clear();
        text_whole_ = false;
    }
    if (!skipped_line.empty() && t_->skipped_list.size() < kMaxSkippedList) {
        t_->skipped_list.push_back(std::move(skipped_line));
    }
    if (end_frame && error_.empty()) {
        set_status(*t_, status::kDone, "");
        t_->in.receiving_active = false;
        t_->progress.current.clear();
        success_ = true;
    }
    if (error_.empty()) t_->last_activity = platform::unix_ms();
}

void StreamReceiver::on_folder(uint64_t index, const std::string& p, const std::string* resolved) {
    if (file_ != platform::kNoOutputFile) {
        error_ = "Out of order";  // a file is still open
        return;
    }
    if (resolved == nullptr) {
        error_ = "Unsafe path";
        return;
    }
    const std::string& path = *resolved;
    platform::FileError why;
    if (folders_->open(path, &why) == platform::kNoFolder) {
        error_ = "Can't create folder " + path_below(t_->in.save_dir, path) + ": " + why.reason;
        return;
    }
    progress_.current = p;
    position_.next_index = index + 1;
}

void StreamReceiver::on_file_header(const JsonValue& frame, const std::string& p,
                                    const std::string* resolved) {
    if (file_ != platform::kNoOutputFile) {
        // Another header for an open file would restart its byte budget.
        error_ = "Out of order";
        return;
    }
    if (resolved == nullptr) {
        error_ = "Unsafe path";
        return;
    }
    const std::string& path = *resolved;
    const uint64_t size = json_to_u64(frame.get(frame_key::kSize));
    const uint64_t start = json_to_u64(frame.get(frame_key::kOffset));
    if (progress_.done_bytes > t_->total_bytes || size > t_->total_bytes - progress_.done_bytes) {
        error_ = "The sender sent more than it announced";
        return;
    }
    const JsonValue& m = frame.get(frame_key::kMtime);
    const int64_t mtime =
        m.kind() == JsonKind::Number ? json_to_int(m.as_number(0), INT64_MIN, INT64_MAX) : 0;
    // Every file is written under its partial name and renamed once
    // complete, so that nothing cut short ever stands under a final name
    // (a node killed meanwhile leaves only the partial file). Small ones
    // are not resumed: after a drop the sender sends them again whole.
    const bool whole = start == 0 && size <= kDirectWriteLimit;
    const std::string write_path = partial_path_of(path);
    // Continuing a partial file only makes sense for the very same version
    // of the source: same place, size and time.
    if (start != 0 &&
        (position_.partial_path != write_path || start != announced_offset_ || start > size ||
         ((size != position_.file_size || mtime != position_.file_mtime) && !resume_records_enabled()))) {
        error_ = kResumeMismatch;
        return;
    }
    if (start != 0 && (size != position_.file_size || mtime != position_.file_mtime)) {
        // The partial file holds another version of this file: it goes, and
        // the connection ends quietly, so that the sender's next one starts
        // the file from byte 0.
        platform::remove_file(long_path(position_.partial_path));
        position_.partial_path.clear();
        progress_.current_bytes = 0;
        restart_file_ = true;
        return;
    }
    // A restart from byte 0 may use another name than the old partial file.
    if (!position_.partial_path.empty() && position_.partial_path != write_path) {
        platform::remove_file(long_path(position_.partial_path));
        position_.partial_path.clear();
    }
    if (!open_file(path, write_path, start)) return;
    position_.partial_path = write_path;
    position_.resend_whole = whole;
    position_.final_path = path;
    position_.file_size = size;
    position_.file_mtime = mtime;
    progress_.current_bytes = start;
    progress_.current = p;
    announced_offset_ = 0;
}

void StreamReceiver::on_file_end(bool index_matches, uint64_t index) {
    if (!index_matches || file_ == platform::kNoOutputFile ||
        progress_.current_bytes != position_.file_size || position_.partial_path.empty()) {
        error_ = "Incomplete file";
        return;
    }
    // Zeros skipped at the end of the data left the file short of its size
    // (only files of a whole block or more skip any).
    platform::FileError why;
    if (position_.file_size >= kSparseBlock && !platform::set_output_size(file_, position_.file_size, &why)) {
        error_ = "Can't write " + path_below(t_->in.save_dir, position_.final_path) + ": " + why.reason;
        return;
    }
    if (position_.file_mtime > 0) platform::set_output_mtime(file_, position_.file_mtime);
    close_file();
    if (!platform::replace_file_at(file_folder_, file_name_,
                                   position_.final_path.substr(parent_path(position_.final_path).size() + 1),
                                   &why)) {
        error_ = "Can't save " + path_below(t_->in.save_dir, position_.final_path) + ": " + why.reason;
        return;
    }
    progress_.done_bytes += position_.file_size;
    progress_.current_bytes = 0;
    position_.partial_path.clear();
    progress_.done_files += 1;
    position_.next_index = index + 1;
}

std::string StreamReceiver::on_skipped(const JsonValue& frame, uint64_t index, const std::string& p) {
    close_file();
    if (!position_.partial_path.empty()) platform::remove_file(long_path(position_.partial_path));
    position_.partial_path.clear();
    progress_.current_bytes = 0;
    progress_.skipped += 1;
    position_.next_index = index + 1;
    return p + " (" + frame.get(frame_key::kWhy).as_string() + ")";
}

bool StreamReceiver::on_end() {
    if (file_ != platform::kNoOutputFile || !position_.partial_path.empty() || text_open_ ||
        (text_ && position_.next_index == 0)) {
        // Reporting success would leave this file cut short (or the one an
        // earlier connection left, which could then never resume).
        error_ = "Incomplete file";
        return false;
    }
    return true;
}

// ---- a text ----

void StreamReceiver::on_text_header(const JsonValue& frame, const std::string& p) {
    // A text is the one item 0; the receiver never holds part of it, so it
    // always starts at byte 0.
    if (text_open_ || position_.next_index != 0) {
        error_ = "Out of order";
        return;
    }
    if (json_to_u64(frame.get(frame_key::kOffset)) != 0) {
        error_ = kResumeMismatch;
        return;
    }
    // Bounded before a byte is held: by the offer's size, itself at most
    // kMaxTextBytes.
    const uint64_t size = json_to_u64(frame.get(frame_key::kSize));
    const uint64_t total = t_->total_bytes;  // fixed once offered
    if (size > kMaxTextBytes || progress_.done_bytes > total || size > total - progress_.done_bytes) {
        error_ = "The sender sent more than it announced";
        return;
    }
    secure_wipe(text_buf_.data(), text_buf_.size());
    text_buf_.clear();
    text_buf_.reserve(static_cast<size_t>(size));
    text_open_ = true;
    position_.file_size = size;
    position_.file_mtime = 0;
    progress_.current_bytes = 0;
    progress_.current = p;
}

void StreamReceiver::on_text_data(const uint8_t* payload, size_t len) {
    MutexLock lock(transfers_.mutex());
    if (!still_ours_locked()) return;
    if (!text_open_ || len > t_->in.position.file_size - t_->progress.current_bytes) {
        error_ = "Unexpected data";
        return;
    }
    text_buf_.append(reinterpret_cast<const char*>(payload), len);
    t_->progress.current_bytes += len;
}

void StreamReceiver::on_text_end(bool index_matches, uint64_t index) {
    if (!index_matches || !text_open_ || progress_.current_bytes != position_.file_size) {
        error_ = "Incomplete file";
        return;
    }
    text_open_ = false;
    if (!is_utf8(text_buf_)) {
        error_ = "The text is not valid UTF-8";
        return;
    }
    text_whole_ = true;
    progress_.done_bytes += position_.file_size;
    progress_.current_bytes = 0;
    progress_.done_files += 1;
    position_.next_index = index + 1;
}

// ---- the end of the connection ----

std::optional<std::string> StreamReceiver::finish() {
    finish_writing();
    writer_.stop();
    close_file();
    secure_wipe(cipher_.key.data(), cipher_.key.size());
    reader_.reset();
    folders_->reset();

    if (!success_) {
        end_unfinished();
        return std::nullopt;
    }
    const std::string ok = std::string(kStreamOkLine) + "\n";
    send_all(request_.sock, ok.data(), ok.size());
    std::string summary;
    std::string skipped;  // how many items the sender skipped, and which
    // The names given below the roots (a folder of a million files holds
    // one each) are of no use to a finished transfer: nothing names an item
    // again, and a later attempt takes its names from the resume record.
    ReceivedNames names;
    {
        MutexLock lock(transfers_.mutex());
        if (!t_->in.receiving_active) std::swap(names, t_->in.names);
        summary = text_ ? "a text (" + format_size(t_->progress.done_bytes) + ") from " + t_->peer_name
                        : count_noun(t_->progress.done_files, "file") + ", " +
                              format_size(t_->progress.done_bytes) + " from " + t_->peer_name;
        if (t_->progress.skipped > 0) {
            skipped = "; " + std::to_string(t_->progress.skipped) + " skipped:";
            for (const std::string& item : t_->skipped_list)
                skipped += (skipped.back() == ':' ? " " : ", ") + item;
            if (t_->progress.skipped > t_->skipped_list.size()) skipped += ", ...";
        }
    }
    log_line("Received " + summary + skipped);
    names = ReceivedNames();
    platform::release_free_memory();
    return summary;
}

void StreamReceiver::end_unfinished() {
    Transfer& t = *t_;
    ReleasableMutexLock lock(transfers_.mutex());
    if (t.in.stream_generation != generation_) return;  // a newer connection owns the transfer
    if (!error_.empty()) {
        lock.unlock();
        const std::string line = std::string(kStreamErrPrefix) + error_ + "\n";
        send_all(request_.sock, line.data(), line.size());
        lock.lock();
        if (t.in.stream_generation != generation_) return;
        const std::string abandoned = take_partial_locked(t);
        // The supervision sweep logs how it ended, with the reason.
        set_status(t, status::kFailed, error_);
        // A failed text shows nothing, not even what came before the fault.
        secure_wipe(t.text.data(), t.text.size());
        t.text.clear();
        t.in.receiving_active = false;
        lock.unlock();
        // The bytes of a partial file kept for a later attempt still count
        // as received; those of a removed one no longer do.
        if (give_up_partial_file(resume_, t.id, abandoned,
                                 error_ == kResumeMismatch ? GiveUp::SenderChanged : GiveUp::Stopped)) {
            lock.lock();
            if (t.in.position.partial_path.empty()) t.progress.current_bytes = 0;
            lock.unlock();
        }
        return;
    }
    t.in.receiving_active = false;
    if (t.status == status::kReceiving) {
        set_status(t, status::kRetrying, t.error);
        if (stalled_) {
            const std::string peer = t.peer_name;
            lock.unlock();
            log_line("Nothing arrived from " + peer + " for " + std::to_string(kStreamStallMs / 1000) +
                     " s: the connection is given up, the transfer waits for " + peer + " to reconnect");
        }
    } else if (is_final(t.status) && !t.in.position.partial_path.empty()) {
        // Canceled or withdrawn while the connection sat idle.
        const std::string abandoned = take_partial_locked(t);
        lock.unlock();
        if (give_up_partial_file(resume_, t.id, abandoned, GiveUp::Stopped)) {
            lock.lock();
            if (t.in.position.partial_path.empty()) t.progress.current_bytes = 0;
        }
    }
}

// ---- helpers ----

bool StreamReceiver::still_ours_locked() {
    if (t_->in.stream_generation == generation_ && !t_->cancel_flag->load()) return true;
    error_ = t_->error.empty() ? "Canceled" : t_->error;
    return false;
}

bool StreamReceiver::finish_writing() {
    platform::FileError why;
    const bool ok = writer_.wait(&why);
    release_written(pieces_queued_);
    if (ok) return true;
    if (error_.empty())
        error_ = "Can't write " + path_below(t_->in.save_dir, writing_path_) + ": " + why.reason;
    return false;
}

bool StreamReceiver::room_to_hold() {
    release_written(writer_.written());
    if (reader_->held() >= FrameReader::kMaxHeld) release_written(writer_.wait_written(pieces_released_ + 1));
    // A failed piece ends the stream now rather than at the file's end.
    return writer_.healthy() || finish_writing();
}

void StreamReceiver::release_written(uint64_t written) {
    for (; pieces_released_ < written; ++pieces_released_) {
        if (reader_) reader_->release_oldest();
    }
}

bool StreamReceiver::write_here(uint64_t position, const uint8_t* data, size_t len,
                                const std::string& final_path) {
    platform::FileError why;
    if (write_sparse(file_, position, data, len, &why)) return true;
    error_ = "Can't write " + path_below(t_->in.save_dir, final_path) + ": " + why.reason;
    return false;
}

bool StreamReceiver::open_file(const std::string& path, const std::string& write_path, uint64_t start) {
    // The folders on the way are made (or checked) first and the file is
    // opened inside the last one held, so that a link planted anywhere
    // below the save folder is never written through.
    const std::string parent = parent_path(path);
    file_name_ = write_path.substr(std::min(parent.size() + 1, write_path.size()));
    platform::FileError why{kPathTooLong};
    for (int attempt = 0; attempt < 2 && file_ == platform::kNoOutputFile; ++attempt) {
        // A held folder may have been removed meanwhile: the second attempt
        // checks the way again from the save folder.
        if (attempt > 0) folders_->reset();
        file_folder_ = folders_->open(parent, &why);
        if (file_folder_ != platform::kNoFolder && parent.size() < path.size() &&
            folders_->fits(write_path)) {
            file_ = platform::open_for_write_at(file_folder_, file_name_, start, &why);
        }
    }
    if (file_ != platform::kNoOutputFile) return true;
    error_ = "Can't write " + path_below(t_->in.save_dir, path) + ": " + why.reason;
    return false;
}

void StreamReceiver::close_file() {
    platform::close_output(file_);
    file_ = platform::kNoOutputFile;
}

}  // namespace zelto
