/*
 * Checks a send run's input-only rules against fixed inputs: the offer body's exact JSON text,
 * what each receiver answer means for the transfer, the retry pause and the stall limit. The last
 * test runs pause_unless_canceled on its own thread with a two-minute wait, and shows that both a
 * cancel through the page's action and the sender's stop_runs end it early with false.
 */
#include "send/send_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "testing/test_home.h"
#include "testing/test_sender.h"
#include "transfer/actions.h"
#include "transfer/resume_records.h"

namespace zelto {
namespace {

// The whole dump is compared, so reordering, adding or dropping a member fails here; the roots
// carry only name and dir, and their source paths never reach the body.
TEST(SendRunRules, OfferBodyMembersInOrder) {
    Transfer t;
    t.roots = {{"a.txt", false, "/x/a.txt", ""}, {"Photos", true, "/x/Photos", ""}};
    t.total_bytes = 1234;
    t.total_files = 3;
    t.total_dirs = 1;
    t.salt = std::string(32, 'a');
    t.check = std::string(64, 'b');
    t.iterations = 200000;
    EXPECT_EQ(build_offer(t, "Laptop", "linux").dump(),
              R"({"from":{"name":"Laptop","os":"linux"},"roots":[{"name":"a.txt","dir":false},)"
              R"({"name":"Photos","dir":true}],"bytes":1234,"files":3,"dirs":1,)"
              R"("enc":{"salt":")" +
                  t.salt + R"(","check":")" + t.check + R"(","iterations":200000}})");
}

// Both accepted and receiving count as acceptance; a canceled answer's own error text gives way to
// one naming the peer, only failed keeps the receiver's text, and a missing or non-string error
// falls back to a fixed text.
TEST(SendRunRules, AnswerToTheOffer) {
    struct Case {
        const char* answer;
        bool accepted;
        std::string status, error;
    };
    const Case cases[] = {
        {R"({"status":"accepted"})", true, "", ""},
        {R"({"status":"receiving"})", true, "", ""},
        {R"({"status":"declined"})", false, "declined", "Office-PC declined"},
        {R"({"status":"expired"})", false, "expired", "No answer from Office-PC"},
        {R"({"status":"canceled","error":"Canceled by the receiver"})", false, "canceled",
         "Canceled by Office-PC"},
        {R"({"status":"failed","error":"Disk full"})", false, "failed", "Disk full"},
        {R"({"status":"failed","error":7})", false, "failed", "The receiver canceled"},
        {R"({})", false, "failed", "The receiver canceled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(c.answer, v));
        OfferAnswer a = read_offer_answer(v, "Office-PC");
        EXPECT_EQ(a.accepted, c.accepted);
        // An accepted answer's status is left unchecked, since only acceptance matters then.
        if (!c.accepted) {
            EXPECT_EQ(status_word(a.status), c.status);
        }
        EXPECT_EQ(a.error, c.error);
    }
}

// The pause is kRetryPauseMs minus the time the attempt took, never below zero: an attempt ending
// 1000 ms after its start leaves 2000 ms to wait, and one of 5000 ms or more leaves none.
TEST(SendRunRules, AttemptsStartOneRetryPauseApart) {
    const int64_t start = 50000;
    EXPECT_EQ(retry_pause_ms(start, start), kRetryPauseMs);                // refused at once
    EXPECT_EQ(retry_pause_ms(start, start + 1000), kRetryPauseMs - 1000);  // a short attempt
    EXPECT_EQ(retry_pause_ms(start, start + 5000), 0);                     // a connect that waited
    EXPECT_EQ(retry_pause_ms(start, start + 15000), 0);                    // a stalled connection
}

// The limit is exclusive: exactly 600000 ms (ten minutes) without progress still allows a retry,
// and one millisecond more stops them.
TEST(SendRunRules, RetriesStopAfterTenMinutesWithoutProgress) {
    const int64_t last = 1700000000000;
    EXPECT_FALSE(progress_stalled(last + 600000, last));
    EXPECT_TRUE(progress_stalled(last + 600001, last));
    EXPECT_FALSE(progress_stalled(last, last));
}

// A cancel from the page and the node's stop each end a send run's pause at
// once: a pause of minutes must not hold up either.
TEST(SendRunPause, EndsAtOnceOnCancelOrStop) {
    testing::TempHome home;
    {
        TransferTable table;
        std::atomic<bool> cancel{false};
        // A zero pause returns true at once; further down, the same zero pause returns false once
        // the flag is set, so the flag is read even when there is nothing to wait for.
        EXPECT_TRUE(pause_unless_canceled(table, cancel, 0));
        EXPECT_TRUE(pause_unless_canceled(table, cancel, 20));
        cancel.store(true);
        EXPECT_FALSE(pause_unless_canceled(table, cancel, 0));
    }

    enum class Action { PageCancel, NodeStop };
    for (Action action : {Action::PageCancel, Action::NodeStop}) {
        SCOPED_TRACE(action == Action::PageCancel ? "cancel" : "stop");
        Settings s;
        s.id = "sender1";
        testing::TestSender node(s);  // the sending side; its stop is the node's
        ResumeRecords resume;
        TransferActions actions(node.transfers, node.settings, resume);
        auto t = std::make_shared<Transfer>();
        t->id = "00112233aabbccdd";
        t->incoming = false;
        // The transfer must be outgoing and in the table: stop_runs skips incoming transfers, and
        // the cancel names this one by its id.
        init_status(*t, status::kRetrying);
        {
            MutexLock lock(node.transfers.mutex());
            node.transfers.add_locked(t);
        }
        // Longer than the 60 s the test waits below, so a result in time can only come from a
        // wake-up, never from the pause running out.
        constexpr int64_t kLongPauseMs = 120000;
        std::atomic<bool> entered{false};
        std::future<bool> paused = std::async(std::launch::async, [&] {
            entered.store(true);
            return pause_unless_canceled(node.transfers, *t->cancel_flag, kLongPauseMs);
        });
        // The cancel must find the pause waiting, not about to look at the
        // flag. On a slow machine this can only let a missing wake-up pass.
        while (!entered.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (action == Action::PageCancel) {
            JsonValue body = JsonValue::object();
            body["id"] = t->id;
            ASSERT_EQ(actions.handle_cancel(body).status, 200);
        } else {
            node.sender.stop_runs();
        }
        ASSERT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(paused.get());
    }
}

}  // namespace
}  // namespace zelto
