/*
 * Tests that saved entries resist beacons from other addresses, move only after the candidate
 * address answers with their id, and follow the settings list in mark_saved and expire. The
 * helpers build a 200 answer carrying an id and name, and a beacon with a fixed os.
 */
#include "discovery/peer_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto {
namespace {

constexpr char kId[] = "aaaa0001";

ClientResponse info_answer(const std::string& id, const std::string& name) {
    ClientResponse answer;
    answer.status = 200;
    answer.body = R"({"app":"zelto","id":")" + id + R"(","name":")" + name + R"("})";
    return answer;
}

BeaconInfo beacon_of(const std::string& id, int port, const std::string& name) {
    BeaconInfo beacon;
    beacon.id = id;
    beacon.port = port;
    beacon.name = name;
    beacon.os = "linux";
    return beacon;
}

// A table holding kId as a saved device at 10.0.0.1:5000, away.
class SavedPeerTableTest : public ::testing::Test {
  protected:
    // restore_saved puts the failures at the limit, so every test starts from an away entry; the
    // braces give ip, port, id and name.
    SavedPeerTableTest() { table_.restore_saved({"10.0.0.1", 5000, kId, "Desk"}); }
    Peer entry() const { return table_.find(kId).value(); }
    PeerTable table_;
};

TEST_F(SavedPeerTableTest, ABeaconFromAnotherAddressOnlyNamesACandidate) {
    // From another host, and from the same host on another port.
    for (const auto& [ip, port] : {std::pair<std::string, int>{"10.0.0.7", 6000}, {"10.0.0.1", 5001}}) {
        SCOPED_TRACE(ip + ":" + std::to_string(port));
        // Updated because the id is already known, even though only the candidate changed.
        EXPECT_EQ(table_.apply_beacon(beacon_of(kId, port, "Forged"), ip, 100), PeerTable::Heard::Updated);
        const Peer p = entry();
        EXPECT_EQ(p.ip, "10.0.0.1");
        EXPECT_EQ(p.port, 5000);
        EXPECT_EQ(p.name, "Desk");
        // Still away: the held-back beacon neither cleared the failures nor refreshed last seen.
        EXPECT_TRUE(is_away(p));
        EXPECT_EQ(p.new_ip, ip);
        EXPECT_EQ(p.new_port, port);
    }
    // From its own address a beacon updates it as usual.
    table_.apply_beacon(beacon_of(kId, 5000, "Desk 2"), "10.0.0.1", 200);
    EXPECT_EQ(entry().name, "Desk 2");
    // This beacon went through the per-entry rule, which resets the failures to zero, so is_away
    // turns false.
    EXPECT_FALSE(is_away(entry()));
}

TEST_F(SavedPeerTableTest, ItMovesOnlyWhenTheNewAddressAnswersWithItsId) {
    struct Case {
        const char* what;
        ClientResponse answer;
        bool moved;
    };
    ClientResponse refused;
    refused.error = "Connection refused";
    // The right id with status 500 must still not move the entry.
    ClientResponse failed = info_answer(kId, "Desk");
    failed.status = 500;
    const Case cases[] = {
        {"nothing answers there", refused, false},
        {"another device answers", info_answer("bbbb0002", "Other"), false},
        {"an error answer", failed, false},
        {"the device itself", info_answer(kId, "Desk moved"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table per case, so each one starts from the same restored entry with a single
        // pending candidate.
        PeerTable table;
        table.restore_saved({"10.0.0.1", 5000, kId, "Desk"});
        table.apply_beacon(beacon_of(kId, 6000, "Desk"), "10.0.0.7", 100);
        EXPECT_EQ(table.apply_new_address_answer(kId, "10.0.0.7", 6000, c.answer, 300), c.moved);
        const Peer p = table.find(kId).value();
        EXPECT_EQ(p.ip, c.moved ? "10.0.0.7" : "10.0.0.1");
        EXPECT_EQ(p.port, c.moved ? 6000 : 5000);
        EXPECT_EQ(p.name, c.moved ? "Desk moved" : "Desk");
        EXPECT_EQ(is_away(p), !c.moved);
        EXPECT_TRUE(p.saved);
        EXPECT_TRUE(p.new_ip.empty());  // checked: not asked again
    }
}

TEST_F(SavedPeerTableTest, ANewerCandidateSurvivesTheAnswerForAnOlderOne) {
    table_.apply_beacon(beacon_of(kId, 6000, "Desk"), "10.0.0.7", 100);
    table_.apply_beacon(beacon_of(kId, 7000, "Desk"), "10.0.0.8", 150);
    // The answer for the older candidate fails and leaves the newer pair pending, since the stored
    // pair no longer matches the one answered.
    EXPECT_FALSE(table_.apply_new_address_answer(kId, "10.0.0.7", 6000, ClientResponse{}, 200));
    EXPECT_EQ(entry().new_ip, "10.0.0.8");
    // An id that is not in the table returns false before the answer is looked at.
    EXPECT_FALSE(
        table_.apply_new_address_answer("cccc0003", "10.0.0.8", 7000, info_answer("cccc0003", "X"), 200));
}

TEST(PeerTable, MarkSavedFollowsTheSettingsList) {
    PeerTable table;
    table.restore_saved({"10.0.0.1", 5000, "aaaa0001", "A"});
    table.restore_saved({"10.0.0.2", 5000, "bbbb0002", "B"});
    table.apply_beacon(beacon_of("cccc0003", 5000, "C"), "10.0.0.3", 100);
    // B's address went to another device in the settings: B is no longer saved.
    table.mark_saved({{"10.0.0.1", 5000, "aaaa0001", "A"}});
    EXPECT_TRUE(table.find("aaaa0001")->saved);
    EXPECT_FALSE(table.find("bbbb0002")->saved);
    EXPECT_FALSE(table.find("cccc0003")->saved);
    // Unsaved, B now expires like any device added by hand that is away.
    table.expire(200);
    EXPECT_FALSE(table.find("bbbb0002").has_value());
    EXPECT_TRUE(table.find("aaaa0001").has_value());
}

}  // namespace
}  // namespace zelto
