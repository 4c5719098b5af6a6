// The waiting poll of an offer's status: what a "wait" value asks for, and
// a held poll that wakes as soon as the offer is answered, withdrawn or
// expires.
#include "transfer/offer_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "crypto/transfer_key.h"
#include "testing/receive_test_util.h"

namespace zelto {
namespace {

using test::ReceiveFixture;
using Clock = std::chrono::steady_clock;

constexpr char kSalt[] = "00112233445566778899aabbccddeeff";
constexpr char kPass[] = "correct horse";

TEST(OfferWaitParam, Table) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {
        {"", 0},    {"0", 0},  {"250", 250}, {"5000", 5000}, {"5001", 5000},
        {"12a", 0}, {"-5", 0}, {" 5", 0},    {"+5", 0},      {"99999999999999999999999", 5000},
    };
    for (const auto& c : cases) EXPECT_EQ(offer_wait_ms(c.text), c.ms) << '"' << c.text << '"';
}

class OfferWaitTest : public ReceiveFixture {
  protected:
    std::string offer() {
        const std::string check = key_check_value(derive_transfer_key(kPass, kSalt, kMinOfferIterations));
        const std::string body = R"({"from":{"name":"Laptop","os":"linux"},"roots":[{"name":"a.txt"}],)"
                                 R"("bytes":1,"files":1,"dirs":0,"enc":{"salt":")" +
                                 std::string(kSalt) + R"(","check":")" + check + R"(","iterations":10000}})";
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(peer("POST", "/api/offer", body).body, v));
        return v.get("id").as_string();
    }

    // GET /api/offer/<id>, with "wait" when `wait` is not empty.
    HttpResponse poll(const std::string& id, const std::string& wait) {
        HttpRequest r;
        r.method = "GET";
        r.path = "/api/offer/" + id;
        r.remote_addr = test::kPeerAddr;
        r.headers = {{"host", "10.0.0.9:47801"}, {"x-zelto-token", test::kPeerToken}};
        if (!wait.empty()) r.params[kOfferWaitParam] = wait;
        return side_.route(r);
    }

    int held() {
        MutexLock lock(side_.transfers.mutex());
        return side_.transfers.held_polls_locked();
    }

    static std::string wait_header(const HttpResponse& r) {
        for (const auto& [name, value] : r.headers) {
            if (name == kOfferWaitHeader) return value;
        }
        return "";
    }
};

TEST_F(OfferWaitTest, HeldPollWakesOnEveryWayAnOfferStopsWaiting) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> act;
        const char* status;
    };
    const Case cases[] = {
        {"accept",
         [this](const std::string& id) {
             JsonValue v = JsonValue::object();
             v["id"] = id;
             v["accept"] = true;
             v["saveDir"] = save_dir();
             v["key"] = kPass;
             EXPECT_EQ(local("/api/respond", v.dump()).status, 200);
         },
         "accepted"},
        {"decline",
         [this](const std::string& id) {
             EXPECT_EQ(local("/api/respond", R"({"id":")" + id + R"(","accept":false})").status, 200);
         },
         "declined"},
        {"sender withdraws",
         [this](const std::string& id) {
             EXPECT_EQ(peer("POST", "/api/offer/" + id + "/cancel", "{}").status, 200);
         },
         "canceled"},
        {"receiver cancels",
         [this](const std::string& id) {
             EXPECT_EQ(local("/api/cancel", R"({"id":")" + id + R"("})").status, 200);
         },
         "canceled"},
        {"expires",  // as the node's sweep ends an offer nobody answered
         [this](const std::string& id) {
             MutexLock lock(side_.transfers.mutex());
             set_status(*side_.transfers.find_locked(id), status::kExpired, "");
             side_.transfers.offer_changed_locked();
         },
         "expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = offer();
        HttpResponse answer;
        const auto asked = Clock::now();
        std::thread poller([&] { answer = poll(id, std::to_string(kMaxOfferWaitMs)); });
        for (int i = 0; i < 2000 && held() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(held(), 1);
        c.act(id);
        poller.join();
        // Not woken, it would have come back at the bound.
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kMaxOfferWaitMs));
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(answer.body, v)) << answer.body;
        EXPECT_EQ(v.get("status").as_string(), c.status);
        EXPECT_EQ(wait_header(answer), std::to_string(kMaxOfferWaitMs));
        EXPECT_EQ(held(), 0);
    }
}

TEST_F(OfferWaitTest, AnswersAtOnceWithoutWaitWhenFullAndAtTheBound) {
    const std::string id = offer();
    // No wait asked: the plain answer, without the header.
    HttpResponse plain = poll(id, "");
    EXPECT_EQ(plain.body, R"({"status":"pending","error":""})");
    EXPECT_EQ(wait_header(plain), "");

    // A short bound passes with the offer still pending.
    HttpResponse bounded = poll(id, "30");
    EXPECT_EQ(bounded.body, R"({"status":"pending","error":""})");
    EXPECT_EQ(wait_header(bounded), "30");

    // An answered offer is told at once, and still as held.
    {
        MutexLock lock(side_.transfers.mutex());
        set_status(*side_.transfers.find_locked(id), status::kDeclined, "");
    }
    const auto asked = Clock::now();
    HttpResponse answered = poll(id, std::to_string(kMaxOfferWaitMs));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kMaxOfferWaitMs));
    EXPECT_EQ(answered.body, R"({"status":"declined","error":""})");
    EXPECT_EQ(wait_header(answered), std::to_string(kMaxOfferWaitMs));

    // With every place taken a poll is not held and says so by leaving out
    // the header, so that its sender goes back to pausing.
    const std::string second = offer();
    {
        MutexLock lock(side_.transfers.mutex());
        for (int i = 0; i < kMaxHeldOfferPolls; ++i)
            side_.transfers.begin_held_poll_locked(kMaxHeldOfferPolls);
    }
    HttpResponse full = poll(second, std::to_string(kMaxOfferWaitMs));
    EXPECT_EQ(full.body, R"({"status":"pending","error":""})");
    EXPECT_EQ(wait_header(full), "");
    {
        MutexLock lock(side_.transfers.mutex());
        for (int i = 0; i < kMaxHeldOfferPolls; ++i) side_.transfers.end_held_poll_locked();
    }
}

}  // namespace
}  // namespace zelto
