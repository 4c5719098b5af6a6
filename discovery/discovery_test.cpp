// Datagram handling, /api/info and /api/addpeer of a Discovery that was
// never started: no socket is open, so nothing leaves the process except
// the addpeer calls to loopback test servers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/discovery.h"
#include "discovery/peer_table.h"
#include "platform/platform.h"
#include "testing/scripted_server.h"
#include "testing/test_home.h"
#include "testing/test_requests.h"

namespace zelto {
namespace {

// Used as this node's own id, so that datagrams and /api/info replies carrying it can be checked
// as coming from this computer.
constexpr char kOwnId[] = "0123456789abcdef";

class DiscoveryTest : public ::testing::Test {
  protected:
    // Resetting the log before and after each test keeps "Found" lines and their rationing from
    // leaking between tests.
    DiscoveryTest() { log_reset_for_tests(); }
    ~DiscoveryTest() override { log_reset_for_tests(); }

    // The port here is the settings port. Beacons and /api/info report bound_port_ instead, which
    // stays 0 in these tests.
    static Settings initial_settings() {
        Settings settings;
        settings.id = kOwnId;
        settings.name = "Me";
        settings.port = 47801;
        return settings;
    }

    // A copy of the peer table, by id.
    std::map<std::string, Peer> peers() {
        // Keyed by id so that a test can look up one peer. Indexing a missing id with operator[]
        // yields a default Peer and does not fail.
        std::map<std::string, Peer> out;
        for (const Peer& p : peers_.list()) out[p.id] = p;
        return out;
    }
    // The defaults stand in as the sender's address and port unless a test passes its own.
    void datagram(const std::string& text, const std::string& ip = "10.0.0.7", int port = 47800) {
        discovery_.handle_datagram(text, ip, port);
    }
    // Reads the log file under the temporary home, so tests can check which "Found" lines were
    // written.
    std::string log_text() {
        std::ifstream in(home_.home() + "/zelto.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The body goes through the same parsing the router uses, and the parse is expected to
    // succeed. An empty body still reaches handle_addpeer and must be rejected there.
    HttpResponse addpeer(const std::string& body) {
        JsonValue parsed;
        EXPECT_TRUE(testing::router_body(body, parsed)) << body;
        return discovery_.handle_addpeer(parsed);
    }

    // Declaration order matters: discovery_ is built last from references to the members above it,
    // and home_ comes first so the log can be written under it.
    testing::TempHome home_;
    SettingsStore settings_{initial_settings()};
    PeerTable peers_;
    ThreadGroup threads_;
    int bound_port_ = 0;  // never started
    Discovery discovery_{settings_, peers_, threads_, bound_port_};
};

TEST_F(DiscoveryTest, IgnoresMalformedAndForeignDatagrams) {
    const std::string cases[] = {
        "",
        "ZELTO1",
        "ZELTO1 B",
        "ZELTO1 B aaaa0001 47801 0 linux",  // six fields
        "ZELTO2 B aaaa0001 47801 0 linux Name",
        "zelto1 B aaaa0001 47801 0 linux Name",
        " ZELTO1 B aaaa0001 47801 0 linux Name",
        "ZELTO1 B 0123456789abcdef 47801 0 linux Me",  // our own beacon
        "ZELTO1 B ABCDEF12 47801 0 linux Name",
        "ZELTO1 B a1b2c3 47801 0 linux Name",
        "ZELTO1 B aaaa-0001 47801 0 linux Name",
        "ZELTO1 B aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1 47801 0 linux Name",  // 33 characters
        "ZELTO1 B aaaa0001 0 0 linux Name",
        "ZELTO1 B aaaa0001 70000 0 linux Name",
        "ZELTO1 B aaaa0001 99999999999999999999999 0 linux Name",
        "ZELTO1 B aaaa0001 -5 0 linux Name",
        "ZELTO1 B aaaa0001 abc 0 linux Name",
        "ZELTO1  aaaa0001 47801 0 linux Name",
        "ZELTO1 X aaaa0001 47801 0 linux Name",
        "ZELTO1 P aaaa0001",  // a probe is answered, never stored
        "ZELTO1 P 0123456789abcdef",
        std::string("ZELTO1 B aaaa0001\0 47801 0 linux Name", 37),
    };
    for (const std::string& text : cases) {
        datagram(text);
        EXPECT_TRUE(peers().empty()) << text;
    }

    // Random bytes of any length, also behind a valid start.
    std::mt19937 rng(1234);
    for (int i = 0; i < 500; ++i) {
        std::string text = i % 2 ? "ZELTO1 B " : "";
        size_t length = rng() % 2048;
        for (size_t k = 0; k < length; ++k) text.push_back(static_cast<char>(rng() & 0xFF));
        datagram(text);
    }
    EXPECT_TRUE(peers().empty());
    // Rejected datagrams must not produce any "Found" log line.
    EXPECT_EQ(log_text().find("Found"), std::string::npos);
}

TEST_F(DiscoveryTest, BeaconsCreateAndRefreshPeers) {
    struct Case {
        const char* what;
        std::string text;
        std::string id, name, os;
        int port;
        bool locked;
    };
    // Only "1" sets locked, so "true" does not. The name is percent-decoded but "+" stays a plus,
    // and control bytes are dropped. The port is read from its leading digits ("8080x" gives
    // 8080), and fields after the name are ignored. The os is cut to 16 characters and the name to
    // 48. An id of 32 characters and port 65535 are the largest accepted.
    const Case cases[] = {
        {"plain", "ZELTO1 B aaaa0001 47805 0 linux Office", "aaaa0001", "Office", "linux", 47805, false},
        {"only 1 means locked", "ZELTO1 B aaaa0002 47801 true windows Lab", "aaaa0002", "Lab", "windows",
         47801, false},
        {"locked", "ZELTO1 B aaaa0003 47801 1 linux Lab", "aaaa0003", "Lab", "linux", 47801, true},
        {"plus stays a plus", "ZELTO1 B aaaa0004 47801 0 linux Caf%C3%A9+Bar", "aaaa0004", "Café+Bar",
         "linux", 47801, false},
        {"control bytes go", "ZELTO1 B aaaa0005 47801 0 linux %01Desk%0Atop%7F", "aaaa0005", "Desktop",
         "linux", 47801, false},
        {"port with trailing junk", "ZELTO1 B aaaa0006 8080x 0 linux N extra fields", "aaaa0006", "N",
         "linux", 8080, false},
        {"long os and name are cut",
         "ZELTO1 B aaaa0007 1 0 abcdefghijklmnopqrstuvwxyz " + std::string(60, 'n'), "aaaa0007",
         std::string(48, 'n'), "abcdefghijklmnop", 1, false},
        {"32-character id", "ZELTO1 B " + std::string(32, 'c') + " 65535 0 linux Max", std::string(32, 'c'),
         "Max", "linux", 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case comes from the same address, so the stored ip must be the sender's and not
        // anything in the text.
        datagram(c.text, "10.0.0.7");
        ASSERT_EQ(peers().count(c.id), 1u);
        const Peer p = peers()[c.id];
        EXPECT_EQ(p.id, c.id);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.os, c.os);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.locked, c.locked);
        EXPECT_EQ(p.ip, "10.0.0.7");
        EXPECT_FALSE(p.manual);
        EXPECT_GT(p.last_seen_ms, 0);
    }
    // The log shows the decoded name together with the sender's address.
    EXPECT_NE(log_text().find("Found Café+Bar at 10.0.0.7"), std::string::npos);

    // The sender's address counts, and a known peer is not found again.
    datagram("ZELTO1 B aaaa0001 47806 1 linux Office2", "10.0.0.8");
    EXPECT_EQ(peers()["aaaa0001"].ip, "10.0.0.8");
    EXPECT_EQ(peers()["aaaa0001"].port, 47806);
    EXPECT_EQ(log_text().find("Found Office2"), std::string::npos);
}

// An empty name, or one that is empty once control bytes go, is stored as "Zelto device". The log
// line still shows the empty name, leaving two spaces after "Found".
TEST_F(DiscoveryTest, EmptyNameBecomesDefaultAndLogsEmpty) {
    datagram("ZELTO1 B bbbb0001 47801 0 linux ", "10.0.0.9");
    EXPECT_EQ(peers()["bbbb0001"].name, "Zelto device");
    datagram("ZELTO1 B bbbb0002 47801 0 linux %01%02", "10.0.0.10");
    EXPECT_EQ(peers()["bbbb0002"].name, "Zelto device");
    std::string log = log_text();
    // Log lines end in CRLF, and the "] " before "Found" closes the line's prefix.
    EXPECT_NE(log.find("] Found  at 10.0.0.9\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Found  at 10.0.0.10\r\n"), std::string::npos) << log;
}

// A beacon for a peer added by hand refreshes its name, address and port. It keeps manual set,
// resets failed_probes from 3 to 0, and logs no "Found" line because the id was already in the
// table.
TEST_F(DiscoveryTest, ManualPeerStaysManual) {
    Peer manual;
    manual.id = "cccc0001";
    manual.name = "Typed";
    manual.ip = "10.0.0.1";
    manual.port = 47801;
    manual.manual = true;
    manual.failed_probes = 3;
    peers_.put(manual);

    datagram("ZELTO1 B cccc0001 47802 1 linux Heard", "10.0.0.2");
    const Peer p = peers()["cccc0001"];
    EXPECT_TRUE(p.manual);
    EXPECT_EQ(p.failed_probes, 0);
    EXPECT_EQ(p.name, "Heard");
    EXPECT_EQ(p.ip, "10.0.0.2");
    EXPECT_EQ(p.port, 47802);
    EXPECT_EQ(log_text().find("Found"), std::string::npos);
}

TEST_F(DiscoveryTest, BeaconAndInfoDescribeThisDevice) {
    // "linux" or "windows": the word of the system this node runs on.
    const std::string os = platform::os_word();
    // The beacon fields are: prefix, kind B, id, the bound port (0 here), locked as 0 or 1, os
    // word, and the percent-encoded name.
    EXPECT_EQ(discovery_.build_beacon(), "ZELTO1 B 0123456789abcdef 0 0 " + os + " Me");
    HttpResponse info = discovery_.handle_info(JsonValue::object());
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, R"({"app":"zelto","version":"1.0.0","id":"0123456789abcdef","name":"Me","os":")" +
                             os + R"(","locked":false,"port":0})");

