// One supervision round at a time, with chosen clocks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "auth/logins.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/peer_table.h"
#include "node/supervision.h"
#include "testing/status_test_util.h"
#include "testing/test_home.h"
#include "transfer/transfer.h"
#include "transfer/transfer_table.h"

namespace zelto {
namespace {

// Both clocks are nonzero because sample_speed takes a sample_time of 0 to mean no sample yet, so
// a kMono of 0 would skip the rate.
constexpr int64_t kWall = 1700000000000;  // an ordinary Unix time
constexpr int64_t kMono = 50000000;

class SupervisionTest : public ::testing::Test {
  protected:
    // Sets all three clocks of the transfer to kWall. Ids are t0, t1 and so on, taken from the
    // table's current size, so they start over after clear() and would repeat after a removal.
    TransferPtr add(test::StatusArg status, bool incoming = true) {
        MutexLock lock(table().mutex());
        auto t = std::make_shared<Transfer>();
        t->id = "t" + std::to_string(table().list_locked().size());
        init_status(*t, status.value);
        t->incoming = incoming;
        t->created = t->last_activity = t->last_progress = kWall;
        table().add_locked(t);
        return t;
    }

    void clear() {
        MutexLock lock(table().mutex());
        table().clear_locked();
    }

    bool round(int64_t mono, int64_t wall) { return supervision_.round(mono, wall); }
    TransferTable& table() { return transfers_; }

