// Trusted devices between two real zelto processes: a sender trusted with
// its key is accepted at once into the saved folder; the same device with
// another key, or with the saved folder gone, waits for the user; and with
// the feature switched off the receiver answers as it did without it. The
// sender is an ordinary node: nothing new crosses the network.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "correct horse";
constexpr int kWaitMs = 60000;  // key derivations are slow in sanitizer builds

std::string status_of(const JsonValue& t) { return t.get("status").as_string(); }

class TrustedProcessTest : public ::testing::Test {
  protected:
    void start_pair(std::map<std::string, std::string> receiver_env = {}) {
        ASSERT_TRUE(receiver_.start({"Receiver Box", "", "", receiver_env})) << receiver_.failure();
        ASSERT_TRUE(sender_.start({"Sender Box", "", "", {}})) << sender_.failure();
        ASSERT_TRUE(sender_.add_peer(receiver_.port()));
        folder_ = receiver_.home() + "/From sender";
    }

    // Sends a new file with `key`; returns the receiver's id of the offer,
    // as soon as the receiver lists it (in whatever status).
    std::string offer(const std::string& key) {
        const std::string file = source_.path() + "/file" + std::to_string(++sent_) + ".bin";
        write_test_file(file, 200 * 1024 + sent_, sent_);
        files_.push_back(file);
        Answer answer;
        EXPECT_FALSE(sender_.send(receiver_.id(), key, {file}, &answer).empty()) << answer.body;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const Answer state = receiver_.call("GET", "/api/state");
            for (const JsonValue& t : state.json.get("transfers").elements()) {
                const std::string id = t.get("id").as_string();
                if (t.get("dir").as_string() == "in" && seen_.insert(id).second) return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no offer arrived";
        return "";
    }

    Answer respond(const std::string& id, bool trust) {
        JsonValue body = JsonValue::object();
        body["id"] = id;
        body["accept"] = true;
        body["saveDir"] = node_path(folder_);
        body["key"] = kKey;
        body["trust"] = trust;
        return receiver_.call("POST", "/api/respond", body.dump());
    }

    // Polls until the saved key was tried (or never was): "autoAccept" is
    // no longer "checking".
    JsonValue after_check(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        JsonValue t;
        while (std::chrono::steady_clock::now() < deadline) {
            t = receiver_.transfer(id);
            if (t.get("autoAccept").as_string() != "checking") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return t;
    }

    std::string config() const { return read_whole_file(receiver_.home() + "/config.txt"); }
    std::string received(size_t n) const {
        return read_whole_file(folder_ + "/" + fs::path(files_.at(n)).filename().string());
    }

    TempDir source_;
    TestNode receiver_, sender_;
    std::string folder_;
    std::vector<std::string> files_;
    std::set<std::string> seen_;
    int sent_ = 0;
};

TEST_F(TrustedProcessTest, TrustedSenderIsAcceptedAtOnceAlsoAfterARestart) {
    start_pair();
    const std::string first = offer(kKey);
    Answer answer = respond(first, true);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"ok":true,"trusted":true})");
    EXPECT_EQ(status_of(receiver_.wait_status(first, {"done"}, kWaitMs)), "done");
    EXPECT_EQ(received(0), read_whole_file(files_[0]));

    const JsonValue me = receiver_.call("GET", "/api/state").json.get("me");
    EXPECT_EQ(me.get("trusted").dump(), R"([{"id":")" + sender_.id() + R"(","name":"Sender Box","folder":)" +
                                            JsonValue(node_path(folder_)).dump() + "}]");
    EXPECT_NE(config().find("\r\ntrusted_devices=" + sender_.id() + "/"), std::string::npos);
    EXPECT_EQ(config().find(kKey), std::string::npos);

