// Transfers between two real zelto processes on loopback, driven only
// through their HTTP APIs: what arrives, how each way of stopping ends on
// both sides, and resuming after a broken stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "auth/login.h"
#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "correct horse";
constexpr int64_t kMtime = 1700000000000;  // 2023-11-14 22:13:20 UTC

std::string status_of(const JsonValue& t) { return t.get("status").as_string(); }
std::string error_of(const JsonValue& t) { return t.get("error").as_string(); }

// Paths of ".zeltopart" files under `root`.
std::vector<std::string> partial_files(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& [path, what] : describe_tree(root)) {
        if (path.size() > 10 && path.compare(path.size() - 10, 10, ".zeltopart") == 0) out.push_back(path);
    }
    return out;
}

class TransferProcessTest : public ::testing::Test {
  protected:
    // Starts both nodes; the sender reaches the receiver through the relay
    // when `via_relay` is set.
    void start_pair(std::map<std::string, std::string> sender_env = {}, const std::string& receiver_auth = "",
                    bool via_relay = false, std::map<std::string, std::string> receiver_env = {}) {
        ASSERT_TRUE(receiver_.start({"Receiver Box", receiver_auth, "", receiver_env}))
            << receiver_.failure();
        ASSERT_TRUE(sender_.start({"Sender Box", "", "", sender_env})) << sender_.failure();
        int target = receiver_.port();
        if (via_relay) {
            ASSERT_TRUE(relay_.start(receiver_.port()));
            target = relay_.port();
        }
        ASSERT_TRUE(sender_.add_peer(target));
    }

    // Sends `paths` and waits for the offer on the receiver.
    void offer(const std::vector<std::string>& paths) {
        Answer answer;
        out_id_ = sender_.send(receiver_.id(), kKey, paths, &answer);
        ASSERT_FALSE(out_id_.empty()) << answer.body;
        in_id_ = receiver_.wait_incoming();
        ASSERT_FALSE(in_id_.empty()) << status_of(sender_.transfer(out_id_)) << " "
                                     << error_of(sender_.transfer(out_id_));
    }

    JsonValue wait_done(int timeout_ms = 20000) {
        JsonValue r = receiver_.wait_status(in_id_, {"done"}, timeout_ms);
        JsonValue s = sender_.wait_status(out_id_, {"done"}, timeout_ms);
        EXPECT_EQ(status_of(r), "done") << error_of(r);
        EXPECT_EQ(status_of(s), "done") << error_of(s);
        return r;
    }

    std::string src(const std::string& rel) const { return source_.path() + "/" + rel; }

    TempDir source_;
    TestNode receiver_, sender_;
    TcpRelay relay_;
    std::string out_id_, in_id_;
};

