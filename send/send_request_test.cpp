/*
 * Tests root naming and the /api/send handler, run against a TestSender whose only peer, "peer1",
 * listens nowhere. A refused request must leave the transfer table empty. An accepted one must
 * return a 16-character hex id, name each root uniquely regardless of case, and start a send
 * thread. That thread scans and derives the key, then fails when it cannot reach the peer, and
 * wipes the key when it ends.
 */
#include "send/send_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/platform_facts.h"
#include "testing/test_frames.h"
#include "testing/test_home.h"
#include "testing/test_sender.h"

namespace zelto {
namespace {

// Traces: "/home/u/Photos///" is trimmed to "/home/u/Photos", giving "Photos". "C:\" is trimmed to
// "C:", giving "Drive C". A lone "/" or "\" is kept, has nothing after it, and gives "item".
TEST(RootDisplayName, TakesTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Photos", "Photos"},
        {"/home/u/Photos///", "Photos"},
        {"C:\\", "Drive C"},
        {"D:", "Drive D"},
        {"D:\\a\\b.txt", "b.txt"},
        {"/", "item"},
        {"\\", "item"},
        {"plain", "plain"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(root_display_name(path), name) << path;
}

class SendRequestTest : public ::testing::Test {
  protected:
    // The peer is put in the sender's peer table before any test sends, so "peer1" is found and
    // every other id is not.
    SendRequestTest() : sender_(settings()) {
        Peer peer;
        peer.id = "peer1";
        peer.name = "Office-PC";
        peer.os = "linux";
        peer.ip = "127.0.0.1";
        peer.port = 1;  // nothing listens: a started send fails at the login
        sender_.peers.put(peer);
    }

    static Settings settings() {
        Settings s;
        s.id = "sender1";
        s.name = "Laptop";
        return s;
    }

    HttpResponse send(const JsonValue& body) { return sender_.sender.handle_send(body); }

    // An empty peer leaves out the "peer" field, and with_paths false leaves out "paths", so both
    // absent fields are tested as well as empty ones.
    static JsonValue body(const std::string& peer, const std::string& key, std::vector<std::string> paths,
                          bool with_paths = true) {
        JsonValue b = JsonValue::object();
        if (!peer.empty()) b["peer"] = peer;
        b["key"] = key;
        if (with_paths) {
            JsonValue list = JsonValue::array();
            for (const std::string& p : paths) list.push_back(p);
            b["paths"] = std::move(list);
        }
        return b;
    }

    // Declared before sender_, so the temporary home and folder exist while it is built and
    // outlive it when it is torn down.
    testing::TempHome home_;
    testing::TempDir dir_;
    testing::TestSender sender_;
};

// Each case must give its status and exact error text, carry no "code" field, and leave the
// transfer count at zero.
TEST_F(SendRequestTest, RefusesBadRequestsWithoutAddingATransfer) {
    const std::string file = dir_.write("a.txt", 3);
    const std::string missing = dir_.path("missing.txt");
    JsonValue not_string_path = body("peer1", "abcd", {});
    // A number where a path should be gets the same bare "Not found: " answer as an empty string.
    not_string_path["paths"].push_back(JsonValue(5));
    struct Case {
        const char* name;
        JsonValue request;
        int status;
        std::string error;
    };
    // The second case shows the key is checked before the peer is looked up. The last two show
    // that an empty "paths" list and a missing one are treated alike.
    const Case cases[] = {
        {"short key", body("peer1", "abc", {file}), 400, "Enter an encryption key (at least 4 characters)"},
        {"short key wins over missing peer", body("", "abc", {file}), 400,
         "Enter an encryption key (at least 4 characters)"},
        {"unknown peer", body("nobody", "abcd", {file}), 404, "That device is no longer available"},
        {"empty path", body("peer1", "abcd", {file, ""}), 400, "Not found: "},
        {"path not a string", not_string_path, 400, "Not found: "},
        {"missing path", body("peer1", "abcd", {file, missing}), 400, "Not found: " + missing},
        {"relative path", body("peer1", "abcd", {file, "a.txt"}), 400,
         "\"a.txt\" is not a full path. Type it from the top, or from your home folder as ~/a.txt"},
        {"no paths", body("peer1", "abcd", {}), 400, "Pick files or folders first"},
        {"paths absent", body("peer1", "abcd", {}, false), 400, "Pick files or folders first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = send(c.request);
        EXPECT_EQ(r.status, c.status);
        JsonValue answer;
        ASSERT_TRUE(JsonValue::parse(r.body, answer));
        EXPECT_EQ(answer.get("error").as_string(), c.error);
        EXPECT_EQ(answer.get("code").kind(), JsonKind::Null);
        // Still zero after every case: each refusal happens before the transfer is added.
        EXPECT_EQ(sender_.count(), 0u);
    }
}

TEST_F(SendRequestTest, CreatesTheTransferWithUniqueRootNamesAndStartsSending) {
    std::filesystem::create_directories(dir_.path("a/Photos"));
    std::filesystem::create_directories(dir_.path("b/photos"));
    std::filesystem::create_directories(dir_.path("c/PHOTOS"));
    // The trailing slash on "b/photos/" does not change its name. The three case-variants become
    // "Photos", "photos (2)" and "PHOTOS (3)" in request order.
    std::vector<std::string> paths = {dir_.path("a/Photos"), dir_.path("b/photos/"), dir_.path("c/PHOTOS")};
    std::vector<std::pair<std::string, bool>> want = {
        {"Photos", true}, {"photos (2)", true}, {"PHOTOS (3)", true}};
    // Names Windows itself cannot hold (a device name, a trailing dot) are
    // sent under names it can; a Windows sender has no such files.
    if (!testing::on_windows()) {
        // "aux" is a Windows device name, so the file is renamed "_aux.log". The trailing dot of
        // "trail." is dropped.
        paths.push_back(dir_.write("aux.log", 5));
        std::filesystem::create_directories(dir_.path("trail."));
        paths.push_back(dir_.path("trail."));
        want.push_back({"_aux.log", false});
        want.push_back({"trail", true});
    }
    // A key of two two-byte characters is four bytes: enough.
    HttpResponse r = send(body("peer1", "\xC3\xA4\xC3\xB6", paths));
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue answer;
    ASSERT_TRUE(JsonValue::parse(r.body, answer));
    const std::string id = answer.get("id").as_string();
    // Eight random bytes, written as 16 lowercase hex characters.
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

    TransferPtr t = sender_.find(id);
    ASSERT_TRUE(t);
    {
        MutexLock lock(sender_.transfers.mutex());
        EXPECT_FALSE(t->incoming);
        EXPECT_EQ(t->peer_name, "Office-PC");
        EXPECT_EQ(t->peer_ip, "127.0.0.1");
        EXPECT_GT(t->created, 0);
    }
    // Roots keep request order, and each source is the path exactly as given, trailing slash
    // included.
    ASSERT_EQ(t->roots.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t->roots[i].name, want[i].first);
        EXPECT_EQ(t->roots[i].dir, want[i].second);
        EXPECT_EQ(t->roots[i].source, paths[i]);
    }

    // The send thread scans, derives the key and then cannot reach the peer;
    // the key is wiped once the thread is done.
    for (int i = 0; i < 600; ++i) {
        {
            MutexLock lock(sender_.transfers.mutex());
            // Polls at most 600 times, 50 ms apart, so the wait is capped at 30 s. The lock is
            // held only while checking.
            if (is_final(t->status) && t->key.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    MutexLock lock(sender_.transfers.mutex());
    EXPECT_EQ(t->status, status::kFailed);
    EXPECT_EQ(t->error, "Could not reach 127.0.0.1");
    // Only the roots are counted, since the folders are empty. That gives four folders and one
    // file off Windows, and three folders and no files on Windows.
    EXPECT_EQ(t->total_dirs, want.size() - (testing::on_windows() ? 0 : 1));
    EXPECT_EQ(t->total_files, testing::on_windows() ? 0u : 1u);
    // The salt is 16 random bytes written as hex.
    EXPECT_EQ(t->salt.size(), 32u);
    EXPECT_EQ(t->check.size(), 64u);
    // Wiped by the run's destructor because the transfer ended in a final status.
    EXPECT_TRUE(t->key.empty());
}

}  // namespace
}  // namespace zelto
