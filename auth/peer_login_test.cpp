// Logging in to a protected device: /api/peerpass and the send worker's
// login, against a real receiving node on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "auth/login.h"
#include "core/test_home.h"
#include "node/node.h"

namespace zelto {
namespace {

const std::string kPassword = "open sesame";

class PeerLoginTest : public ::testing::Test {
  protected:
    // Each fixture gets its own temporary directory holding a small file to send. It also gets a
    // password-protected receiving Node. If start fails, started_ is false and every case skips.
    PeerLoginTest() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("zelto-peerlogin-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "note.txt") << "hello";

        Settings r;
        r.id = "receiver1";
        r.name = "Office-PC";
        r.auth_key = password_verifier(kPassword);
        r.save_dir = (dir_ / "in").string();
        // rd() % 25000 ranges over 0 to 24999, so the port lies between 30000 and 54999.
        r.port = 30000 + static_cast<int>(rd() % 25000);
        receiver_ = std::make_unique<Node>(r);
        std::string error;
        started_ = receiver_->start(error);
        EXPECT_TRUE(started_) << error;
    }
    ~PeerLoginTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The sender's own verifier and the peer's port are chosen per case. The peer is put into the
    // table directly rather than found by discovery.
    Node& make_sender(const std::string& own_verifier, int peer_port) {
        Settings s;
        s.id = "sender1";
        s.name = "Laptop";
        s.auth_key = own_verifier;
        sender_ = std::make_unique<Node>(s);
        Peer peer;
        peer.id = "receiver1";
        peer.name = "Office-PC";
        peer.ip = "127.0.0.1";
        peer.port = peer_port;
        sender_->peers().put(peer);
        return *sender_;
    }

    // Routed as a same-user local call with the x-zelto header, so the request reaches the local
    // API handlers.
    static HttpResponse local(Node& node, const std::string& path, const JsonValue& body) {
        HttpRequest r;
        r.method = "POST";
        r.path = path;
        r.remote_addr = "127.0.0.1";
        r.headers["host"] = "localhost:1";
        r.headers["x-zelto"] = "1";
        r.same_user = true;
        r.body = body.dump();
        return node.route(r);
    }

    // retry names a waiting transfer and key its encryption key; each is added only when given.
    static JsonValue peerpass(const std::string& peer, const std::string& password,
                              const std::string& retry = "", const std::string& key = "") {
        JsonValue b = JsonValue::object();
        b["peer"] = peer;
        b["password"] = password;
        if (!retry.empty()) b["retry"] = retry;
        if (!key.empty()) b["key"] = key;
        return b;
    }

    std::string send_note(Node& sender) {
        JsonValue b = JsonValue::object();
        b["peer"] = "receiver1";
        b["key"] = "shared secret";
        b["paths"].push_back((dir_ / "note.txt").string());
        JsonValue v;
        // The new transfer's id is taken from the /api/send answer; a failed parse leaves it
        // empty.
        JsonValue::parse(local(sender, "/api/send", b).body, v);
        return v.get("id").as_string();
    }

