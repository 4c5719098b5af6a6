// Resume across restarts between real zelto processes: the same files sent
// again after the receiver was killed, after the sender restarted, after a
// withdrawn or canceled attempt, with a changed file, and with the receiver
// built without resume records (the test switch).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
constexpr uint64_t kSmall = 300 * 1024;           // Set/a.bin, sent again whole after a drop
constexpr uint64_t kBig = 12 * 1024 * 1024 + 5;   // Set/big.bin, through a partial file
constexpr uint64_t kHeldAfter = 5 * 1024 * 1024;  // the relay stalls the stream here
// The sender's retry pause and the page polls go ten times faster.
const std::map<std::string, std::string> kFast = {{"ZELTO_TEST_TIME_SCALE", "10"}};

std::string status_of(const JsonValue& t) { return t.get("status").as_string(); }
std::string error_of(const JsonValue& t) { return t.get("error").as_string(); }

// Changes of a file's content show in its inode change time.
int64_t changed_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool poll(const std::function<bool()>& done, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class ResumeProcessTest : public ::testing::Test {
  protected:
    void start_pair(std::map<std::string, std::string> receiver_env = {}) {
        receiver_env.insert(kFast.begin(), kFast.end());
        ASSERT_TRUE(receiver_.start({"Receiver Box", "", "", receiver_env})) << receiver_.failure();
        ASSERT_TRUE(sender_.start({"Sender Box", "", "", kFast})) << sender_.failure();
        ASSERT_TRUE(relay_.start(receiver_.port()));
        ASSERT_TRUE(sender_.add_peer(relay_.port()));
        write_test_file(src("Set/a.bin"), kSmall, 1, kMtime);
        write_test_file(src("Set/big.bin"), kBig, 2, kMtime + 7);
        write_test_file(src("Set/z/c.bin"), 200 * 1024, 3, kMtime + 9);
    }

    // Sends the set and waits for its offer on the receiver.
    JsonValue offer() {
        Answer answer;
        out_id_ = sender_.send(receiver_.id(), kKey, {src("Set")}, &answer);
        EXPECT_FALSE(out_id_.empty()) << answer.body;
        in_id_ = receiver_.wait_incoming();
        EXPECT_FALSE(in_id_.empty());
        return receiver_.transfer(in_id_);
    }

    // The first attempt: accepted, then stalled by the relay with a.bin
    // saved and big.bin's partial file several MiB long.
    void stall_first_attempt() {
        relay_.hold_after(kHeldAfter);
        offer();
        ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
        const std::string partial = receiver_.save_dir() + "/Set/big.bin.zeltopart";
        ASSERT_TRUE(poll([&] {
            std::error_code ec;
            return fs::file_size(partial, ec) > 2 * 1024 * 1024 && !ec;
        })) << status_of(receiver_.transfer(in_id_));
        small_changed_ = changed_ns(receiver_.save_dir() + "/Set/a.bin");
        ASSERT_GT(small_changed_, 0);
    }

    // Lets the relay carry new connections again and ends the stalled ones.
    void release_relay() {
        relay_.hold_after(0);
        relay_.cut_all();
    }

    // Sends the same set again, accepts it into the save folder and waits
    // for both ends; returns the receiver's entry as offered.
    JsonValue send_again() {
        EXPECT_TRUE(sender_.add_peer(relay_.port()));
        const JsonValue offered = offer();
        EXPECT_EQ(receiver_.accept(in_id_, kKey).status, 200);
        const JsonValue r = receiver_.wait_status(in_id_, {"done"}, 60000);
        const JsonValue s = sender_.wait_status(out_id_, {"done"}, 60000);
        EXPECT_EQ(status_of(r), "done") << error_of(r);
        EXPECT_EQ(status_of(s), "done") << error_of(s);
        return offered;
    }

    // The second attempt continued the first: it started at big.bin's
    // partial file, kept a.bin as it was, and the trees are identical.
    void expect_continued(const JsonValue& offered) {
        const uint64_t earlier = static_cast<uint64_t>(offered.get("earlierBytes").as_number());
        EXPECT_GT(earlier, kSmall + 2 * 1024 * 1024) << offered.dump();
        EXPECT_LT(earlier, kSmall + kBig);
        EXPECT_EQ(offered.get("earlierDir").as_string(), node_path(receiver_.save_dir()));
        const uint64_t offset = earlier - kSmall;
        // Items: Set, Set/a.bin, Set/big.bin, Set/z, Set/z/c.bin.
        EXPECT_NE(sender_.log_text().find("Resuming at item 2, byte " + std::to_string(offset)),
                  std::string::npos)
            << sender_.log_text();
        EXPECT_NE(receiver_.log_text().find("Continuing an earlier attempt from Sender Box: item 2, byte " +
                                            std::to_string(offset)),
                  std::string::npos)
            << receiver_.log_text();
        EXPECT_EQ(changed_ns(receiver_.save_dir() + "/Set/a.bin"), small_changed_)
            << "a.bin was written again";
        EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
        EXPECT_TRUE(fs::is_empty(receiver_.home() + "/resume")) << "the record outlived its transfer";
    }

    std::string src(const std::string& rel) const { return source_.path() + "/" + rel; }

    TempDir source_;
    TestNode receiver_, sender_;
    TcpRelay relay_;
    std::string out_id_, in_id_;
    int64_t small_changed_ = 0;
};

TEST_F(ResumeProcessTest, ReceiverKilledMidFileContinues) {
    start_pair();
    stall_first_attempt();
    ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
    release_relay();
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
    expect_continued(send_again());
}

TEST_F(ResumeProcessTest, SenderRestartedContinues) {
    start_pair();
    stall_first_attempt();
    const std::string first = in_id_;
    ASSERT_TRUE(sender_.restart()) << sender_.failure();
    release_relay();
    ASSERT_EQ(status_of(receiver_.wait_status(first, {"retrying"})), "retrying");

    expect_continued(send_again());
    // The first transfer waited for a sender that had gone; the second took over.
    const JsonValue old = receiver_.transfer(first);
    EXPECT_EQ(status_of(old), "failed");
    EXPECT_EQ(error_of(old), "Continued by a newer transfer from the same device");
}

TEST_F(ResumeProcessTest, WithdrawnAttemptContinues) {
    start_pair();
    stall_first_attempt();
    JsonValue body = JsonValue::object();
    body["id"] = out_id_;
    ASSERT_EQ(sender_.call("POST", "/api/cancel", body.dump()).status, 200);
    const std::string first = in_id_;
    // The sender notices its cancel once its stalled stream ends.
    release_relay();
    ASSERT_TRUE(poll([&] { return status_of(receiver_.transfer(first)) == "canceled"; }))
        << receiver_.transfer(first).dump() << "\nreceiver:\n"
        << receiver_.log_text() << "\nsender:\n"
        << sender_.log_text();
    expect_continued(send_again());
}

// Supervision gives up on a sender that went silent (killed here) and
// keeps the partial file its record names: the same files sent again after
// the sender came back continue it.
TEST_F(ResumeProcessTest, GivenUpOnASilentSenderContinues) {
    // The receiver's supervision gives up after 9 s instead of 15 minutes.
    start_pair({{"ZELTO_TEST_TIME_SCALE", "100"}});
    stall_first_attempt();
    const std::string first = in_id_;
    ASSERT_EQ(::kill(sender_.process().pid(), SIGKILL), 0);
    release_relay();
    const JsonValue given_up = receiver_.wait_status(first, {"failed"}, 40000);
    ASSERT_EQ(status_of(given_up), "failed");
    EXPECT_EQ(error_of(given_up), "The sender stopped responding");
    EXPECT_TRUE(fs::exists(receiver_.save_dir() + "/Set/big.bin.zeltopart"));

    ASSERT_TRUE(sender_.restart()) << sender_.failure();
    expect_continued(send_again());
}

// The receiving user's own cancel removes the partial file as it always
// did; the files already saved stay and are not sent again.
TEST_F(ResumeProcessTest, CanceledByTheReceiverContinuesAfterTheSavedFiles) {
    start_pair();
    stall_first_attempt();
    JsonValue body = JsonValue::object();
    body["id"] = in_id_;
    ASSERT_EQ(receiver_.call("POST", "/api/cancel", body.dump()).status, 200);
    release_relay();
    ASSERT_TRUE(poll([&] { return !fs::exists(receiver_.save_dir() + "/Set/big.bin.zeltopart"); }));

    const JsonValue offered = send_again();
    EXPECT_EQ(offered.get("earlierBytes").as_number(), kSmall);
    EXPECT_NE(sender_.log_text().find("Resuming at item 2, byte 0"), std::string::npos);
    EXPECT_EQ(changed_ns(receiver_.save_dir() + "/Set/a.bin"), small_changed_);
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
}

// ---------------------------------------------------------------- unfinished files

// A receiver killed while a small file (written in one piece) arrives
// leaves nothing under the file's final name: only its partial file, which
// the same files sent again replace.
TEST_F(ResumeProcessTest, AReceiverKilledInASmallFileLeavesNothingUnderItsName) {
    start_pair();
    // Set/a.bin (300 KiB) travels in one data frame: the relay stalls in it.
    relay_.hold_after(100 * 1024);
    offer();
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    const std::string small = receiver_.save_dir() + "/Set/a.bin";
    ASSERT_TRUE(poll([&] { return fs::exists(small) || fs::exists(small + ".zeltopart"); }));
    ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
    EXPECT_FALSE(fs::exists(small)) << "a cut-short file stands under its final name";

    release_relay();
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
    send_again();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
}

// Names of 246 to 255 bytes leave no room for the partial suffix: the
// partial file takes a shortened name, which a later attempt finds again.
TEST_F(ResumeProcessTest, LongNamesArriveAndContinue) {
    start_pair();
    fs::remove_all(src("Set"));
    const std::string longest(255, 'n');
    const std::string shorter = std::string(242, 's') + ".bin";  // 246 bytes
    write_test_file(src("Set/" + shorter), 2 * 1024 * 1024 + 3, 6, kMtime);
    write_test_file(src("Set/" + longest), kBig, 7, kMtime + 1);
    relay_.hold_after(kHeldAfter);
    offer();
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    // The 255-byte name comes first; its partial file is stalled several MiB long.
    const auto partial_bytes = [&] {
        uint64_t bytes = 0;
        for (const auto& [path, what] : describe_tree(receiver_.save_dir())) {
            std::error_code ec;
            if (path.size() > 10 && path.compare(path.size() - 10, 10, ".zeltopart") == 0)
                bytes = std::max<uint64_t>(bytes, fs::file_size(receiver_.save_dir() + "/" + path, ec));
        }
        return bytes;
    };
    ASSERT_TRUE(poll([&] { return partial_bytes() > 2 * 1024 * 1024; }))
        << error_of(receiver_.transfer(in_id_)) << receiver_.log_text();
    ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
    release_relay();
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();

    const JsonValue offered = send_again();
    EXPECT_GT(offered.get("earlierBytes").as_number(), 2.0 * 1024 * 1024) << offered.dump();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
    EXPECT_TRUE(fs::is_empty(receiver_.home() + "/resume"));
}

// Names that clean to the same text on the receiver ("a:b" and "a_b") are
// numbered in the sender's order, and the rest of the stream after a break
// gives them the same names, whether the same transfer goes on over a new
// connection or a later attempt continues the first after the receiver was
// killed: nothing overwrites anything.
class CollidingNamesTest : public ResumeProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CollidingNamesTest, StayApartAcrossABreak) {
    const bool receiver_killed = GetParam();
    start_pair();
    fs::remove_all(src("Set"));
    // Sent in this order (files by name, then each folder): the break comes
    // in the big file, between "a:b" and "a_b".
    const std::map<std::string, std::string> arrives_as = {
        {"Set/CON", "Set/_CON"},      {"Set/_CON", "Set/_CON (2)"},
        {"Set/a:b", "Set/a_b"},       {"Set/a@big.bin", "Set/a@big.bin"},
        {"Set/a_b", "Set/a_b (2)"},   {"Set/x", "Set/x"},
        {"Set/x.", "Set/x (2)"},      {"Set/d:/f", "Set/d_/f"},
        {"Set/d_/f", "Set/d_ (2)/f"},
    };
    uint32_t seed = 10;
    for (const auto& [sent, arrived] : arrives_as) {
        ++seed;  // every file differs, in size too
        write_test_file(src(sent), sent == "Set/a@big.bin" ? kBig : 1000 + seed, seed, kMtime);
    }
    if (receiver_killed) {
        relay_.hold_after(kHeldAfter);
        offer();
        ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
        ASSERT_TRUE(poll([&] {
            std::error_code ec;
            return fs::file_size(receiver_.save_dir() + "/Set/a@big.bin.zeltopart", ec) > 2 * 1024 * 1024 &&
                   !ec;
        })) << error_of(receiver_.transfer(in_id_));
        ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
        release_relay();
        ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
        const JsonValue offered = send_again();
        EXPECT_GT(offered.get("earlierBytes").as_number(), 2.0 * 1024 * 1024) << offered.dump();
    } else {
        relay_.cut_once_after(kHeldAfter);
        offer();
        ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
        EXPECT_EQ(status_of(receiver_.wait_status(in_id_, {"done"}, 60000)), "done");
        EXPECT_EQ(status_of(sender_.wait_status(out_id_, {"done"}, 60000)), "done");
        EXPECT_TRUE(relay_.cut_happened());
        // Items: Set, CON, _CON, a:b, then the big file.
        EXPECT_NE(sender_.log_text().find("Resuming at item 4, byte "), std::string::npos)
            << sender_.log_text();
    }
    std::map<std::string, std::string> expected;
    for (const auto& [path, what] : describe_tree(source_.path())) {
        const auto renamed = arrives_as.find(path);
        expected[renamed == arrives_as.end() ? path : renamed->second] = what;
    }
    expected["Set/d_ (2)"] = expected["Set/d_"] = "folder";
    expected.erase("Set/d:");
    EXPECT_EQ(describe_tree(receiver_.save_dir()), expected);
}

