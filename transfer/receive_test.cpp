// The receiving end of a stream, driven over a socket pair by a sender
// written by hand, and the local transfer actions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/paths.h"
#include "crypto/endian.h"
#include "testing/receive_test_util.h"
#include "testing/status_test_util.h"
#include "transfer/receive_paths.h"

namespace zelto {
namespace {

using test::converse;
using test::read_text;
using test::StreamClient;
using test::tail_of;
namespace fs = std::filesystem;

// The whole line that a failed tag check ends a stream with; the altered-byte test compares
// replies with it exactly.
constexpr char kDecryptError[] =
    "ERR Decryption failed: the encryption key does not match, or the data was altered in transit\n";

// Deterministic bytes: the seed sets the file apart, and the i >> 9 term shifts the pattern every
// 512 bytes so a misplaced block shows up. With seed 1, the bytes start 7, 138, 13 (269 & 0xff).
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

class ReceiveTest : public test::ReceiveFixture {
  protected:
    // 32 bytes 0xa0 to 0xbf; the same key goes to the transfer and to every StreamClient, so the
    // frames open on the receiving side.
    ReceiveTest() : key_(32) {
        for (size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<uint8_t>(0xa0 + i);
    }

    // An accepted incoming transfer with a folder root "Photos" and a file
    // root "notes.txt", as /api/respond leaves it.
    TransferPtr accepted(uint64_t total_bytes = 10'000'000) {
        auto t = std::make_shared<Transfer>();
        t->id = "00000000000000aa";
        t->incoming = true;
        init_status(*t, status::kAccepted);
        t->peer_id = test::kPeerId;
        t->peer_name = "Laptop";
        // The file root's destination is "notes (2).txt", so a frame for "notes.txt" must land
        // under that name, as the hostile-path table checks.
        t->roots = {{"Photos", true, "", "Photos"}, {"notes.txt", false, "", "notes (2).txt"}};
        t->total_bytes = total_bytes;
        t->key = key_;
        t->in.save_dir = save_dir();
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.add_locked(t);
        return t;
    }

    // Sends the request head for `id` and then the sealed frames, and returns everything the
    // receiver answered.
    std::string run(StreamClient& c, const std::string& id = "00000000000000aa") {
        return converse(side_, c.head(id), c.bytes());
    }

    std::string in(const std::string& rel) const { return save_dir() + "/" + rel; }

    std::vector<uint8_t> key_;
};

TEST_F(ReceiveTest, FullTransferWithFoldersFilesAndASkip) {
    TransferPtr t = accepted();
    const std::string small = "hello";
    const std::string big = pattern(1'500'000);  // above the direct-write limit
    StreamClient c(key_);
    c.folder(0, "Photos");
    // The time is in milliseconds: 1'700'000'000'000 ms is read back as st_mtim.tv_sec
    // 1'700'000'000.
    c.file(1, "Photos/a.txt", small, 1'700'000'000'000);
    c.folder(2, "Photos/sub");
    c.header(3, "Photos/sub/big.bin", big.size());
    c.data(big.substr(0, 1'048'576));
    c.data(big.substr(1'048'576));
    c.file_end(3);
    c.skipped(4, "Photos/locked.doc", "could not open");
    c.file(5, "notes.txt", "");  // an empty file: header and end, no data
    c.end();

    const std::string reply = run(c);
    EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    // Nothing is held yet, so the receiver offers to start at entry 0, offset 0.
    EXPECT_NE(reply.find("X-Zelto-Resume: 0 0\r\n"), std::string::npos);
    EXPECT_EQ(tail_of(reply), "OK\n");

    EXPECT_EQ(read_text(in("Photos/a.txt")), small);
    EXPECT_EQ(read_text(in("Photos/sub/big.bin")), big);
    EXPECT_TRUE(fs::exists(in("notes (2).txt")));
    EXPECT_EQ(fs::file_size(in("notes (2).txt")), 0u);
    EXPECT_FALSE(fs::exists(in("Photos/sub/big.bin.zeltopart")));
    struct stat st {};
    ASSERT_EQ(stat(in("Photos/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);  // 2023-11-14 22:13:20 UTC

    with(t, [&](Transfer& x) {
        EXPECT_EQ(x.status, "done");
        EXPECT_GT(x.finished, 0);
        EXPECT_GT(x.started, 0);
        EXPECT_FALSE(x.in.receiving_active);
        // Three files count: a.txt, big.bin and notes.txt; folders and the skipped entry do not.
        EXPECT_EQ(x.progress.done_files, 3u);
        EXPECT_EQ(x.progress.done_bytes, small.size() + big.size());
        EXPECT_EQ(x.progress.skipped, 1u);
        EXPECT_EQ(x.skipped_list, std::vector<std::string>{"Photos/locked.doc (could not open)"});
        // Entries 0 to 5 were all taken, so the next one expected is 6.
        EXPECT_EQ(x.in.position.next_index, 6u);
        EXPECT_TRUE(x.progress.current.empty());
    });

    // A sender reconnecting after the end learns it is finished.
    StreamClient again(key_);
    // A client with no frames: once the transfer is done, the answer is the resume header "done"
    // and no line.
    const std::string done = run(again);
    EXPECT_NE(done.find("X-Zelto-Resume: done\r\n"), std::string::npos);
    EXPECT_EQ(tail_of(done), "");
}

TEST_F(ReceiveTest, ResumesFromThePartialFileOfALostConnection) {
    TransferPtr t = accepted();
    const std::string content = pattern(3'000'000, 2);
    // 1'600'000'000'123 ms, read back as tv_sec 1'600'000'000 and tv_nsec 123'000'000.
    const int64_t mtime = 1'600'000'000'123;
    {
        // First connection: the header and 1 MiB arrive, then the line drops.
        StreamClient c(key_);
        c.folder(0, "Photos");
        c.header(1, "Photos/video.mp4", content.size(), mtime);
        c.data(content.substr(0, 1'048'576));
        const std::string reply = run(c);
        EXPECT_EQ(tail_of(reply), "");  // a drop gets no line
    }
    with(t, [&](Transfer& x) {
        EXPECT_EQ(x.status, "retrying");
        EXPECT_FALSE(x.in.receiving_active);
        EXPECT_EQ(x.in.position.partial_path, in("Photos/video.mp4.zeltopart"));
    });
    EXPECT_EQ(fs::file_size(in("Photos/video.mp4.zeltopart")), 1'048'576u);

    // A fresh 16-hex-digit nonce for the second connection.
    StreamClient c(key_, "1111111111111111");
    // The resume offset 1'048'576 matches the partial file, which the receiver announces as "1
    // 1048576".
    c.header(1, "Photos/video.mp4", content.size(), mtime, 1'048'576);
    // 1'048'576 + 1'000'000 = 2'048'576 bytes so far; the next frame brings the rest, up to
    // 3'000'000.
    c.data(content.substr(1'048'576, 1'000'000));
    c.data(content.substr(2'048'576));
    c.file_end(1);
    c.end();
    const std::string reply = run(c);
    EXPECT_NE(reply.find("X-Zelto-Resume: 1 1048576\r\n"), std::string::npos);
    EXPECT_EQ(tail_of(reply), "OK\n");
    EXPECT_EQ(read_text(in("Photos/video.mp4")), content);
    EXPECT_FALSE(fs::exists(in("Photos/video.mp4.zeltopart")));
    struct stat st {};
    ASSERT_EQ(stat(in("Photos/video.mp4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
}

// Sets up a transfer that kept a partial file of `have` bytes for entry 1
// ("Photos/v.bin", announced size `size`, time 5000).
class ResumeTest : public ReceiveTest {
  protected:
    // The transfer state names the partial file, its final path, the announced size and time, and
    // entry 1 as next, as a dropped connection leaves them.
    TransferPtr with_partial(uint64_t have, uint64_t size) {
        TransferPtr t = accepted();
        fs::create_directories(in("Photos"));
        test::write_text(in("Photos/v.bin.zeltopart"), pattern(have, 3));
        with(t, [&](Transfer& x) {
            init_status(x, status::kRetrying);
            x.in.position.next_index = 1;
            x.in.position.partial_path = in("Photos/v.bin.zeltopart");
            x.in.position.final_path = in("Photos/v.bin");
            x.in.position.file_size = size;
            x.in.position.file_mtime = 5000;
        });
        return t;
    }
};

// Each case announces index 1, and none matches the held file exactly. A different offset, or an
// offset beyond the size, fails the transfer with "Resume mismatch". A different size or time is
// another version of the file: the partial file goes, no line is sent, and the transfer stays
// retrying. No case leaves a partial file.
TEST_F(ResumeTest, ResumeHeaderMustMatchWhatTheReceiverHolds) {
    struct Case {
        const char* what;
        uint64_t size;
        int64_t mtime;
        uint64_t offset;
        bool restarts;  // another version of the file: it starts over on the next connection
    };
    // The receiver announced "1 1000" for a 2,000,000-byte file of time 5000.
    for (const Case& c :
         {Case{"other offset", 2'000'000, 5000, 999, false}, Case{"other size", 2'000'001, 5000, 1000, true},
          Case{"other time", 2'000'000, 5001, 1000, true},
          Case{"offset past size", 900, 5000, 1000, false}}) {
        SCOPED_TRACE(c.what);
        TransferPtr t = with_partial(1000, 2'000'000);
        StreamClient s(key_);
        s.header(1, "Photos/v.bin", c.size, c.mtime, c.offset);
        const std::string reply = run(s);
        EXPECT_NE(reply.find("X-Zelto-Resume: 1 1000\r\n"), std::string::npos);
        EXPECT_EQ(tail_of(reply), c.restarts ? "" : "ERR Resume mismatch\n");
        EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
        with(t, [&](Transfer& x) {
            EXPECT_EQ(x.status, c.restarts ? "retrying" : "failed");
            EXPECT_TRUE(x.in.position.partial_path.empty());
        });
        // Each case adds the same transfer id again, so the table is emptied before the next one.
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
}

// 3000 bytes held against an announced 2000 cannot be resumed, so the receiver offers entry 1 from
// offset 0.
TEST_F(ResumeTest, PartialFileLongerThanAnnouncedIsNotOffered) {
    with_partial(3000, 2000);
    StreamClient s(key_);
    EXPECT_NE(run(s).find("X-Zelto-Resume: 1 0\r\n"), std::string::npos);
}

TEST_F(ResumeTest, EndWhileAPartialFileWaitsIsIncomplete) {
    // The sender must finish or skip the file it left half sent; an end frame
    // instead must not report success and leave the partial file behind.
    TransferPtr t = with_partial(1000, 2'000'000);
    StreamClient s(key_);
    s.end();
    EXPECT_EQ(tail_of(run(s)), "ERR Incomplete file\n");
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
    with(t, [](Transfer& x) {
        EXPECT_EQ(x.status, "failed");
        EXPECT_TRUE(x.in.position.partial_path.empty());
    });
}

TEST_F(ResumeTest, RestartAtZeroReplacesThePartialFile) {
    // The source changed: the sender starts the file again, now small
    // enough not to be resumed; the old partial file must not outlive it.
    with_partial(1000, 2'000'000);
    StreamClient s(key_);
    // A whole new file at offset 0 replaces the held partial: "fresh" ends up under the final
    // name.
    s.file(1, "Photos/v.bin", "fresh");
    s.end();
    EXPECT_EQ(tail_of(run(s)), "OK\n");
    EXPECT_EQ(read_text(in("Photos/v.bin")), "fresh");
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
}

TEST_F(ReceiveTest, HostilePathsStayInsideTheSaveFolder) {
    struct Case {
        std::string p;
        std::string written;  // relative to the save folder; empty: refused as unsafe
    };
    const Case cases[] = {
        {"Photos/../x", ""},
        {"Photos//x", ""},
        {"Photos/./x", ""},
        {"Photos/", ""},
        {"Other/x", ""},
        {"/etc/x", ""},
        {"../x", ""},
        {"", ""},
        {"photos/x", ""},  // root names match byte for byte
        {"Photos/..\\..\\x", "Photos/.._.._x"},
        {"Photos/con.txt", "Photos/_con.txt"},
        {"Photos/a:b", "Photos/a_b"},
        {"Photos/sub/deeper/f", "Photos/sub/deeper/f"},
        {"notes.txt", "notes (2).txt"},
    };
    // A fresh transfer per case, so a refused path failing one transfer does not affect the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        TransferPtr t = accepted();
        StreamClient s(key_);
        // Every path is sent as entry 0 with four bytes of data; refused ones must end the stream
        // with "Unsafe path".
        s.file(0, c.p, "data");
        s.end();
        const std::string reply = run(s);
        if (c.written.empty()) {
            EXPECT_EQ(tail_of(reply), "ERR Unsafe path\n");
            with(t, [](Transfer& x) {
                EXPECT_EQ(x.status, "failed");
                EXPECT_EQ(x.error, "Unsafe path");
            });
        } else {
            EXPECT_EQ(tail_of(reply), "OK\n");
            EXPECT_EQ(read_text(in(c.written)), "data");
        }
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
    // Nothing appeared beside the save folder (the Zelto home holds the log,
    // which exists once anything was logged in this process).
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(home_.root())) {
        if (e.path().filename() != "home") outside.push_back(e.path().filename().string());
    }
    // Sorted, so the comparison does not depend on the order in which the directory is listed.
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"in", "user"}));
}

TEST_F(ReceiveTest, LinksInTheSaveFolderAreNeverWrittenThrough) {
    const std::string target_dir = home_.root() + "/outside";
    fs::create_directories(target_dir);
    test::write_text(target_dir + "/victim", "keep");
    fs::create_directories(in("Photos"));
    // One link to a file and one to a folder outside, both planted inside the save folder before
    // any stream runs.
    fs::create_symlink(target_dir + "/victim", in("Photos/file-link"));
    fs::create_symlink(target_dir, in("Photos/dir-link"));

    struct Case {
        const char* p;
        bool folder;
        const char* error;
    };
    for (const Case& c :
         // A file is written under its partial name and renamed over the
         // link, which goes; what it pointed to stays as it was.
         {Case{"Photos/file-link", false, "OK\n"},
          Case{"Photos/dir-link/victim", false,
               "ERR Can't write Photos/dir-link/victim: Is a symbolic link\n"},
          Case{"Photos/dir-link", true, "ERR Can't create folder Photos/dir-link: Is a symbolic link\n"}}) {
        SCOPED_TRACE(c.p);
        accepted();
        StreamClient s(key_);
        if (c.folder) {
            s.folder(0, c.p);
        } else {
            s.file(0, c.p, "evil");
        }
        s.end();
        const std::string reply = tail_of(run(s));
        // rfind at position 0 checks that the reply starts with the expected line.
        EXPECT_EQ(reply.rfind(c.error, 0), 0u) << reply;
        EXPECT_EQ(read_text(target_dir + "/victim"), "keep");
        EXPECT_FALSE(fs::exists(in("Photos/file-link.zeltopart")));
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
    // After the loop the file link is gone, replaced by a regular file holding what the first case
    // sent.
    EXPECT_FALSE(fs::is_symlink(in("Photos/file-link")));
    EXPECT_EQ(read_text(in("Photos/file-link")), "evil");
}

// A write that fails (here: past the file size limit) fails the transfer
// and drops the partial file, whether the sender goes on with the file's
// end or the connection ends right after the data.
// Large frames are written in the background, several waiting at once
// while the next ones arrive: whatever their sizes, the bytes land whole and
// in order, file after file.
TEST_F(ReceiveTest, LargeFramesQueuedForWritingLandInOrder) {
    TransferPtr t = accepted(40'000'000);
    const std::string first = pattern(9'000'000, 5);
    const std::string second = pattern(5'500'000, 6);
    StreamClient c(key_);
    c.folder(0, "Photos");
    c.header(1, "Photos/first.bin", first.size());
    // Full frames, frames just above and below the size written in the
    // background, and a small one between them.
    const size_t sizes[] = {1'048'576, 1'048'576, 262'144, 262'143, 1'048'576, 4'096, 1'048'576};
    size_t at = 0;
    for (size_t i = 0; at < first.size(); ++i) {
        // The last frame is cut to what remains of the file.
        const size_t n = std::min(sizes[i % std::size(sizes)], first.size() - at);
        c.data(first.substr(at, n));
        at += n;
    }
    c.file_end(1);
    c.header(2, "Photos/second.bin", second.size());
    // 1 MiB frames; substr cuts the sixth one to the remaining 257'120 bytes (5'500'000 - 5 ×
    // 1'048'576).
    for (at = 0; at < second.size(); at += 1'048'576) c.data(second.substr(at, 1'048'576));
    c.file_end(2);
    c.end();

    EXPECT_EQ(tail_of(run(c)), "OK\n");
    EXPECT_EQ(read_text(in("Photos/first.bin")), first);
    EXPECT_EQ(read_text(in("Photos/second.bin")), second);
    with(t, [&](Transfer& x) { EXPECT_EQ(x.progress.done_bytes, first.size() + second.size()); });
}

TEST_F(ReceiveTest, AFailedWriteFailsTheTransfer) {
    // Several frames past the failing one may already wait to be written.
    const std::string content = pattern(6'500'000, 3);
    // Run once with a file-end frame after the data and once with the connection ending right
    // after the data.
    for (const bool with_end : {true, false}) {
        SCOPED_TRACE(with_end ? "file end follows" : "connection ends");
        TransferPtr t = accepted();
        StreamClient c(key_);
        c.folder(0, "Photos");
        c.header(1, "Photos/big.bin", content.size());
        for (size_t at = 0; at < content.size(); at += 1'048'576) c.data(content.substr(at, 1'048'576));
        if (with_end) c.file_end(1);

        struct rlimit old_limit {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        struct rlimit limit = old_limit;
        // The first 1'048'576-byte frame fits under 1'100'000 bytes; the second crosses it, so
        // that write fails.
        limit.rlim_cur = 1'100'000;
        // Ignoring SIGXFSZ makes the oversized write fail with EFBIG instead of ending the test
        // process.
        const auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const std::string reply = run(c);
        // Restored before any assertion, so a failing case does not leave the limit on for later
        // tests.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);

        // The system's own reason, and the name inside the save folder.
        const std::string error = "Can't write Photos/big.bin: " + std::string(std::strerror(EFBIG));
        EXPECT_EQ(tail_of(reply), "ERR " + error + "\n");
        with(t, [&](Transfer& x) {
            EXPECT_EQ(x.status, "failed");
            EXPECT_EQ(x.error, error);
            EXPECT_TRUE(x.in.position.partial_path.empty());
        });
        EXPECT_FALSE(fs::exists(in("Photos/big.bin.zeltopart")));
        EXPECT_FALSE(fs::exists(in("Photos/big.bin")));
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
}

TEST_F(ReceiveTest, StreamErrorsTable) {
    struct Case {
        const char* what;
        std::function<void(StreamClient&)> frames;
        std::string line;
    };
    // Opens a 10-byte file "Photos/a" at entry 0, then adds the case's frames.
    auto header_then = [](std::function<void(StreamClient&)> more) {
        return [more](StreamClient& s) {
            s.header(0, "Photos/a", 10);
            more(s);
        };
    };
    // A bare four-byte little-endian length and 64 bytes of filler, never sealed, so only the
    // length limits are tested.
    auto length_only = [](uint32_t length) {
        return [length](StreamClient& s) {
            std::string l(4, '\0');
            store_le32(reinterpret_cast<uint8_t*>(l.data()), length);
            s.raw(l + std::string(64, 'x'));
        };
    };
    const Case cases[] = {
        {"L = 16", length_only(16), "ERR Corrupted stream\n"},
        {"L too large", length_only(1'114'130), "ERR Corrupted stream\n"},
        {"wrong index", [](StreamClient& s) { s.folder(1, "Photos"); }, "ERR Out of order\n"},
        {"header while a file is open", header_then([](StreamClient& s) {
             s.data("0123456789");
             s.header(0, "Photos/a", 10);
         }),
         "ERR Out of order\n"},
        {"folder while a file is open", header_then([](StreamClient& s) { s.folder(0, "Photos/x"); }),
         "ERR Out of order\n"},
        {"more than announced", [](StreamClient& s) { s.header(0, "Photos/a", 101); },
         "ERR The sender sent more than it announced\n"},
        {"data beyond the size", header_then([](StreamClient& s) { s.data("01234567890"); }),
         "ERR Unexpected data\n"},
        {"data without a file", [](StreamClient& s) { s.data("x"); }, "ERR Unexpected data\n"},
        {"file end too early", header_then([](StreamClient& s) {
             s.data("012");
             s.file_end(0);
         }),
         "ERR Incomplete file\n"},
        {"file end with another index", header_then([](StreamClient& s) {
             s.data("0123456789");
             s.file_end(1);
         }),
         "ERR Incomplete file\n"},
        {"end while a file is open", header_then([](StreamClient& s) { s.end(); }), "ERR Incomplete file\n"},
        {"not JSON", [](StreamClient& s) { s.frame(kFrameFolder, "{not json"); },
         "ERR Corrupted control frame\n"},
        {"unknown type", [](StreamClient& s) { s.control(7, JsonValue::object()); }, "ERR Out of order\n"},
        {"unknown type in order",
         [](StreamClient& s) {
             JsonValue v = JsonValue::object();
             v["i"] = 0;
             s.control(0, v);
         },
         "ERR Unknown frame\n"},
        {"an index that is not a number never matches",
         [](StreamClient& s) {
             JsonValue v = JsonValue::object();
             v["i"] = "0";
             v["p"] = "Photos";
             s.control(kFrameFolder, v);
         },
         "ERR Out of order\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A total of 100 bytes, so the header announcing 101 bytes is more than the transfer
        // allows.
        TransferPtr t = accepted(100);
        StreamClient s(key_);
        c.frames(s);
        EXPECT_EQ(tail_of(run(s)), c.line);
        with(t, [&](Transfer& x) {
            EXPECT_EQ(x.status, "failed");
            EXPECT_EQ("ERR " + x.error + "\n", c.line);
            EXPECT_FALSE(x.in.receiving_active);
            EXPECT_TRUE(x.in.position.partial_path.empty());
        });
        // The 10-byte file of header_then never completes, so nothing may remain under its final
        // name.
        EXPECT_FALSE(fs::exists(in("Photos/a")));  // the file in progress is gone
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
}

TEST_F(ReceiveTest, AnyAlteredByteFailsAndCompletedFilesStay) {
    // One completed file, then a frame with one byte changed, at each byte
    // position of that frame.
    StreamClient probe(key_);
    probe.file(0, "Photos/done.txt", "safe");
    // Bytes before the header frame, and the header frame's own length, so the loop can change
    // each byte of that frame alone.
    const size_t prefix_len = probe.bytes().size();
    probe.header(1, "Photos/b", 3);
    const size_t frame_len = probe.bytes().size() - prefix_len;

    for (size_t i = 0; i < frame_len; ++i) {
        SCOPED_TRACE(i);
        TransferPtr t = accepted();
        StreamClient s(key_);
        s.file(0, "Photos/done.txt", "safe");
        s.header(1, "Photos/b", 3);
        // Flips bit 0x20 of one byte of the header frame; the completed file before it must stay
        // as it is.
        s.bytes()[prefix_len + i] ^= 0x20;
        const std::string line = tail_of(run(s));
        if (i < 4) {
            // A changed length either breaks the limits or the tag.
            EXPECT_TRUE(line == kDecryptError || line == "ERR Corrupted stream\n" || line.empty()) << line;
        } else {
            EXPECT_EQ(line, kDecryptError);
        }
        EXPECT_EQ(read_text(in("Photos/done.txt")), "safe");
        with(t, [](Transfer& x) { EXPECT_NE(x.status, "done"); });
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.clear_locked();
    }
}

TEST_F(ReceiveTest, AdmissionAnswers) {
    TransferPtr t = accepted();
    struct Case {
        const char* what;
        std::function<void(Transfer&)> setup;
        std::string token;
        std::string nonce;
        std::string expect;
    };
    const Case cases[] = {
        {"another device", [](Transfer&) {}, "other-token", "0001020304050607",
         "HTTP/1.1 404 Not Found\r\n|{\"error\":\"No such transfer\"}"},
        {"pending", [](Transfer& x) { init_status(x, status::kPending); }, test::kPeerToken,
         "0001020304050607", "HTTP/1.1 409 Conflict\r\n|{\"error\":\"Not accepted yet\"}"},
        {"declined without error", [](Transfer& x) { init_status(x, status::kDeclined); }, test::kPeerToken,
         "0001020304050607", "HTTP/1.1 409 Conflict\r\n|{\"error\":\"The transfer was declined\"}"},
        {"canceled",
         [](Transfer& x) { init_status(x, status::kCanceled), x.error = "Canceled by the receiver"; },
         test::kPeerToken, "0001020304050607",
         "HTTP/1.1 409 Conflict\r\n|{\"error\":\"Canceled by the receiver\"}"},
        {"15-digit nonce", [](Transfer&) {}, test::kPeerToken, "000102030405060",
         "HTTP/1.1 400 Bad Request\r\n|{\"error\":\"Bad nonce\"}"},
        {"no key", [](Transfer& x) { x.key.clear(); }, test::kPeerToken, "0001020304050607",
         "HTTP/1.1 409 Conflict\r\n|{\"error\":\"No key\"}"},
    };
    {
        MutexLock lock(side_.transfers.mutex());
        // A known device with its own session, so the "another device" case is a paired peer that
        // does not own the transfer and gets 404, not a refused login.
        add_session_locked("other-token", "other02", "Other");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an accepted transfer with its key and no error, then applies its
        // own change.
        with(t, [&](Transfer& x) {
            init_status(x, status::kAccepted);
            x.error.clear();
            x.key = key_;
            c.setup(x);
        });
        StreamClient s(key_, c.nonce);
        const std::string reply = converse(side_, s.head(t->id, c.token), "");
        // Each expectation is the status line, "|", then the body; the reply must start with the
        // first part and end with the second.
        const size_t bar = c.expect.find('|');
        EXPECT_EQ(reply.rfind(c.expect.substr(0, bar), 0), 0u) << reply;
        EXPECT_EQ(tail_of(reply), c.expect.substr(bar + 1));
        with(t, [](Transfer& x) { EXPECT_FALSE(x.in.receiving_active); });
    }
}

TEST_F(ReceiveTest, BadNonceLeavesTheTransferRetryingSoCancelDeletesThePartial) {
    TransferPtr t = accepted();
    fs::create_directories(in("Photos"));
    test::write_text(in("Photos/v.bin.zeltopart"), "abc");
    with(t, [&](Transfer& x) {
        init_status(x, status::kRetrying);
        x.in.position.partial_path = in("Photos/v.bin.zeltopart");
        x.in.position.file_size = 2'000'000;
    });
    StreamClient s(key_, "zz");
    // A two-character nonce is refused before the stream is admitted, so the transfer is left
    // retrying with its partial file.
    EXPECT_EQ(tail_of(converse(side_, s.head(t->id), "")), R"({"error":"Bad nonce"})");
    with(t, [](Transfer& x) {
        EXPECT_EQ(x.status, "retrying");
        EXPECT_FALSE(x.in.receiving_active);
    });
    // Canceling a retrying transfer removes its partial file right away.
    EXPECT_EQ(local("/api/cancel", R"({"id":")" + t->id + R"("})").body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
}

TEST_F(ReceiveTest, LocalCancelDuringAStreamStopsItAtTheNextFrame) {
    TransferPtr t = accepted();
    fs::create_directories(in("Photos"));
    test::write_text(in("Photos/v.bin.zeltopart"), pattern(1000));
    with(t, [&](Transfer& x) {
        x.in.position.partial_path = in("Photos/v.bin.zeltopart");
        x.in.position.final_path = in("Photos/v.bin");
        x.in.position.file_size = 2'000'000;
    });
    StreamClient s(key_);
    // Offset 1000 matches the 1000-byte partial file set up above, so the stream resumes into it.
    s.header(0, "Photos/v.bin", 2'000'000, 0, 1000);
    s.data("more");
    // The callback runs while the stream is admitted; the cancel answers 200, but the partial file
    // belongs to the stream until it reads its next frame.
    const std::string reply = converse(side_, s.head(t->id), s.bytes(), [&] {
        // The stream is admitted; canceling now leaves the file to it.
        EXPECT_EQ(local("/api/cancel", R"({"id":")" + t->id + R"("})").status, 200);
        EXPECT_TRUE(fs::exists(in("Photos/v.bin.zeltopart")));
    });
    EXPECT_EQ(tail_of(reply), "ERR Canceled by the receiver\n");
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
    with(t, [](Transfer& x) {
        EXPECT_EQ(x.status, "canceled");
        EXPECT_EQ(x.error, "Canceled by the receiver");
        EXPECT_FALSE(x.in.receiving_active);
    });
}

TEST_F(ResumeTest, SenderCancelDropsThePartialFile) {
    // Withdrawn while no stream runs: the file goes at once.
    TransferPtr t = with_partial(1000, 2'000'000);
    // The sender withdraws over the peer API while no stream runs.
    EXPECT_EQ(peer("POST", "/api/offer/" + t->id + "/cancel", "{}").status, 200);
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
    MutexLock lock(side_.transfers.mutex());
    side_.transfers.clear_locked();
}

TEST_F(ResumeTest, SenderCancelWhileTheConnectionIdlesDropsThePartialFile) {
    // Withdrawn while its connection sits between frames: the connection
    // then just ends, and the unfinished file can never be resumed.
    TransferPtr t = with_partial(1000, 2'000'000);
    StreamClient s(key_);
    const std::string reply = converse(side_, s.head(t->id), "", [&] {
        EXPECT_EQ(peer("POST", "/api/offer/" + t->id + "/cancel", "{}").status, 200);
        EXPECT_TRUE(fs::exists(in("Photos/v.bin.zeltopart")));  // the stream still owns it
    });
    EXPECT_EQ(tail_of(reply), "");
    EXPECT_FALSE(fs::exists(in("Photos/v.bin.zeltopart")));
    with(t, [](Transfer& x) {
        EXPECT_EQ(x.status, "canceled");
        EXPECT_FALSE(x.in.receiving_active);
    });
}

TEST_F(ReceiveTest, ANewerConnectionTakesOver) {
    // An older connection whose generation is outdated stops silently at
    // its next frame and leaves the transfer alone.
    TransferPtr t = accepted();
    StreamClient s(key_);
    s.folder(0, "Photos");
    // The generation is raised while the stream is between frames, as a newer connection would;
    // the older one then must not apply its folder frame or change the status.
    const std::string reply = converse(side_, s.head(t->id), s.bytes(),
                                       [&] { with(t, [](Transfer& x) { x.in.stream_generation += 1; }); });
    EXPECT_EQ(tail_of(reply), "");
    with(t, [](Transfer& x) {
        EXPECT_EQ(x.status, "receiving");
        EXPECT_TRUE(x.in.receiving_active);
        // The folder frame was not applied, so entry 0 is still the next one.
        EXPECT_EQ(x.in.position.next_index, 0u);
    });
}

// A partial name always fits the name limit, is the same every time for
// the same final name, and differs for names that share the part kept.
TEST(ReceivePaths, PartialNamesFitTheNameLimit) {
    const std::string suffix = kPartialSuffix;
    EXPECT_EQ(partial_name("a.txt"), "a.txt" + suffix);
    // A name exactly 255 bytes minus the suffix still gets the plain suffix.
    const std::string fits(kMaxNameBytes - suffix.size(), 'f');
    EXPECT_EQ(partial_name(fits), fits + suffix);
    EXPECT_EQ(partial_path_of("/s/Photos/a.txt"), "/s/Photos/a.txt" + suffix);

    const std::string euro = "\xe2\x82\xac";  // three bytes
    std::string euros;
    for (int i = 0; i < 58; ++i) euros += euro;
    // Names one byte over the limit, at the limit, with three-byte characters just inside the kept
    // part, and 254 bytes made of 80 ASCII bytes and 58 euro signs, where the cut falls inside a
    // character.
    for (const std::string& name :
         {std::string(kMaxNameBytes - suffix.size() + 1, 'l'), std::string(kMaxNameBytes, 'l'),
          std::string(200, 'l') + euro + euro + euro + std::string(kMaxNameBytes - 209, 'x'),
          std::string(80, 'e') + euros}) {
        SCOPED_TRACE(name.size());
        const std::string partial = partial_name(name);
        EXPECT_LE(partial.size(), kMaxNameBytes);
        EXPECT_GE(partial.size(), kMaxNameBytes - 2);  // at most a character's rest is left out
        EXPECT_EQ(partial.substr(partial.size() - suffix.size()), suffix);
        EXPECT_EQ(partial_name(name), partial);
        // What remains after removing the suffix, the "~" and the 12 hex digits is the kept prefix
        // of the final name.
        const size_t kept = partial.size() - suffix.size() - 1 - 2 * kPartialNameHashBytes;
        EXPECT_EQ(name.compare(0, kept, partial, 0, kept), 0);
        EXPECT_NE((static_cast<unsigned char>(name[kept]) & 0xC0), 0x80u) << "a character was split";
        std::string other = name;
        // Changing only the last byte, which is never kept, must still give another partial name
        // through the hash.
        other.back() = other.back() == 'x' ? 'y' : 'x';
        EXPECT_NE(partial_name(other), partial);
    }
}

TEST(ReceivePaths, ReceiveFoldersRefuseLinksAndEscapes) {
    testing::TempHome home;
    const std::string base = home.root() + "/save";
    ReceiveFolders folders(base);
    EXPECT_NE(folders.open(base + "/a/b"), platform::kNoFolder);
    EXPECT_TRUE(fs::is_directory(base + "/a/b"));
    // The base itself returns the held base handle.
    EXPECT_NE(folders.open(base), platform::kNoFolder);
    fs::create_directory_symlink(home.root(), base + "/up");
    // "up" is a link to outside, so making the level "up" below the base fails and "x" is never
    // made outside.
    EXPECT_EQ(folders.open(base + "/up/x"), platform::kNoFolder);
    EXPECT_FALSE(fs::exists(home.root() + "/x"));
    // ".." is refused as a component before any folder is made.
    EXPECT_EQ(folders.open(base + "/a/../../x"), platform::kNoFolder);
    EXPECT_EQ(folders.open(home.root() + "/other"), platform::kNoFolder);
    // The base plus 4096 more bytes exceeds kMaxReceivePathBytes, so fits refuses it.
    EXPECT_EQ(folders.open(base + "/" + std::string(kMaxReceivePathBytes, 'n')), platform::kNoFolder);
    EXPECT_EQ(parent_path("a/b\\c"), "a/b");
    EXPECT_EQ(parent_path("abc"), "abc");
}

// A folder checked once stays the folder written into: a link swapped in
// for it afterwards is not followed, and a removed one is made again.
TEST(ReceivePaths, HeldFoldersOutliveTheirPaths) {
    testing::TempHome home;
    const std::string base = home.root() + "/save";
    const std::string outside = home.root() + "/outside";
    fs::create_directories(outside);
    ReceiveFolders folders(base);
    platform::FolderHandle held = folders.open(base + "/a/b");
    ASSERT_NE(held, platform::kNoFolder);
    fs::rename(base + "/a", base + "/moved");
    fs::create_directory_symlink(outside, base + "/a");
    // The same path as the last open returns the cached handle, which still refers to the folder
    // now at "moved/b", so the link at "a" is never looked at.
    held = folders.open(base + "/a/b");
    platform::OutputFile f = platform::open_for_write_at(held, "f.txt", 0);
    ASSERT_NE(f, platform::kNoOutputFile);
    platform::close_output(f);
    EXPECT_TRUE(fs::exists(base + "/moved/b/f.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    // Checked again from the save folder, the link is refused.
    folders.reset();
    EXPECT_EQ(folders.open(base + "/a/b"), platform::kNoFolder);
    EXPECT_TRUE(fs::is_empty(outside));

    fs::remove(base + "/a");
    fs::remove_all(base + "/moved");
    // With "a" gone, the whole chain is made again from the base.
    held = folders.open(base + "/a/b");
    ASSERT_NE(held, platform::kNoFolder);
    EXPECT_TRUE(fs::is_directory(base + "/a/b"));
    // A held folder removed meanwhile takes no new file (the stream then
    // checks the way again), rather than one that vanishes with it.
    fs::remove_all(base + "/a");
    EXPECT_EQ(platform::open_for_write_at(held, "g.txt", 0), platform::kNoOutputFile);
}

// Deeper than the folders held open at once: each level is still made and
// checked, and the deepest one is the one handed out.
TEST(ReceivePaths, DeepChainsHoldABoundedNumberOfFolders) {
    testing::TempHome home;
    const std::string base = home.root() + "/save";
    ReceiveFolders folders(base);
    std::string deep = base;
    // 69 levels of "d", five more than are held open at once.
    for (size_t i = 0; i < kHeldFolderLevels + 5; ++i) deep += "/d";
    // After the first path, levels 0 to 63 and the deepest are open. Adding "e" reuses all 69
    // levels. The sibling "f" at level 68 shares 68 names, but levels 64 to 67 are closed, so the
    // reuse backs off to 64 and levels 64 to 68 are made again. The last path then shares only up
    // to the open level 63.
    for (const std::string& p : {deep, deep + "/e", deep.substr(0, deep.size() - 2) + "/f", deep}) {
        const platform::FolderHandle h = folders.open(p);
        ASSERT_NE(h, platform::kNoFolder) << p;
        platform::OutputFile f = platform::open_for_write_at(h, "x", 0);
        ASSERT_NE(f, platform::kNoOutputFile);
        platform::close_output(f);
        EXPECT_TRUE(fs::exists(p + "/x")) << p;
    }
}

class ActionsTest : public test::ReceiveFixture {
  protected:
    // Adds a bare transfer with just an id, status and direction, enough for the local actions.
    TransferPtr add(const char* id, test::StatusArg st, bool incoming = true) {
        auto t = std::make_shared<Transfer>();
        t->id = id;
        init_status(*t, st.value);
        t->incoming = incoming;
        MutexLock lock(side_.transfers.mutex());
        side_.transfers.add_locked(t);
        return t;
    }
};

TEST_F(ActionsTest, CancelClearAndOpenErrors) {
    TransferPtr done = add("d1", "done");
    TransferPtr out = add("o1", "sending", false);
    TransferPtr pending = add("p1", "pending");
    add("f1", "failed");

    EXPECT_EQ(local("/api/cancel", R"({"id":"nope"})").body, R"({"error":"No such transfer"})");
    // Cancel on a finished transfer answers ok and leaves its status done.
    EXPECT_EQ(local("/api/cancel", R"({"id":"d1"})").body, R"({"ok":true})");
    EXPECT_EQ(done->status, "done");
    EXPECT_EQ(local("/api/cancel", R"({"id":"o1"})").body, R"({"ok":true})");
    EXPECT_EQ(out->status, "canceled");
    EXPECT_EQ(out->error, "Canceled");
    EXPECT_GT(out->finished, 0);
    // Canceling an outgoing transfer sets its cancel flag as well as the status, error and finish
    // time.
    EXPECT_TRUE(out->cancel_flag->load());

    // Clear removes the done, canceled and failed transfers; only the pending one is left.
    EXPECT_EQ(local("/api/clear", "").body, R"({"ok":true})");
    {
        MutexLock lock(side_.transfers.mutex());
        const auto& table = side_.transfers.list_locked();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0], pending);
    }

    EXPECT_EQ(local("/api/open", R"({"id":"nope"})").status, 404);
    // An outgoing transfer without roots has nothing to open, so /api/open answers 404.
    add("o2", "sending", false);  // outgoing without roots
    HttpResponse r = local("/api/open", R"({"id":"o2"})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Nothing to open"})");
}

}  // namespace
}  // namespace zelto
