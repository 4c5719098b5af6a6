// Texts between two real zelto processes through the local API: the text
// is offered, accepted with the key and read back on the receiver, never
// written to its save folder, log or history; a receiver that does not know
// texts (ZELTO_TEST_NO_TEXT) takes it as an ordinary file text.txt; and the
// size limit holds at both ends of the 64 KiB boundary.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "correct horse";
constexpr int kWaitMs = 60000;  // key derivations are slow in sanitizer builds
const std::string kText =
    "Guest Wi-Fi\nPassword: s3cret-\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80\n"
    "https://example.org/a?b=c <b>not bold</b>\n";

std::string status_of(const JsonValue& t) { return t.get("status").as_string(); }

class TextProcessTest : public ::testing::Test {
  protected:
    void start_pair(std::map<std::string, std::string> receiver_env = {}) {
        ASSERT_TRUE(receiver_.start({"Receiver Box", "", "", receiver_env})) << receiver_.failure();
        ASSERT_TRUE(sender_.start({"Sender Box", "", "", {}})) << sender_.failure();
        ASSERT_TRUE(sender_.add_peer(receiver_.port()));
    }

    // Sends `text`, accepts it on the receiver with the key alone (no
    // folder) and waits for both ends; returns the receiver's id.
    std::string send_and_accept(const std::string& text) {
        Answer answer;
        const std::string id = sender_.send_text(receiver_.id(), kKey, text, &answer);
        EXPECT_FALSE(id.empty()) << answer.body;
        const std::string in_id = receiver_.wait_incoming(kWaitMs);
        EXPECT_FALSE(in_id.empty());
        JsonValue body = JsonValue::object();
        body["id"] = in_id;
        body["accept"] = true;
        body["key"] = kKey;
        const Answer accepted = receiver_.call("POST", "/api/respond", body.dump());
        EXPECT_EQ(accepted.status, 200) << accepted.body;
        EXPECT_EQ(status_of(receiver_.wait_status(in_id, {"done"}, kWaitMs)), "done");
        EXPECT_EQ(status_of(sender_.wait_status(id, {"done"}, kWaitMs)), "done");
        return in_id;
    }

    Answer text_of(const std::string& id) const {
        JsonValue body = JsonValue::object();
        body["id"] = id;
        return receiver_.call("POST", "/api/text", body.dump());
    }

    bool save_folder_empty() const {
        return !fs::exists(receiver_.save_dir()) || fs::is_empty(receiver_.save_dir());
    }

    TestNode receiver_, sender_;
};

TEST_F(TextProcessTest, ATextIsShownOnTheReceiverAndNeverWrittenDown) {
    start_pair();
    Answer answer;
    const std::string id = sender_.send_text(receiver_.id(), kKey, kText, &answer);
    ASSERT_FALSE(id.empty()) << answer.body;
    const std::string in_id = receiver_.wait_incoming(kWaitMs);
    ASSERT_FALSE(in_id.empty());
    const JsonValue offer = receiver_.transfer(in_id);
    EXPECT_TRUE(offer.get("isText").as_bool());
    EXPECT_EQ(offer.get("totalBytes").as_number(), static_cast<double>(kText.size()));
    EXPECT_TRUE(sender_.transfer(id).get("isText").as_bool());
    EXPECT_EQ(text_of(in_id).status, 409);  // nothing arrived before the answer

    // A wrong key is refused as for files; the right one needs no folder.
    JsonValue body = JsonValue::object();
    body["id"] = in_id;
    body["accept"] = true;
    body["key"] = "wrong horse";
    EXPECT_EQ(receiver_.call("POST", "/api/respond", body.dump()).code(), "key");
    body["key"] = kKey;
    ASSERT_EQ(receiver_.call("POST", "/api/respond", body.dump()).status, 200);
    EXPECT_EQ(status_of(receiver_.wait_status(in_id, {"done"}, kWaitMs)), "done");
    EXPECT_EQ(status_of(sender_.wait_status(id, {"done"}, kWaitMs)), "done");

    const Answer read = text_of(in_id);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.json.get("text").as_string(), kText);
    EXPECT_EQ(sender_.call("POST", "/api/text", R"({"id":")" + id + R"("})").status,
              404);  // only received ones

    EXPECT_TRUE(save_folder_empty());
    for (const TestNode* node : {&receiver_, &sender_}) {
        const std::string log = node->log_text();
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        EXPECT_NE(log.find("text"), std::string::npos) << log;
    }

    // After a restart the history lists it as a text, without its words.
    ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
    EXPECT_TRUE(receiver_.transfer(in_id).get("isText").as_bool());
    EXPECT_EQ(text_of(in_id).status, 410);
    const std::string history = read_whole_file(receiver_.home() + "/history.json");
    EXPECT_NE(history.find(in_id), std::string::npos);
    EXPECT_EQ(history.find("s3cret"), std::string::npos) << history;
    EXPECT_TRUE(save_folder_empty());
}

TEST_F(TextProcessTest, AReceiverThatDoesNotKnowTextsSavesAnOrdinaryFile) {
    start_pair({{"ZELTO_TEST_NO_TEXT", "1"}});
    Answer answer;
    const std::string id = sender_.send_text(receiver_.id(), kKey, kText, &answer);
    ASSERT_FALSE(id.empty()) << answer.body;
    const std::string in_id = receiver_.wait_incoming(kWaitMs);
    ASSERT_FALSE(in_id.empty());
    EXPECT_FALSE(receiver_.transfer(in_id).get("isText").as_bool());
    const Answer accepted = receiver_.accept(in_id, kKey);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(status_of(receiver_.wait_status(in_id, {"done"}, kWaitMs)), "done");
    EXPECT_EQ(status_of(sender_.wait_status(id, {"done"}, kWaitMs)), "done");
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/text.txt"), kText);
}

TEST_F(TextProcessTest, TheLimitHoldsAtItsEdgeAndBadRequestsLeaveNothing) {
    start_pair();
    const std::string longest(65536, 'x');
    const std::string in_id = send_and_accept(longest);
    EXPECT_EQ(text_of(in_id).json.get("text").as_string(), longest);
    EXPECT_TRUE(save_folder_empty());

    const size_t before = sender_.call("GET", "/api/state").json.get("transfers").elements().size();
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const std::string peer = R"({"peer":")" + receiver_.id() + R"(","key":"correct horse",)";
    const Case cases[] = {
        {peer + R"("text":")" + std::string(65537, 'x') + "\"}", 413,
         "The text is too long (at most 64 KB). Send it as a file instead."},
        {peer + R"("text":""})", 400, "Type a text to send"},
        {peer + R"("text":"hi","paths":["/tmp"]})", 400, "Send either files or a text"},
        {peer + R"("text":"\ud800"})", 400, "The text is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        const Answer a = sender_.call("POST", "/api/send", c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.error(), c.error);
    }
    EXPECT_EQ(sender_.call("GET", "/api/state").json.get("transfers").elements().size(), before);
}

}  // namespace
}  // namespace zelto::test