INSTANTIATE_TEST_SUITE_P(Breaks, CollidingNamesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ReceiverKilled" : "ConnectionCut";
                         });

// ---------------------------------------------------------------- from zero

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& source)> change;
    bool continues;  // the offer still continues the record (the change shows in the stream)
};

class ResumeChangeTest : public ResumeProcessTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ResumeChangeTest, AChangedFileIsNotContinued) {
    const ChangeCase& c = GetParam();
    start_pair();
    stall_first_attempt();
    ASSERT_EQ(::kill(receiver_.process().pid(), SIGKILL), 0);
    release_relay();
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
    c.change(source_.path());

    const JsonValue offered = send_again();
    const JsonValue done = receiver_.transfer(in_id_);
    const std::string dest = done.get("roots").elements().at(0).get("dest").as_string();
    if (c.continues) {
        // The partial file was of the old big.bin: that file starts again at
        // byte 0 on a new connection; the saved a.bin stays.
        EXPECT_GT(offered.get("earlierBytes").as_number(), kSmall);
        EXPECT_EQ(dest, "Set");
        EXPECT_NE(sender_.log_text().find("Resuming at item 2, byte 0"), std::string::npos)
            << sender_.log_text();
        EXPECT_EQ(changed_ns(receiver_.save_dir() + "/Set/a.bin"), small_changed_);
    } else {
        // Another set of files: from zero, beside the earlier attempt.
        EXPECT_TRUE(offered.get("earlierBytes").is_null()) << offered.dump();
        EXPECT_EQ(dest, "Set (2)");
        EXPECT_EQ(receiver_.log_text().find("Continuing an earlier attempt"), std::string::npos);
    }
    EXPECT_EQ(compare_trees(src("Set"), receiver_.save_dir() + "/" + dest), "");
}