    // Later offers start without an answer, into the saved folder; the
    // saved key survives a restart of the receiver.
    for (int round = 0; round < 2; ++round) {
        const std::string id = offer(kKey);
        const JsonValue done = receiver_.wait_status(id, {"done"}, kWaitMs);
        EXPECT_EQ(status_of(done), "done") << done.dump();
        EXPECT_EQ(done.get("autoAccept").as_string(), "accepted");
        EXPECT_EQ(done.get("saveDir").as_string(), node_path(folder_));
        EXPECT_EQ(received(files_.size() - 1), read_whole_file(files_.back()));
        if (round == 0) {
            ASSERT_TRUE(receiver_.restart()) << receiver_.failure();
        }
    }
    const std::string log = receiver_.log_text();
    EXPECT_NE(log.find("Trusting Sender Box"), std::string::npos);
    EXPECT_NE(log.find("(trusted device, saved key)"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);

    // Removed: the next offer waits for an answer.
    const std::string untrust = R"({"id":")" + sender_.id() + R"("})";
    EXPECT_EQ(receiver_.call("POST", "/api/untrust", untrust).status, 200);
    EXPECT_EQ(receiver_.call("POST", "/api/untrust", untrust).status, 404);
    EXPECT_EQ(config().find("trusted_devices="), std::string::npos);
    const JsonValue waiting = receiver_.transfer(offer(kKey));
    EXPECT_EQ(status_of(waiting), "pending");
    EXPECT_TRUE(waiting.get("autoAccept").is_null());
}

TEST_F(TrustedProcessTest, MissingFolderOrAnotherKeyLeavesTheOfferToTheUser) {
    start_pair();
    const std::string first = offer(kKey);
    ASSERT_EQ(respond(first, true).status, 200);
    EXPECT_EQ(status_of(receiver_.wait_status(first, {"done"}, kWaitMs)), "done");

    // The folder is gone: not made again, the offer waits.
    fs::remove_all(folder_);
    JsonValue t = after_check(offer(kKey));
    EXPECT_EQ(status_of(t), "pending");
    EXPECT_TRUE(t.get("autoAccept").is_null());
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_NE(receiver_.log_text().find("Not accepting automatically from Sender Box: can't write to " +
                                        node_path(folder_)),
              std::string::npos);
    fs::create_directories(folder_);

    // The same device with another key: tried, refused, waits.
    t = after_check(offer("another key"));
    EXPECT_EQ(status_of(t), "pending");
    EXPECT_TRUE(t.get("autoAccept").is_null());
    EXPECT_NE(receiver_.log_text().find("The key saved for Sender Box doesn't match this request."),
              std::string::npos);

    // After that failure the device is not tried for a while, even with the
    // right key: the offer goes to the user at once.
    t = receiver_.transfer(offer(kKey));
    EXPECT_EQ(status_of(t), "pending");
    EXPECT_TRUE(t.get("autoAccept").is_null());

    // Trusting it again (a new key, say) ends that.
    ASSERT_EQ(respond(t.get("id").as_string(), true).status, 200);
    const JsonValue done = receiver_.wait_status(offer(kKey), {"done"}, kWaitMs);
    EXPECT_EQ(done.get("autoAccept").as_string(), "accepted");
}

TEST_F(TrustedProcessTest, SwitchedOffTheReceiverAnswersAsBefore) {
    start_pair({{"ZELTO_TEST_NO_TRUST", "1"}});
    const std::string first = offer(kKey);
    Answer answer = respond(first, true);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    EXPECT_EQ(status_of(receiver_.wait_status(first, {"done"}, kWaitMs)), "done");
    EXPECT_TRUE(receiver_.call("GET", "/api/state").json.get("me").get("trusted").is_null());
    EXPECT_EQ(config().find("trusted_devices"), std::string::npos);

    const JsonValue t = receiver_.transfer(offer(kKey));
    EXPECT_EQ(status_of(t), "pending");
    EXPECT_TRUE(t.get("autoAccept").is_null());
}

}  // namespace
}  // namespace zelto::test
