/*
 * Tests send_stream and resume_point against a local fake receiver. Each test builds a Transfer
 * over a scanned temp tree, starts a FakeReceiver and points the transfer at its port. It then
 * runs one stream connection and checks the result code, the error text, the frames the receiver
 * opened and the transfer's progress counters. The fixture's Transfer and SourceReads live for the
 * whole test, so the table-driven tests run their steps in order against the same shared state.
 */
#include "send/stream_sender.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <functional>
#include <random>
#include <thread>

#include "base/hex.h"
#include "platform/platform.h"
#include "send/scan.h"
#include "testing/test_frames.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

using testing::DecodedFrame;
using testing::TempDir;

// A receiver for one stream connection: answers the head with `answer`,
// then (when the answer is a resume) reads and opens frames up to the end
// frame, or `cut_after` frames, and writes `line`.
class FakeReceiver {
  public:
    // Picks a random base port in 30000..54999 and tries up to 200 ports upward from it until
    // tcp_listen succeeds; port_ stays 0 if none did. The serve thread starts here, after the
    // listener exists, so the sender can connect as soon as the constructor returns.
    FakeReceiver(std::string answer, std::string line, bool read_frames = true, size_t cut_after = SIZE_MAX)
        : answer_(std::move(answer)),
          line_(std::move(line)),
          read_frames_(read_frames),
          cut_after_(cut_after) {
        platform::init_sockets();
        std::random_device rd;
        const int base = 30000 + static_cast<int>(rd() % 25000);
        for (int i = 0; i < 200 && listener_ == platform::kInvalidSocket; ++i) {
            std::string error;
            listener_ = platform::tcp_listen(base + i, true, 4, error);
            if (listener_ != platform::kInvalidSocket) port_ = base + i;
        }
        thread_ = std::thread([this] { serve(); });
    }
    // Closes the listener, then waits for serve to end; head and frames are only written by that
    // thread.
    ~FakeReceiver() {
        platform::socket_close(listener_);
        thread_.join();
    }

    int port() const { return port_; }
    std::string head;                  // the request head as received
    std::vector<DecodedFrame> frames;  // opened frames, in order

