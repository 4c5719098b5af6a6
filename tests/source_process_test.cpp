// What arrives is what was there to send, between two real zelto processes:
// a file rewritten while it is sent arrives whole (or is skipped, never
// torn), a link put in a file's place after the scan is not followed, and
// the items the sender leaves out are named on the receiver, a sparse file
// arrives sparse, and a failed stream never leaves the sender showing more
// than the receiver confirmed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "correct horse";
constexpr int64_t kMtime = 1700000000000;
constexpr uint64_t kMiB = 1024 * 1024;
const std::map<std::string, std::string> kFast = {{"ZELTO_TEST_TIME_SCALE", "10"}};
// For a stream held in the relay while the test acts: a stall limit (7.5 s)
// that the hold does not reach, so the connection is not given up and
// resumed on a new one meanwhile.
const std::map<std::string, std::string> kHeld = {{"ZELTO_TEST_TIME_SCALE", "2"}};

std::string status_of(const JsonValue& t) { return t.get("status").as_string(); }
std::string error_of(const JsonValue& t) { return t.get("error").as_string(); }
uint64_t number(const JsonValue& t, const char* name) {
    return static_cast<uint64_t>(t.get(name).as_number());
}

std::vector<std::string> skipped_list(const JsonValue& t) {
    std::vector<std::string> out;
    for (const JsonValue& item : t.get("skippedList").elements()) out.push_back(item.as_string());
    return out;
}

bool poll(const std::function<bool()>& done, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Writes the pattern of `seed` over the file in place: same size, same
// inode, as a program saving over it does.
void overwrite(const std::string& path, uint64_t size, uint32_t seed) {
    TempDir scratch;
    write_test_file(scratch.path() + "/x", size, seed);
    const std::string data = read_whole_file(scratch.path() + "/x");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

std::vector<std::string> partial_files(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& [path, what] : describe_tree(root)) {
        if (path.find(".zeltopart") != std::string::npos) out.push_back(path);
    }
    return out;
}

class SourceProcessTest : public ::testing::Test {
  protected:
    void start_pair(const std::map<std::string, std::string>& env = kFast) {
        ASSERT_TRUE(receiver_.start({"Receiver Box", "", "", env})) << receiver_.failure();
        ASSERT_TRUE(sender_.start({"Sender Box", "", "", env})) << sender_.failure();
        ASSERT_TRUE(relay_.start(receiver_.port()));
        ASSERT_TRUE(sender_.add_peer(relay_.port()));
    }

    void offer(const std::vector<std::string>& paths) {
        Answer answer;
        out_id_ = sender_.send(receiver_.id(), kKey, paths, &answer);
        ASSERT_FALSE(out_id_.empty()) << answer.body;
        in_id_ = receiver_.wait_incoming();
        ASSERT_FALSE(in_id_.empty()) << error_of(sender_.transfer(out_id_));
    }

    void accept() { ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200); }

    // Both ends done; returns the receiver's entry.
    JsonValue wait_done(int timeout_ms = 60000) {
        const JsonValue r = receiver_.wait_status(in_id_, {"done"}, timeout_ms);
        const JsonValue s = sender_.wait_status(out_id_, {"done"}, timeout_ms);
        EXPECT_EQ(status_of(r), "done") << error_of(r) << "\n" << receiver_.log_text();
        EXPECT_EQ(status_of(s), "done") << error_of(s) << "\n" << sender_.log_text();
        return r;
    }

    std::string src(const std::string& rel) const { return source_.path() + "/" + rel; }
    std::string got(const std::string& rel) const { return receiver_.save_dir() + "/" + rel; }

    TempDir source_;
    TestNode receiver_, sender_;
    TcpRelay relay_;
    std::string out_id_, in_id_;
};

