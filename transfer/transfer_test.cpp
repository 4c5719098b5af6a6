/*
 * Tests the status words, the set_status rules and the TransferTable list operations. Transfers
 * are built with init_status, so each test starts from an exact status without time stamps. The
 * table tests hold the table's lock throughout, since the *_locked members require it. Only
 * has_active, which takes the lock itself, is called after the lock is released.
 */
#include "transfer/transfer.h"
#include "testing/status_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/transfer_table.h"

namespace zelto {
namespace {

// The status arrives as a word through test::StatusArg, and init_status sets it without stamping
// any times.
TransferPtr make_transfer(const std::string& id, test::StatusArg status, bool incoming = true) {
    auto t = std::make_shared<Transfer>();
    t->id = id;
    init_status(*t, status.value);
    t->incoming = incoming;
    return t;
}

// Collects the ids in table order; the caller must hold the table lock.
std::vector<std::string> ids(const TransferTable& table) REQUIRES(table.mutex()) {
    std::vector<std::string> out;
    for (const TransferPtr& t : table.list_locked()) out.push_back(t->id);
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
        // Every non-empty word in the cases is known except "Done", because matching is
        // case-sensitive.
        EXPECT_EQ(known, *c.status != '\0' && c.status != std::string("Done")) << c.status;
        if (known) {
            EXPECT_STREQ(status_word(status), c.status);
        }
        // A word that is unknown is expected to be non-final, so `status` keeps its starting value
        // and is not tested for finality.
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

    // The times are pinned to fixed values so the loop can show that no later call changes any
    // field, whether the new status is final or active.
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
    TransferTable transfers;
    MutexLock lock(transfers.mutex());
    const std::pair<const char*, const char*> table[] = {
        {"a", "pending"}, {"b", "done"}, {"c", "sending"}, {"d", "declined"}};
    for (const auto& [id, st] : table) transfers.add_locked(make_transfer(id, st));
    // add_locked does not check ids, so the duplicate goes in and find_locked returns the earlier,
    // pending one.
    transfers.add_locked(make_transfer("a", "failed"));  // a later duplicate id
    EXPECT_EQ(transfers.find_locked("a")->status, "pending") << "the first match";
    EXPECT_EQ(transfers.find_locked("A"), nullptr);
    EXPECT_EQ(transfers.find_locked(""), nullptr);

    transfers.remove_finished_locked();
    // Only the pending "a" and the sending "c" remain, in their original order; the later
    // duplicate "a" was failed and is removed.
    EXPECT_EQ(ids(transfers), (std::vector<std::string>{"a", "c"}));
}

TEST(TransferTable, TrimDropsTheEarliestFinishedOnly) {
    TransferTable transfers;
    MutexLock lock(transfers.mutex());
    transfers.add_locked(make_transfer("run0", "receiving"));
    // Adds 61 finished transfers, f0 through f60. Even indices are canceled and odd ones done, and
    // the pending run1 sits between f30 and f31, giving 63 entries with run0.
    for (int i = 0; i < 61; ++i) {
        transfers.add_locked(make_transfer("f" + std::to_string(i), i % 2 ? "done" : "canceled"));
        if (i == 30) transfers.add_locked(make_transfer("run1", "pending"));
    }
    transfers.trim_finished_locked(61);
    EXPECT_EQ(transfers.list_locked().size(), 63u) << "at the limit nothing goes";

    // One finished transfer over the limit, so only the earliest, f0, is dropped and run0 stays
    // first.
    transfers.trim_finished_locked(60);
    std::vector<std::string> left = ids(transfers);
    ASSERT_EQ(left.size(), 62u);
    EXPECT_EQ(left[0], "run0");
    EXPECT_EQ(left[1], "f1");
    EXPECT_EQ(transfers.find_locked("f0"), nullptr);
    EXPECT_NE(transfers.find_locked("run1"), nullptr);

    // A limit of 0 drops every finished transfer and keeps only the two active ones.
    transfers.trim_finished_locked(0);
    EXPECT_EQ(ids(transfers), (std::vector<std::string>{"run0", "run1"}));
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
        TransferTable transfers;
        {
            MutexLock lock(transfers.mutex());
            // The duplicate id "x" is fine here because has_active only looks at statuses.
            for (const char* st : c.statuses) transfers.add_locked(make_transfer("x", st));
        }
        EXPECT_EQ(transfers.has_active(), c.active) << ::testing::PrintToString(c.statuses);
    }
}

}  // namespace
}  // namespace zelto
