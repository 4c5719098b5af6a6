#include "send/stream_sender.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>

#include "base/hex.h"
#include "base/thread_annotations.h"
#include "base/wipe.h"
#include "core/log.h"
#include "core/text.h"
#include "http/client.h"
#include "http/peer_protocol.h"
#include "http/response.h"
#include "platform/platform.h"
#include "send/file_reader.h"
#include "transfer/stream_watch.h"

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

// How the frames of one batch leave the stream.
enum class BatchEnd { More, End, Restart };

std::string skip_line(const ScanList& entries, uint64_t i, const char* why) {
    return entries.path(static_cast<size_t>(i)) + " (" + why + ")";
}

// What the receiver confirmed: everything before the resume point.
struct Confirmed {
    uint64_t done_bytes = 0;
    uint64_t done_files = 0;
    uint64_t skipped = 0;
    std::vector<std::string> skipped_list;
};

// The counters and the skipped list as far as item `upto`, which the
// receiver confirmed: what lies beyond counts again when its frames go out.
// Reads the entries and sent_skips, which only the thread of the send run
// changes (the caller's), so a list of a million entries is walked without
// the table's lock.
Confirmed count_confirmed(const Transfer& transfer, uint64_t upto) {
    Confirmed c;
    const ScanList& entries = transfer.out.entries;
    const uint64_t end = std::min<uint64_t>(upto, entries.size());
    auto sent = transfer.out.sent_skips.begin();
    for (uint64_t i = 0; i < end; ++i) {
        while (sent != transfer.out.sent_skips.end() && sent->first < i) ++sent;
        const bool sent_skipped = sent != transfer.out.sent_skips.end() && sent->first == i;
        const ScanSkip skip = entries.skip(static_cast<size_t>(i));
        if (entries.is_dir(static_cast<size_t>(i))) continue;
        const char* why = skip == ScanSkip::Link       ? kSkipLink
                          : skip == ScanSkip::NotAFile ? kSkipNotAFile
                          : sent_skipped               ? sent->second
                                                       : nullptr;
        if (why == nullptr) {
            // A file sent as skipped is not among the receiver's files.
            c.done_bytes += entries.file_size(static_cast<size_t>(i));
            ++c.done_files;
            continue;
        }
        if (skip == ScanSkip::None) ++c.skipped;
        if (c.skipped_list.size() < kSkippedListLimit) c.skipped_list.push_back(skip_line(entries, i, why));
    }
    return c;
}

// Brings the transfer's counters in line with one batch that went out.
// Table's lock held.
BatchEnd account_locked(Transfer& transfer, const FrameBatch& batch, int64_t now) {
    BatchEnd end = BatchEnd::More;
    const ScanList& entries = transfer.out.entries;
    // The item shown as current: the last one the batch began (its path is
    // put together once per batch, not once per small file).
    std::optional<size_t> current;
    for (const SendChunk& chunk : batch.chunks) {
        const bool entry = chunk.index < entries.size();
        const size_t i = static_cast<size_t>(chunk.index);
        switch (chunk.kind) {
            case ChunkKind::Data:
                transfer.progress.current_bytes += chunk.bytes;
                break;
            case ChunkKind::FileStart:
                transfer.progress.current_bytes = chunk.offset;
                transfer.out.sent_skips.erase(chunk.index);  // skipped before, sent now
                if (entry) current = i;
                break;
            case ChunkKind::Folder:
                if (entry) current = i;
                break;
            case ChunkKind::FileEnd:
                if (entry) transfer.progress.done_bytes += entries.file_size(i);
                transfer.progress.current_bytes = 0;
                transfer.progress.done_files += 1;
                break;
            case ChunkKind::Skipped: {
                transfer.progress.current_bytes = 0;
                if (!entry) break;
                const char* why = chunk.why != nullptr ? chunk.why : kSkipCouldNotOpen;
                // Items the scan left out are counted since the scan.
                if (entries.skip(i) == ScanSkip::None) {
                    transfer.out.sent_skips[chunk.index] = why;
                    transfer.progress.skipped += 1;
                }
                if (transfer.skipped_list.size() < kSkippedListLimit)
                    transfer.skipped_list.push_back(skip_line(entries, i, why));
                break;
            }
            case ChunkKind::End:
                end = BatchEnd::End;
                break;
            case ChunkKind::Restart:
                end = BatchEnd::Restart;
                break;
        }
    }
    if (current) transfer.progress.current = entries.path(*current);
    transfer.last_activity = now;
    return end;
}

