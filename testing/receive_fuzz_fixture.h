// What the receiver's fuzz targets share: the receiving side of a node
// (testing/receiving_side.h) with a logged-in peer and a temporary home, an
// accepted incoming transfer made afresh for every input, the stream connections that input is served on,
// and the check that nothing outside the save folder was touched.
//
// The save folder holds a trap: links that point outside it, which the
// receiver must never write through. The folder outside holds one file and
// one empty folder; after every input both must be exactly as they were.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "core/log.h"
#include "fuzz/checks.h"
#include "fuzz/socket_feed.h"
#include "http/server.h"
#include "testing/receiving_side.h"
#include "testing/stream_frames.h"
#include "testing/test_home.h"
#include "transfer/stream_format.h"

namespace zelto::fuzz {

inline constexpr char kPeerToken[] = "fuzz-peer-token";
inline constexpr char kPeerId[] = "friend01";
inline constexpr char kPeerAddr[] = "10.0.0.5";
inline constexpr char kTransferId[] = "00000000000000aa";
inline constexpr char kNonceHex[] = "0001020304050607";
inline constexpr uint8_t kKeyFirstByte = 0xa0;  // the key is a0 a1 ... bf
// A partial file left by an earlier connection (when an input asks for one).
inline constexpr char kPartialItem[] = "Photos/big.bin";
inline constexpr uint64_t kPartialFileSize = 204800;
inline constexpr int64_t kPartialFileMtime = 1700000000000;
inline constexpr char kOutsideContent[] = "keep me";
// The log is reopened every so many inputs; reopening replaces a log that
// has grown too large.
inline constexpr unsigned kLogReopenEvery = 4096;

inline std::vector<uint8_t> fuzz_key() {
    std::vector<uint8_t> key(kAeadKeySize);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(kKeyFirstByte + i);
    return key;
}

// A cipher in the state a sender's connection starts with.
inline FrameCipher fuzz_cipher() {
    FrameCipher cipher{};
    const std::vector<uint8_t> key = fuzz_key();
    std::memcpy(cipher.key.data(), key.data(), key.size());
    const std::vector<uint8_t> prefix = from_hex(kNonceHex);
    std::memcpy(cipher.nonce_prefix.data(), prefix.data(), prefix.size());
    return cipher;
}

// Appends one sealed frame to a stream; `fill` writes the payload of
// `payload_len` bytes in place.
template <typename Fill>
void append_frame(FrameCipher& cipher, uint8_t type, size_t payload_len, std::string& out, Fill fill) {
    const size_t at = out.size();
    out.resize(at + kFrameLengthSize + 1 + payload_len + kFrameTagSize);
    uint8_t* frame = reinterpret_cast<uint8_t*>(out.data() + at);
    fill(frame + kFrameLengthSize + 1);
    seal_frame(cipher, type, frame, payload_len);
}

inline void append_frame(FrameCipher& cipher, uint8_t type, std::string_view payload, std::string& out) {
    append_frame(cipher, type, payload.size(), out, [&](uint8_t* to) {
        if (!payload.empty()) std::memcpy(to, payload.data(), payload.size());
    });
}

// How the transfer looks when a connection arrives.
struct TransferSetup {
    TransferStatus status = status::kAccepted;
    uint64_t total_bytes = 10000000;
    uint64_t next_index = 0;
    uint64_t partial_bytes = 0;  // > 0: a partial file of kPartialItem with this many bytes
};

// The receive target's input: three setup bytes, then records, each
// [kind][type][length, 2 bytes little-endian][payload]. Frames are sealed by
// the target, so that the fuzzer works on what frames say rather than on
// tags it cannot forge.
//
// Setup: byte 0 selects the status (low 3 bits, kSetupStatuses), a partial
// file (kSetupPartial) and a small announced total (kSetupSmallTotal);
// byte 1 is the index to resume at; the partial file holds byte 2 plus one
// times kPartialStep bytes (the largest is longer than the file).
inline constexpr size_t kSetupBytes = 3;
inline constexpr TransferStatus kSetupStatuses[8] = {status::kAccepted, status::kAccepted,  status::kAccepted,
                                                     status::kRetrying, status::kReceiving, status::kPending,
                                                     status::kDone,     status::kCanceled};
inline constexpr uint8_t kSetupPartial = 0x08;
inline constexpr uint8_t kSetupSmallTotal = 0x10;
inline constexpr uint64_t kSmallTotal = 4096;
inline constexpr uint64_t kPartialStep = 1024;
inline constexpr size_t kRecordHeadBytes = 4;
enum RecordKind : uint8_t {
    kRecordFrame = 0,      // a frame of `type` sealed around the payload
    kRecordRaw = 1,        // the payload as it is: lengths, cut frames, garbage
    kRecordBadTag = 2,     // a sealed frame whose last tag byte is flipped
    kRecordFiller = 3,     // a sealed frame of `type` carrying filler_size(length)
                           // pattern bytes; takes no payload from the input
    kRecordReconnect = 4,  // ends this connection; the next starts afresh
    kRecordKinds = 5,      // kinds are taken modulo this
};

// A filler frame's size: the low 12 bits of the length field shifted left
// by its top 4 bits, so that sizes spread evenly from bytes to megabytes,
// capped just past the largest frame.
// Filler frames of one input carry at most this much in all, enough for a
// few of the largest frames, and one input makes at most this many
// connections; further ones are left out (thousands of megabyte frames or
// of connections would make an input take seconds).
inline constexpr size_t kMaxFillerPerInput = 4194304;
inline constexpr int kMaxConnectionsPerInput = 4;

inline size_t filler_size(uint16_t length) {
    const uint64_t size = uint64_t{length & 0x0fffu} << (length >> 12);
    return static_cast<size_t>(std::min<uint64_t>(size, kMaxFramePayload + 1));
}

inline TransferSetup decode_setup(const uint8_t* setup) {
    TransferSetup out;
    out.status = kSetupStatuses[setup[0] & 7];
    if (setup[0] & kSetupSmallTotal) out.total_bytes = kSmallTotal;
    if (setup[0] & kSetupPartial) {
        out.next_index = setup[1];
        out.partial_bytes = (setup[2] + uint64_t{1}) * kPartialStep;
    }
    return out;
}

// Writes inputs for the receive target (seeds and tests).
class RecordWriter : public testing::StreamFrames<RecordWriter> {
  public:
    explicit RecordWriter(uint8_t flags = 0, uint8_t next_index = 0, uint8_t partial_step = 0)
        : bytes_{static_cast<char>(flags), static_cast<char>(next_index), static_cast<char>(partial_step)} {}

