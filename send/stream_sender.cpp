#include "send/stream_sender.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/hex.h"
#include "crypto/wipe.h"
#include "http/client.h"
#include "http/response.h"
#include "platform/platform.h"
#include "core/thread_annotations.h"
#include "send/file_reader.h"

namespace zelto {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kSkippedListLimit = 50;

// The simulated drop: its limit is read once per process, and it happens
// at most once per process.
uint64_t drop_limit_bytes() {
    static const uint64_t limit = [] {
        const std::string text = platform::get_env(kDropEnvName);
        uint64_t mib = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
        if (ec != std::errc() || text.empty() || mib > UINT64_MAX / kMiB) return uint64_t{0};
        (void)end;
        return mib * kMiB;
    }();
    return limit;
}
std::atomic<bool> g_drop_happened{false};

// Wipes the connection's copy of the key and its cipher state however the
// call ends.
class CipherWipe {
  public:
    explicit CipherWipe(FrameCipher& cipher) : cipher_(cipher) {}
    ~CipherWipe() { secure_wipe(&cipher_, sizeof cipher_); }
    CipherWipe(const CipherWipe&) = delete;
    CipherWipe& operator=(const CipherWipe&) = delete;

  private:
    FrameCipher& cipher_;
};

// Reads what a refusing receiver still sends, up to its close.
void read_refusal_body(platform::Socket sock, ClientResponse& response, std::string leftover) {
    response.body = std::move(leftover);
    char buf[4096];
    while (response.body.size() < kRefusalBodyLimit) {
        long n = platform::socket_recv(sock, buf, sizeof(buf));
        if (n <= 0) break;
        response.body.append(buf, static_cast<size_t>(n));
    }
}

// Brings the transfer's counters in line with one batch that went out.
// Returns true when the batch held the end frame. Node mutex held.
bool account_locked(Transfer& transfer, const FrameBatch& batch, int64_t now) {
    bool end = false;
    for (const SendChunk& chunk : batch.chunks) {
        const ScanEntry* entry = chunk.index < transfer.entries.size()
                                     ? &transfer.entries[static_cast<size_t>(chunk.index)]
                                     : nullptr;
        switch (chunk.kind) {
            case ChunkKind::Data:
                transfer.current_bytes += chunk.bytes;
                break;
            case ChunkKind::FileStart:
                transfer.current_bytes = chunk.offset;
                if (entry) transfer.current = entry->path;
                break;
            case ChunkKind::Folder:
                if (entry) transfer.current = entry->path;
                break;
            case ChunkKind::FileEnd:
                if (entry) transfer.done_bytes += entry->size;
                transfer.current_bytes = 0;
                transfer.done_files += 1;
                break;
            case ChunkKind::Skipped:
                transfer.current_bytes = 0;
                transfer.skipped += 1;
                if (entry && transfer.skipped_list.size() < kSkippedListLimit)
                    transfer.skipped_list.push_back(entry->path);
                break;
            case ChunkKind::End:
                end = true;
                break;
        }
    }
    transfer.last_activity = now;
    return end;
}

// The receiver's verdict after the end frame: one line, read a byte at a
// time so nothing past it is consumed.
int read_confirmation(platform::Socket sock, std::string& error) {
    std::string line;
    char c = 0;
    while (line.size() < kConfirmLineLimit && platform::socket_recv(sock, &c, 1) == 1 && c != '\n') line += c;
    if (line == "OK") return kStreamDone;
    if (line.compare(0, 4, "ERR ") == 0) {
        error = line.substr(4);
        return kStreamRefused;
    }
    error = "No confirmation from receiver";
    return kStreamRetry;
}

}  // namespace

ResumePoint resume_point(const std::string& header_value, const std::vector<ScanEntry>& entries) {
    ResumePoint point;
    if (!parse_resume_header(header_value, point)) point = ResumePoint{};
    if (point.done) return point;
    if (point.index > entries.size()) point.index = entries.size();
    if (point.index == entries.size()) {
        point.offset = 0;
    } else {
        const ScanEntry& entry = entries[static_cast<size_t>(point.index)];
        if (entry.dir || entry.size < point.offset) point.offset = 0;
    }
    return point;
}