    // Declared before resume_, which is built from its home path; members are constructed in
    // declaration order.
    testing::TempHome home_;  // the history file and the resume records go there
    TransferTable transfers_;
    PeerTable peers_;
    SettingsStore settings_{Settings{}};
    Logins logins_{settings_};
    ThreadGroup threads_;
    ResumeRecords resume_{home_.home() + "/resume"};
    TransferHistory history_;
    // Declared last, so every table it refers to is built before it and destroyed after it. loop()
    // is never started; tests call round() directly with chosen clocks.
    Supervision supervision_{transfers_, peers_, logins_, resume_, threads_, history_};
};

TEST_F(SupervisionTest, QuietIncomingTransfersEndAtTheirLimits) {
    struct Case {
        const char* status;
        int64_t Transfer::*since;  // the time the limit counts from
        int64_t limit;
        const char* final_status;
        const char* error;
    };
    // Limits in ms as round compares them after scaled_ms. The comparison is a strict >, so a
    // transfer exactly at its limit still runs and ends one millisecond later.
    const Case cases[] = {
        {"pending", &Transfer::created, 600000, "expired", ""},
        {"retrying", &Transfer::last_progress, 900000, "failed", "The sender stopped responding"},
        {"accepted", &Transfer::last_activity, 900000, "failed", "The sender never started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        clear();
        TransferPtr t = add(c.status);
        // Every other clock is fresh, so only the one that counts can end it.
        t->created = t->last_activity = t->last_progress = kWall + 10 * c.limit;
        (*t).*(c.since) = kWall;
        // Same status and stale clocks, but outgoing, so none of the incoming rules apply to it.
        TransferPtr outgoing = add(c.status, false);
        outgoing->created = outgoing->last_activity = outgoing->last_progress = kWall;

        round(kMono, kWall + c.limit);
        EXPECT_EQ(t->status, c.status) << "not past the limit yet";
        EXPECT_EQ(t->finished, 0);

        // At limit + 1 the transfer ends. end_transfer stamps finished with the round's wall
        // argument, and an expiring offer keeps its error, here empty.
        round(kMono + 1000, kWall + c.limit + 1);
        EXPECT_EQ(t->status, c.final_status);
        EXPECT_EQ(t->error, c.error);
        EXPECT_EQ(t->finished, kWall + c.limit + 1) << "the page shows the real elapsed time";
        EXPECT_EQ(outgoing->status, c.status) << "the rules are for incoming transfers";
    }
}

TEST_F(SupervisionTest, RetryingCountsFromTheLastProgressNotTheDrop) {
    TransferPtr t = add("retrying");
    t->progress.done_bytes = t->sample_bytes = 5000;
    t->last_progress = kWall;
    t->last_activity = kWall + 800000;  // the connection dropped much later
    // wall - last_progress is 900001, past the 900000 limit, while wall - last_activity is only
    // 100001. Ending here shows that the rule reads last_progress.
    round(kMono, kWall + 900001);
    EXPECT_EQ(t->status, "failed");
    EXPECT_EQ(t->error, "The sender stopped responding");
}

// Given up on, a transfer's unfinished file goes unless a resume record
// names it: then the same files sent again continue it, as after any other
// way of stopping.
TEST_F(SupervisionTest, GivingUpOnASilentSenderKeepsOnlyWhatAResumeRecordNames) {
    const std::string save = home_.root() + "/save";
    std::filesystem::create_directories(save);
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "named by a record" : "no record");
        const std::string path = save + "/big.iso.zeltopart";
        std::ofstream(path) << "part of it";
        TransferPtr t = add("retrying");
        t->peer_id = "0011223344556677";
        t->in.save_dir = save;
        t->roots = {{"big.iso", false, "", "big.iso"}};
        t->total_bytes = t->total_files = 1;
        t->in.position.partial_path = path;
        // Equal progress and sample keep sample_speed from moving last_progress. Otherwise the
        // first round at 900000 would set it to that round's wall clock, and 900001 would no
        // longer end the transfer.
        t->progress.current_bytes = t->sample_bytes = 10;  // no progress since the drop
        if (recorded) {
            // Records the file for a resume, so give_up_partial_file keeps it on disk.
            resume_.begin(*t, nullptr);
            resume_.partial_begun(t->id, 0, 100, 0, "big.iso");
        }
        round(kMono, kWall + 900000);
        EXPECT_TRUE(std::filesystem::exists(path)) << "not given up yet";
        round(kMono, kWall + 900001);
        EXPECT_EQ(t->status, "failed");
        EXPECT_EQ(std::filesystem::exists(path), recorded);
        // take_partial_locked clears the path in both cases. round zeroes the shown bytes only
        // when give_up_partial_file returns true, which this test expects only without a record.
        EXPECT_EQ(t->in.position.partial_path, "");
        EXPECT_EQ(t->progress.current_bytes, recorded ? 10u : 0u) << "what is shown is what stays on disk";
    }
}

// A key checked for an offer is forgotten once the offer no longer waits,
// however it ended, and when it left the table.
TEST_F(SupervisionTest, ForgetsCheckedKeysOfOffersThatNoLongerWait) {
    auto keep_key = [&](const std::string& id) {
        MutexLock lock(table().mutex());
        table().keep_key_locked(id, AcceptedKey{"pass", std::vector<uint8_t>(32, 7)});
    };
    // waiting stays pending, expiring is 600001 ms old and expires in this round, declined is
    // already final, and "gone" names no transfer.
    TransferPtr waiting = add("pending");
    TransferPtr expiring = add("pending");
    expiring->created = kWall - 600001;
    TransferPtr declined = add("declined");
    for (const TransferPtr& t : {waiting, expiring, declined}) keep_key(t->id);
    keep_key("gone");

    // forget_stale_keys_locked runs after the loop that expires offers, so the key of an offer
    // expiring in this round is dropped in the same round. Only waiting's key is left.
    round(kMono, kWall);
    EXPECT_EQ(expiring->status, "expired");
    MutexLock lock(table().mutex());
    EXPECT_EQ(table().kept_key_count_locked(), 1u);
    EXPECT_FALSE(table().kept_key_locked(waiting->id, "pass").empty());
}

TEST_F(SupervisionTest, SpeedSamplesThenSmoothsTowardsTheRate) {
    TransferPtr t = add("receiving");
    const uint64_t kRate = 10000000;  // bytes per second

    round(kMono, kWall);
    // With sample_time still 0, no rate is computed; the round only stores kMono and the progress
    // as the sample.
    EXPECT_EQ(t->speed, 0) << "the first round only records the sample";
    EXPECT_EQ(t->sample_time, kMono);

    // Progress counts the file in hand too.
    t->progress.done_bytes = kRate / 2;
    t->progress.current_bytes = kRate / 2;
    // Progress is done_bytes + current_bytes = kRate over dt = 1 s. Since the speed was 0, it
    // takes the rate unsmoothed.
    round(kMono + 1000, kWall + 1000);
    EXPECT_DOUBLE_EQ(t->speed, kRate);
    EXPECT_EQ(t->sample_bytes, kRate);
    EXPECT_EQ(t->last_progress, kWall + 1000);

    // Twice the rate: 0.3 of the new sample each round.
    t->progress.done_bytes += 2 * kRate;
    round(kMono + 2000, kWall + 2000);
    // A rate of 2 * kRate over 1 s, weighted 0.3 against the old speed, gives 1.3 * kRate.
    EXPECT_DOUBLE_EQ(t->speed, 0.3 * 2 * kRate + 0.7 * kRate);
    // The gap to 2 * kRate shrinks by 0.7 each round, to about 0.7^38 * kRate, roughly a millionth
    // of kRate, well inside the tolerance.
    for (int i = 3; i < 40; ++i) {
        t->progress.done_bytes += 2 * kRate;
        round(kMono + i * 1000, kWall + i * 1000);
    }
    EXPECT_NEAR(t->speed, 2.0 * kRate, 0.001 * kRate);

    // No progress: last_progress stays, the speed decays.
    const double before = t->speed;
    const int64_t progress_at = t->last_progress;
    // Two seconds pass since the last sample with no new bytes. The rate is 0, so the speed keeps
    // 0.7 of itself and last_progress stays.
    round(kMono + 41000, kWall + 41000);
    EXPECT_EQ(t->last_progress, progress_at);
    EXPECT_DOUBLE_EQ(t->speed, 0.7 * before);

    // Progress going back (a file restarted) gives a rate of 0, not a huge one.
    t->progress.done_bytes = 0;
    t->progress.current_bytes = 0;
    // Progress is below sample_bytes, so the guard gives a rate of 0 instead of a wrapped unsigned
    // difference: the speed becomes 0.7 * 0.7 * before.
    round(kMono + 42000, kWall + 42000);
    EXPECT_DOUBLE_EQ(t->speed, 0.49 * before);
    EXPECT_EQ(t->last_progress, kWall + 42000) << "any change counts as progress";

    // Two rounds at the same instant: no division by zero.
    round(kMono + 42000, kWall + 42000);
    EXPECT_TRUE(std::isfinite(t->speed));

    // A status that is not streaming sets the speed to 0 outright.
    init_status(*t, status::kDone);
    round(kMono + 43000, kWall + 43000);
    EXPECT_EQ(t->speed, 0);
}

TEST_F(SupervisionTest, RunningTransfersKeepTheComputerAwake) {
    const struct {
        const char* status;
        bool awake;
    } cases[] = {
        {"sending", true},  {"receiving", true}, {"retrying", true},  {"scanning", true},
        {"pending", false}, {"waiting", false},  {"accepted", false}, {"connecting", false},
        {"auth", false},    {"done", false},     {"failed", false},   {"canceled", false},
    };
    for (const auto& c : cases) {
        clear();
        // Added as outgoing, so no incoming rule changes the status before keeps_awake reads it.
        add(c.status, false);
        EXPECT_EQ(round(kMono, kWall), c.awake) << c.status;
    }
    clear();
    EXPECT_FALSE(round(kMono, kWall)) << "empty table";

    // A retrying transfer that fails in this very round no longer counts.
    add("retrying")->last_progress = kWall - 900001;
    EXPECT_FALSE(round(kMono, kWall));
}

TEST_F(SupervisionTest, SweepsPeersChallengesFailuresAndSessions) {
    auto peer = [&](const std::string& id, bool manual, int failed_probes, int64_t last_seen) {
        Peer p;
        p.id = id;
        p.manual = manual;
        p.failed_probes = failed_probes;
        p.last_seen_ms = last_seen;
        peers_.put(p);
    };
    // By the expected keys, a heard peer goes once last_seen is more than 12000 ms old. Manual
    // peers are judged by failed_probes instead, whatever their last_seen: 3 stays, 4 goes.
    peer("heard_fresh", false, 0, kMono - 12000);
    peer("heard_stale", false, 0, kMono - 12001);
    peer("manual_3", true, 3, 0);  // silent, but manual entries go by probes
    peer("manual_4", true, 4, kMono);

    Logins& logins = logins_;
    // A challenge stamped at the round's clock stays; one stamped a millisecond earlier goes.
    logins.put_challenge("now", kMono);
    logins.put_challenge("past", kMono - 1);

    // By the expected keys, entries whose second value is 0, in the future, or up to 600000 ms in
    // the past stay. One 600001 ms in the past goes.
    logins.put_failures("never_blocked", LoginFailures{4, 0});
    logins.put_failures("blocked_now", LoginFailures{0, kMono + 60000});
    logins.put_failures("ended_10min", LoginFailures{0, kMono - 600000});
    logins.put_failures("ended_longer", LoginFailures{0, kMono - 600001});

    auto session = [&](const std::string& token, int64_t last_used) {
        LoginSession s;
        s.token = token;
        s.last_used_ms = last_used;
        logins.put_session(s);
    };
    // A session last used exactly 86400000 ms ago stays; one a millisecond older goes.
    session("day", kMono - 86400000);
    session("older", kMono - 86400001);

    round(kMono, kWall);
    const auto challenges = logins.challenges();
    const auto failures = logins.failures();
    const auto sessions = logins.sessions();

    auto keys = [](const auto& map) {
        std::string out;
        for (const auto& entry : map) out += entry.first + " ";
        return out;
    };
    // Copied into a std::map so the peers come out sorted by id, whatever order list() returns.
    std::map<std::string, Peer> peers;
    for (const Peer& p : peers_.list()) peers[p.id] = p;
    EXPECT_EQ(keys(peers), "heard_fresh manual_3 ");
    EXPECT_EQ(keys(challenges), "now ");
    EXPECT_EQ(keys(failures), "blocked_now ended_10min never_blocked ");
    EXPECT_EQ(keys(sessions), "day ");
}

// Finished transfers reach the history file, a restart reads them back
// (keys never), Clear finished empties it, and the endings that were not a
// success are in the log with their reasons.
TEST_F(SupervisionTest, FinishedTransfersSurviveARestartUntilCleared) {
    TransferPtr out = add("sending", false);
    out->peer_name = "Birch";
    out->roots = {{"Holiday", true, "/home/anna/Holiday", ""}};
    out->total_bytes = 1000;
    out->progress.done_bytes = 400;
    out->key.assign(32, 7);
    TransferPtr in = add("pending");
    in->peer_name = "Alder";
    in->roots = {{"a.txt", false, "", ""}, {"b", true, "", ""}};
    TransferPtr running = add("receiving");
    // Nothing is final yet and no transfer was removed, so record_finished writes no history file.
    round(kMono, kWall);
    EXPECT_FALSE(std::filesystem::exists(history_.path())) << "nothing finished yet";
    {
        MutexLock lock(table().mutex());
        set_status(*out, status::kCanceled, "Canceled by Birch", kWall + 1);
        set_status(*in, status::kExpired, "", kWall + 2);
    }
    // This round marks both ended transfers in_history, logs their lines and writes every final
    // transfer, leaving out the running one.
    round(kMono, kWall);

    const std::vector<TransferPtr> loaded = history_.load(kFinishedTransfersKept);
    ASSERT_EQ(loaded.size(), 2u);
    // record_finished writes the transfers in the table's order, so the outgoing one comes first.
    EXPECT_EQ(loaded[0]->id, out->id);
    EXPECT_EQ(loaded[0]->status, "canceled");
    EXPECT_EQ(loaded[0]->error, "Canceled by Birch");
    EXPECT_EQ(loaded[0]->roots[0].source, "/home/anna/Holiday");
    EXPECT_EQ(loaded[0]->progress.done_bytes, 400u);
    EXPECT_EQ(loaded[0]->finished, kWall + 1);
    EXPECT_TRUE(loaded[0]->key.empty());
    EXPECT_EQ(loaded[1]->status, "expired");
    EXPECT_TRUE(loaded[1]->incoming);
    std::string text;
    ASSERT_TRUE(platform::read_file(history_.path(), text));
    // The key's 32 bytes of 7 must not appear anywhere in the raw file.
    EXPECT_EQ(text.find(std::string(32, '\x07')), std::string::npos);

    std::string log;
    ASSERT_TRUE(platform::read_file(home_.home() + "/zelto.log", log));
    EXPECT_NE(log.find("Transfer to Birch canceled: Holiday (Canceled by Birch)"), std::string::npos) << log;
    // ending_line uses the root's name for one root and count_noun for two. A canceled transfer is
    // logged; a done one would not be.
    EXPECT_NE(log.find("Transfer from Alder expired: 2 items"), std::string::npos) << log;

    {
        MutexLock lock(table().mutex());
        // Removing changes the table's removal count, so the next round rewrites the history even
        // though nothing new ended, and writes it empty.
        table().remove_finished_locked();
    }
    round(kMono, kWall);
    EXPECT_TRUE(history_.load(kFinishedTransfersKept).empty());
    {
        MutexLock lock(table().mutex());
        EXPECT_EQ(table().list_locked().size(), 1u) << "the running one stays";
    }
}

// A damaged or hostile history file starts the node without it, or without
// the entries it cannot use.
TEST_F(SupervisionTest, HistoryFileThatCannotBeUsed) {
    const struct {
        const char* text;
        size_t kept;
    } cases[] = {
        {"", 0},
        {"not json", 0},
        {R"({"transfers":7})", 0},
        {R"({"transfers":[{"id":"a","dir":"out","status":"sending","roots":[{"name":"x"}]},)"
         R"({"id":"b","dir":"sideways","status":"done","roots":[{"name":"x"}]},)"
         R"({"id":"c","dir":"in","status":"done","roots":[]},)"
         R"({"id":"d","dir":"in","status":"done","roots":[{"name":"x"}],"totalBytes":-5,"doneBytes":1e300},)"
         R"({"id":"d","dir":"in","status":"failed","roots":[{"name":"y"}]}]})",
         1},
    };
    // The home directory must exist before ofstream can create the file in it.
    std::filesystem::create_directories(home_.home());
    // Empty, non-JSON and wrong-shape files give no transfers. Of the five entries in the last
    // text, one is expected to load, with both byte counts at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(history_.path(), std::ios::binary | std::ios::trunc) << c.text;
        const std::vector<TransferPtr> loaded = history_.load(kFinishedTransfersKept);
        ASSERT_EQ(loaded.size(), c.kept);
        if (c.kept) {
            EXPECT_EQ(loaded[0]->total_bytes, 0u);
            EXPECT_EQ(loaded[0]->progress.done_bytes, 0u);
        }
    }
}

// t0 is running and t1 to t101 are done, so 101 finished plus one running. Trimming drops only t1,
// the earliest finished, and leaves the running t0 at the front.
TEST_F(SupervisionTest, KeepsAtMostAHundredFinished) {
    TransferPtr running = add("sending", false);
    for (int i = 0; i < 101; ++i) add("done");
    const std::string earliest_done = "t1";
    round(kMono, kWall);
    MutexLock lock(table().mutex());
    EXPECT_EQ(table().list_locked().size(), 101u);
    EXPECT_EQ(table().list_locked().front(), running);
    EXPECT_EQ(table().find_locked(earliest_done), nullptr);
}

}  // namespace
}  // namespace zelto
