// The receiving end of a stream connection: admission, the resume answer,
// the frame loop that writes files strictly inside the chosen folder, and
// the end of the connection.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/node.h"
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
constexpr char kDecryptFailed[] =
    "Decryption failed: the encryption key does not match, or the data was altered in transit";

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

FrameBuffer make_frame_buffer() {
    return FrameBuffer(
        static_cast<uint8_t*>(::operator new[](kMaxFrameLength, std::align_val_t(kFrameBufferAlign))));
}

std::string error_json(const std::string& message) {
    JsonValue v = JsonValue::object();
    v["error"] = message;
    return v.dump();
}

uint64_t json_to_u64(const JsonValue& v) {
    return static_cast<uint64_t>(json_to_int(v.as_number(0), 0, INT64_MAX));
}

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

bool create_folders_below(const std::string& base, const std::string& path) {
    if (!create_folders(base)) return false;
    if (path == base) return true;
    const std::string prefix = join_path(base, "");
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string current = base;
    size_t start = prefix.size();
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!usable_component(part)) return false;
        current = join_path(current, part);
        const auto result = platform::make_dir_no_link(long_path(current));
        if (result != platform::MakeDirResult::Created && result != platform::MakeDirResult::AlreadyExists) {
            return false;
        }
    }
    return true;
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
        std::unique_lock<std::mutex> lock(mutex_);
        t = find_transfer_locked(id);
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
            const std::string message = t->error.empty() ? "The transfer was " + t->status : t->error;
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
            t->status = status::kRetrying;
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
            std::lock_guard<std::mutex> lock(mutex_);
            if (t->stream_generation == generation) {
                t->receiving_active = false;
                if (t->status == status::kReceiving) t->status = status::kRetrying;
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
    platform::set_socket_buffer_sizes(request.sock, kStreamSocketBufferBytes);

    FrameBuffer buffer = make_frame_buffer();
    platform::OutputFile file = platform::kNoOutputFile;
    uint64_t announced_offset = offset;
    std::string error;
    bool success = false;

    // Under the mutex: whether this connection may still act on the transfer.
    auto still_ours_locked = [&]() {
        if (t->stream_generation == generation && !t->cancel_flag->load()) return true;
        error = t->error.empty() ? "Canceled" : t->error;
        return false;
    };
    auto close_file = [&]() {
        platform::close_output(file);
        file = platform::kNoOutputFile;
    };

    while (error.empty() && !success) {
        uint8_t length_bytes[kFrameLengthSize];
        if (!request.read_exact(length_bytes, sizeof length_bytes)) break;
        const uint32_t length = load_le32(length_bytes);
        if (!frame_length_ok(length)) {
            error = "Corrupted stream";
            break;
        }
        if (!request.read_exact(buffer.get(), length)) break;
        if (!open_frame(cipher, length_bytes, buffer.get(), length)) {
            error = kDecryptFailed;
            break;
        }
        const uint8_t type = buffer[0];
        const uint8_t* payload = buffer.get() + 1;
        const size_t payload_len = length - kMinFrameLength;

        if (type == kFrameData) {
            std::string final_path;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!still_ours_locked()) break;
                if (file == platform::kNoOutputFile || payload_len > t->file_size - t->current_bytes) {
                    error = "Unexpected data";
                    break;
                }
                final_path = t->final_path;
            }
            if (!platform::write_output(file, payload, payload_len)) {
                error = "Write failed (disk full?) for " + final_path;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!still_ours_locked()) break;
            t->current_bytes += payload_len;
            continue;
        }

        JsonValue frame;
        if (!JsonValue::parse(std::string_view(reinterpret_cast<const char*>(payload), payload_len), frame)) {
            error = "Corrupted control frame";
            break;
        }
        const JsonValue& index_value = frame.get("i");
        const bool has_index = index_value.kind() == JsonKind::Number;
        const uint64_t index = json_to_u64(index_value);
        const std::string p = frame.get("p").as_string();

        std::lock_guard<std::mutex> lock(mutex_);
        if (!still_ours_locked()) break;
        const bool index_matches = has_index && index == t->next_index;
        if (type != kFrameFileEnd && type != kFrameEnd && !index_matches) {
            error = "Out of order";
            break;
        }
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
                if (!create_folders_below(t->save_dir, path)) {
                    error = "Could not create folder " + path;
                    break;
                }
                t->current = p;
                t->next_index = index + 1;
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
                if (t->done_bytes > t->total_bytes || size > t->total_bytes - t->done_bytes) {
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
                if (start != 0 && (t->partial_path != write_path || start != announced_offset ||
                                   start > size || size != t->file_size || mtime != t->file_mtime)) {
                    error = "Resume mismatch";
                    break;
                }
                // A restart from byte 0 may use another name than the old partial file.
                if (!t->partial_path.empty() && t->partial_path != write_path) {
                    platform::remove_file(long_path(t->partial_path));
                    t->partial_path.clear();
                }
                // The folders on the way are made (or checked) first, so that a
                // link planted anywhere below the save folder is never written through.
                if (create_folders_below(t->save_dir, parent_path(path))) {
                    file = platform::open_for_write(long_path(write_path), start);
                }
                if (file == platform::kNoOutputFile) {
                    error = "Could not write " + path;
                    break;
                }
                t->partial_path = write_path;
                t->direct_write = direct;
                t->final_path = path;
                t->file_size = size;
                t->file_mtime = mtime;
                t->current_bytes = start;
                t->current = p;
                announced_offset = 0;
                break;
            }
            case kFrameFileEnd: {
                if (!index_matches || file == platform::kNoOutputFile || t->current_bytes != t->file_size ||
                    t->partial_path.empty()) {
                    error = "Incomplete file";
                    break;
                }
                if (t->file_mtime > 0) platform::set_output_mtime(file, t->file_mtime);
                close_file();
                if (!t->direct_write &&
                    !platform::replace_file(long_path(t->partial_path), long_path(t->final_path))) {
                    error = "Could not save " + t->final_path;
                    break;
                }
                t->done_bytes += t->file_size;
                t->current_bytes = 0;
                t->partial_path.clear();
                t->done_files += 1;
                t->next_index = index + 1;
                break;
            }
            case kFrameSkipped:
                close_file();
                if (!t->partial_path.empty()) platform::remove_file(long_path(t->partial_path));
                t->partial_path.clear();
                t->current_bytes = 0;
                t->skipped += 1;
                if (t->skipped_list.size() < kMaxSkippedList) {
                    t->skipped_list.push_back(p + " (" + frame.get("why").as_string() + ")");
                }
                t->next_index = index + 1;
                break;
            case kFrameEnd:
                if (file != platform::kNoOutputFile) {
                    // Reporting success would leave this file cut short.
                    error = "Incomplete file";
                    break;
                }
                set_status(*t, status::kDone, "");
                t->receiving_active = false;
                t->current.clear();
                success = true;
                break;
            default:
                error = "Unknown frame";
                break;
        }
        if (error.empty()) t->last_activity = platform::unix_ms();
    }

    close_file();
    secure_wipe(cipher.key.data(), cipher.key.size());
    buffer.reset();

    if (success) {
        send_all(request.sock, "OK\n", 3);
        std::string summary;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            summary = std::to_string(t->done_files) + " files, " + format_size(t->done_bytes) + " from " +
                      t->peer_name;
        }
        log_line("Received " + summary);
        if (on_notify) on_notify("Transfer complete", "Received " + summary);
        return handled;
    }

    std::unique_lock<std::mutex> lock(mutex_);
    if (t->stream_generation != generation) return handled;  // a newer connection owns the transfer
    if (!error.empty()) {
        lock.unlock();
        const std::string line = "ERR " + error + "\n";
        send_all(request.sock, line.data(), line.size());
        lock.lock();
        if (t->stream_generation != generation) return handled;
        if (!t->partial_path.empty()) platform::remove_file(long_path(t->partial_path));
        t->partial_path.clear();
        t->current_bytes = 0;
        set_status(*t, status::kFailed, error);
        t->receiving_active = false;
        lock.unlock();
        log_line("Receive failed: " + error);
        return handled;
    }
    t->receiving_active = false;
    if (t->status == status::kReceiving) {
        t->status = status::kRetrying;
    } else if (is_final(t->status) && !t->partial_path.empty()) {
        // Canceled while the connection sat idle: this file can never resume.
        platform::remove_file(long_path(t->partial_path));
        t->partial_path.clear();
        t->current_bytes = 0;
    }
    return handled;
}

}  // namespace zelto
