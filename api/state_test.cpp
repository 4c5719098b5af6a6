// The state snapshot, asked of the state endpoint built with what it reads.
#include "api/state.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/peer_credentials.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "core/version.h"
#include "discovery/discovery.h"
#include "discovery/peer_table.h"
#include "http/peer_protocol.h"
#include "http/server.h"
#include "platform/platform.h"
#include "testing/test_home.h"
#include "transfer/offer_limits.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

// Joins the object's keys with commas in the order members() yields them, so one string comparison
// checks both which members exist and their order; an object with no members gives an empty
// string.
std::string member_names(const JsonValue& object) {
    std::string names;
    for (const auto& [key, value] : object.members()) names += (names.empty() ? "" : ",") + key;
    return names;
}

// A fixed id, name and save folder let the "me" block be checked against known text; every other
// field keeps its Settings default.
Settings test_settings() {
    Settings s;
    s.id = "0123456789abcdef";
    s.name = "Desk";
    s.save_dir = "/tmp/zelto-in";
    return s;
}

// Members are built in declaration order, so each exists before the later ones that are handed it,
// ending with endpoint_, which is given all of them; nothing is started, so the port stays 0 and
// discovery stays off.
class StateTest : public ::testing::Test {
  protected:
    // Asks for the state with an empty object as the body; EXPECT rather than ASSERT lets a
    // failing call still return whatever parsed, so later checks report their own mismatches.
    JsonValue snapshot() {
        HttpResponse response = endpoint_.handle_state(JsonValue::object());
        EXPECT_EQ(response.status, 200) << response.body;
        JsonValue out;
        EXPECT_TRUE(JsonValue::parse(response.body, out)) << response.body;
        return out;
    }

    testing::TempHome home_;
    SettingsStore settings_{test_settings()};
    PeerTable peers_;
    PeerCredentials credentials_{settings_};
    TransferTable transfers_;
    ThreadGroup threads_;
    int bound_port_ = 0;  // never started
    HttpServer server_;
    Discovery discovery_{settings_, peers_, threads_, bound_port_};
    StateEndpoint endpoint_{settings_, bound_port_, server_, peers_, credentials_, discovery_, transfers_};
};

TEST_F(StateTest, FreshNodeShape) {
    JsonValue state = snapshot();
    // An exact string, so adding, removing or reordering a top-level member fails here.
    EXPECT_EQ(member_names(state), "me,setup,peers,discovery,offerLifetime,minKeyLength,transfers");
    EXPECT_EQ(state.get("offerLifetime").as_number(-1), kOfferLifetimeMs);
    EXPECT_EQ(state.get("minKeyLength").as_number(-1), kMinKeyBytes);
    EXPECT_EQ(state.get("discovery").get("state").as_string(), "off");  // not started
    // The since stamp is set even though discovery never started.
    EXPECT_GT(state.get("discovery").get("since").as_number(), 0);
    EXPECT_EQ(member_names(state.get("me")), "id,name,os,locked,port,saveDir,encKey,version,ips,trusted");
    EXPECT_EQ(state.get("setup").dump(), R"({"network":false,"onboarded":false})");
    EXPECT_EQ(state.get("peers").dump(), "[]");
    EXPECT_EQ(state.get("transfers").dump(), "[]");

    const JsonValue& me = state.get("me");
    EXPECT_EQ(me.get("id").as_string(), "0123456789abcdef");
    EXPECT_EQ(me.get("name").as_string(), "Desk");
    EXPECT_EQ(me.get("os").as_string(), platform::os_word());
    EXPECT_FALSE(me.get("locked").as_bool());
    EXPECT_EQ(me.get("port").as_number(-1), 0);  // not started
    EXPECT_EQ(me.get("saveDir").as_string(), "/tmp/zelto-in");
    EXPECT_EQ(me.get("version").as_string(), kVersion);
    // Only the type is checked, as the addresses depend on the machine running the test.
    EXPECT_TRUE(me.get("ips").is_array());
}

// Peers go in as Beta, then Alpha, but come out sorted by id; hasPassword comes from credentials_
// and is the only trace of the stored password, whose text must not appear in the list.
TEST_F(StateTest, PeersSortedByIdWithPasswordAndSavedFlags) {
    // A saved device that stopped answering stays, shown away.
    peers_.put(Peer{"bbbb0001", "Beta", "linux", "10.0.0.2", 47801, false, true, 0,
                    kManualPeerMaxFailedProbes, true});
    peers_.put(Peer{"aaaa0002", "Alpha", "windows", "10.0.0.3", 47802, true, false});
    credentials_.put_password("aaaa0002", "verifier-must-not-leak");
    JsonValue state = snapshot();
    EXPECT_EQ(
        state.get("peers").dump(),
        R"([{"id":"aaaa0002","name":"Alpha","os":"windows","ip":"10.0.0.3","port":47802,"locked":true,"manual":false,)"
        R"("saved":false,"away":false,"hasPassword":true},)"
        R"({"id":"bbbb0001","name":"Beta","os":"linux","ip":"10.0.0.2","port":47801,"locked":false,"manual":true,)"
        R"("saved":true,"away":true,"hasPassword":false}])");
}

