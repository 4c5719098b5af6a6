/*
 * Tests the saved-peer list alone and through Settings. It covers round trips with names that need
 * escapes, each malformed entry dropped without losing its neighbours, first-id-wins and stray '%'
 * handling, and replacement by id or address. It also covers removal by id or address, the size
 * limit, and the list's line in the settings file beside the other settings.
 */
#include "core/saved_peers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

// One string per list, so a failed comparison shows every field of every entry.
std::string describe(const std::vector<SavedPeer>& peers) {
    std::string out;
    for (const SavedPeer& p : peers)
        out += p.ip + " " + std::to_string(p.port) + " " + p.id + " [" + p.name + "];";
    return out;
}

TEST(SavedPeers, RoundTripKeepsAwkwardNames) {
    std::vector<SavedPeer> peers = {
        {"192.168.1.20", 47801, "a1b2c3d4", "Office PC"},
        {"10.0.0.5", 65535, "ffee0011",
         "50% off, a/b K\xc3\xbc"
         "che"},
        {"172.16.0.1", 1, "x1", ""},
    };
    // The second name holds '%', ',', '/' and UTF-8 bytes, and all of them must come back
    // unchanged.
    const std::string value = format_saved_peers(peers);
    EXPECT_EQ(value.find('\n'), std::string::npos);
    EXPECT_EQ(describe(parse_saved_peers(value)), describe(peers));
    // An empty list formats to "" and "" parses to no entries.
    EXPECT_EQ(format_saved_peers({}), "");
    EXPECT_TRUE(parse_saved_peers("").empty());
}

TEST(SavedPeers, BadEntriesAreLeftOutAndTheRestKept) {
    struct Case {
        const char* entry;
    };
    // Why each entry is bad: no port, port 0, a port above 65535, three parts, a part above 255, a
    // leading zero, an empty id, an id not in normalized form, a host name, a port with a letter,
    // and an empty entry.
    const Case bad[] = {
        {"garbage"},
        {"1.2.3.4/abcd1234/x"},
        {"1.2.3.4:0/abcd1234/x"},
        {"1.2.3.4:65536/abcd1234/x"},
        {"1.2.3:80/ab12/x"},
        {"1.2.3.256:80/ab12/x"},
        {"01.2.3.4:80/ab12/x"},
        {"1.2.3.4:80//x"},
        {"1.2.3.4:80/AB-12/x"},
        {"host:80/ab12/x"},
        {"1.2.3.4:8x/ab12/x"},
        {""},
    };
    for (const Case& c : bad) {
        // The bad entry sits between two good ones, so each case also shows that its neighbours
        // survive.
        const std::string value =
            std::string("10.0.0.1:47801/good1/One,") + c.entry + ",10.0.0.2:47802/good2/Two";
        EXPECT_EQ(describe(parse_saved_peers(value)),
                  "10.0.0.1 47801 good1 [One];10.0.0.2 47802 good2 [Two];")
            << c.entry;
    }
    // The first entry for an id wins; a stray '%' is kept as it is.
    EXPECT_EQ(describe(parse_saved_peers("1.1.1.1:1/dup/a%,2.2.2.2:2/dup/b,3.3.3.3:3/n/%zz%4")),
              "1.1.1.1 1 dup [a%];3.3.3.3 3 n [%zz%4];");
}