// The stream is held after a few MiB, with the sender's reader blocked far
// before the end of the file; the file is then rewritten in place (same
// size). What arrives is the new version whole, with its time, not the
// first part of one and the rest of the other.
TEST_F(SourceProcessTest, FileRewrittenInPlaceWhileSentArrivesWhole) {
    start_pair(kHeld);
    const uint64_t size = 96 * kMiB;
    write_test_file(src("Set/big.bin"), size, 1, kMtime);
    write_test_file(src("Set/z.bin"), 5000, 2, kMtime);
    relay_.hold_after(8 * kMiB);
    offer({src("Set")});
    accept();
    ASSERT_TRUE(poll([&] { return number(receiver_.transfer(in_id_), "doneBytes") > 4 * kMiB; }))
        << receiver_.transfer(in_id_).dump();
    overwrite(src("Set/big.bin"), size, 7);
    relay_.hold_after(0);

    wait_done();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
    EXPECT_EQ(read_whole_file(got("Set/big.bin")), read_whole_file(src("Set/big.bin")));
    EXPECT_NE(sender_.log_text().find("changed while it was read; sending it again"), std::string::npos)
        << sender_.log_text();
    EXPECT_EQ(number(sender_.transfer(out_id_), "skipped"), 0u);
    EXPECT_TRUE(partial_files(receiver_.save_dir()).empty());
}

// A file that changes on every read is skipped as changed on both sides
// after its second read, and nothing of it stays on the receiver.
TEST_F(SourceProcessTest, FileChangingOnEveryReadIsSkippedAsChanged) {
    start_pair();
    const uint64_t size = 48 * kMiB;
    write_test_file(src("Set/busy.bin"), size, 1, kMtime);
    write_test_file(src("Set/calm.bin"), 3 * kMiB, 2, kMtime);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(src("Set/busy.bin").c_str(), O_WRONLY);
        for (uint32_t i = 0; fd >= 0 && !stop; ++i) {
            ::pwrite(fd, &i, sizeof i, static_cast<off_t>((i * 4099u) % (size - 4)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fd >= 0) ::close(fd);
    });
    offer({src("Set")});
    accept();
    const JsonValue r = wait_done();
    stop = true;
    writer.join();

    const std::vector<std::string> want = {"Set/busy.bin (changed while sending)"};
    EXPECT_EQ(number(r, "skipped"), 1u);
    EXPECT_EQ(skipped_list(r), want);
    EXPECT_EQ(number(sender_.transfer(out_id_), "skipped"), 1u);
    EXPECT_EQ(skipped_list(sender_.transfer(out_id_)), want);
    EXPECT_FALSE(fs::exists(got("Set/busy.bin")));
    EXPECT_TRUE(partial_files(receiver_.save_dir()).empty());
    EXPECT_EQ(read_whole_file(got("Set/calm.bin")), read_whole_file(src("Set/calm.bin")));
}

// Between the offer and the stream, a file is replaced by a link to another
// file the user can read. The link is not followed: the item is skipped and
// counted, and the other file's content never reaches the receiver.
TEST_F(SourceProcessTest, LinkSwappedInAfterTheScanIsNotFollowed) {
    start_pair();
    write_test_file(src("Set/a.bin"), 20000, 1, kMtime);
    write_test_file(src("Set/b.bin"), 20000, 2, kMtime);
    TempDir elsewhere;
    write_test_file(elsewhere.path() + "/secret.bin", 20000, 9);
    offer({src("Set")});
    fs::remove(src("Set/a.bin"));
    fs::create_symlink(elsewhere.path() + "/secret.bin", src("Set/a.bin"));
    accept();
    const JsonValue r = wait_done();

    EXPECT_FALSE(fs::exists(got("Set/a.bin")));
    EXPECT_EQ(read_whole_file(got("Set/b.bin")), read_whole_file(src("Set/b.bin")));
    const std::vector<std::string> want = {"Set/a.bin (could not open)"};
    EXPECT_EQ(number(r, "skipped"), 1u);
    EXPECT_EQ(skipped_list(r), want);
    EXPECT_EQ(number(sender_.transfer(out_id_), "skipped"), 1u);
    EXPECT_NE(sender_.log_text().find("Set/a.bin: Is a symbolic link (skipped)"), std::string::npos)
        << sender_.log_text();
}