// The node's own verifier and a peer's password and token are searched for in the raw body, so a
// copy anywhere in the answer fails the test; the encryption key is the one value here that the
// local page is shown.
TEST_F(StateTest, SecretsStayOutButTheDefaultKeyIsShownLocally) {
    settings_.update([](Settings& s) {
        s.auth_key = "a1l7a6o1d0l6fvjgojsw";
        s.enc_key = "MY-DEFAULT-KEY";
    });
    credentials_.put_password("cccc0003", "peerverifier0003");
    credentials_.put_token("cccc0003", "peertoken0003");
    HttpResponse response = endpoint_.handle_state(JsonValue::object());
    ASSERT_EQ(response.status, 200);
    for (const char* secret : {"a1l7a6o1d0l6fvjgojsw", "peerverifier0003", "peertoken0003"}) {
        EXPECT_EQ(response.body.find(secret), std::string::npos) << secret;
    }
    JsonValue state;
    ASSERT_TRUE(JsonValue::parse(response.body, state));
    EXPECT_TRUE(state.get("me").get("locked").as_bool());
    EXPECT_EQ(state.get("me").get("encKey").as_string(), "MY-DEFAULT-KEY");
}

TEST_F(StateTest, TransfersNewestFirst) {
    {
        // The lock lives only in this block, so it is released before snapshot() asks the endpoint
        // to read the table.
        MutexLock lock(transfers_.mutex());
        for (const char* id : {"first", "second", "third"}) {
            auto t = std::make_shared<Transfer>();
            t->id = id;
            init_status(*t, status::kDone);
            transfers_.add_locked(t);
        }
    }
    JsonValue state = snapshot();
    std::string ids;
    for (const JsonValue& t : state.get("transfers").elements()) ids += t.get("id").as_string() + " ";
    // Added first to third, listed third to first; each id carries a trailing space from the loop
    // above.
    EXPECT_EQ(ids, "third second first ");
}

// Sets every Transfer field and compares the whole dump, so member order and omissions are checked
// too: doneBytes 1500 is done_bytes 1000 plus current_bytes 500, skipped 3 is progress.skipped 1
// plus out.scan_skipped 2, and the token, salt, check, key, peer address and root source path are
// left out.
TEST(TransferJsonTest, EveryMemberInOrder) {
    Transfer t;
    t.id = "t1";
    t.incoming = true;
    init_status(t, status::kReceiving);
    t.error = "";
    t.peer_id = "p1";
    t.peer_name = "Laptop";
    t.peer_os = "windows";
    t.peer_ip = "10.0.0.9";
    t.out.token = "secret-token";
    t.salt = "salt";
    t.check = "check";
    t.key = std::vector<uint8_t>(32, 7);
    // Each root is name, directory flag, source path and destination name; only name, dir and dest
    // reach the JSON.
    t.roots = {{"photos", true, "/src/photos", "photos (2)"}, {"a.txt", false, "", ""}};
    t.total_bytes = 5000;
    t.total_files = 3;
    t.total_dirs = 1;
    t.progress.done_bytes = 1000;
    t.progress.current_bytes = 500;
    t.progress.done_files = 1;
    t.out.scanned_files = 3;
    t.out.scanned_bytes = 5000;
    t.progress.current = "photos/b.jpg";
    t.progress.skipped = 1;
    t.out.scan_skipped = 2;
    t.skipped_list = {"x", "y"};
    t.speed = 1234.5;
    t.in.save_dir = "/home/u/Downloads/Zelto";
    t.created = 1700000000000;
    t.started = 1700000001000;
    t.finished = 0;
    t.out.attempts = 2;
    // The second argument is the clock expiresIn is measured against and the third the one stalled
    // is; an incoming receiving transfer gets neither expiresIn nor remoteId.
    EXPECT_EQ(
        transfer_json(t, 1700000002000, 0).dump(),
        R"({"id":"t1","dir":"in","status":"receiving","error":"",)"
        R"("peer":{"id":"p1","name":"Laptop","os":"windows"},)"
        R"j("roots":[{"name":"photos","dir":true,"dest":"photos (2)"},{"name":"a.txt","dir":false,"dest":""}],)j"
        R"("totalBytes":5000,"totalFiles":3,"totalDirs":1,"doneBytes":1500,"doneFiles":1,)"
        R"("scannedFiles":3,"scannedBytes":5000,"current":"photos/b.jpg","skipped":3,)"
        R"("skippedList":["x","y"],"speed":1234.5,"stalled":false,"saveDir":"/home/u/Downloads/Zelto",)"
        R"("created":1700000000000,"started":1700000001000,"finished":0,"attempts":2})");
}

