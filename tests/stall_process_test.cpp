// A link cut in the middle of a transfer between real zelto processes, each
// in a network namespace of its own with a router between them: the link
// goes down, or every packet is dropped without a word, for longer than the
// stall limit. Both ends show the transfer as stalled, then give the dead
// connection up and reconnect, and once the link is back the transfer goes
// on from where the receiver stood and arrives identical. Timers run five
// times faster (a stall limit of 3 s, shown as stalled after 0.6 s).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/routed_link.h"
#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

constexpr char kKey[] = "correct horse";
constexpr int64_t kMtime = 1700000000000;
constexpr uint64_t kFileBytes = 40ull << 20;
constexpr uint64_t kCutAfterBytes = 6ull << 20;
// Longer than the scaled stall limit and the reconnect attempts after it.
constexpr int kCutMs = 8000;
const std::map<std::string, std::string> kFast = {{"ZELTO_TEST_TIME_SCALE", "5"}};

uint64_t done_bytes(const JsonValue& t) { return static_cast<uint64_t>(t.get("doneBytes").as_number()); }

// What one side showed while the link was cut.
struct Seen {
    bool stalled = false;        // streaming, and said so
    bool retrying = false;       // gave the connection up
    bool stalled_first = false;  // the stall showed before the retry
    std::string retry_error;
    void see(const JsonValue& t) {
        const std::string status = t.get("status").as_string();
        if (t.get("stalled").as_bool()) {
            EXPECT_TRUE(status == "sending" || status == "receiving") << t.dump();
            if (!retrying) stalled_first = true;
            stalled = true;
        }
        if (status == "retrying" && !retrying) {
            retrying = true;
            retry_error = t.get("error").as_string();
        }
    }
};

class StallProcessTest : public ::testing::TestWithParam<RoutedLink::Cut> {};

TEST_P(StallProcessTest, BothEndsNoticeAndTheTransferResumesOnceTheLinkIsBack) {
    RoutedLink link("40mbit");
    if (!link.ok()) GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
    TempDir source;
    write_test_file(source.path() + "/Cut/big.bin", kFileBytes, 1, kMtime);
    write_test_file(source.path() + "/Cut/small.bin", 5000, 2, kMtime);

    TestNode receiver, sender;
    receiver.set_netns(link.receiver_ns());
    sender.set_netns(link.sender_ns());
    ASSERT_TRUE(receiver.start({"Far Box", "", "", kFast})) << receiver.failure();
    ASSERT_TRUE(sender.start({"Near Box", "", "", kFast})) << sender.failure();
    ASSERT_TRUE(sender.add_peer(receiver.port(), link.receiver_ip()));

    const std::string out_id = sender.send(receiver.id(), kKey, {source.path() + "/Cut"});
    ASSERT_FALSE(out_id.empty());
    const std::string in_id = receiver.wait_incoming();
    ASSERT_FALSE(in_id.empty());
    ASSERT_EQ(receiver.accept(in_id, kKey).status, 200);
    for (int waited = 0; done_bytes(receiver.transfer(in_id)) < kCutAfterBytes; waited += 20) {
        ASSERT_LT(waited, 30000) << receiver.transfer(in_id).dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const JsonValue before = receiver.transfer(in_id);
    ASSERT_EQ(before.get("status").as_string(), "receiving") << before.dump();
    EXPECT_FALSE(before.get("stalled").as_bool());

    ASSERT_TRUE(link.cut(GetParam()));
    Seen at_sender, at_receiver;
    const auto cut_at = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - cut_at < std::chrono::milliseconds(kCutMs)) {
        at_sender.see(sender.transfer(out_id));
        at_receiver.see(receiver.transfer(in_id));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(link.restore());

    EXPECT_TRUE(at_receiver.stalled && at_receiver.stalled_first);
    EXPECT_TRUE(at_receiver.retrying);
    EXPECT_TRUE(at_sender.stalled && at_sender.stalled_first);
    EXPECT_TRUE(at_sender.retrying);
    EXPECT_EQ(at_sender.retry_error, "The connection stalled: nothing moved for 15 s");

    const JsonValue r = receiver.wait_status(in_id, {"done"}, 60000);
    const JsonValue s = sender.wait_status(out_id, {"done"}, 20000);
    ASSERT_EQ(r.get("status").as_string(), "done") << r.dump();
    ASSERT_EQ(s.get("status").as_string(), "done") << s.dump();
    EXPECT_FALSE(r.get("stalled").as_bool());
    EXPECT_GE(s.get("attempts").as_number(), 1);
    EXPECT_EQ(compare_trees(source.path(), receiver.save_dir()), "");
    // It went on from the receiver's partial file, not from the start.
    EXPECT_NE(sender.log_text().find("Resuming at item"), std::string::npos) << sender.log_text();
    EXPECT_NE(receiver.log_text().find("Nothing arrived from Near Box"), std::string::npos)
        << receiver.log_text();
}

INSTANTIATE_TEST_SUITE_P(Cuts, StallProcessTest,
                         ::testing::Values(RoutedLink::Cut::Down, RoutedLink::Cut::Drop),
                         [](const ::testing::TestParamInfo<RoutedLink::Cut>& cut) {
                             return std::string(cut.param == RoutedLink::Cut::Down ? "LinkDown"
                                                                                   : "SilentDrop");
                         });

}  // namespace
}  // namespace zelto::test