    // Waits (up to 20 s) until `done` holds for the node's transfers, under
    // the transfer table's lock.
    template <typename F>
    bool wait_for(Node& node, F done) {
        TransferTable& table = node.transfers();
        // 400 rounds of 50 ms give the 20-second limit. The lock is held only during each check,
        // so node threads can change transfers in between.
        for (int i = 0; i < 400; ++i) {
            {
                MutexLock lock(table.mutex());
                if (done(table.list_locked())) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    size_t offers() {
        TransferTable& table = receiver_->transfers();
        MutexLock lock(table.mutex());
        return table.list_locked().size();
    }

    std::filesystem::path dir_;
    testing::TempHome home_;
    std::unique_ptr<Node> receiver_;
    std::unique_ptr<Node> sender_;
    bool started_ = false;
};

TEST_F(PeerLoginTest, PeerpassAnswers) {
    if (!started_) GTEST_SKIP();
    Node& sender = make_sender("", receiver_->bound_port());
    // A stored verifier set beforehand, to show that each failed peerpass leaves it unchanged.
    sender.credentials().put_password("receiver1", "earlier");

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
        HttpResponse r = local(sender, "/api/peerpass", c.body);
        EXPECT_EQ(r.status, c.status);
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(r.body, v));
        EXPECT_EQ(v.get("error").as_string(), c.error);
        EXPECT_EQ(v.get("code").as_string(), c.code);
        EXPECT_EQ(sender.credentials().password("receiver1"), "earlier")
            << "a failed login keeps the old one";
    }

    // The right password without a key: logged in, and the waiting transfer
    // cannot be restarted.
    auto waiting = std::make_shared<Transfer>();
    waiting->id = "00112233aabbccdd";
    init_status(*waiting, status::kAuth);
    {
        TransferTable& table = sender.transfers();
        MutexLock lock(table.mutex());
        table.add_locked(waiting);
    }
    HttpResponse ok = local(sender, "/api/peerpass", peerpass("receiver1", kPassword, waiting->id));
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(sender.credentials().password("receiver1"), password_verifier(kPassword));
    EXPECT_EQ(sender.credentials().token("receiver1").size(), 48u);
    EXPECT_EQ(waiting->status, status::kFailed);
    EXPECT_EQ(waiting->error, "Send again with your encryption key");
    // Failed like any other end: the time it ended is stamped.
    EXPECT_GT(waiting->finished, 0);
    // Failing stamps finished and last_activity with one and the same time.
    EXPECT_EQ(waiting->finished, waiting->last_activity);
}

TEST_F(PeerLoginTest, UnreachableDeviceIsA400WithTheLoginText) {
    if (!started_) GTEST_SKIP();
    // Port 1 is used so the login finds nothing listening. The answer is 400 with the login's
    // error text, and no verifier is kept.
    Node& sender = make_sender("", 1);
    HttpResponse r = local(sender, "/api/peerpass", peerpass("receiver1", kPassword));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Could not reach 127.0.0.1","code":"auth"})");
    EXPECT_FALSE(sender.credentials().has_password("receiver1"));
}

TEST_F(PeerLoginTest, SendToProtectedDeviceAsksForThePasswordAndRestarts) {
    if (!started_) GTEST_SKIP();
    Node& sender = make_sender("", receiver_->bound_port());
    const std::string id = send_note(sender);
    TransferPtr t;
    ASSERT_TRUE(wait_for(sender, [&](const std::vector<TransferPtr>& list) {
        for (const TransferPtr& each : list) {
            if (each->id == id) t = each;
        }
        // The send without a password is refused by the receiver, so the transfer stops in the
        // auth state and no offer reaches the receiver.
        return t && t->status == status::kAuth;
    }));
    EXPECT_EQ(t->error, "Office-PC is password protected. Enter its network password.");
    EXPECT_EQ(offers(), 0u);

    // The right password together with the retry id and the key restarts the waiting send, which
    // then delivers its offer.
    HttpResponse r = local(sender, "/api/peerpass", peerpass("receiver1", kPassword, id, "shared secret"));
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait_for(*receiver_, [](const std::vector<TransferPtr>& list) { return list.size() == 1; }))
        << "the restarted send delivers its offer";
    // The send thread is still waiting on the receiver, so it is cancelled to let the case end.
    t->cancel_flag->store(true);  // ends the waiting send thread
}

TEST_F(PeerLoginTest, SamePasswordOnBothDevicesNeedsNoPrompt) {
    if (!started_) GTEST_SKIP();
    // The sender's own verifier matches the receiver's, so login_to_peer's fallback logs in
    // without any stored password.
    Node& sender = make_sender(password_verifier(kPassword), receiver_->bound_port());
    const std::string id = send_note(sender);
    ASSERT_TRUE(wait_for(*receiver_, [](const std::vector<TransferPtr>& list) { return list.size() == 1; }));
    TransferTable& table = sender.transfers();
    MutexLock lock(table.mutex());
    TransferPtr t = table.find_locked(id);
    EXPECT_EQ(sender.credentials().token("receiver1").size(), 48u);
    t->cancel_flag->store(true);
}

}  // namespace
}  // namespace zelto