const ChangeCase kChangeCases[] = {
    {"SizeChanged",
     [](const std::string& s) { write_test_file(s + "/Set/z/c.bin", 200 * 1024 + 1, 3, kMtime + 9); }, false},
    {"FileAdded", [](const std::string& s) { write_test_file(s + "/Set/new.txt", 10, 4, kMtime); }, false},
    {"PartialFileTouched",
     [](const std::string& s) { write_test_file(s + "/Set/big.bin", kBig, 5, kMtime + 99); }, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, ResumeChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// A receiver without resume records (the test switch) starts the same files
// again from zero, as nodes did before.
TEST_F(ResumeProcessTest, SwitchedOffStartsFromZero) {
    start_pair({{"ZELTO_TEST_NO_RESUME", "1"}});
    stall_first_attempt();
    JsonValue body = JsonValue::object();
    body["id"] = out_id_;
    ASSERT_EQ(sender_.call("POST", "/api/cancel", body.dump()).status, 200);
    release_relay();
    ASSERT_TRUE(poll([&] { return !fs::exists(receiver_.save_dir() + "/Set/big.bin.zeltopart"); }));

    const JsonValue offered = send_again();
    EXPECT_TRUE(offered.get("earlierBytes").is_null());
    const JsonValue done = receiver_.transfer(in_id_);
    EXPECT_EQ(done.get("roots").elements().at(0).get("dest").as_string(), "Set (2)");
    EXPECT_EQ(compare_trees(src("Set"), receiver_.save_dir() + "/Set (2)"), "");
    EXPECT_FALSE(fs::exists(receiver_.home() + "/resume"));
    EXPECT_EQ(sender_.log_text().find("Resuming at item"), std::string::npos);
}

}  // namespace
}  // namespace zelto::test