// Links and special files are not sent, and the receiver is told which:
// its card lists them with the reason, and its log line says how many.
TEST_F(SourceProcessTest, ItemsTheSenderLeavesOutAreNamedOnTheReceiver) {
    start_pair();
    write_test_file(src("Set/a.bin"), 20000, 1, kMtime);
    write_test_file(src("Set/sub/c.bin"), 3000, 2, kMtime);
    fs::create_symlink(src("Set/a.bin"), src("Set/link"));
    ASSERT_EQ(::mkfifo(src("Set/pipe").c_str(), 0600), 0);
    offer({src("Set")});
    accept();
    const JsonValue r = wait_done();

    const std::vector<std::string> want = {"Set/link (link not followed)", "Set/pipe (not a regular file)"};
    EXPECT_EQ(number(r, "skipped"), 2u);
    EXPECT_EQ(skipped_list(r), want);
    EXPECT_EQ(number(r, "doneFiles"), 2u);
    EXPECT_NE(receiver_.log_text().find("Received 2 files, 22.5 KB from Sender Box; 2 skipped: " + want[0] +
                                        ", " + want[1]),
              std::string::npos)
        << receiver_.log_text();
    // The sender counts them once, as the scan found them.
    const JsonValue s = sender_.transfer(out_id_);
    EXPECT_EQ(number(s, "skipped"), 2u);
    EXPECT_EQ(skipped_list(s), want);
    EXPECT_FALSE(fs::exists(got("Set/link")) || fs::is_symlink(got("Set/link")));
    EXPECT_FALSE(fs::exists(got("Set/pipe")));
    EXPECT_EQ(read_whole_file(got("Set/sub/c.bin")), read_whole_file(src("Set/sub/c.bin")));
}

// A sparse file (256 MiB with 4 MiB of data, ending in a hole) arrives
// with the same bytes and takes about as little space as its source.
TEST_F(SourceProcessTest, SparseFileArrivesSparse) {
    start_pair();
    const uint64_t size = 256 * kMiB + 12345;
    const std::string path = src("disk.img");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        TempDir scratch;
        write_test_file(scratch.path() + "/d", kMiB, 5);
        const std::string data = read_whole_file(scratch.path() + "/d");
        for (const uint64_t at : {uint64_t{0}, 100 * kMiB + 4321, 200 * kMiB, 250 * kMiB}) {
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(data.size()));
        }
        ::close(fd);
    }
    offer({path});
    accept();
    wait_done();

    struct stat st {};
    ASSERT_EQ(::stat(got("disk.img").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_EQ(run_command("cmp -s '" + path + "' '" + got("disk.img") + "'"), 0) << "the bytes differ";
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16 * kMiB) << "the zeros took space";
}

// The stream is held with the sender's socket buffers full, so the sender
// has written more than the receiver got. The receiver then dies: the
// sender, retrying, shows no more than the receiver had confirmed (here the
// start of the file), never the bytes lost in flight.
TEST_F(SourceProcessTest, SenderProgressAfterAFailureStaysWithinWhatTheReceiverConfirmed) {
    start_pair(kHeld);
    write_test_file(src("big.bin"), 64 * kMiB, 1, kMtime);
    relay_.hold_after(20 * kMiB);
    offer({src("big.bin")});
    accept();
    const std::string partial = got("big.bin.zeltopart");
    uint64_t sent = 0;
    uint64_t held = 0;
    // Wait until both sides stand still at the hold.
    ASSERT_TRUE(poll([&] {
        const uint64_t now_sent = number(sender_.transfer(out_id_), "doneBytes");
        std::error_code ec;
        const uint64_t now_held = fs::file_size(partial, ec);
        const bool still = now_sent == sent && now_held == held && now_sent > 0 && !ec;
        sent = now_sent;
        held = now_held;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return still;
    }));
    ASSERT_GT(sent, held) << "the sender should have more in flight than the receiver holds";

    ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
    relay_.hold_after(0);
    relay_.cut_all();
    const JsonValue s = sender_.wait_status(out_id_, {"retrying"});
    ASSERT_EQ(status_of(s), "retrying") << error_of(s);
    EXPECT_LE(number(s, "doneBytes"), held);
    EXPECT_EQ(number(s, "doneBytes"), 0u) << "the receiver confirmed only the start";
}

}  // namespace
}  // namespace zelto::test
