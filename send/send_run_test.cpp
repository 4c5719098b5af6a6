#include "send/send_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "node/node.h"
#include "testing/test_frames.h"
#include "testing/test_home.h"
#include "testing/test_sender.h"

namespace zelto {
namespace {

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
        if (!c.accepted) {
            EXPECT_EQ(status_word(a.status), c.status);
        }
        EXPECT_EQ(a.error, c.error);
    }
}

TEST(SendRunRules, AttemptsStartOneRetryPauseApart) {
    const int64_t start = 50000;
    EXPECT_EQ(retry_pause_ms(start, start), kRetryPauseMs);                // refused at once
    EXPECT_EQ(retry_pause_ms(start, start + 1000), kRetryPauseMs - 1000);  // a short attempt
    EXPECT_EQ(retry_pause_ms(start, start + 5000), 0);                     // a connect that waited
    EXPECT_EQ(retry_pause_ms(start, start + 15000), 0);                    // a stalled connection
}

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
        Node node(s);
        auto t = std::make_shared<Transfer>();
        t->id = "00112233aabbccdd";
        t->incoming = false;
        init_status(*t, status::kRetrying);
        {
            MutexLock lock(node.transfers().mutex());
            node.transfers().add_locked(t);
        }
        constexpr int64_t kLongPauseMs = 120000;
        std::atomic<bool> entered{false};
        std::future<bool> paused = std::async(std::launch::async, [&] {
            entered.store(true);
            return pause_unless_canceled(node.transfers(), *t->cancel_flag, kLongPauseMs);
        });
        // The cancel must find the pause waiting, not about to look at the
        // flag. On a slow machine this can only let a missing wake-up pass.
        while (!entered.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (action == Action::PageCancel) {
            JsonValue body = JsonValue::object();
            body["id"] = t->id;
            HttpRequest request = testing::page_post("/api/cancel", body.dump());
            ASSERT_EQ(node.route(request).status, 200);
        } else {
            node.stop();
        }
        ASSERT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(paused.get());
    }
}

// A started receiving node on loopback and a Sender in this process whose
// runs send to it. Each stops when the test ends.
class SendRunTest : public ::testing::Test {
  protected:
    SendRunTest() : sender_(sender_settings()) {
        Settings r;
        r.id = "receiver1";
        r.name = "Office-PC";
        r.save_dir = dir_.path("unused");
        std::random_device rd;
        r.port = 30000 + static_cast<int>(rd() % 25000);
        receiver_ = std::make_unique<Node>(r);
        std::string error;
        started_ = receiver_->start(error);
        EXPECT_TRUE(started_) << error;

        Peer peer;
        peer.id = "receiver1";
        peer.name = "Office-PC";
        peer.ip = "127.0.0.1";
        peer.port = receiver_->bound_port();
        sender_.peers.put(peer);
    }

    static Settings sender_settings() {
        Settings s;
        s.id = "sender1";
        s.name = "Laptop";
        return s;
    }

    static HttpResponse local(Node& node, const std::string& path, const JsonValue& body) {
        HttpRequest r = testing::page_post(path, body.dump());
        return node.route(r);
    }

    std::string start_send(const std::string& path) {
        JsonValue b = JsonValue::object();
        b["peer"] = "receiver1";
        b["key"] = "shared secret";
        b["paths"].push_back(path);
        HttpResponse r = sender_.sender.handle_send(b);
        EXPECT_EQ(r.status, 200) << r.body;
        JsonValue v;
        JsonValue::parse(r.body, v);
        return v.get("id").as_string();
    }

    // The receiver's incoming transfers, waiting up to 20 s for `count`.
    std::vector<TransferPtr> incoming(size_t count) {
        TransferTable& table = receiver_->transfers();
        for (int i = 0; i < 400; ++i) {
            {
                MutexLock lock(table.mutex());
                if (table.list_locked().size() >= count) return table.list_locked();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no offer arrived";
        return {};
    }

    // The sender's transfer once final (waits up to 60 s).
    Transfer final_state(const std::string& id) {
        for (int i = 0; i < 1200; ++i) {
            Transfer t = sender_.snapshot(id);
            if (!t.id.empty() && is_final(t.status)) return t;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the transfer did not finish";
        return {};
    }

    testing::TempHome home_;
    testing::TempDir dir_;
    std::unique_ptr<Node> receiver_;
    testing::TestSender sender_;
    bool started_ = false;
};

TEST_F(SendRunTest, SendsAFolderThatTheReceiverAccepts) {
    if (!started_) GTEST_SKIP();
    dir_.write("src/a.bin", 3 * 1048576 + 5, 1);
    dir_.write("src/sub/b.txt", 100, 2);
    std::filesystem::create_directories(dir_.path("src/empty"));
    std::filesystem::create_symlink(dir_.path("src/sub/b.txt"), dir_.path("src/sub/link"));
    // A token the receiver never issued: the first offer gets 401, the
    // worker logs in and offers again, and the receiver sees one offer.
    sender_.credentials.put_token("receiver1", "stale");
    const std::string id = start_send(dir_.path("src"));
    std::vector<TransferPtr> offers = incoming(1);
    ASSERT_EQ(offers.size(), 1u);

    JsonValue answer = JsonValue::object();
    answer["id"] = offers[0]->id;
    answer["accept"] = true;
    answer["saveDir"] = dir_.path("out");
    answer["key"] = "shared secret";
    HttpResponse r = local(*receiver_, "/api/respond", answer);
    ASSERT_EQ(r.status, 200) << r.body;

    Transfer done = final_state(id);
    EXPECT_EQ(done.status, status::kDone) << done.error;
    EXPECT_EQ(done.done_files, 2u);
    EXPECT_EQ(done.total_dirs, 3u);
    EXPECT_EQ(done.attempts, 0);
    EXPECT_EQ(incoming(1).size(), 1u) << "one offer only";
    // Once the run ended, the transfer keeps what the page shows (totals,
    // roots, the skipped list) and lets go of the entries.
    Transfer kept;
    for (int i = 0; i < 200 && (kept = sender_.snapshot(id)).entries.size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kept.entries.size(), 0u);
    EXPECT_EQ(kept.total_files, 2u);
    EXPECT_EQ(kept.total_bytes, 3u * 1048576 + 105);
    ASSERT_EQ(kept.roots.size(), 1u);
    EXPECT_EQ(kept.roots[0].source, dir_.path("src"));
    EXPECT_EQ(kept.skipped_list, std::vector<std::string>{"src/sub/link (link not followed)"});
    const auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(read(dir_.path("out/src/a.bin")), testing::TempDir::pattern(3 * 1048576 + 5, 1));
    EXPECT_EQ(read(dir_.path("out/src/sub/b.txt")), testing::TempDir::pattern(100, 2));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path("out/src/empty")));
}

TEST_F(SendRunTest, DeclineEndsTheTransferAsDeclined) {
    if (!started_) GTEST_SKIP();
    const std::string id = start_send(dir_.write("note.txt", 10));
    std::vector<TransferPtr> offers = incoming(1);
    ASSERT_EQ(offers.size(), 1u);
    JsonValue answer = JsonValue::object();
    answer["id"] = offers[0]->id;
    answer["accept"] = false;
    ASSERT_EQ(local(*receiver_, "/api/respond", answer).status, 200);

    Transfer t = final_state(id);
    EXPECT_EQ(t.status, status::kDeclined);
    EXPECT_EQ(t.error, "Office-PC declined");
}

}  // namespace
}  // namespace zelto