// doneBytes is done plus current, held at the total and never wrapped: 70 + 50 = 120 shows as 100,
// kMax + kMax would wrap to kMax - 1 yet shows 1000, and kMax - 1 + 5 would wrap to 3 yet shows
// kMax.
TEST(TransferJsonTest, DoneBytesNeverPassesTheTotal) {
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t total, done, current, expected;
    } cases[] = {
        {100, 70, 50, 100},        // counters add up to 120
        {100, 40, 50, 90},         // below the total
        {100, 100, 0, 100},        // exactly the total
        {0, 0, 10, 0},             // nothing to send
        {1000, kMax, kMax, 1000},  // the sum would wrap around
        {kMax, kMax - 1, 5, kMax},
    };
    for (const Case& c : cases) {
        Transfer t;
        t.total_bytes = c.total;
        t.progress.done_bytes = c.done;
        t.progress.current_bytes = c.current;
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.done) + " " +
                     std::to_string(c.current));
        // Compared as doubles; both sides go through the same conversion, so kMax matches even
        // though a double can't hold it exactly.
        EXPECT_EQ(transfer_json(t, 0, 0).get("doneBytes").as_number(), static_cast<double>(c.expected));
    }
}

// remoteId is null until out.remote_id is set, and stays null for an incoming transfer whatever
// that field holds.
TEST(TransferJsonTest, AnOutgoingTransferNamesTheReceiversIdOnceKnown) {
    Transfer t;
    t.id = "out1";
    EXPECT_TRUE(transfer_json(t, 0, 0).get("remoteId").is_null());
    t.out.remote_id = "in7";
    EXPECT_EQ(transfer_json(t, 0, 0).get("remoteId").as_string(), "in7");
    t.incoming = true;  // an incoming one has only its own id
    EXPECT_TRUE(transfer_json(t, 0, 0).get("remoteId").is_null());
}

// expiresIn is created plus a 600000 ms lifetime minus now, floored at 0, and appears only on
// incoming pending transfers: 9 minutes old leaves 60000, 10 or 11 minutes old leave 0, and a
// creation time at the int64 maximum gives maximum minus now rather than overflowing.
TEST(TransferJsonTest, ExpiresInOnlyForIncomingPendingOffers) {
    const int64_t now = 1700000000000;
    const int64_t minute = 60000;
    struct Case {
        const char* what;
        bool incoming;
        TransferStatus status;
        int64_t created;
        double expected;  // -1: member absent
    } cases[] = {
        {"created 9 minutes ago", true, status::kPending, now - 9 * minute, 60000},
        {"created 11 minutes ago", true, status::kPending, now - 11 * minute, 0},
        {"created just now", true, status::kPending, now, 600000},
        {"exactly at the limit", true, status::kPending, now - 10 * minute, 0},
        {"odd creation time far in the future", true, status::kPending, std::numeric_limits<int64_t>::max(),
         static_cast<double>(std::numeric_limits<int64_t>::max() - now)},
        {"outgoing pending", false, status::kPending, now, -1},
        {"incoming accepted", true, status::kAccepted, now, -1},
        {"incoming expired", true, status::kExpired, now - 11 * minute, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transfer t;
        t.incoming = c.incoming;
        init_status(t, c.status);
        t.created = c.created;
        JsonValue out = transfer_json(t, now, 0);
        // When absent, attempts stays the last member; when present, expiresIn follows it as the
        // very last.
        if (c.expected < 0) {
            EXPECT_TRUE(out.get("expiresIn").is_null());
            EXPECT_EQ(out.members().back().first, "attempts");
        } else {
            EXPECT_EQ(out.members().back().first, "expiresIn");
            EXPECT_EQ(out.get("expiresIn").as_number(-1), c.expected);
        }
    }
}

}  // namespace
}  // namespace zelto

namespace zelto {
namespace {

// stalled is true only for sending and receiving transfers whose stamped moved_at lies at least
// the notice time before now, the third argument; equality counts, a moved_at of 0 never stalls,
// and retrying, accepted and done never report it.
TEST(TransferJsonTest, StalledWhileStreamingWithoutABytePastTheNoticeTime) {
    const int64_t now = 5000000;
    // Read from the function rather than written as a number, so the cases follow whatever notice
    // time it returns.
    const int64_t notice = stream_stall_notice_ms();
    struct Case {
        const char* what;
        TransferStatus status;
        int64_t moved_at;  // 0: never stamped
        bool expected;
    } cases[] = {
        {"sending, a byte just moved", status::kSending, now - 10, false},
        {"sending, nothing for the notice time", status::kSending, now - notice, true},
        {"receiving, nothing for long", status::kReceiving, now - 10 * notice, true},
        {"receiving, no connection stamped yet", status::kReceiving, 0, false},
        {"retrying says so itself", status::kRetrying, now - 10 * notice, false},
        {"accepted, the sender has not started", status::kAccepted, now - 10 * notice, false},
        {"done", status::kDone, now - 10 * notice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transfer t;
        init_status(t, c.status);
        t.moved_at->store(c.moved_at);
        EXPECT_EQ(transfer_json(t, 0, now).get("stalled").as_bool(), c.expected);
    }
}

}  // namespace
}  // namespace zelto