int send_stream(Mutex& node_mutex, Transfer& transfer, std::string& error) {
    std::string ip, token, remote_id;
    uint32_t port = 0;
    {
        MutexLock lock(node_mutex);
        ip = transfer.peer_ip;
        port = transfer.peer_port;
        token = transfer.token;
        remote_id = transfer.remote_id;
    }

    platform::Socket sock = platform::tcp_connect(ip, static_cast<int>(port), kStreamConnectMs);
    if (sock == platform::kInvalidSocket) {
        error = "Can't reach the device";
        return kStreamRetry;
    }
    platform::set_socket_timeouts(sock, kStreamTimeoutMs);
    platform::size_stream_buffers(sock);
    // Registered for the node's stop, which shuts it down; the socket is
    // taken back under the lock before it is closed.
    {
        MutexLock lock(node_mutex);
        transfer.stream_socket = sock;
    }
    const auto close_stream = [&] {
        {
            MutexLock lock(node_mutex);
            transfer.stream_socket = platform::kInvalidSocket;
        }
        platform::socket_close(sock);
    };

    FrameCipher cipher;
    const CipherWipe wipe(cipher);
    std::copy_n(transfer.key.begin(), std::min(transfer.key.size(), cipher.key.size()), cipher.key.begin());
    const std::vector<uint8_t> prefix = from_hex(random_hex(kFrameNoncePrefixSize));
    std::copy_n(prefix.begin(), cipher.nonce_prefix.size(), cipher.nonce_prefix.begin());
    cipher.counter = 0;

    const std::string head = stream_request_head(remote_id, ip, port, token, to_hex(prefix));
    ClientResponse answer;
    std::string leftover;
    if (!send_all(sock, head.data(), head.size()) || !read_response(sock, answer, false, &leftover)) {
        close_stream();
        error = "Connection lost";
        return kStreamRetry;
    }

    if (answer.status != 200) {
        read_refusal_body(sock, answer, std::move(leftover));
        close_stream();
        error = describe_failure(answer);
        if (answer.status == 401) return kStreamLoginAgain;
        if (answer.status == 404 || answer.status == 409) return kStreamRefused;
        return kStreamRetry;
    }

    const auto resume = answer.headers.find(kResumeHeader);
    const ResumePoint point =
        resume_point(resume == answer.headers.end() ? std::string() : resume->second, transfer.entries);
    if (point.done) {
        close_stream();
        return kStreamDone;
    }

    {
        MutexLock lock(node_mutex);
        uint64_t done_bytes = 0;
        uint64_t done_files = 0;
        for (size_t i = 0; i < point.index; ++i) {
            if (transfer.entries[i].dir) continue;
            done_bytes += transfer.entries[i].size;
            ++done_files;
        }
        transfer.done_bytes = done_bytes;
        transfer.done_files = done_files;
        transfer.current_bytes = point.offset;
        if (!is_final(transfer.status)) set_status(transfer, status::kSending, "");
    }
    if (point.index != 0 || point.offset != 0) {
        log_line("Resuming at item " + std::to_string(point.index) + ", byte " +
                 std::to_string(point.offset));
    }

    ChunkQueue queue;
    std::atomic<bool> stop{false};
    ReaderStart start;
    start.index = point.index;
    start.offset = point.offset;
    start.entries = &transfer.entries;
    start.roots = &transfer.roots;
    start.stop = &stop;
    start.cipher = &cipher;
    start.queue = &queue;
    std::thread reader;
    try {
        reader = std::thread([&start] { file_reader(start); });
    } catch (const std::system_error& e) {
        // The system has no thread to spare now; a later attempt may find one.
        close_stream();
        error = std::string("Could not start reading the files (") + e.what() + ")";
        return kStreamRetry;
    }

    bool end_sent = false;
    uint64_t written = 0;
    const uint64_t drop_limit = drop_limit_bytes();
    while (FrameBatch* batch = queue.pop()) {
        if (transfer.cancel_flag->load()) {
            queue.release(batch);
            error = "Canceled";
            break;
        }
        written += batch->used;
        if (drop_limit != 0 && written > drop_limit && !g_drop_happened.exchange(true)) {
            queue.release(batch);
            error = "Simulated network drop";
            break;
        }
        if (!send_all(sock, batch->data.data(), batch->used)) {
            queue.release(batch);
            error = "Connection lost";
            break;
        }
        {
            MutexLock lock(node_mutex);
            end_sent = account_locked(transfer, *batch, platform::unix_ms());
        }
        queue.release(batch);
        if (end_sent) break;
    }

    stop.store(true);
    queue.close();
    reader.join();

    int result;
    if (end_sent) {
        result = read_confirmation(sock, error);
    } else {
        platform::set_socket_timeouts(sock, kErrLineWaitMs);
        char buf[kErrLineRead];
        const long n = platform::socket_recv(sock, buf, sizeof(buf));
        const std::string_view got(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (got.size() >= 5 && got.compare(0, 4, "ERR ") == 0) {
            error = trim(got.substr(4));
            result = kStreamRefused;
        } else {
            result = kStreamRetry;
        }
    }
    close_stream();
    return result;
}

}  // namespace zelto