TEST(SavedPeers, RememberReplacesByIdOrAddressAndForgetRemoves) {
    std::vector<SavedPeer> peers;
    EXPECT_TRUE(remember_peer(peers, {"10.0.0.1", 1, "a", "A"}));
    EXPECT_TRUE(remember_peer(peers, {"10.0.0.2", 2, "b", "B"}));
    EXPECT_TRUE(remember_peer(peers, {"10.0.0.9", 9, "a", "A moved"}));  // same id, new address
    EXPECT_TRUE(remember_peer(peers, {"10.0.0.2", 2, "c", "C"}));        // same address, new device
    // The moved device kept its first position and "c" took b's position, so the list order stays
    // the same.
    EXPECT_EQ(describe(peers), "10.0.0.9 9 a [A moved];10.0.0.2 2 c [C];");
    EXPECT_TRUE(forget_peer(peers, "a"));
    EXPECT_FALSE(forget_peer(peers, "a"));
    EXPECT_EQ(describe(peers), "10.0.0.2 2 c [C];");

    // By address: on the port given, or on every port.
    peers = {{"10.0.0.1", 1, "a", ""}, {"10.0.0.1", 2, "b", ""}, {"10.0.0.3", 1, "c", ""}};
    EXPECT_EQ(forget_peers_at(peers, "10.0.0.1", 2), std::vector<std::string>{"b"});
    EXPECT_TRUE(forget_peers_at(peers, "10.0.0.1", 9).empty());
    EXPECT_TRUE(remember_peer(peers, {"10.0.0.1", 2, "b", ""}));
    EXPECT_EQ(forget_peers_at(peers, "10.0.0.1", 0), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(describe(peers), "10.0.0.3 1 c [];");

    std::vector<SavedPeer> full;
    for (size_t i = 0; i < kMaxSavedPeers; ++i)
        full.push_back({"10.0.1.1", 1000 + static_cast<int>(i), "p" + std::to_string(i), ""});
    // At the limit a new id at a new address is refused, but a known id may still move to a new
    // address without growing the list.
    EXPECT_FALSE(remember_peer(full, {"10.0.2.1", 1, "new", ""}));
    EXPECT_TRUE(remember_peer(full, {"10.0.2.1", 1, "p3", ""}));
    EXPECT_EQ(full.size(), kMaxSavedPeers);
}

class SavedPeersFileTest : public ::testing::Test {
  protected:
    testing::TempHome temp_;
};

TEST_F(SavedPeersFileTest, KeptInTheSettingsFileBesideTheOtherSettings) {
    Settings s;
    s.load();
    // Loading alone writes no saved_peers line; the line appears only after a save.
    EXPECT_EQ(temp_.read_config().find(kSavedPeersKey),
              std::string::npos);  // no line until something is saved
    s.saved_peers = {{"192.168.1.20", 47801, "a1b2c3d4", "Office"}};
    ASSERT_TRUE(s.save());
    // Lines end in CR LF, and a plain name is written without escapes.
    EXPECT_NE(temp_.read_config().find("\r\nsaved_peers=192.168.1.20:47801/a1b2c3d4/Office\r\n"),
              std::string::npos);

    Settings r;
    r.load();
    EXPECT_EQ(describe(r.saved_peers), describe(s.saved_peers));
    EXPECT_EQ(r.id, s.id);
    EXPECT_EQ(r.name, s.name);
}

TEST_F(SavedPeersFileTest, DamagedLineLosesNoOtherSetting) {
    std::filesystem::create_directories(temp_.home());
    // The damaged value holds two empty entries, one with no usable address or id, and one with
    // 300 in its address; only the last entry survives, and the lines before and after it still
    // load.
    std::ofstream(temp_.home() + "/config.txt", std::ios::binary)
        << "id=0123456789abcdef\r\nsaved_peers=,,:/%\x01,300.1.1.1:5/x/y,10.0.0.3:47801/okid/Fine\r\n"
           "name=Desk\r\nsave_dir=/srv/in\r\nport=48000\r\nnet_ok=1\r\nonboarded=1\r\n";
    Settings s;
    s.load();
    EXPECT_EQ(s.id, "0123456789abcdef");
    EXPECT_EQ(s.name, "Desk");
    EXPECT_EQ(s.save_dir, "/srv/in");
    EXPECT_EQ(s.port, 48000);
    EXPECT_TRUE(s.net_ok);
    EXPECT_TRUE(s.onboarded);
    EXPECT_EQ(describe(s.saved_peers), "10.0.0.3 47801 okid [Fine];");
}

}  // namespace
}  // namespace zelto