TEST_F(TransferProcessTest, FilesAndFoldersArriveIdentical) {
    start_pair();
    write_test_file(src("Photos/a.bin"), 300 * 1024, 1, kMtime);
    write_test_file(src("Photos/sub/big.bin"), 3 * 1024 * 1024 + 17, 2, kMtime + 1234);
    write_test_file(src("Photos/sub/zero.txt"), 0, 3, kMtime + 5);
    ASSERT_TRUE(make_folder(src("Photos/sub/empty")));
    ASSERT_TRUE(make_folder(src("Photos/Empty too")));
    // Names unsafe on Windows: a Windows sender has none (wine shows such
    // Linux names mangled), a Windows receiver makes them safe.
    const bool unsafe_names = !windows_nodes();
    if (unsafe_names) write_test_file(src("Photos/a:b?.txt"), 100, 4, kMtime);
    write_test_file(src("Photos/con.txt"), 200, 5, kMtime);
    const int files = unsafe_names ? 7 : 6;
    write_test_file(src("photo.jpg"), 10 * 1024, 6, kMtime - 1000);
    write_test_file(src("notes.txt"), 1, 7, kMtime);
    // The receiver already has a photo.jpg, which must stay as it is.
    write_test_file(receiver_.save_dir() + "/photo.jpg", 50, 8, kMtime);
    const auto before = describe_tree(receiver_.save_dir());

    offer({src("Photos"), src("photo.jpg"), src("notes.txt")});
    const JsonValue pending = receiver_.transfer(in_id_);
    EXPECT_EQ(status_of(pending), "pending");
    EXPECT_EQ(pending.get("peer").get("name").as_string(), "Sender Box");
    EXPECT_EQ(pending.get("totalFiles").as_number(), files);
    EXPECT_EQ(status_of(sender_.wait_status(out_id_, {"waiting"})), "waiting");

    // A wrong key is refused and leaves the offer waiting.
    auto check = [&](const std::string& key) {
        JsonValue body = JsonValue::object();
        body["id"] = in_id_;
        body["key"] = key;
        return receiver_.call("POST", "/api/checkkey", body.dump());
    };
    EXPECT_FALSE(check("wrong horse").json.get("ok").as_bool());
    Answer wrong = receiver_.accept(in_id_, "wrong horse");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.error(), "That key doesn't match. Ask the sender for their encryption key.");
    EXPECT_EQ(wrong.code(), "key");
    EXPECT_EQ(status_of(receiver_.transfer(in_id_)), "pending");
    EXPECT_TRUE(check(kKey).json.get("ok").as_bool());

    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    Answer again = receiver_.accept(in_id_, kKey);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.error().rfind("This request is no longer waiting (", 0), 0u) << again.error();

    const JsonValue done = wait_done();
    std::vector<std::string> dests;
    for (const JsonValue& root : done.get("roots").elements()) dests.push_back(root.get("dest").as_string());
    EXPECT_EQ(dests, (std::vector<std::string>{"Photos", "photo (2).jpg", "notes.txt"}));
    EXPECT_EQ(done.get("doneFiles").as_number(), files);
    EXPECT_EQ(done.get("doneBytes").as_number(), done.get("totalBytes").as_number());

    // Unsafe names arrive made safe; everything else is identical, folders
    // (empty ones too) and modification times included.
    if (unsafe_names) fs::rename(src("Photos/a:b?.txt"), src("Photos/a_b_.txt"));
    fs::rename(src("Photos/con.txt"), src("Photos/_con.txt"));
    EXPECT_EQ(compare_trees(src("Photos"), receiver_.save_dir() + "/Photos"), "");
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/photo (2).jpg"), read_whole_file(src("photo.jpg")));
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/notes.txt"), read_whole_file(src("notes.txt")));
    EXPECT_EQ(describe_tree(receiver_.save_dir())["photo.jpg"], before.at("photo.jpg"));
    EXPECT_TRUE(partial_files(receiver_.save_dir()).empty());
    EXPECT_NE(sender_.log_text().find("Sent " + std::to_string(files) + " files ("), std::string::npos);
}

// Two offers of the same name accepted one right after the other, before
// either has written anything, still get different names.
// Accepting into a folder that cannot be written, or into a relative path,
// is refused by the accept itself with the reason, and the offer still
// waits: accepting it into another folder then works.
TEST_F(TransferProcessTest, AcceptIntoAFolderThatCannotBeWrittenIsRefusedAtOnce) {
    start_pair();
    write_test_file(src("doc.txt"), 5000, 1, kMtime);
    TempDir place;
    const std::string locked = place.path() + "/locked";
    ASSERT_TRUE(make_folder(locked));
    // Permissions do not stop root; a read-only file system does.
    const bool as_root = geteuid() == 0;
    if (as_root) {
        if (run_command("mount -t tmpfs -o ro,size=1m zelto-test " + locked) != 0)
            GTEST_SKIP() << "cannot mount";
    } else {
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    struct Unlock {
        std::string path;
        bool mounted;
        ~Unlock() {
            if (mounted) run_command("umount " + path);
            fs::permissions(path, fs::perms::owner_all);
        }
    } unlock{locked, as_root};

    offer({src("doc.txt")});
    const Answer refused = receiver_.accept(in_id_, kKey, locked);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.code(), "dir");
    EXPECT_EQ(refused.error(), std::string("Can't save to that folder: ") +
                                   (as_root ? "Read-only file system" : "Permission denied"));
    const Answer relative = receiver_.accept(in_id_, kKey, "Downloads/in");
    EXPECT_EQ(relative.status, 400);
    EXPECT_EQ(relative.code(), "dir");
    EXPECT_EQ(relative.error(),
              "Can't save to that folder: \"Downloads/in\" is not a full path. Type it from the "
              "top, or from your home folder as ~/Downloads/in");
    EXPECT_FALSE(fs::exists("Downloads/in")) << "made in the node's current folder";
    EXPECT_EQ(status_of(receiver_.transfer(in_id_)), "pending");
    EXPECT_EQ(status_of(sender_.transfer(out_id_)), "waiting");

    ASSERT_EQ(receiver_.accept(in_id_, kKey, place.path() + "/open").status, 200);
    wait_done();
    EXPECT_EQ(read_whole_file(place.path() + "/open/doc.txt"), read_whole_file(src("doc.txt")));
}

