/*
 * Unit tests for the datagram text helpers, the adapter ranking and broadcast rules, and
 * apply_probe_answer. The exact expected texts pin the wire format, so any change to it shows up
 * here.
 */
#include "discovery/datagram.h"

#include <gtest/gtest.h>

#include "discovery/adapters.h"
#include "discovery/peer_rules.h"

namespace zelto {
namespace {

TEST(Datagram, PercentEncode) {
    EXPECT_EQ(percent_encode("Anna's PC"), "Anna%27s%20PC");
    EXPECT_EQ(percent_encode("a-b.c_d~9Z"), "a-b.c_d~9Z");
    // "é" is two UTF-8 bytes in the source and each is escaped on its own. '+' is not unreserved,
    // so it is escaped too.
    EXPECT_EQ(percent_encode("Café+Bar"), "Caf%C3%A9%2BBar");
    // The explicit length 2 keeps the NUL byte, which construction from the literal alone would
    // stop at.
    EXPECT_EQ(percent_encode(std::string("\x00\xff", 2)), "%00%FF");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(Datagram, SplitKeepsEmptyFields) {
    // Two spaces in a row and a trailing space give an empty second field and an empty last field.
    std::vector<std::string_view> f = split_fields("A  B ");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], "A");
    EXPECT_EQ(f[1], "");
    EXPECT_EQ(f[2], "B");
    EXPECT_EQ(f[3], "");
    // Even empty text yields one field, because the loop always pushes the remainder.
    EXPECT_EQ(split_fields("").size(), 1u);
}

TEST(Datagram, BeaconFormatRoundTrips) {
    // The name contains an apostrophe and a space, so it exercises encoding on the way out and
    // decoding on the way back.
    BeaconInfo sent{"0123456789abcdef", 47805, true, "linux", "Anna's PC"};
    const std::string text = format_beacon(sent);
    EXPECT_EQ(text, "ZELTO1 B 0123456789abcdef 47805 1 linux Anna%27s%20PC");
    EXPECT_EQ(format_probe("0123456789abcdef"), "ZELTO1 P 0123456789abcdef");

    BeaconInfo got;
    ASSERT_TRUE(parse_beacon(split_fields(text), got));
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.port, sent.port);
    EXPECT_TRUE(got.locked);
    EXPECT_EQ(got.os, "linux");
    EXPECT_EQ(got.name, "Anna's PC");
}

TEST(Datagram, StrictIpv4Text) {
    for (const char* good : {"192.168.1.20", "0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
        EXPECT_TRUE(is_ipv4_text(good)) << good;
    }
    for (const char* bad :
         {"", "nas.local", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.04", "1..2.3", " 1.2.3.4", "1.2.3.4 ",
          "+1.2.3.4", "1.2.3.-4", "1.2.3.4.", "0x7f.0.0.1", "1234.1.1.1"}) {
        EXPECT_FALSE(is_ipv4_text(bad)) << bad;
    }
}

TEST(Adapters, RankAndBroadcast) {
    EXPECT_EQ(address_rank("192.168.0.1"), 0);
    EXPECT_EQ(address_rank("10.1.2.3"), 1);
    EXPECT_EQ(address_rank("172.99.0.1"), 2);
    EXPECT_EQ(address_rank("100.64.0.1"), 3);
    EXPECT_EQ(address_rank("192.169.0.1"), 3);

    // The list includes a link-local address (dropped), a /32 (broadcast equals the address), a /0
    // (broadcast is all ones) and two addresses on the same subnet.
    std::vector<platform::Ipv4Interface> interfaces = {
        {"eth0", "10.0.0.5", 8},       {"link", "169.254.7.7", 16}, {"wlan0", "192.168.1.20", 24},
        {"docker0", "172.20.0.1", 16}, {"tun0", "100.64.0.9", 32},  {"wlan1", "192.168.1.21", 24},
        {"odd", "8.8.8.8", 0},
    };
    std::vector<AdapterAddress> adapters = adapters_from_interfaces(interfaces);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"192.168.1.20", "192.168.1.255"}, {"192.168.1.21", "192.168.1.255"}, {"10.0.0.5", "10.255.255.255"},
        {"172.20.0.1", "172.20.255.255"},  {"100.64.0.9", "100.64.0.9"},      {"8.8.8.8", "255.255.255.255"},
    };
    ASSERT_EQ(adapters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(adapters[i].address, expected[i].first) << i;
        EXPECT_EQ(adapters[i].broadcast, expected[i].second) << i;
    }
    // wlan0 stays ahead of wlan1 because the sort is stable and wlan0 comes first in the input.
    EXPECT_EQ(adapters[0].adapter, "wlan0");

    // Same subnet twice and 255.255.255.255 from the adapters: each once.
    EXPECT_EQ(broadcast_targets(adapters),
              (std::vector<std::string>{"10.255.255.255", "100.64.0.9", "172.20.255.255", "192.168.1.255",
                                        "255.255.255.255"}));
    // An empty adapter list still yields the limited broadcast.
    EXPECT_EQ(broadcast_targets({}), (std::vector<std::string>{"255.255.255.255"}));
}

TEST(PeerRules, ProbeAnswers) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool ok;
        std::string name;
        bool locked;
    };
    // Each case gives an answer's status and body, whether it is accepted, and the name and locked
    // flag expected afterwards. A control character is stripped from the name. A missing name
    // empties it. A "yes" string does not count as locked. A different id, an id in different
    // case, an error status or status 0 are all refused, leaving the old values in place.
    const Case cases[] = {
        {"same id", 200, R"({"id":"aaaa0001","name":"Desk\u0001top","locked":true})", true, "Desktop", true},
        {"no name empties it", 200, R"({"id":"aaaa0001","locked":"yes"})", true, "", false},
        {"another device answers", 200, R"({"id":"bbbb0002","name":"Other"})", false, "Old", true},
        {"id differs in case", 200, R"({"id":"AAAA0001"})", false, "Old", true},
        {"error status", 500, R"({"id":"aaaa0001"})", false, "Old", true},
        {"nothing answered", 0, "", false, "Old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer;
        peer.id = "aaaa0001";
        peer.name = "Old";
        peer.locked = true;
        peer.ip = "10.0.0.9";
        peer.port = 5000;
        peer.manual = true;
        peer.failed_probes = 2;
        peer.last_seen_ms = 100;
        ClientResponse answer;
        answer.status = c.status;
        answer.body = c.body;
        // 900 is the current time passed in; last_seen_ms only moves to it when the answer is
        // accepted.
        EXPECT_EQ(apply_probe_answer(peer, answer, 900), c.ok);
        EXPECT_EQ(peer.name, c.name);
        EXPECT_EQ(peer.locked, c.locked);
        // Success resets the failure count, and a refusal raises it from 2 to 3.
        EXPECT_EQ(peer.failed_probes, c.ok ? 0 : 3);
        EXPECT_EQ(peer.last_seen_ms, c.ok ? 900 : 100);
        // The address, port and manual flag stay as they were whether or not the answer is
        // accepted.
        EXPECT_EQ(peer.ip, "10.0.0.9");
        EXPECT_EQ(peer.port, 5000);
        EXPECT_TRUE(peer.manual);
    }
}

}  // namespace
}  // namespace zelto