  private:
    void serve() {
        std::string peer;
        platform::Socket s = platform::tcp_accept(listener_, peer);
        if (s == platform::kInvalidSocket) return;
        // The 10 s timeouts bound each receive and send, so a sender that goes quiet ends the
        // loops below with n <= 0 instead of hanging the test.
        platform::set_socket_timeouts(s, 10000);
        std::string data;
        char buf[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            long n = platform::socket_recv(s, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        // If no blank line arrived, find gives npos and npos + 4 wraps to 3, so head keeps at most
        // the first three bytes. Bytes after the blank line are the first frame data and are
        // passed on as rest.
        head = data.substr(0, data.find("\r\n\r\n") + 4);
        std::string rest = data.substr(head.size());
        // An empty answer sends nothing, which is how the "no head" case gives the sender a
        // connection that closes with no reply.
        send(s, answer_);
        if (read_frames_) read_frames(s, rest);
        send(s, line_);
        platform::socket_close(s);
    }

    // The 16 hex characters after the 15-character header name are decoded into the start of the
    // test cipher's nonce_prefix, so frames can be opened with the sender's nonce.
    void read_frames(platform::Socket s, std::string pending) {
        const size_t at = head.find("X-Zelto-Nonce: ");
        const std::vector<uint8_t> nonce = from_hex(head.substr(at + 15, 16));
        FrameCipher cipher = testing::test_cipher();
        std::copy(nonce.begin(), nonce.end(), cipher.nonce_prefix.begin());
        const auto fill = [&](size_t n) {
            char buf[65536];
            while (pending.size() < n) {
                long got = platform::socket_recv(s, buf, sizeof buf);
                if (got <= 0) return false;
                pending.append(buf, static_cast<size_t>(got));
            }
            return true;
        };
        // Each frame is a 4-byte little-endian length followed by that many bytes. For example,
        // the prefix bytes 00 10 00 00 give 4096. Reading stops after cut_after_ frames, after the
        // end frame, after a frame that decodes to nothing, or when the connection ends. The
        // confirmation line is written in every one of these cases.
        while (frames.size() < cut_after_ && fill(4)) {
            const uint32_t length = static_cast<uint8_t>(pending[0]) | static_cast<uint8_t>(pending[1]) << 8 |
                                    static_cast<uint8_t>(pending[2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(pending[3])) << 24;
            if (!fill(4 + length)) return;
            std::vector<DecodedFrame> one = testing::decode_frames(cipher, pending.substr(0, 4 + length));
            // One counter step per frame, so each frame is opened with the next counter value.
            ++cipher.counter;
            pending.erase(0, 4 + length);
            if (one.empty()) return;
            frames.push_back(one[0]);
            if (one[0].type == kFrameEnd) return;
        }
    }

    // Loops because socket_send may take only part of the text; on an error it gives up silently
    // and serve goes on to close the socket.
    static void send(platform::Socket s, const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            long n = platform::socket_send(s, text.data() + sent, text.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    std::string answer_, line_;
    bool read_frames_;
    size_t cut_after_;
    platform::Socket listener_ = platform::kInvalidSocket;
    int port_ = 0;
    std::thread thread_;
};

// A 200 answer with an empty body whose X-Zelto-Resume value is what the sender feeds to
// resume_point.
std::string resume_answer(const std::string& value) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
           "X-Zelto-Resume: " +
           value + "\r\n\r\n";
}

// The reason phrase is just "X". Content-Length matches the body exactly, so the sender can read
// the whole JSON error.
std::string error_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The tree holds pics, pics/a.bin (3000 bytes), pics/b.bin (1048586 bytes), pics/sub and the empty
// pics/sub/c.bin. The third write argument picks the byte pattern: TempDir::pattern(1048586, 2)
// reproduces b.bin. The key comes from test_cipher so that FakeReceiver can open the frames.
class StreamSenderTest : public ::testing::Test {
  protected:
    StreamSenderTest() {
        dir_.write("pics/a.bin", 3000, 1);
        dir_.write("pics/b.bin", 1048576 + 10, 2);
        dir_.write("pics/sub/c.bin", 0);
        t_.roots = {{"pics", true, dir_.path("pics"), ""}};
        std::atomic<bool> cancel{false};
        uint64_t skipped = 0;
        scan_root(t_.roots[0].source, t_.roots[0], 0, t_.out.entries, cancel, skipped, nullptr);
        const FrameCipher c = testing::test_cipher();
        t_.key.assign(c.key.begin(), c.key.end());
        t_.peer_ip = "127.0.0.1";
        t_.out.token = "tok123";
        t_.out.remote_id = "abcdef0123456789";
        init_status(t_, status::kWaiting);
    }

    // Runs one connection with the fixture's mutex and its remembered reads, which carry over to
    // any later run in the same test.
    int run(FakeReceiver& receiver, std::string& error) {
        t_.peer_port = static_cast<uint32_t>(receiver.port());
        return send_stream(mutex_, t_, &reads_, error);
    }

    testing::TempHome home_;  // the resume log line goes there
    TempDir dir_;
    Mutex mutex_;
    Transfer t_;
    SourceReads reads_;  // the send run's, across connections
};

// Three files totalling 3000 + 1048586 bytes. After success the status has moved from waiting to
// sending, and current names the last entry.
TEST_F(StreamSenderTest, SendsEverythingAndCountsProgress) {
    std::string error;
    int result;
    std::vector<DecodedFrame> frames;
    {
        FakeReceiver receiver(resume_answer("0 0"), "OK\n");
        result = run(receiver, error);
        EXPECT_EQ(receiver.head.substr(0, receiver.head.find("X-Zelto-Nonce")),
                  "STREAM /api/stream/abcdef0123456789 HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(receiver.port()) + "\r\nX-Zelto-Token: tok123\r\n");
        frames = receiver.frames;
    }
    EXPECT_EQ(result, kStreamDone) << error;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, kFrameEnd);
    EXPECT_EQ(t_.status, status::kSending);
    EXPECT_EQ(t_.progress.done_files, 3u);
    EXPECT_EQ(t_.progress.done_bytes, 3000u + 1048576u + 10u);
    EXPECT_EQ(t_.progress.current_bytes, 0u);
    EXPECT_EQ(t_.progress.current, "pics/sub/c.bin");
    EXPECT_GT(t_.last_activity, 0);
}

// "1 3001" is longer than a.bin, so the offset drops to 0. "0 5" and "3 4096" name directories, so
// their offsets drop too. "7 0" and "5 9" clamp to index 5, the list size. Three fields, an empty
// value, a negative number or an overflowing number all resume from 0 0.
TEST_F(StreamSenderTest, ResumePointsAreClampedToTheEntryList) {
    // entries: 0 pics, 1 pics/a.bin (3000), 2 pics/b.bin, 3 pics/sub, 4 pics/sub/c.bin
    struct Case {
        const char* header;
        uint64_t index, offset;
    };
    const Case cases[] = {
        {"7 0", 5, 0},       {"5 9", 5, 0},
        {"1 2999", 1, 2999}, {"1 3000", 1, 3000},
        {"1 3001", 1, 0},    {"0 5", 0, 0},
        {"1 2 3", 0, 0},     {"", 0, 0},
        {"-1 5", 0, 0},      {"99999999999999999999 1", 0, 0},
        {"3 4096", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ResumePoint p = resume_point(c.header, t_.out.entries);
        EXPECT_FALSE(p.done);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.offset, c.offset);
    }
    EXPECT_TRUE(resume_point("done", t_.out.entries).done);

    // Beyond the list: only the end frame goes out, and everything before
    // counts as done.
    std::string error;
    // Resuming at index 7 sends only the end frame, yet all three files count as done.
    FakeReceiver receiver(resume_answer("7 0"), "OK\n");
    EXPECT_EQ(run(receiver, error), kStreamDone) << error;
    EXPECT_EQ(t_.progress.done_files, 3u);
}

// Frame 0 carries the resume point as JSON fields i and o. Frame 1 must hold the last 586 bytes of
// b.bin (1048586 - 1048000).
TEST_F(StreamSenderTest, ResumedConnectionStartsAtTheNamedByte) {
    std::string error;
    std::vector<DecodedFrame> frames;
    {
        FakeReceiver receiver(resume_answer("2 1048000"), "OK\n");
        EXPECT_EQ(run(receiver, error), kStreamDone) << error;
        frames = receiver.frames;
    }
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].json().get("i").as_number(), 2);
    EXPECT_EQ(frames[0].json().get("o").as_number(), 1048000);
    EXPECT_EQ(frames[1].payload, TempDir::pattern(1048586, 2).substr(1048000));
}

// 401 maps to a new login and other 4xx answers to a refusal, each with the JSON error text. An
// empty 500 gives "HTTP 500". An "ERR " line yields the text after it. Silence or any other line
// after the end frame means retry. A receiver that stops after 2 frames and sends ERR gives a
// refusal.
TEST_F(StreamSenderTest, AnswersAndConfirmationsMapToResults) {
    struct Case {
        const char* name;
        std::string answer;
        std::string line;
        bool reads_frames;
        size_t cut_after;
        int result;
        std::string error;
    };
    const Case cases[] = {
        {"done", resume_answer("done"), "", false, SIZE_MAX, kStreamDone, ""},
        {"409", error_answer(409, R"({"error":"Not accepted yet"})"), "", false, SIZE_MAX, kStreamRefused,
         "Not accepted yet"},
        {"404", error_answer(404, R"({"error":"No such transfer"})"), "", false, SIZE_MAX, kStreamRefused,
         "No such transfer"},
        {"401", error_answer(401, R"({"error":"Login required","code":"auth"})"), "", false, SIZE_MAX,
         kStreamLoginAgain, "Login required"},
        {"500", error_answer(500, ""), "", false, SIZE_MAX, kStreamRetry, "HTTP 500"},
        {"no head", "", "", false, SIZE_MAX, kStreamRetry, "Connection lost"},
        {"ERR after end", resume_answer("0 0"), "ERR Disk full\n", true, SIZE_MAX, kStreamRefused,
         "Disk full"},
        {"silence after end", resume_answer("0 0"), "", true, SIZE_MAX, kStreamRetry,
         "No confirmation from receiver"},
        {"other line after end", resume_answer("0 0"), "HELLO\n", true, SIZE_MAX, kStreamRetry,
         "No confirmation from receiver"},
        {"receiver stops early", resume_answer("0 0"), "ERR Corrupted stream\n", true, 2, kStreamRefused,
         "Corrupted stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        FakeReceiver receiver(c.answer, c.line, c.reads_frames, c.cut_after);
        EXPECT_EQ(run(receiver, error), c.result);
        EXPECT_EQ(error, c.error);
    }
}

// Skipped items count once however often the stream resumes, and a failed
// connection leaves the counters at the point the receiver confirmed.
TEST_F(StreamSenderTest, SkipsCountOnceAndAFailureFallsBackToTheResumePoint) {
    dir_.write("x/gone.bin", 100, 1);
    dir_.write("x/ok.bin", 200, 2);
    std::filesystem::create_symlink(dir_.path("x/ok.bin"), dir_.path("x/link"));
    t_.roots = {{"x", true, dir_.path("x"), ""}};
    t_.out.entries.clear();
    std::atomic<bool> cancel{false};
    uint64_t skipped = 0;
    scan_root(t_.roots[0].source, t_.roots[0], 0, t_.out.entries, cancel, skipped, nullptr);
    // gone.bin is removed after the scan, so the entry list names a file that can no longer be
    // opened.
    std::filesystem::remove(dir_.path("x/gone.bin"));
    // entries: 0 x, 1 x/gone.bin (deleted), 2 x/link, 3 x/ok.bin
    const std::vector<std::string> both = {"x/gone.bin (could not open)", "x/link (link not followed)"};
    struct Step {
        const char* name;
        std::string resume;
        std::string line;
        int result;
        uint64_t skipped, done_files, done_bytes;
        std::vector<std::string> list;
    };
    // The steps share t_ in order. Sums of done_bytes and current_bytes are compared, so a partly
    // sent file still counts. A failure resumed at 0 0 clears the counters and the skipped list. A
    // failure resumed at 3 0 keeps both skipped names and a skipped count of 1 but clears
    // done_files.
    const Step steps[] = {
        {"whole stream", "0 0", "OK\n", kStreamDone, 1, 1, 200, both},
        {"failed from the start", "0 0", "", kStreamRetry, 0, 0, 0, {}},
        {"resumed past both", "3 0", "OK\n", kStreamDone, 1, 1, 200, both},
        {"failed after both", "3 0", "", kStreamRetry, 1, 0, 0, both},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::string error;
        FakeReceiver receiver(resume_answer(step.resume), step.line);
        EXPECT_EQ(run(receiver, error), step.result) << error;
        EXPECT_EQ(t_.progress.skipped, step.skipped);
        EXPECT_EQ(t_.progress.done_files, step.done_files);
        EXPECT_EQ(t_.progress.done_bytes + t_.progress.current_bytes, step.done_bytes);
        EXPECT_EQ(t_.skipped_list, step.list);
    }
}

TEST_F(StreamSenderTest, UnreachableAndCanceled) {
    std::string error;
    {
        // The receiver is destroyed at the end of this block, so the port it chose has no listener
        // for the first attempt.
        FakeReceiver receiver("", "", false);
        t_.peer_port = static_cast<uint32_t>(receiver.port());
    }  // nobody listens there any more
    EXPECT_EQ(send_stream(mutex_, t_, &reads_, error), kStreamRetry);
    EXPECT_EQ(error, "Can't reach the device");

    // Cancel is set before the connection, and this receiver reads no frames, so nothing is
    // confirmed and done_files must stay 0.
    t_.cancel_flag->store(true);
    error.clear();
    FakeReceiver receiver(resume_answer("0 0"), "", false);
    EXPECT_EQ(run(receiver, error), kStreamRetry);
    EXPECT_EQ(error, "Canceled");
    EXPECT_EQ(t_.progress.done_files, 0u) << "nothing was written";
}

}  // namespace
}  // namespace zelto