TEST_F(TransferProcessTest, TwoAcceptedTransfersDoNotShareAName) {
    start_pair();
    write_test_file(src("photo.jpg"), 64 * 1024, 1, kMtime);
    write_test_file(receiver_.save_dir() + "/photo.jpg", 10, 2);

    offer({src("photo.jpg")});
    const std::string first_out = out_id_, first_in = in_id_;
    out_id_ = sender_.send(receiver_.id(), kKey, {src("photo.jpg")});
    std::string second_in;
    for (int i = 0; i < 500 && second_in.empty(); ++i) {
        second_in = receiver_.wait_incoming();
        if (second_in == first_in) second_in.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(second_in.empty());
    ASSERT_EQ(receiver_.accept(first_in, kKey).status, 200);
    ASSERT_EQ(receiver_.accept(second_in, kKey).status, 200);

    std::vector<std::string> names;
    for (const std::string& id : {first_in, second_in}) {
        const JsonValue t = receiver_.wait_status(id, {"done"});
        EXPECT_EQ(status_of(t), "done") << error_of(t);
        names.push_back(t.get("roots").elements().at(0).get("dest").as_string());
        EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/" + names.back()),
                  read_whole_file(src("photo.jpg")));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"photo (2).jpg", "photo (3).jpg"}));
    EXPECT_EQ(status_of(sender_.wait_status(first_out, {"done"})), "done");
    EXPECT_EQ(status_of(sender_.wait_status(out_id_, {"done"})), "done");
}

// A node without the waiting poll of the offer status (the test switch
// makes one) and a node with it: whichever of them sends, the offer is
// answered and the files arrive.
class WithoutWaitingPollTest : public TransferProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WithoutWaitingPollTest, TransfersComplete) {
    const bool receiver_without = GetParam();
    const std::map<std::string, std::string> without{{"ZELTO_TEST_NO_WAIT_POLL", "1"}};
    start_pair(receiver_without ? std::map<std::string, std::string>{} : without, "", false,
               receiver_without ? without : std::map<std::string, std::string>{});
    write_test_file(src("Box/a.bin"), 200 * 1024, 1, kMtime);
    write_test_file(src("Box/b.txt"), 10, 2, kMtime);
    offer({src("Box")});
    ASSERT_EQ(status_of(sender_.wait_status(out_id_, {"waiting"})), "waiting");
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    wait_done();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");

    // A declined second offer ends declined on the sending side too.
    offer({src("Box/b.txt")});
    ASSERT_EQ(status_of(sender_.wait_status(out_id_, {"waiting"})), "waiting");
    JsonValue body = JsonValue::object();
    body["id"] = in_id_;
    body["accept"] = false;
    ASSERT_EQ(receiver_.call("POST", "/api/respond", body.dump()).status, 200);
    const JsonValue s = sender_.wait_status(out_id_, {});
    EXPECT_EQ(status_of(s), "declined");
    EXPECT_EQ(error_of(s), "Receiver Box declined");
}

INSTANTIATE_TEST_SUITE_P(Nodes, WithoutWaitingPollTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ReceiverWithout" : "SenderWithout";
                         });

// ---------------------------------------------------------------- stopping

enum class Stage { Waiting, Streaming, Retrying };
enum class Action { Decline, CancelSender, CancelReceiver };

