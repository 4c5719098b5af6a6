// libFuzzer target for discovery: the input is one datagram as it arrives on
// the discovery port, handled by a Discovery (never started, so it sends
// nothing). Nothing may crash, and whatever enters the peer table must be a
// well-formed entry for the sender's address. A beacon that parses must also
// survive being written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "core/thread_group.h"
#include "discovery/datagram.h"
#include "discovery/discovery.h"
#include "discovery/peer_table.h"
#include "fuzz/checks.h"
#include "testing/test_home.h"

namespace {

using namespace zelto;
using fuzz::check;

constexpr char kOwnId[] = "0123456789abcdef";
constexpr char kSenderIp[] = "192.168.1.30";
// The table is emptied beyond this, so that most beacons are news (the path
// that logs and answers) and memory stays flat over millions of inputs.
constexpr size_t kMaxPeersKept = 64;
// The log is reopened every so many inputs; reopening replaces a log that
// has grown too large.
constexpr unsigned kLogReopenEvery = 4096;

struct Fixture {
    testing::TempHome home;
    SettingsStore settings_store{settings()};
    PeerTable peers;
    ThreadGroup threads;  // none started
    int port = 0;
    Discovery discovery{settings_store, peers, threads, port};

    static Settings settings() {
        Settings s;
        s.id = kOwnId;
        s.name = "Desk";
        return s;
    }
};

void check_peer(const Peer& peer) {
    check(peer.id.size() >= kMinPeerIdLength && normalize_id(peer.id) == peer.id && peer.id != kOwnId);
    check(peer.port >= 1 && peer.port <= kMaxPort);
    check(peer.ip == kSenderIp);
    check(!peer.name.empty() && peer.name.size() <= kDeviceNameLimit);
    check(peer.os.size() <= kOsWordLimit);
}

void check_beacon_round_trip(std::string_view text) {
    std::vector<std::string_view> fields = split_fields(text);
    BeaconInfo beacon;
    if (fields.size() < kBeaconFieldCount || !parse_beacon(fields, beacon)) return;
    // The os word is sent as it is; one with a space cannot be sent again.
    if (beacon.os.find(' ') != std::string::npos || beacon.os.empty()) return;
    const std::string again = format_beacon(beacon);
    BeaconInfo back;
    check(parse_beacon(split_fields(again), back));
    check(back.id == beacon.id && back.port == beacon.port && back.locked == beacon.locked);
    check(back.os == beacon.os && back.name == trim(beacon.name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ends at exit, which removes its temporary home.
    static Fixture fixture;
    static unsigned runs = 0;
    if (++runs % kLogReopenEvery == 0) log_reset_for_tests();

    // Longer datagrams count as failed receives and never reach the handler.
    if (size == 0 || size > kMaxDatagramBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_beacon_round_trip(text);

    fixture.discovery.handle_datagram(text, kSenderIp, kDiscoveryPort);
    const std::vector<Peer> peers = fixture.peers.list();
    for (size_t i = 0; i < peers.size(); ++i) {
        check(i == 0 || peers[i - 1].id < peers[i].id);  // one entry per id, in id order
        check_peer(peers[i]);
    }
    if (peers.size() > kMaxPeersKept) fixture.peers.clear();
    return 0;
}
