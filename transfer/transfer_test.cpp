#include "transfer/status_test_util.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/node.h"
#include "node/node_test_access.h"

namespace zelto {
namespace {

using Access = NodeTestAccess;

TransferPtr make_transfer(const std::string& id, test::StatusArg status, bool incoming = true) {
    auto t = std::make_shared<Transfer>();
    t->id = id;
    init_status(*t, status.value);
    t->incoming = incoming;
    return t;
}

std::vector<std::string> ids(Node& node) {
    std::vector<std::string> out;
    for (const TransferPtr& t : Access::transfers(node)) out.push_back(t->id);
    return out;
}

TEST(TransferStatus, FinalStatuses) {
    const struct {
        const char* status;
        bool final;
    } cases[] = {
        {"done", true},       {"declined", true},  {"failed", true},      {"canceled", true},
        {"expired", true},    {"scanning", false}, {"connecting", false}, {"auth", false},
        {"waiting", false},   {"sending", false},  {"pending", false},    {"accepted", false},
        {"receiving", false}, {"retrying", false}, {"", false},           {"Done", false},
    };
    for (const auto& c : cases) {
        // Only the fourteen words name a status; each reads back as itself.
        TransferStatus status = status::kScanning;
        const bool known = status_from_word(c.status, status);
        EXPECT_EQ(known, *c.status != '\0' && c.status != std::string("Done")) << c.status;
        if (known) {
            EXPECT_STREQ(status_word(status), c.status);
        }
        EXPECT_EQ(known && is_final(status), c.final) << c.status;
    }
}

TEST(TransferStatus, SetStatusStampsAndNeverLeavesAFinalStatus) {
    Transfer t;
    init_status(t, status::kSending);
    set_status(t, status::kRetrying, "Connection lost");
    EXPECT_EQ(t.status, "retrying");
    EXPECT_EQ(t.error, "Connection lost");
    EXPECT_GT(t.last_activity, 0);
    EXPECT_EQ(t.finished, 0) << "not final yet";

    set_status(t, status::kDone, "");
    EXPECT_EQ(t.status, "done");
    EXPECT_EQ(t.error, "");
    EXPECT_GT(t.finished, 0);
    EXPECT_EQ(t.finished, t.last_activity);

    Transfer before = t;
    before.finished = t.finished = 1234;
    before.last_activity = t.last_activity = 5678;
    for (TransferStatus next : {status::kFailed, status::kSending, status::kCanceled}) {
        set_status(t, next, "late");
        EXPECT_EQ(t.status, before.status);
        EXPECT_EQ(t.error, before.error);
        EXPECT_EQ(t.last_activity, before.last_activity);
        EXPECT_EQ(t.finished, before.finished);
    }
}

TEST(TransferTable, FindAndRemoveFinishedKeepOrder) {
    Node node{Settings{}};
    MutexLock lock(Access::mutex(node));
    const std::pair<const char*, const char*> table[] = {
        {"a", "pending"}, {"b", "done"}, {"c", "sending"}, {"d", "declined"}};
    for (const auto& [id, st] : table) Access::add_transfer(node, make_transfer(id, st));
    Access::add_transfer(node, make_transfer("a", "failed"));  // a later duplicate id
    EXPECT_EQ(Access::find_transfer(node, "a")->status, "pending") << "the first match";
    EXPECT_EQ(Access::find_transfer(node, "A"), nullptr);
    EXPECT_EQ(Access::find_transfer(node, ""), nullptr);

    Access::remove_finished(node);
    EXPECT_EQ(ids(node), (std::vector<std::string>{"a", "c"}));
}

TEST(TransferTable, TrimDropsTheEarliestFinishedOnly) {
    Node node{Settings{}};
    MutexLock lock(Access::mutex(node));
    Access::add_transfer(node, make_transfer("run0", "receiving"));
    for (int i = 0; i < 61; ++i) {
        Access::add_transfer(node, make_transfer("f" + std::to_string(i), i % 2 ? "done" : "canceled"));
        if (i == 30) Access::add_transfer(node, make_transfer("run1", "pending"));
    }
    Access::trim_finished(node, 61);
    EXPECT_EQ(Access::transfers(node).size(), 63u) << "at the limit nothing goes";

    Access::trim_finished(node, 60);
    std::vector<std::string> left = ids(node);
    ASSERT_EQ(left.size(), 62u);
    EXPECT_EQ(left[0], "run0");
    EXPECT_EQ(left[1], "f1");
    EXPECT_EQ(Access::find_transfer(node, "f0"), nullptr);
    EXPECT_NE(Access::find_transfer(node, "run1"), nullptr);

    Access::trim_finished(node, 0);
    EXPECT_EQ(ids(node), (std::vector<std::string>{"run0", "run1"}));
}

TEST(TransferTable, ActiveMeansNeitherFinalNorPending) {
    const struct {
        std::vector<const char*> statuses;
        bool active;
    } cases[] = {
        {{}, false},
        {{"pending", "pending"}, false},
        {{"done", "pending", "expired", "failed", "canceled", "declined"}, false},
        {{"pending", "auth"}, true},
        {{"done", "waiting"}, true},
        {{"accepted"}, true},
        {{"retrying"}, true},
        {{"scanning"}, true},
    };
    for (const auto& c : cases) {
        Node node{Settings{}};
        {
            MutexLock lock(Access::mutex(node));
            for (const char* st : c.statuses) Access::add_transfer(node, make_transfer("x", st));
        }
        EXPECT_EQ(node.transfers().has_active(), c.active) << ::testing::PrintToString(c.statuses);
    }
}

}  // namespace
}  // namespace zelto