struct StopCase {
    const char* name;
    Stage stage;
    Action action;
    const char* sender_status;
    const char* sender_error;
    const char* receiver_status;
    const char* receiver_error;
};

class StopTest : public TransferProcessTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, EndsTheSameWayOnBothSides) {
    const StopCase& c = GetParam();
    std::map<std::string, std::string> env;
    // The first stream connection stops after 3 MiB of frames, then the
    // sender waits 3 s before it reconnects: both sides show "retrying".
    if (c.stage == Stage::Retrying) env["ZELTO_TEST_DROP_MB"] = "3";
    start_pair(env, "", c.stage == Stage::Streaming);
    write_test_file(src("big.bin"), 8 * 1024 * 1024, 1, kMtime);
    offer({src("big.bin")});

    if (c.stage == Stage::Waiting) {
        ASSERT_EQ(status_of(sender_.wait_status(out_id_, {"waiting"})), "waiting");
    } else {
        // The stream stalls in the relay after 512 KiB, with the partial file
        // open on the receiver.
        if (c.stage == Stage::Streaming) relay_.hold_after(512 * 1024);
        ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
        const std::string want = c.stage == Stage::Streaming ? "receiving" : "retrying";
        const std::string want_out = c.stage == Stage::Streaming ? "sending" : "retrying";
        const JsonValue r = receiver_.wait_status(in_id_, {want});
        ASSERT_EQ(status_of(r), want) << error_of(r);
        const JsonValue s = sender_.wait_status(out_id_, {want_out});
        ASSERT_EQ(status_of(s), want_out) << error_of(s);
        // The stalled stream has its partial file; the dropped one kept it.
        std::vector<std::string> partials;
        for (int i = 0; i < 250 && partials.empty(); ++i) {
            partials = partial_files(receiver_.save_dir());
            if (partials.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(partials, std::vector<std::string>{"big.bin.zeltopart"});
        if (c.stage == Stage::Retrying) {
            EXPECT_EQ(error_of(s), "Simulated network drop");
            EXPECT_EQ(s.get("attempts").as_number(), 1);
        }
    }

    JsonValue body = JsonValue::object();
    switch (c.action) {
        case Action::Decline:
            body["id"] = in_id_;
            body["accept"] = false;
            ASSERT_EQ(receiver_.call("POST", "/api/respond", body.dump()).status, 200);
            break;
        case Action::CancelSender: {
            body["id"] = out_id_;
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(sender_.call("POST", "/api/cancel", body.dump()).status, 200);
            // How long the receiver keeps showing the transfer as running (a figure, not a limit).
            const std::string there = status_of(receiver_.wait_status(in_id_, {}, 15000));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - asked)
                                .count();
            std::printf("receiver %s %lld ms after the sender's cancel\n", there.c_str(),
                        static_cast<long long>(ms));
            break;
        }
        case Action::CancelReceiver:
            body["id"] = in_id_;
            ASSERT_EQ(receiver_.call("POST", "/api/cancel", body.dump()).status, 200);
            break;
    }
    relay_.hold_after(0);

    const JsonValue s = sender_.wait_status(out_id_, {}, 15000);
    JsonValue r = receiver_.wait_status(in_id_, {}, 15000);
    EXPECT_EQ(status_of(s), c.sender_status);
    EXPECT_EQ(error_of(s), c.sender_error);
    EXPECT_EQ(status_of(r), c.receiver_status);
    // The receiver learns of a sender's cancel from its withdrawal, which
    // follows the local status change.
    for (int i = 0; i < 100 && error_of(r) != c.receiver_error; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r = receiver_.transfer(in_id_);
    }
    EXPECT_EQ(error_of(r), c.receiver_error);
    // A transfer the sender withdrew keeps its partial file for the same
    // files sent again (resume records); one the receiving user stopped
    // does not. A stream connection still open removes its partial file
    // only when it notices the end, which on a busy machine can come a
    // little later.
    const bool kept = c.action == Action::CancelSender && c.stage != Stage::Waiting;
    for (int i = 0; i < 200 && !kept && !partial_files(receiver_.save_dir()).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(partial_files(receiver_.save_dir()),
              kept ? std::vector<std::string>{"big.bin.zeltopart"} : std::vector<std::string>{});
    // The receiver's progress is what stays on disk: a kept partial file
    // counts, a removed one does not.
    const uint64_t on_disk =
        kept ? static_cast<uint64_t>(fs::file_size(receiver_.save_dir() + "/big.bin.zeltopart")) : 0;
    for (int i = 0;
         i < 100 && static_cast<uint64_t>(receiver_.transfer(in_id_).get("doneBytes").as_number()) != on_disk;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(static_cast<uint64_t>(receiver_.transfer(in_id_).get("doneBytes").as_number()), on_disk);
    EXPECT_FALSE(fs::exists(receiver_.save_dir() + "/big.bin"));
    EXPECT_EQ(receiver_.process().wait_exit(0), -1) << "the receiver stopped";
}

const StopCase kStopCases[] = {
    {"DeclinedWhileWaiting", Stage::Waiting, Action::Decline, "declined", "Receiver Box declined", "declined",
     ""},
    {"SenderCancelsWhileWaiting", Stage::Waiting, Action::CancelSender, "canceled", "Canceled", "canceled",
     "Canceled by the sender"},
    {"ReceiverCancelsWhileWaiting", Stage::Waiting, Action::CancelReceiver, "canceled",
     "Canceled by Receiver Box", "canceled", "Canceled by the receiver"},
    {"SenderCancelsWhileStreaming", Stage::Streaming, Action::CancelSender, "canceled", "Canceled",
     "canceled", "Canceled by the sender"},
    {"ReceiverCancelsWhileStreaming", Stage::Streaming, Action::CancelReceiver, "canceled",
     "Canceled by Receiver Box", "canceled", "Canceled by the receiver"},
    {"SenderCancelsWhileRetrying", Stage::Retrying, Action::CancelSender, "canceled", "Canceled", "canceled",
     "Canceled by the sender"},
    {"ReceiverCancelsWhileRetrying", Stage::Retrying, Action::CancelReceiver, "canceled",
     "Canceled by Receiver Box", "canceled", "Canceled by the receiver"},
};

INSTANTIATE_TEST_SUITE_P(Stops, StopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST_F(TransferProcessTest, PasswordProtectedReceiverAsksThenRestarts) {
    start_pair({}, password_verifier("sesame"));
    write_test_file(src("doc.txt"), 5000, 1, kMtime);
    out_id_ = sender_.send(receiver_.id(), kKey, {src("doc.txt")});
    ASSERT_FALSE(out_id_.empty());
    const JsonValue auth = sender_.wait_status(out_id_, {"auth"});
    EXPECT_EQ(status_of(auth), "auth");
    EXPECT_EQ(error_of(auth), "Receiver Box is password protected. Enter its network password.");

    auto peerpass = [&](const std::string& password) {
        JsonValue body = JsonValue::object();
        body["peer"] = receiver_.id();
        body["password"] = password;
        body["retry"] = out_id_;
        body["key"] = kKey;
        return sender_.call("POST", "/api/peerpass", body.dump());
    };
    Answer wrong = peerpass("guess");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error(), "Wrong password for Receiver Box");
    EXPECT_EQ(wrong.code(), "auth");
    EXPECT_EQ(status_of(sender_.transfer(out_id_)), "auth");

    ASSERT_EQ(peerpass("sesame").status, 200);
    in_id_ = receiver_.wait_incoming();
    ASSERT_FALSE(in_id_.empty());
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    wait_done();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
}

// The receiving program restarts while the sender waits for the answer:
// the offer is gone and the old token is unknown there, so every poll
// fails until the sender gives up (40 polls, about half a minute).
TEST_F(TransferProcessTest, ReceiverRestartWhileSenderWaits) {
    // The sender gives up after 40 failed polls 800 ms apart; ten times
    // faster here.
    start_pair({{"ZELTO_TEST_TIME_SCALE", "10"}});
    write_test_file(src("doc.txt"), 5000, 1, kMtime);
    offer({src("doc.txt")});
    ASSERT_EQ(status_of(sender_.wait_status(out_id_, {"waiting"})), "waiting");
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
    EXPECT_TRUE(receiver_.transfer(in_id_).is_null());

    const JsonValue s = sender_.wait_status(out_id_, {}, 60000);
    EXPECT_EQ(status_of(s), "failed");
    EXPECT_EQ(error_of(s), "Lost contact with Receiver Box");
    EXPECT_EQ(receiver_.call("GET", "/api/state").json.get("transfers").elements().size(), 0u);
}

// ---------------------------------------------------------------- resume

TEST_F(TransferProcessTest, SimulatedDropResumesFromThePartialFile) {
    start_pair({{"ZELTO_TEST_DROP_MB", "2"}});
    write_test_file(src("Set/one.bin"), 20 * 1024, 1, kMtime);
    write_test_file(src("Set/big.bin"), 8 * 1024 * 1024 + 3, 2, kMtime + 7);
    write_test_file(src("Set/z/two.bin"), 700 * 1024, 3, kMtime + 9);
    offer({src("Set")});
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);

    const JsonValue r = receiver_.wait_status(in_id_, {"retrying"});
    ASSERT_EQ(status_of(r), "retrying") << error_of(r);
    const std::vector<std::string> partials = partial_files(receiver_.save_dir());
    ASSERT_EQ(partials, std::vector<std::string>{"Set/big.bin.zeltopart"});
    const uintmax_t held = fs::file_size(receiver_.save_dir() + "/" + partials[0]);
    EXPECT_GT(held, 0u);

    const JsonValue s = sender_.wait_status(out_id_, {"done"});
    EXPECT_EQ(status_of(s), "done") << error_of(s);
    EXPECT_EQ(s.get("attempts").as_number(), 1);
    wait_done();
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
    // Entries: Set, big.bin, one.bin, z, z/two.bin in some order; whichever
    // index big.bin has, it resumed at the partial file's length.
    EXPECT_NE(sender_.log_text().find(", byte " + std::to_string(held)), std::string::npos)
        << sender_.log_text();
}

TEST_F(TransferProcessTest, CutConnectionResumes) {
    start_pair({}, "", true);
    relay_.cut_once_after(3 * 1024 * 1024);
    write_test_file(src("Cut/big.bin"), 6 * 1024 * 1024, 1, kMtime);
    write_test_file(src("Cut/small.bin"), 4096, 2, kMtime);
    offer({src("Cut")});
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    const JsonValue s = sender_.wait_status(out_id_, {"done"});
    EXPECT_EQ(status_of(s), "done") << error_of(s);
    wait_done();
    EXPECT_TRUE(relay_.cut_happened());
    EXPECT_EQ(s.get("attempts").as_number(), 1);
    EXPECT_EQ(compare_trees(source_.path(), receiver_.save_dir()), "");
    EXPECT_NE(sender_.log_text().find("Resuming at item "), std::string::npos);
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

// SIGTERM ends a node in the middle of a transfer within seconds and with
// exit code 0: the sender while its stream is stalled in the relay (blocked
// writing), the receiver while it waits for the frames that never come.
TEST_F(TransferProcessTest, TerminatingMidTransferExitsCleanly) {
    start_pair({}, "", /*via_relay=*/true);
    write_test_file(src("big.bin"), 8 * 1024 * 1024, 1, kMtime);
    offer({src("big.bin")});
    relay_.hold_after(512 * 1024);
    ASSERT_EQ(receiver_.accept(in_id_, kKey).status, 200);
    ASSERT_EQ(status_of(receiver_.wait_status(in_id_, {"receiving"})), "receiving");
    ASSERT_EQ(status_of(sender_.wait_status(out_id_, {"sending"})), "sending");

    // stop() waits up to 10 s for the exit; the stream's stall limit is
    // 15 s, so only a stop that wakes the blocked threads passes.
    for (TestNode* node : {&sender_, &receiver_}) {
        EXPECT_EQ(node->stop(), 0) << node->failure();
        EXPECT_NE(node->log_text().find("Zelto stopped"), std::string::npos) << node->name();
    }
}

}  // namespace
}  // namespace zelto::test
