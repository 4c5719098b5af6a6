// The discovery thread: a probe at start, a beacon every two seconds to every
// broadcast target, and the handling of what other nodes send.
#include "discovery/discovery.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/time_scale.h"
#include "discovery/datagram.h"
#include "discovery/peer_rules.h"

namespace zelto {

void Discovery::start(bool network_on) {
    if (network_on) open_to_network();
    threads_.start([this] { probe_loop(); });
}

void Discovery::open_to_network() {
    if (started_.exchange(true)) return;

    std::string error;
    platform::Socket sock = platform::udp_open_unbound(error);
    if (sock == platform::kInvalidSocket) health_.set_port_busy(true);
    if (sock != platform::kInvalidSocket && !platform::udp_bind(sock, kDiscoveryPort, error)) {
        health_.set_port_busy(true);
        // Unbound, the socket still sends from a temporary port and receives
        // the direct answers to it, so peers are found through their replies.
        log_line("Discovery port busy; nearby devices may not show up automatically.");
    }
    socket_ = sock;
    threads_.start([this] { discovery_loop(); });
}

void Discovery::close_socket() {
    platform::socket_close(socket_);
    socket_ = platform::kInvalidSocket;
}

DiscoveryHealth::Report Discovery::health(bool server_open, int64_t now_ms, int64_t now_unix_ms) {
    return health_.report(server_open && started_.load(), now_ms, now_unix_ms);
}

void Discovery::discovery_loop() {
    if (socket_ == platform::kInvalidSocket) return;

    broadcast_datagram(format_probe(settings_.snapshot().id));

    bool beacon_sent = false;
    int64_t last_beacon_ms = 0;
    // One byte more than the limit, so that a longer datagram shows itself.
    std::vector<char> buffer(kMaxDatagramBytes + 1);
    while (!threads_.stopping()) {
        int64_t now = platform::monotonic_ms();
        if (!beacon_sent || now - last_beacon_ms >= scaled_ms(kBeaconIntervalMs)) {
            broadcast_datagram(build_beacon());
            health_.beacon_sent(now);
            last_beacon_ms = now;
            beacon_sent = true;
        }
        std::string from_ip;
        int from_port = 0;
        long n = platform::udp_recv_from(socket_, buffer.data(), buffer.size(), kDiscoveryWaitMs, from_ip,
                                         from_port);
        if (n > 0 && static_cast<size_t>(n) <= kMaxDatagramBytes) {
            handle_datagram(std::string(buffer.data(), static_cast<size_t>(n)), from_ip, from_port);
        }
        if (int64_t left_out = found_lines_.take_left_out(platform::monotonic_ms()); left_out > 0) {
            log_line(found_summary_line(left_out));
        }
    }
}

std::string Discovery::build_beacon() const {
    BeaconInfo beacon;
    {
        const Settings settings = settings_.snapshot();
        beacon.id = settings.id;
        beacon.name = settings.name;
        beacon.locked = !settings.auth_key.empty();
    }
    beacon.port = bound_port_;
    beacon.os = platform::os_word();
    return format_beacon(beacon);
}

void Discovery::broadcast_datagram(const std::string& text) {
    if (socket_ == platform::kInvalidSocket) return;
    int64_t now = platform::monotonic_ms();
    if (adapter_cache_ms_ == 0 || now - adapter_cache_ms_ > kAdapterCacheMs) {
        adapter_cache_ = list_adapters();
        adapter_cache_ms_ = now;
        health_.set_have_adapters(!adapter_cache_.empty());
    }
    for (const std::string& target : broadcast_targets(adapter_cache_)) {
        platform::udp_send_to(socket_, target, kDiscoveryPort, text.data(), text.size());
    }
}

void Discovery::handle_datagram(const std::string& text, const std::string& from_ip, int from_port) {
    std::vector<std::string_view> fields = split_fields(text);
    if (fields.size() < 3 || fields[0] != kDatagramMagic) return;
    if (fields[2] == settings_.snapshot().id) return;  // our own broadcast, heard back
    health_.heard(platform::monotonic_ms());

    // The source address of a datagram is easily forged, so answers are
    // rationed: the node must not become a loudspeaker aimed at others.
    auto reply = [&] {
        if (socket_ == platform::kInvalidSocket || from_ip.empty()) return;
        if (!reply_budget_.take(platform::monotonic_ms())) return;
        std::string beacon = build_beacon();
        platform::udp_send_to(socket_, from_ip, from_port, beacon.data(), beacon.size());
    };

    if (fields[1] == kProbeType) {
        reply();
        return;
    }
    if (fields[1] != kBeaconType) return;

    BeaconInfo beacon;
    if (!parse_beacon(fields, beacon) || from_ip.empty()) return;

    if (peers_.apply_beacon(beacon, from_ip, platform::monotonic_ms()) == PeerTable::Heard::Added) {
        if (found_lines_.allow(platform::monotonic_ms())) log_line("Found " + beacon.name + " at " + from_ip);
        reply();
    }
}

}  // namespace zelto