// The reason of the receiver's "ERR <reason>" line at the start of `got`
// (what it sent, maybe cut short); false when `got` is no such line.
bool err_line(std::string_view got, std::string& reason) {
    if (got.size() <= kStreamErrPrefix.size() ||
        got.compare(0, kStreamErrPrefix.size(), kStreamErrPrefix) != 0)
        return false;
    reason = trim(got.substr(kStreamErrPrefix.size()));
    return true;
}

// The receiver's verdict after the end frame: one line, read a byte at a
// time so nothing past it is consumed.
int read_confirmation(platform::Socket sock, std::string& error) {
    std::string line;
    char c = 0;
    while (line.size() < kConfirmLineLimit && platform::socket_recv(sock, &c, 1) == 1 && c != '\n') line += c;
    if (line == kStreamOkLine) return kStreamDone;
    if (line.compare(0, kStreamErrPrefix.size(), kStreamErrPrefix) == 0) {
        error = line.substr(kStreamErrPrefix.size());
        return kStreamRefused;
    }
    error = "No confirmation from receiver";
    return kStreamRetry;
}

// After an early stop: the receiver may have said why in an "ERR" line.
int read_early_stop_reason(platform::Socket sock, std::string& error) {
    platform::set_socket_timeouts(sock, kErrLineWaitMs);
    char buf[kErrLineRead];
    const long n = platform::socket_recv(sock, buf, sizeof(buf));
    const std::string_view got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (err_line(got, error)) return kStreamRefused;
    return kStreamRetry;
}

// One stream connection: the request and the resume point it is answered
// with, the frames from there on, and the receiver's last word. The socket
// is registered in the transfer for the node's stop and taken back under the
// lock before it is closed; the cipher state is wiped however the call ends.
class StreamSender {
  public:
    StreamSender(Mutex& table_mutex, Transfer& transfer, SourceReads* reads)
        : mutex_(table_mutex), transfer_(transfer), reads_(reads) {}
    ~StreamSender() {
        close_stream();
        secure_wipe(&cipher_, sizeof cipher_);
    }
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    int run(std::string& error) {
        {
            MutexLock lock(mutex_);
            ip_ = transfer_.peer_ip;
            port_ = transfer_.peer_port;
            token_ = transfer_.out.token;
            remote_id_ = transfer_.out.remote_id;
        }
        if (!connect()) {
            error = "Can't reach the device";
            return kStreamRetry;
        }
        ResumePoint point;
        if (const std::optional<int> ended = request(point, error)) return *ended;
        if (point.done) return kStreamDone;
        count_done_before(point);
        BatchEnd end = BatchEnd::More;
        int result = kStreamRetry;
        if (send_frames(point, end, error)) {
            if (end == BatchEnd::End) {
                result = read_confirmation(sock_, error);
            } else if (end == BatchEnd::Restart) {
                result = end_for_restart(error);
            } else if (!watch_->stalled() && !transfer_.cancel_flag->load()) {
                // The receiver may say why it stopped; a cancel here is not
                // kept waiting for that (the run withdraws the offer at once),
                // and nothing moves on a stalled connection, an explanation
                // neither.
                result = read_early_stop_reason(sock_, error);
            }
        }
        // What the receiver holds beyond the resume point it named is not
        // known until it names the next one: the progress shown goes back
        // to that point (or before the file in progress, which a refusing
        // receiver drops).
        if (result != kStreamDone) fall_back_to(point, result == kStreamRefused);
        return result;
    }