    // A non-empty auth_key makes the device read as locked in both the beacon and /api/info. The
    // beacon encodes the apostrophe as %27 and the space as %20, while the JSON keeps the name as
    // typed.
    settings_.update([](Settings& s) {
        s.name = "Anna's PC";
        s.auth_key = "00ff";
    });
    EXPECT_EQ(discovery_.build_beacon(), "ZELTO1 B 0123456789abcdef 0 1 " + os + " Anna%27s%20PC");
    info = discovery_.handle_info(JsonValue::object());
    EXPECT_NE(info.body.find(R"("name":"Anna's PC","os":")" + os + R"(","locked":true,)"), std::string::npos)
        << info.body;
}

// Every bad address gets the same 400 reply. connections() staying at 0 proves the check happens
// before any network call. Hostnames, a missing or out-of-range port, an octet with a leading
// zero, a missing host and a space before the colon are all refused.
TEST_F(DiscoveryTest, AddPeerRejectsBadInputWithoutCalling) {
    testing::ScriptedServer server("HTTP/1.1 200 OK\r\n\r\n{}");
    const std::string port = std::to_string(server.port());
    const std::string cases[] = {
        "",
        "{}",
        R"({"ip":""})",
        R"({"ip":5})",
        R"({"ip":"nas.local"})",
        R"({"ip":"192.168.1.20:abc"})",
        R"({"ip":"192.168.1.20:"})",
        R"({"ip":"192.168.1.20:70000"})",
        R"({"ip":"192.168.1.20:0"})",
        R"({"ip":"127.0.0.01:)" + port + R"("})",
        R"({"ip":":)" + port + R"("})",
        R"({"ip":"127.0.0.1 :)" + port + R"("})",
    };
    for (const std::string& body : cases) {
        HttpResponse r = addpeer(body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"Enter an IP like 192.168.1.20"})") << body;
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(peers().empty());
}

TEST_F(DiscoveryTest, AddPeerAsksTheAddress) {
    struct Case {
        const char* what;
        std::string reply;
        int status;
        std::string body;  // "<port>" stands for the server's port
    };
    auto ok = [](const std::string& json) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
    };
    // Replies that are not a 2xx, lack "app" equal to "zelto" in lowercase, or lack an id all give
    // this 404 naming the address that was asked.
    const std::string no_app = R"({"error":"No Zelto app answered at 127.0.0.1:<port>"})";
    const Case cases[] = {
        {"ordinary web server", ok("{}"), 404, no_app},
        {"html page", ok("<html></html>"), 404, no_app},
        {"app in another case", ok(R"({"app":"Zelto","id":"dddd0001"})"), 404, no_app},
        {"app not a string", ok(R"({"app":true,"id":"dddd0001"})"), 404, no_app},
        {"not 2xx", "HTTP/1.1 500 X\r\n\r\n{\"app\":\"zelto\",\"id\":\"dddd0001\"}", 404, no_app},
        {"no id", ok(R"({"app":"zelto","name":"X"})"), 404, no_app},
        {"garbage", std::string(100, '\0'), 404, no_app},
        {"this computer", ok(R"({"app":"zelto","id":"0123456789ABCDEF"})"), 400,
         R"({"error":"That's this computer"})"},
        {"a device", ok(R"({"app":"zelto","id":"dd-DD 0002","name":"Desk\ttop","os":"linux","locked":true})"),
         200, R"({"id":"dddd0002","name":"Desktop"})"},
        {"no name", ok(R"({"app":"zelto","id":"dddd0003","name":7})"), 200,
         R"({"id":"dddd0003","name":"Zelto device"})"},
        {"empty name stays empty", ok(R"({"app":"zelto","id":"dddd0004","name":""})"), 200,
         R"({"id":"dddd0004","name":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScriptedServer server(c.reply);
        const std::string port = std::to_string(server.port());
        // Spaces around the address are trimmed before it is checked.
        HttpResponse r = addpeer(R"({"ip":"  127.0.0.1:)" + port + R"( "})");
        EXPECT_EQ(r.status, c.status);
        std::string expected = c.body;
        // Replaces the six characters of "<port>" with the server's port.
        if (size_t at = expected.find("<port>"); at != std::string::npos) expected.replace(at, 6, port);
        EXPECT_EQ(r.body, expected);
        // Each case must make exactly one GET /api/info, including the replies that end in an
        // error.
        EXPECT_EQ(server.connections(), 1);
        EXPECT_NE(server.last_request().find("GET /api/info HTTP/1.1\r\n"), std::string::npos);
    }

    // Only the three cases answered with 200 leave a peer behind. The one that gave no os reads as
    // empty and not locked.
    ASSERT_EQ(peers().size(), 3u);
    const Peer p = peers()["dddd0002"];
    EXPECT_TRUE(p.manual);
    EXPECT_EQ(p.ip, "127.0.0.1");
    EXPECT_EQ(p.os, "linux");
    EXPECT_TRUE(p.locked);
    EXPECT_EQ(p.failed_probes, 0);
    EXPECT_EQ(peers()["dddd0003"].os, "");
    EXPECT_FALSE(peers()["dddd0003"].locked);
}

// Adding by hand a device already heard by beacon turns it manual, and takes the address, port and
// name from the /api/info reply.
TEST_F(DiscoveryTest, AddPeerTurnsADiscoveredPeerManual) {
    datagram("ZELTO1 B eeee0001 47801 0 linux Heard", "10.0.0.3");
    ASSERT_FALSE(peers()["eeee0001"].manual);
    testing::ScriptedServer server(
        "HTTP/1.1 200 OK\r\n\r\n{\"app\":\"zelto\",\"id\":\"eeee0001\",\"name\":\"Typed\"}");
    HttpResponse r = addpeer(R"({"ip":"127.0.0.1:)" + std::to_string(server.port()) + R"("})");
    EXPECT_EQ(r.status, 200);
    const Peer p = peers()["eeee0001"];
    EXPECT_TRUE(p.manual);
    EXPECT_EQ(p.ip, "127.0.0.1");
    EXPECT_EQ(p.port, server.port());
    EXPECT_EQ(p.name, "Typed");
}

// "temporary" (the command line sending to an address) adds the device for
// this run without saving it, and leaves a saved device saved.
TEST_F(DiscoveryTest, ATemporaryAddSavesNothing) {
    // ffff0002 is saved in advance. A temporary add of ffff0001 must not save it, and a temporary
    // add of ffff0002 must leave its saved entry unchanged, still at 10.0.0.7.
    settings_.update([](Settings& s) { s.saved_peers = {{"10.0.0.7", 47801, "ffff0002", "Kept"}}; });
    for (const char* id : {"ffff0001", "ffff0002"}) {
        SCOPED_TRACE(id);
        testing::ScriptedServer server("HTTP/1.1 200 OK\r\n\r\n{\"app\":\"zelto\",\"id\":\"" +
                                       std::string(id) + "\",\"name\":\"Once\"}");
        HttpResponse r =
            addpeer(R"({"temporary":true,"ip":"127.0.0.1:)" + std::to_string(server.port()) + R"("})");
        EXPECT_EQ(r.status, 200) << r.body;
        const Peer p = peers()[id];
        EXPECT_TRUE(p.manual);
        EXPECT_EQ(p.port, server.port());
        EXPECT_EQ(p.saved, std::string(id) == "ffff0002");
    }
    const std::vector<SavedPeer> saved = settings_.snapshot().saved_peers;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].id, "ffff0002");
    EXPECT_EQ(saved[0].ip, "10.0.0.7");
}

// A flood of beacons, each with a new id: the table stops growing at its
// cap, devices already in it stay current, and only a few finds are logged.
TEST_F(DiscoveryTest, FullTableIgnoresNewIdsButKeepsKnownOnesAndManualAdds) {
    // The known device is heard first so it holds a place before the flood begins.
    datagram("ZELTO1 B aaaa0000 47801 0 linux Known", "10.0.0.2");
    // The loop sends 3 * kMaxPeers - 1 new ids, far more than the table can hold.
    for (int i = 1; i < 3 * static_cast<int>(kMaxPeers); ++i) {
        char id[9];
        // Each id is "f" plus seven digits, eight characters, with the ninth byte for the
        // terminating NUL.
        std::snprintf(id, sizeof id, "f%07d", i);
        datagram(std::string("ZELTO1 B ") + id + " 47801 0 linux Flood", "10.0.0.9");
    }
    EXPECT_EQ(peers().size(), kMaxPeers);

    // Once the table is full, a beacon from an id already in it still updates its address and
    // port.
    datagram("ZELTO1 B aaaa0000 47901 0 linux Known", "10.0.0.3");
    EXPECT_EQ(peers()["aaaa0000"].ip, "10.0.0.3");
    EXPECT_EQ(peers()["aaaa0000"].port, 47901);

    testing::ScriptedServer server(
        "HTTP/1.1 200 OK\r\n\r\n{\"app\":\"zelto\",\"id\":\"eeee0009\",\"name\":\"Typed\"}");
    // An add by hand is taken even though the table is full.
    EXPECT_EQ(addpeer(R"({"ip":"127.0.0.1:)" + std::to_string(server.port()) + R"("})").status, 200);
    EXPECT_TRUE(peers()["eeee0009"].manual);

    // Counts the "] Found " line starts in the log. The beacons for Known and the flood together
    // must give exactly one window's quota, so the other finds are not logged one by one.
    size_t found = 0;
    const std::string log = log_text();
    for (size_t at = log.find("] Found "); at != std::string::npos; at = log.find("] Found ", at + 1))
        ++found;
    EXPECT_EQ(found, static_cast<size_t>(kFoundLinesPerWindow)) << log;
}

}  // namespace
}  // namespace zelto
