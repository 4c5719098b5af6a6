// The receiving end of a stream connection: admission, the resume answer,
// the frame loop that writes files strictly inside the chosen folder, and
// the end of the connection.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "node/node.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/endian.h"
#include "crypto/hex.h"
#include "crypto/wipe.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/platform.h"
#include "transfer/receive_paths.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

constexpr size_t kFrameBufferAlign = 32;
constexpr size_t kMaxSkippedList = 50;
// Data frames at least this large are written in the background; smaller
// ones cost less to write than to hand over.
constexpr size_t kBackgroundWriteMin = 262144;
constexpr char kPathTooLong[] = "The path is too long";
constexpr char kDecryptFailed[] =
    "Decryption failed: the encryption key does not match, or the data was altered in transit";

bool usable_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (is_separator(c)) return false;
    }
    return true;
}

struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kFrameBufferAlign)); }
};
using FrameBuffer = std::unique_ptr<uint8_t[], AlignedFree>;

// Reads a connection's frames into one buffer. Small frames come many to a
// receive (what is waiting is taken, up to the buffer's free room); the
// rest of a large frame is taken in one receive that waits for all of it,
// so that nothing past its end is asked for. A frame is handed out in place.
class FrameReader {
  public:
    // A frame's body lands at this alignment when the frame is moved to the front.
    static constexpr size_t kFront = kFrameBufferAlign - kFrameLengthSize;
    // Room past one largest frame, for the start of the next frames.
    static constexpr size_t kReadAhead = 65536;
    static constexpr size_t kCapacity = kFront + kFrameBufferSize + kReadAhead;

    explicit FrameReader(HttpRequest& request) : request_(request), buffer_(make_buffer()) {}

    enum class Result { Frame, Closed, BadLength };

    // The next frame: its 4 length bytes at `frame`, then its `length` body bytes.
    Result next(uint8_t*& frame, uint32_t& length) {
        if (!fill(kFrameLengthSize)) return Result::Closed;
        length = load_le32(buffer_.get() + pos_);
        if (!frame_length_ok(length)) return Result::BadLength;
        if (!fill(kFrameLengthSize + length)) return Result::Closed;
        frame = buffer_.get() + pos_;
        pos_ += kFrameLengthSize + length;
        return Result::Frame;
    }

    // Keeps the frame last handed out in place until the next hold: the
    // frames after it go to a second buffer (made on first use), taking
    // along whatever was already received past it.
    void hold() {
        if (!spare_) spare_ = make_buffer();
        const size_t tail = end_ - pos_;
        std::memcpy(spare_.get() + kFront, buffer_.get() + pos_, tail);
        std::swap(buffer_, spare_);
        pos_ = kFront;
        end_ = kFront + tail;
    }

  private:
    static FrameBuffer make_buffer() {
        return FrameBuffer(
            static_cast<uint8_t*>(::operator new[](kCapacity, std::align_val_t(kFrameBufferAlign))));
    }

    // Makes `need` bytes from pos_ available.
    bool fill(size_t need) {
        if (end_ - pos_ >= need) return true;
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
            } else if (missing >= kReadAhead) {
                got = platform::socket_recv_all(request_.sock, buffer_.get() + end_, missing);
            } else {
                got = platform::socket_recv(request_.sock, buffer_.get() + end_, kCapacity - end_);
            }
            if (got <= 0) return false;
            end_ += static_cast<size_t>(got);
        }
        return true;
    }

    HttpRequest& request_;
    FrameBuffer buffer_;
    FrameBuffer spare_;
    size_t pos_ = kFront;
    size_t end_ = kFront;
};

// Writes one piece of a file at a time on a thread of its own (started on
// first use), so that the connection's thread receives and decrypts the
// next frame meanwhile.
class BackgroundWriter {
  public:
    BackgroundWriter() = default;
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter() { stop(); }