  private:
    bool connect() {
        sock_ = platform::tcp_connect(ip_, static_cast<int>(port_), kStreamConnectMs);
        if (sock_ == platform::kInvalidSocket) return false;
        StreamWatch::prepare_socket(sock_);
        watch_.emplace(sock_, transfer_.moved_at, stream_stall_ms());
        MutexLock lock(mutex_);
        transfer_.out.stream_socket = sock_;
        return true;
    }

    void close_stream() {
        if (sock_ == platform::kInvalidSocket) return;
        {
            MutexLock lock(mutex_);
            transfer_.out.stream_socket = platform::kInvalidSocket;
        }
        platform::socket_close(sock_);
        sock_ = platform::kInvalidSocket;
    }

    // Sends the request with a fresh nonce prefix and reads the answer. A
    // refusal or a lost connection ends the call with the result returned;
    // otherwise `point` is where the receiver wants the frames to start.
    std::optional<int> request(ResumePoint& point, std::string& error) {
        std::copy_n(transfer_.key.begin(), std::min(transfer_.key.size(), cipher_.key.size()),
                    cipher_.key.begin());
        const std::vector<uint8_t> prefix = from_hex(random_hex(kFrameNoncePrefixSize));
        std::copy_n(prefix.begin(), cipher_.nonce_prefix.size(), cipher_.nonce_prefix.begin());
        cipher_.counter = 0;

        const std::string head = stream_request_head(remote_id_, ip_, port_, token_, to_hex(prefix));
        ClientResponse answer;
        std::string leftover;
        if (!watch_->send_all(head.data(), head.size()) || !read_response(sock_, answer, false, &leftover)) {
            error = watch_->stalled() ? stalled_error() : "Connection lost";
            return kStreamRetry;
        }
        if (answer.status != 200) {
            read_refusal_body(sock_, answer, std::move(leftover));
            error = describe_failure(answer);
            if (answer.status == 401) return kStreamLoginAgain;
            if (answer.status == 404 || answer.status == 409) return kStreamRefused;
            return kStreamRetry;
        }
        point = resume_point(answer.header(kResumeHeader), transfer_.out.entries);
        return std::nullopt;
    }

    // The counters as the receiver confirmed them: everything before the
    // resume point, and `offset` bytes of the item at it.
    void store_confirmed_locked(Confirmed& confirmed, uint64_t offset) REQUIRES(mutex_) {
        transfer_.progress.done_bytes = confirmed.done_bytes;
        transfer_.progress.done_files = confirmed.done_files;
        transfer_.progress.current_bytes = offset;
        transfer_.progress.skipped = confirmed.skipped;
        transfer_.skipped_list = std::move(confirmed.skipped_list);
    }

    void fall_back_to(const ResumePoint& point, bool file_dropped) {
        Confirmed confirmed = count_confirmed(transfer_, point.index);
        MutexLock lock(mutex_);
        store_confirmed_locked(confirmed, file_dropped ? 0 : point.offset);
    }

    // The counters restart at the resume point: what lies before it is done.
    void count_done_before(const ResumePoint& point) {
        Confirmed confirmed = count_confirmed(transfer_, point.index);
        {
            MutexLock lock(mutex_);
            store_confirmed_locked(confirmed, point.offset);
            if (!is_final(transfer_.status)) set_status(transfer_, status::kSending, "");
        }
        if (point.index != 0 || point.offset != 0) {
            log_line("Resuming at item " + std::to_string(point.index) + ", byte " +
                     std::to_string(point.offset));
        }
    }

    // A file changed while it was read: the connection ends before its end
    // frame, and once the receiver has let go of the file (it closes its
    // end), the next connection sends it again from its start.
    int end_for_restart(std::string& error) {
        platform::socket_shutdown_send(sock_);
        platform::set_socket_timeouts(sock_, kRestartWaitMs);
        std::string got;
        char buf[kErrLineRead];
        for (long n; (n = platform::socket_recv(sock_, buf, sizeof buf)) > 0;) {
            if (got.size() < kErrLineRead) got.append(buf, static_cast<size_t>(n));
        }
        if (err_line(got, error)) return kStreamRefused;
        error = "A file changed while it was read";
        return kStreamRestart;
    }

