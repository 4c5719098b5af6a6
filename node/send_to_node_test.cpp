// A send run against a started receiving node on loopback: the offer, the
// receiving user's answer and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/node.h"
#include "testing/node_state.h"
#include "testing/platform_facts.h"
#include "testing/test_frames.h"
#include "testing/test_home.h"
#include "testing/test_sender.h"

namespace zelto {
namespace {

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

    // The ids of the receiver's transfers, waiting up to 20 s for `count`.
    std::vector<std::string> incoming(size_t count) {
        for (int i = 0; i < 400; ++i) {
            const std::vector<std::string> ids = testing::transfer_ids(*receiver_);
            if (ids.size() >= count) return ids;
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
    // A link is left out and listed as skipped, where links can be made.
    const bool with_link = testing::can_make_symlinks(dir_.path("src/sub"));
    if (with_link) std::filesystem::create_symlink(dir_.path("src/sub/b.txt"), dir_.path("src/sub/link"));
    // A token the receiver never issued: the first offer gets 401, the
    // worker logs in and offers again, and the receiver sees one offer.
    sender_.credentials.put_token("receiver1", "stale");
    const std::string id = start_send(dir_.path("src"));
    std::vector<std::string> offers = incoming(1);
    ASSERT_EQ(offers.size(), 1u);

    JsonValue answer = JsonValue::object();
    answer["id"] = offers[0];
    answer["accept"] = true;
    answer["saveDir"] = dir_.path("out");
    answer["key"] = "shared secret";
    HttpResponse r = local(*receiver_, "/api/respond", answer);
    ASSERT_EQ(r.status, 200) << r.body;

    Transfer done = final_state(id);
    EXPECT_EQ(done.status, status::kDone) << done.error;
    EXPECT_EQ(done.progress.done_files, 2u);
    EXPECT_EQ(done.total_dirs, 3u);
    EXPECT_EQ(done.out.attempts, 0);
    EXPECT_EQ(incoming(1).size(), 1u) << "one offer only";
    // Once the run ended, the transfer keeps what the page shows (totals,
    // roots, the skipped list) and lets go of the entries.
    Transfer kept;
    for (int i = 0; i < 200 && (kept = sender_.snapshot(id)).out.entries.size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kept.out.entries.size(), 0u);
    EXPECT_EQ(kept.total_files, 2u);
    EXPECT_EQ(kept.total_bytes, 3u * 1048576 + 105);
    ASSERT_EQ(kept.roots.size(), 1u);
    EXPECT_EQ(kept.roots[0].source, dir_.path("src"));
    EXPECT_EQ(kept.skipped_list, with_link ? std::vector<std::string>{"src/sub/link (link not followed)"}
                                           : std::vector<std::string>{});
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
    std::vector<std::string> offers = incoming(1);
    ASSERT_EQ(offers.size(), 1u);
    JsonValue answer = JsonValue::object();
    answer["id"] = offers[0];
    answer["accept"] = false;
    ASSERT_EQ(local(*receiver_, "/api/respond", answer).status, 200);

    Transfer t = final_state(id);
    EXPECT_EQ(t.status, status::kDeclined);
    EXPECT_EQ(t.error, "Office-PC declined");
}

}  // namespace
}  // namespace zelto