    // Waits until no piece is being written. False when a piece written
    // since the last call failed; `error`, when given, then says why.
    bool wait(platform::FileError* error = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return !busy_; });
        const bool ok = ok_;
        ok_ = true;
        if (!ok && error != nullptr) *error = error_;
        return ok;
    }

    // Starts writing `len` bytes from `data` to `file`, after a wait(). The
    // bytes must stay untouched until the next wait() returns. False when
    // no thread could be had: nothing was started.
    bool start(platform::OutputFile file, const uint8_t* data, size_t len) {
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            file_ = file;
            data_ = data;
            len_ = len;
            busy_ = true;
        }
        work_.notify_one();
        return true;
    }

    // Ends the thread, after a wait().
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return busy_ || stopping_; });
            if (!busy_) return;
            const platform::OutputFile file = file_;
            const uint8_t* data = data_;
            const size_t len = len_;
            lock.unlock();
            platform::FileError error;
            const bool ok = platform::write_output(file, data, len, &error);
            lock.lock();
            if (!ok && ok_) error_ = std::move(error);
            ok_ = ok_ && ok;
            busy_ = false;
            idle_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    bool busy_ = false;
    bool ok_ = true;
    platform::FileError error_;  // why the first failed piece failed
    bool stopping_ = false;
    platform::OutputFile file_ = platform::kNoOutputFile;
    const uint8_t* data_ = nullptr;
    size_t len_ = 0;
    std::thread thread_;
};

std::string error_json(const std::string& message) {
    JsonValue v = JsonValue::object();
    v["error"] = message;
    return v.dump();
}

uint64_t json_to_u64(const JsonValue& v) {
    return static_cast<uint64_t>(json_to_int(v.as_number(0), 0, INT64_MAX));
}

// The fields of an incoming transfer that a control frame reads and
// changes: copied out under the lock and stored back under it.
struct StreamFields {
    uint64_t next_index = 0;
    std::string partial_path;
    bool direct_write = false;
    std::string final_path;
    uint64_t file_size = 0;
    int64_t file_mtime = 0;
    uint64_t current_bytes = 0;
    std::string current;
    uint64_t done_bytes = 0;
    uint64_t done_files = 0;
    uint64_t total_bytes = 0;  // read only
    uint64_t skipped = 0;

    static StreamFields of(const Transfer& t) {
        StreamFields f;
        f.next_index = t.next_index;
        f.partial_path = t.partial_path;
        f.direct_write = t.direct_write;
        f.final_path = t.final_path;
        f.file_size = t.file_size;
        f.file_mtime = t.file_mtime;
        f.current_bytes = t.current_bytes;
        f.current = t.current;
        f.done_bytes = t.done_bytes;
        f.done_files = t.done_files;
        f.total_bytes = t.total_bytes;
        f.skipped = t.skipped;
        return f;
    }
    void store(Transfer& t) const {
        t.next_index = next_index;
        t.partial_path = partial_path;
        t.direct_write = direct_write;
        t.final_path = final_path;
        t.file_size = file_size;
        t.file_mtime = file_mtime;
        t.current_bytes = current_bytes;
        t.current = current;
        t.done_bytes = done_bytes;
        t.done_files = done_files;
        t.skipped = skipped;
    }
};

}  // namespace

bool resolve_item_path(const std::string& save_dir, const std::vector<TransferRoot>& roots,
                       const std::string& p, std::string& out) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        parts.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const TransferRoot* root = nullptr;
    for (const TransferRoot& r : roots) {
        if (r.name == parts.front()) root = &r;
    }
    // The chosen name is ours, but it is the one component not passed
    // through safe_file_name here, so it is checked as strictly.
    if (root == nullptr || !usable_component(root->dest)) return false;
    std::string path = join_path(save_dir, root->dest);
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
        path = join_path(path, safe_file_name(parts[i]));
    }
    out = std::move(path);
    return true;
}

std::string parent_path(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(0, at);
}

namespace {

std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    return path;
}

}  // namespace

ReceiveFolders::ReceiveFolders(std::string base) : base_(without_trailing_separators(std::move(base))) {}

ReceiveFolders::~ReceiveFolders() { reset(); }

void ReceiveFolders::close_from(size_t level) {
    for (size_t i = level; i < chain_.size(); ++i) platform::close_folder(chain_[i].handle);
    chain_.resize(std::min(level, chain_.size()));
}

void ReceiveFolders::reset() {
    close_from(0);
    platform::close_folder(base_handle_);
    base_handle_ = platform::kNoFolder;
}

