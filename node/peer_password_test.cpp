// Logging in to a protected device: /api/peerpass and a send run's
// login, against a started receiving node on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "auth/login.h"
#include "node/node.h"
#include "testing/node_state.h"
#include "testing/test_home.h"
#include "testing/test_sender.h"

namespace zelto {
namespace {

// The receiver's verifier is derived from this password, and the tests log in with it, so only
// this text opens the receiver.
const std::string kPassword = "open sesame";

// Each test gets a fresh receiving Node, protected by kPassword, with a temporary folder holding
// note.txt as the file to send. started_ records whether start() succeeded so that each test can
// skip instead of failing.
class PeerLoginTest : public ::testing::Test {
  protected:
    PeerLoginTest() {
        std::random_device rd;
        // A random suffix keeps concurrent runs from sharing one folder.
        dir_ = std::filesystem::temp_directory_path() / ("zelto-peerlogin-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "note.txt") << "hello";

        Settings r;
        r.id = "receiver1";
        r.name = "Office-PC";
        r.auth_key = password_verifier(kPassword);
        r.save_dir = (dir_ / "in").string();
        // rd() % 25000 gives 0 to 24999, so the port lies in 30000 to 54999; start() then tries
        // the next ports too if this one is taken.
        r.port = 30000 + static_cast<int>(rd() % 25000);
        receiver_ = std::make_unique<Node>(r);
        std::string error;
        started_ = receiver_->start(error);
        EXPECT_TRUE(started_) << error;
    }
    ~PeerLoginTest() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // An empty own_verifier gives the sender no password of its own. The receiver is registered as
    // a known peer on loopback at peer_port. The returned reference is owned by sender_ and is
    // replaced by the next call.
    testing::TestSender& make_sender(const std::string& own_verifier, int peer_port) {
        Settings s;
        s.id = "sender1";
        s.name = "Laptop";
        s.auth_key = own_verifier;
        sender_ = std::make_unique<testing::TestSender>(s);
        Peer peer;
        peer.id = "receiver1";
        peer.name = "Office-PC";
        peer.ip = "127.0.0.1";
        peer.port = peer_port;
        sender_->peers.put(peer);
        return *sender_;
    }

    // The body of /api/peerpass; retry and key are added only when given, so an empty string means
    // the field is absent.
    static JsonValue peerpass(const std::string& peer, const std::string& password,
                              const std::string& retry = "", const std::string& key = "") {
        JsonValue b = JsonValue::object();
        b["peer"] = peer;
        b["password"] = password;
        if (!retry.empty()) b["retry"] = retry;
        if (!key.empty()) b["key"] = key;
        return b;
    }

    // Starts a send of note.txt through the sender's handler and returns the transfer id read from
    // the JSON answer.
    std::string send_note(testing::TestSender& sender) {
        JsonValue b = JsonValue::object();
        b["peer"] = "receiver1";
        b["key"] = "shared secret";
        b["paths"].push_back((dir_ / "note.txt").string());
        JsonValue v;
        JsonValue::parse(sender.sender.handle_send(b).body, v);
        return v.get("id").as_string();
    }

    // Waits (up to 20 s) until `done` holds.
    template <typename F>
    static bool wait_for(F done) {
        // 400 checks at 50 ms apart make the 20 s limit.
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The number of transfers the receiver holds, which is how many offers have reached it.
    size_t offers() { return testing::transfer_ids(*receiver_).size(); }

    std::filesystem::path dir_;
    testing::TempHome home_;
    std::unique_ptr<Node> receiver_;
    std::unique_ptr<testing::TestSender> sender_;
    bool started_ = false;
};

TEST_F(PeerLoginTest, PeerpassAnswers) {
    if (!started_) GTEST_SKIP();
    testing::TestSender& sender = make_sender("", receiver_->bound_port());
    // A stored password lets each failing case check that it is left untouched.
    sender.credentials.put_password("receiver1", "earlier");

    struct Case {
        const char* name;
        JsonValue body;
        int status;
        std::string error, code;
    };
    const Case cases[] = {
        {"empty password", peerpass("receiver1", ""), 400, "Enter the password", ""},
        {"unknown device", peerpass("nobody", "x"), 404, "That device is no longer available", ""},
        {"wrong password", peerpass("receiver1", "wrong"), 401, "Wrong password for Office-PC", "auth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = sender.sender.handle_peerpass(c.body);
        EXPECT_EQ(r.status, c.status);
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(r.body, v));
        EXPECT_EQ(v.get("error").as_string(), c.error);
        EXPECT_EQ(v.get("code").as_string(), c.code);
        EXPECT_EQ(sender.credentials.password("receiver1"), "earlier") << "a failed login keeps the old one";
    }

    // The right password without a key: logged in, and the waiting transfer
    // cannot be restarted.
    auto waiting = std::make_shared<Transfer>();
    // A sender-side transfer stopped at the password prompt; passing its id as retry asks peerpass
    // to restart it.
    waiting->id = "00112233aabbccdd";
    init_status(*waiting, status::kAuth);
    {
        MutexLock lock(sender.transfers.mutex());
        sender.transfers.add_locked(waiting);
    }
    // No key is given, so the login succeeds but the transfer cannot be resent and is failed
    // instead.
    HttpResponse ok = sender.sender.handle_peerpass(peerpass("receiver1", kPassword, waiting->id));
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(sender.credentials.password("receiver1"), password_verifier(kPassword));
    // A successful login also stores a session token from the receiver, here 48 characters long.
    EXPECT_EQ(sender.credentials.token("receiver1").size(), 48u);
    // The transfer's fields are read under the table's lock, as the send code writes them under
    // it.
    MutexLock lock(sender.transfers.mutex());
    EXPECT_EQ(waiting->status, status::kFailed);
    EXPECT_EQ(waiting->error, "Send again with your encryption key");
    // Failed like any other end: the time it ended is stamped.
    EXPECT_GT(waiting->finished, 0);
    EXPECT_EQ(waiting->finished, waiting->last_activity);
}

TEST_F(PeerLoginTest, UnreachableDeviceIsA400WithTheLoginText) {
    if (!started_) GTEST_SKIP();
    // Port 1 is one where the test expects nothing to answer, so the login fails before any
    // password check and nothing is stored.
    testing::TestSender& sender = make_sender("", 1);
    HttpResponse r = sender.sender.handle_peerpass(peerpass("receiver1", kPassword));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Could not reach 127.0.0.1","code":"auth"})");
    EXPECT_FALSE(sender.credentials.has_password("receiver1"));
}

TEST_F(PeerLoginTest, SendToProtectedDeviceAsksForThePasswordAndRestarts) {
    if (!started_) GTEST_SKIP();
    testing::TestSender& sender = make_sender("", receiver_->bound_port());
    const std::string id = send_note(sender);
    // Without a password the send stops in the auth state before any offer is made, as the zero
    // offers below confirm.
    ASSERT_TRUE(wait_for([&] { return sender.snapshot(id).status == status::kAuth; }));
    EXPECT_EQ(sender.snapshot(id).error, "Office-PC is password protected. Enter its network password.");
    EXPECT_EQ(offers(), 0u);

    // With the retry id and the key, the successful login restarts the waiting send.
    HttpResponse r = sender.sender.handle_peerpass(peerpass("receiver1", kPassword, id, "shared secret"));
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait_for([&] { return offers() == 1; })) << "the restarted send delivers its offer";
}

TEST_F(PeerLoginTest, SamePasswordOnBothDevicesNeedsNoPrompt) {
    if (!started_) GTEST_SKIP();
    // The sender's own verifier matches the receiver's, so the send logs in by itself and never
    // stops at the prompt.
    testing::TestSender& sender = make_sender(password_verifier(kPassword), receiver_->bound_port());
    send_note(sender);
    ASSERT_TRUE(wait_for([&] { return offers() == 1; }));
    EXPECT_EQ(sender.credentials.token("receiver1").size(), 48u);
}

}  // namespace
}  // namespace zelto