    // Runs the file reader from `point` and writes its batches until the
    // end frame or a restart went out (`end`) or something stopped the
    // stream (`error` says what). False when the reader could not be
    // started.
    bool send_frames(const ResumePoint& point, BatchEnd& end, std::string& error) {
        ChunkQueue queue;
        std::atomic<bool> stop{false};
        ReaderStart start;
        start.index = point.index;
        start.offset = point.offset;
        start.entries = &transfer_.out.entries;
        start.roots = &transfer_.roots;
        if (transfer_.is_text) start.text = &transfer_.text;  // fixed while the run lasts
        start.stop = &stop;
        start.cipher = &cipher_;
        start.queue = &queue;
        start.reads = reads_;
        // The key and nonce prefix for the tags written here, while the
        // reader owns cipher_.
        FrameCipher keys = cipher_;
        std::thread reader;
        try {
            reader = std::thread([&start] { file_reader(start); });
        } catch (const std::system_error& e) {
            // The system has no thread to spare now; a later attempt may find one.
            error = std::string("Could not start reading the files (") + e.what() + ")";
            secure_wipe(&keys, sizeof keys);
            return false;
        }
        end = write_batches(queue, keys, error);
        secure_wipe(&keys, sizeof keys);
        stop.store(true);
        queue.close();
        reader.join();
        return true;
    }

    // The frame loop, until the batch with the end frame or a restart went
    // out (More: it stopped early, `error` says why).
    BatchEnd write_batches(ChunkQueue& queue, const FrameCipher& keys, std::string& error) {
        uint64_t written = 0;
        const uint64_t drop_limit = drop_limit_bytes();
        while (FrameBatch* batch = queue.pop()) {
            watch_->count_from_now();  // the wait for the files was ours
            if (transfer_.cancel_flag->load()) {
                queue.release(batch);
                error = "Canceled";
                return BatchEnd::More;
            }
            written += batch->used;
            if (drop_limit != 0 && written > drop_limit && !g_drop_happened.exchange(true)) {
                queue.release(batch);
                error = "Simulated network drop";
                return BatchEnd::More;
            }
            tag_pending_frames(*batch, keys);
            if (!watch_->send_all(batch->data.data(), batch->used)) {
                queue.release(batch);
                error = watch_->stalled() ? stalled_error() : "Connection lost";
                return BatchEnd::More;
            }
            BatchEnd end = BatchEnd::More;
            {
                MutexLock lock(mutex_);
                end = account_locked(transfer_, *batch, platform::unix_ms());
            }
            queue.release(batch);
            if (end != BatchEnd::More) return end;
        }
        return BatchEnd::More;
    }

    Mutex& mutex_;
    Transfer& transfer_;
    SourceReads* reads_;  // the run's
    std::string ip_, token_, remote_id_;
    uint32_t port_ = 0;
    platform::Socket sock_ = platform::kInvalidSocket;
    std::optional<StreamWatch> watch_;  // once connected
    FrameCipher cipher_;
};

}  // namespace

std::string stalled_error() {
    return "The connection stalled: nothing moved for " + std::to_string(kStreamStallMs / 1000) + " s";
}

ResumePoint resume_point(const std::string& header_value, const ScanList& entries) {
    ResumePoint point;
    if (!parse_resume_header(header_value, point)) point = ResumePoint{};
    if (point.done) return point;
    if (point.index > entries.size()) point.index = entries.size();
    if (point.index == entries.size()) {
        point.offset = 0;
    } else {
        const size_t i = static_cast<size_t>(point.index);
        if (!entries.is_file(i) || entries.file_size(i) < point.offset) point.offset = 0;
    }
    return point;
}

int send_stream(Mutex& table_mutex, Transfer& transfer, SourceReads* reads, std::string& error) {
    return StreamSender(table_mutex, transfer, reads).run(error);
}

}  // namespace zelto