bool ReceiveFolders::fits(const std::string& path) const {
    return path.size() >= base_.size() &&
           base_full_size_ + (path.size() - base_.size()) <= kMaxReceivePathBytes;
}

platform::FolderHandle ReceiveFolders::open(const std::string& path, platform::FileError* error) {
    using platform::kNoFolder;
    const auto refuse = [&](const char* reason) {
        if (error != nullptr) error->reason = reason;
        return kNoFolder;
    };
    if (base_handle_ == kNoFolder) {
        if (!create_folders(base_, error)) return kNoFolder;
        const std::string full = long_path(base_);
        base_full_size_ = full.size();
        base_handle_ = platform::open_folder(full, error);
        if (base_handle_ == kNoFolder) return kNoFolder;
    }
    const std::string target = without_trailing_separators(path);
    if (target == base_) return base_handle_;
    const std::string prefix = join_path(base_, "");
    if (target.compare(0, prefix.size(), prefix) != 0) return refuse("Not inside the save folder");
    if (!fits(target)) return refuse(kPathTooLong);

    std::vector<std::string> parts;
    size_t start = prefix.size();
    while (start <= target.size()) {
        size_t end = target.find_first_of("/\\", start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!usable_component(part)) return refuse("Unusable name");
        parts.push_back(std::move(part));
    }
    if (parts.size() > static_cast<size_t>(kMaxFolderDepth)) return refuse("Too many nested folders");

    // Reuse the longest run of held folders this path shares with the last one.
    size_t keep = 0;
    while (keep < chain_.size() && keep < parts.size() && chain_[keep].name == parts[keep]) ++keep;
    while (keep > 0 && chain_[keep - 1].handle == kNoFolder) --keep;
    close_from(keep);
    platform::FolderHandle parent = keep == 0 ? base_handle_ : chain_[keep - 1].handle;
    for (size_t i = keep; i < parts.size(); ++i) {
        const platform::FolderHandle next = platform::make_folder_at(parent, parts[i], error);
        if (next == kNoFolder) return kNoFolder;
        if (i > kHeldFolderLevels) {
            // Past the held levels only the deepest folder stays open.
            platform::close_folder(chain_[i - 1].handle);
            chain_[i - 1].handle = kNoFolder;
        }
        chain_.push_back({std::move(parts[i]), next});
        parent = next;
    }
    return parent;
}