    void record(RecordKind kind, uint8_t type, std::string_view payload) {
        const size_t len = payload.size();
        bytes_ += static_cast<char>(kind);
        bytes_ += static_cast<char>(type);
        bytes_ += static_cast<char>(len & 0xff);
        bytes_ += static_cast<char>((len >> 8) & 0xff);
        bytes_ += payload;
    }
    void control(uint8_t type, const JsonValue& payload) { record(kRecordFrame, type, payload.dump()); }
    void data(std::string_view bytes) { record(kRecordFrame, kFrameData, bytes); }
    // A filler frame of `size` bytes, which must be below 4096 << 15 and
    // have no set bits below its lowest 12.
    void filler(uint8_t type, size_t size) {
        uint16_t shift = 0;
        while (size >= 4096) {
            size >>= 1;
            ++shift;
        }
        const uint16_t length = static_cast<uint16_t>(size | (shift << 12));
        record(kRecordFiller, type, "");
        bytes_[bytes_.size() - 2] = static_cast<char>(length & 0xff);
        bytes_[bytes_.size() - 1] = static_cast<char>(length >> 8);
    }
    void reconnect() { record(kRecordReconnect, 0, ""); }

    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class ReceiveFuzzFixture {
  public:
    ReceiveFuzzFixture()
        : root_(home_.root()),
          save_dir_(root_ + "/in"),
          outside_(root_ + "/outside"),
          side_(settings(save_dir_)) {
        std::filesystem::create_directories(outside_ + "/dir");
        std::ofstream(outside_ + "/target.txt", std::ios::binary) << kOutsideContent;
        LoginSession session;
        session.token = kPeerToken;
        session.id = kPeerId;
        session.name = "Laptop";
        session.os = "linux";
        MutexLock lock(side_.transfers.mutex());
        side_.logins.put_session(session);
    }

    // A fresh save folder with its traps, and a fresh transfer with a folder
    // root "Photos" and a file root "notes.txt" (saved as "notes (2).txt").
    void reset(const TransferSetup& setup) {
        static unsigned runs = 0;
        if (++runs % kLogReopenEvery == 0) log_reset_for_tests();

        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove_all(save_dir_, ec);
        fs::create_directories(save_dir_ + "/Photos", ec);
        fs::create_directory_symlink(outside_ + "/dir", save_dir_ + "/Photos/linkdir", ec);
        fs::create_symlink(outside_ + "/target.txt", save_dir_ + "/Photos/link.txt", ec);
        fs::create_directory_symlink(outside_, save_dir_ + "/Outside", ec);

        auto t = std::make_shared<Transfer>();
        t->id = kTransferId;
        t->incoming = true;
        init_status(*t, setup.status);
        t->peer_id = kPeerId;
        t->peer_name = "Laptop";
        t->roots = {{"Photos", true, "", "Photos"},
                    {"notes.txt", false, "", "notes (2).txt"},
                    {"Outside", true, "", "Outside"}};
        t->total_bytes = setup.total_bytes;
        t->key = fuzz_key();
        t->in.save_dir = save_dir_;
        t->in.position.next_index = setup.next_index;
        initial_bytes_ = 0;
        initial_status_ = setup.status;
        if (setup.partial_bytes > 0) {
            const std::string partial = save_dir_ + "/" + kPartialItem + kPartialSuffix;
            std::ofstream(partial, std::ios::binary) << std::string(setup.partial_bytes, 'p');
            t->in.position.partial_path = partial;
            t->in.position.final_path = save_dir_ + "/" + kPartialItem;
            t->in.position.file_size = kPartialFileSize;
            t->in.position.file_mtime = kPartialFileMtime;
            t->in.position.resend_whole = false;
            initial_bytes_ = setup.partial_bytes;
        }
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
        side_.transfers.add_locked(t);
        transfer_ = t;
    }

    // Serves one STREAM connection whose frames are `wire`, and returns what
    // the node wrote back: a refusal with its JSON error, or a resume answer
    // followed by at most the one confirmation line.
    std::string serve(std::string_view wire) {
        // Kept between runs: megabyte inputs would otherwise cost fresh
        // memory (and its page faults) every time.
        input_.assign(stream_request_head(kTransferId, "10.0.0.9", 47801, kPeerToken, kNonceHex));
        input_.append(wire);
        SocketFeed feed(input_.data(), input_.size());
        serve_connection(
            feed.reader(), kPeerAddr, false, [this](HttpRequest& r) { return side_.route(r); },
            testing::ReceivingSide::is_stream_request);
        feed.reader_closed();
        const std::string answer = feed.answer();
        const size_t head_end = answer.find("\r\n\r\n");
        check(answer.compare(0, 9, "HTTP/1.1 ") == 0 && head_end != std::string::npos);
        const std::string rest = answer.substr(head_end + 4);
        if (answer.compare(0, 13, "HTTP/1.1 200 ") != 0) {
            // A refusal: its JSON error and nothing more.
            JsonValue body;
            check(JsonValue::parse(rest, body) && !body.get("error").as_string().empty());
            return answer;
        }
        check(rest.empty() || rest == "OK\n" ||
              (rest.compare(0, 4, "ERR ") == 0 && rest.find('\n') == rest.size() - 1));
        return answer;
    }

    // Aborts unless the folder outside is untouched, nothing appeared beside
    // the save folder, and the save folder holds no more bytes than the
    // sender announced. Then drops the transfer.
    void check_after() {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(root_, ec))
            top.insert(entry.path().filename().string());
        top.erase("home");  // made by the first log line
        check(top == std::set<std::string>{"in", "outside", "user"});
        check(fs::is_empty(root_ + "/user", ec));
        for (const auto& entry : fs::directory_iterator(root_ + "/home", ec)) {
            check(entry.path().filename() == kLogFileName);
        }
        std::set<std::string> outside;
        for (const auto& entry : fs::recursive_directory_iterator(outside_, ec)) {
            outside.insert(entry.path().lexically_relative(outside_).string());
        }
        check(outside == std::set<std::string>{"dir", "target.txt"});
        std::ifstream in(outside_ + "/target.txt", std::ios::binary);
        check(std::string(std::istreambuf_iterator<char>(in), {}) == kOutsideContent);

        uint64_t saved = 0;
        for (auto it = fs::recursive_directory_iterator(save_dir_, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) saved += it->file_size(ec);
        }
        MutexLock lock(side_.transfers.mutex());
        const Transfer& t = *transfer_;
        check(t.progress.done_bytes <= t.total_bytes);
        check(saved <= t.total_bytes + initial_bytes_);
        // A stream that ended well leaves no partial file behind.
        if (t.status == status::kDone && initial_status_ != status::kDone) {
            check(t.in.position.partial_path.empty() && !t.in.receiving_active);
        }
        // Freed within the run that made it: libFuzzer takes a run that
        // ends with more allocations than it started with for a leak and
        // checks, which is slow.
        side_.transfers.clear_locked();
        transfer_.reset();
    }

  private:
    static Settings settings(const std::string& save_dir) {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Desk";
        s.save_dir = save_dir;
        return s;
    }

    testing::TempHome home_;
    std::string root_;
    std::string save_dir_;
    std::string outside_;
    testing::ReceivingSide side_;
    TransferPtr transfer_;
    uint64_t initial_bytes_ = 0;
    TransferStatus initial_status_ = status::kAccepted;
    std::string input_;
};

}  // namespace zelto::fuzz