HttpResponse Node::receive_stream(HttpRequest& request, const std::string& id, const LoginSession& session) {
    HttpResponse handled;
    handled.handled = true;

    TransferPtr t;
    uint64_t generation = 0;
    uint64_t offset = 0;
    uint64_t next_index = 0;
    FrameCipher cipher{};
    {
        ReleasableMutexLock lock(transfers_.mutex());
        t = transfers_.find_locked(id);
        if (!t || !t->incoming || t->peer_id != session.id) {
            lock.unlock();
            send_raw_json(request, 404, "", error_json("No such transfer"));
            return handled;
        }
        if (t->status == status::kDone) {
            lock.unlock();
            send_raw_json(request, 200, std::string("X-Zelto-Resume: done\r\n"), "");
            return handled;
        }
        if (is_final(t->status)) {
            const std::string message = t->error.empty() ? "The transfer was " + std::string(status_word(t->status)) : t->error;
            lock.unlock();
            send_raw_json(request, 409, "", error_json(message));
            return handled;
        }
        if (t->status != status::kAccepted && t->status != status::kReceiving &&
            t->status != status::kRetrying) {
            lock.unlock();
            send_raw_json(request, 409, "", error_json("Not accepted yet"));
            return handled;
        }
        generation = ++t->stream_generation;
        t->receiving_active = true;
        uint64_t partial_size = 0;
        if (!t->partial_path.empty() && !t->direct_write &&
            platform::regular_file_size(long_path(t->partial_path), partial_size) && partial_size > 0 &&
            partial_size <= t->file_size) {
            offset = partial_size;
        }
        t->current_bytes = offset;
        set_status(*t, status::kReceiving, "");
        if (t->started == 0) t->started = t->last_activity;
        t->last_progress = t->last_activity;
        if (t->key.size() != kAeadKeySize) {
            // Nothing streams: leave the transfer waiting for a later connection.
            t->receiving_active = false;
            set_status(*t, status::kRetrying, "");
            lock.unlock();
            send_raw_json(request, 409, "", error_json("No key"));
            return handled;
        }
        std::memcpy(cipher.key.data(), t->key.data(), kAeadKeySize);
        next_index = t->next_index;
    }

    const std::vector<uint8_t> nonce = from_hex(request.header(kNonceHeader));
    if (nonce.size() != kFrameNoncePrefixSize) {
        {
            MutexLock lock(transfers_.mutex());
            if (t->stream_generation == generation) {
                t->receiving_active = false;
                if (t->status == status::kReceiving) set_status(*t, status::kRetrying, "");
            }
        }
        secure_wipe(cipher.key.data(), cipher.key.size());
        send_raw_json(request, 400, "", error_json("Bad nonce"));
        return handled;
    }
    std::memcpy(cipher.nonce_prefix.data(), nonce.data(), kFrameNoncePrefixSize);

    send_raw_json(request, 200,
                  "X-Zelto-Resume: " + std::to_string(next_index) + " " + std::to_string(offset) + "\r\n",
                  "");
    platform::set_socket_timeouts(request.sock, kStreamTimeoutMs);
    platform::size_stream_buffers(request.sock);

    auto reader = std::make_unique<FrameReader>(request);
    ReceiveFolders folders(t->save_dir);
    platform::FolderHandle file_folder = platform::kNoFolder;
    std::string file_name;  // the name written, inside file_folder
    platform::OutputFile file = platform::kNoOutputFile;
    BackgroundWriter writer;
    std::string writing_path;  // the final path of the file written in the background
    uint64_t announced_offset = offset;
    std::string error;
    bool success = false;

    // Under the mutex: whether this connection may still act on the transfer.
    auto still_ours_locked = [&]() {
        if (t->stream_generation == generation && !t->cancel_flag->load()) return true;
        error = t->error.empty() ? "Canceled" : t->error;
        return false;
    };
    // Waits for the piece being written in the background; false (with the
    // error set, unless one already is) when it failed.
    auto finish_writing = [&]() {
        platform::FileError why;
        if (writer.wait(&why)) return true;
        if (error.empty()) error = "Can't write " + path_below(t->save_dir, writing_path) + ": " + why.reason;
        return false;
    };
    auto close_file = [&]() {
        platform::close_output(file);
        file = platform::kNoOutputFile;
    };

    while (error.empty() && !success) {
        uint8_t* frame_bytes = nullptr;
        uint32_t length = 0;
        const FrameReader::Result got = reader->next(frame_bytes, length);
        if (got == FrameReader::Result::Closed) break;
        if (got == FrameReader::Result::BadLength) {
            error = "Corrupted stream";
            break;
        }
        uint8_t* body = frame_bytes + kFrameLengthSize;
        if (!open_frame(cipher, frame_bytes, body, length)) {
            error = kDecryptFailed;
            break;
        }
        const uint8_t type = body[0];
        const uint8_t* payload = body + 1;
        const size_t payload_len = length - kMinFrameLength;

        if (type == kFrameData) {
            const bool in_background = payload_len >= kBackgroundWriteMin;
            platform::FileError why;
            std::string final_path;
            {
                MutexLock lock(transfers_.mutex());
                if (!still_ours_locked()) break;
                if (file == platform::kNoOutputFile || payload_len > t->file_size - t->current_bytes) {
                    error = "Unexpected data";
                    break;
                }
                final_path = t->final_path;
                // Counted when handed over: a failed write ends the stream anyway.
                if (in_background) t->current_bytes += payload_len;
            }
            if (!finish_writing()) break;
            if (in_background) {
                // This frame stays where it is while it is written; the
                // next ones are received into the reader's other buffer.
                reader->hold();
                writing_path = final_path;
                if (writer.start(file, payload, payload_len)) continue;
                if (!platform::write_output(file, payload, payload_len, &why)) {
                    error = "Can't write " + path_below(t->save_dir, final_path) + ": " + why.reason;
                    break;
                }
                continue;
            }
            if (!platform::write_output(file, payload, payload_len, &why)) {
                error = "Can't write " + path_below(t->save_dir, final_path) + ": " + why.reason;
                break;
            }
            MutexLock lock(transfers_.mutex());
            if (!still_ours_locked()) break;
            t->current_bytes += payload_len;
            continue;
        }
        // Every other frame acts on the file as written so far.
        if (!finish_writing()) break;

        JsonValue frame;
        if (!JsonValue::parse(std::string_view(reinterpret_cast<const char*>(payload), payload_len), frame)) {
            error = "Corrupted control frame";
            break;
        }
        const JsonValue& index_value = frame.get("i");
        const bool has_index = index_value.kind() == JsonKind::Number;
        const uint64_t index = json_to_u64(index_value);
        const std::string p = frame.get("p").as_string();

        // The frame works on a copy of the stream's fields, taken under the
        // lock; the folders and files are made, renamed and removed without
        // it, and the copy goes back under the lock when the connection
        // still owns the transfer.
        StreamFields f;
        {
            MutexLock lock(transfers_.mutex());
            if (!still_ours_locked()) break;
            f = StreamFields::of(*t);
        }
        const bool index_matches = has_index && index == f.next_index;
        if (type != kFrameFileEnd && type != kFrameEnd && !index_matches) {
            error = "Out of order";
            break;
        }
        bool end_frame = false;
        std::string skipped_line;  // a line for the skipped list
        switch (type) {
            case kFrameFolder: {
                std::string path;
                if (file != platform::kNoOutputFile) {
                    error = "Out of order";  // a file is still open
                    break;
                }
                if (!resolve_item_path(t->save_dir, t->roots, p, path)) {
                    error = "Unsafe path";
                    break;
                }
                platform::FileError why;
                if (folders.open(path, &why) == platform::kNoFolder) {
                    error = "Can't create folder " + path_below(t->save_dir, path) + ": " + why.reason;
                    break;
                }
                f.current = p;
                f.next_index = index + 1;
                break;
            }
            case kFrameFileHeader: {
                std::string path;
                if (file != platform::kNoOutputFile) {
                    // Another header for an open file would restart its byte budget.
                    error = "Out of order";
                    break;
                }
                if (!resolve_item_path(t->save_dir, t->roots, p, path)) {
                    error = "Unsafe path";
                    break;
                }
                const uint64_t size = json_to_u64(frame.get("s"));
                const uint64_t start = json_to_u64(frame.get("o"));
                if (f.done_bytes > f.total_bytes || size > f.total_bytes - f.done_bytes) {
                    error = "The sender sent more than it announced";
                    break;
                }
                const JsonValue& m = frame.get("m");
                const int64_t mtime =
                    m.kind() == JsonKind::Number ? json_to_int(m.as_number(0), INT64_MIN, INT64_MAX) : 0;
                const bool direct = start == 0 && size <= kDirectWriteLimit;
                const std::string write_path = direct ? path : path + kPartialSuffix;
                // Continuing a partial file only makes sense for the very same
                // version of the source: same place, size and time.
                if (start != 0 && (f.partial_path != write_path || start != announced_offset ||
                                   start > size || size != f.file_size || mtime != f.file_mtime)) {
                    error = "Resume mismatch";
                    break;
                }
                // A restart from byte 0 may use another name than the old partial file.
                if (!f.partial_path.empty() && f.partial_path != write_path) {
                    platform::remove_file(long_path(f.partial_path));
                    f.partial_path.clear();
                }
                // The folders on the way are made (or checked) first and the
                // file is opened inside the last one held, so that a link
                // planted anywhere below the save folder is never written through.
                const std::string parent = parent_path(path);
                file_name = write_path.substr(std::min(parent.size() + 1, write_path.size()));
                platform::FileError why{kPathTooLong};
                for (int attempt = 0; attempt < 2 && file == platform::kNoOutputFile; ++attempt) {
                    // A held folder may have been removed meanwhile: the second
                    // attempt checks the way again from the save folder.
                    if (attempt > 0) folders.reset();
                    file_folder = folders.open(parent, &why);
                    if (file_folder != platform::kNoFolder && parent.size() < path.size() &&
                        folders.fits(write_path)) {
                        file = platform::open_for_write_at(file_folder, file_name, start, &why);
                    }
                }
                if (file == platform::kNoOutputFile) {
                    error = "Can't write " + path_below(t->save_dir, path) + ": " + why.reason;
                    break;
                }
                f.partial_path = write_path;
                f.direct_write = direct;
                f.final_path = path;
                f.file_size = size;
                f.file_mtime = mtime;
                f.current_bytes = start;
                f.current = p;
                announced_offset = 0;
                break;
            }
            case kFrameFileEnd: {
                if (!index_matches || file == platform::kNoOutputFile || f.current_bytes != f.file_size ||
                    f.partial_path.empty()) {
                    error = "Incomplete file";
                    break;
                }
                if (f.file_mtime > 0) platform::set_output_mtime(file, f.file_mtime);
                close_file();
                platform::FileError why;
                if (!f.direct_write &&
                    !platform::replace_file_at(file_folder, file_name,
                                               f.final_path.substr(parent_path(f.final_path).size() + 1), &why)) {
                    error = "Can't save " + path_below(t->save_dir, f.final_path) + ": " + why.reason;
                    break;
                }
                f.done_bytes += f.file_size;
                f.current_bytes = 0;
                f.partial_path.clear();
                f.done_files += 1;
                f.next_index = index + 1;
                break;
            }
            case kFrameSkipped:
                close_file();
                if (!f.partial_path.empty()) platform::remove_file(long_path(f.partial_path));
                f.partial_path.clear();
                f.current_bytes = 0;
                f.skipped += 1;
                skipped_line = p + " (" + frame.get("why").as_string() + ")";
                f.next_index = index + 1;
                break;
            case kFrameEnd:
                if (file != platform::kNoOutputFile || !f.partial_path.empty()) {
                    // Reporting success would leave this file cut short (or
                    // the one an earlier connection left, which could then
                    // never resume).
                    error = "Incomplete file";
                    break;
                }
                end_frame = true;
                break;
            default:
                error = "Unknown frame";
                break;
        }

        MutexLock lock(transfers_.mutex());
        if (!still_ours_locked()) break;
        f.store(*t);
        if (!skipped_line.empty() && t->skipped_list.size() < kMaxSkippedList) {
            t->skipped_list.push_back(std::move(skipped_line));
        }
        if (end_frame && error.empty()) {
            set_status(*t, status::kDone, "");
            t->receiving_active = false;
            t->current.clear();
            success = true;
        }
        if (error.empty()) t->last_activity = platform::unix_ms();
    }

    finish_writing();
    writer.stop();
    close_file();
    secure_wipe(cipher.key.data(), cipher.key.size());
    reader.reset();
    folders.reset();

    if (success) {
        send_all(request.sock, "OK\n", 3);
        std::string summary;
        {
            MutexLock lock(transfers_.mutex());
            summary = std::to_string(t->done_files) + " files, " + format_size(t->done_bytes) + " from " +
                      t->peer_name;
        }
        log_line("Received " + summary);
        if (on_notify) on_notify("Transfer complete", "Received " + summary);
        return handled;
    }

    ReleasableMutexLock lock(transfers_.mutex());
    if (t->stream_generation != generation) return handled;  // a newer connection owns the transfer
    if (!error.empty()) {
        lock.unlock();
        const std::string line = "ERR " + error + "\n";
        send_all(request.sock, line.data(), line.size());
        lock.lock();
        if (t->stream_generation != generation) return handled;
        // Removed after the lock is let go: nothing will resume the file.
        const std::string abandoned = t->partial_path;
        t->partial_path.clear();
        t->current_bytes = 0;
        set_status(*t, status::kFailed, error);
        t->receiving_active = false;
        lock.unlock();
        if (!abandoned.empty()) platform::remove_file(long_path(abandoned));
        log_line("Receive failed: " + error);
        return handled;
    }
    t->receiving_active = false;
    if (t->status == status::kReceiving) {
        set_status(*t, status::kRetrying, t->error);
    } else if (is_final(t->status) && !t->partial_path.empty()) {
        // Canceled while the connection sat idle: this file can never resume.
        const std::string abandoned = t->partial_path;
        t->partial_path.clear();
        t->current_bytes = 0;
        lock.unlock();
        platform::remove_file(long_path(abandoned));
    }
    return handled;
}

}  // namespace zelto
