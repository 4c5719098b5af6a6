// The peer endpoints of identity (/api/info), adding a device by address and
// forgetting it, and the prober that keeps devices added by hand alive.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/saved_peers.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "core/version.h"
#include "discovery/datagram.h"
#include "discovery/discovery.h"
#include "discovery/peer_rules.h"
#include "http/client.h"
#include "http/peer_protocol.h"

namespace zelto {

namespace {

constexpr int kProbeIntervalMs = 4000;
constexpr int kProbeTimeoutMs = 2000;
constexpr int kAddPeerTimeoutMs = 3000;
constexpr const char kAppMarker[] = "zelto";

// A saved device that no longer answers where it was saved, checked at the
// address its beacon gave: it moves there, in the table and in the settings
// file, only when that address answers with its id.
void probe_new_address(SettingsStore& settings, PeerTable& peers, const Peer& peer) {
    ClientResponse answer =
        http_request(peer.new_ip, peer.new_port, "GET", api_path(kInfoEndpoint), "", {}, kProbeTimeoutMs);
    if (!peers.apply_new_address_answer(peer.id, peer.new_ip, peer.new_port, answer,
                                        platform::monotonic_ms())) {
        return;
    }
    const std::optional<Peer> moved = peers.find(peer.id);
    if (!moved) return;
    std::vector<SavedPeer> saved;
    bool still_saved = false;  // not forgotten while the probe ran
    settings.update([&](Settings& s) {
        still_saved = std::any_of(s.saved_peers.begin(), s.saved_peers.end(),
                                  [&](const SavedPeer& p) { return p.id == moved->id; });
        if (still_saved) remember_peer(s.saved_peers, {moved->ip, moved->port, moved->id, moved->name});
        saved = s.saved_peers;
    });
    peers.mark_saved(saved);
    if (!still_saved) return;
    if (!settings.save())
        log_line("Couldn't save the new address of " + moved->name);
    else
        log_line("Saved device " + moved->name + " is now at " + moved->ip + ":" +
                 std::to_string(moved->port));
}

// "ip" or "ip:port" as the user typed it; `port` stays as given when the
// text names none. False when it is no IPv4 address and port.
bool parse_address(const std::string& text, std::string& host, int64_t& port) {
    host = text;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = leading_number(std::string_view(text).substr(colon + 1), kMaxPort);
    }
    return is_ipv4_text(host) && port >= 0 && port <= kMaxPort && (colon == std::string::npos || port >= 1);
}

}  // namespace

void Discovery::probe_loop() {
    // The first round goes at once, so saved devices show up soon after start.
    do {
        std::vector<Peer> manual;  // in id order, as the table lists them
        for (Peer& peer : peers_.list()) {
            if (peer.manual) manual.push_back(std::move(peer));
        }
        for (const Peer& copy : manual) {
            if (threads_.stopping()) return;
            ClientResponse answer =
                http_request(copy.ip, copy.port, "GET", api_path(kInfoEndpoint), "", {}, kProbeTimeoutMs);
            const bool answered = peers_.apply_probe_answer(copy.id, answer, platform::monotonic_ms());
            if (!answered && !copy.new_ip.empty()) probe_new_address(settings_, peers_, copy);
        }
    } while (threads_.sleep_unless_stopped(scaled_ms(kProbeIntervalMs)));
}

HttpResponse Discovery::handle_info(const JsonValue& /*body*/) {
    JsonValue info = JsonValue::object();
    const Settings settings = settings_.snapshot();
    info["app"] = kAppMarker;
    info["version"] = kVersion;
    info["id"] = settings.id;
    info["name"] = settings.name;
    info["os"] = platform::os_word();
    info["locked"] = !settings.auth_key.empty();
    info["port"] = bound_port_;
    if (pairs_) info[kInfoPairs] = true;
    return json_response(info, 200);
}

HttpResponse Discovery::handle_addpeer(const JsonValue& body) {
    std::string host;
    int64_t port = kDefaultPort;
    if (!parse_address(trim(body.get("ip").as_string()), host, port)) {
        return json_error(400, "Enter an IP like 192.168.1.20");
    }

    // No lock here: the call may take seconds.
    ClientResponse answer =
        http_request(host, static_cast<int>(port), "GET", api_path(kInfoEndpoint), "", {}, kAddPeerTimeoutMs);
    JsonValue info = response_json(answer);
    const JsonValue& app = info.get("app");
    const std::string id = normalize_id(info.get("id").as_string());
    // An answer without a usable id cannot become a table entry.
    if (!succeeded(answer) || app.kind() != JsonKind::String || app.as_string() != kAppMarker || id.empty()) {
        return json_error(404, "No Zelto app answered at " + host + ":" + std::to_string(port));
    }

    const JsonValue& name_value = info.get("name");
    const std::string name = clean_text(
        name_value.kind() == JsonKind::String ? name_value.as_string() : std::string(kDefaultPeerName),
        kDeviceNameLimit);

    if (id == settings_.snapshot().id) return json_error(400, "That's this computer");
    Peer peer;
    peer.id = id;
    peer.ip = host;
    peer.port = static_cast<int>(port);
    peer.name = name;
    peer.os = clean_text(info.get("os").as_string(), kOsWordLimit);
    peer.locked = info.get("locked").as_bool();
    peer.manual = true;
    peer.last_seen_ms = platform::monotonic_ms();
    peer.failed_probes = 0;
    if (body.get("temporary").as_bool()) {
        // For this run only (the command line sending to an address): the
        // saved devices stay as they are, this one included if it is one.
        const std::vector<SavedPeer> saved = settings_.snapshot().saved_peers;
        peer.saved = std::any_of(saved.begin(), saved.end(), [&](const SavedPeer& p) { return p.id == id; });
        peers_.put(peer);
    } else {
        // Kept in the settings so that the device is listed again after a
        // restart; with the list full it is still in the table for this run.
        bool kept = false;
        std::vector<SavedPeer> saved;
        settings_.update([&](Settings& s) {
            kept = remember_peer(s.saved_peers, {host, peer.port, id, name});
            saved = s.saved_peers;
        });
        peer.saved = kept;
        peers_.put(peer);
        // A device saved at this address before is no longer in the list.
        peers_.mark_saved(saved);
        if (kept) settings_.save();
    }

    JsonValue result = JsonValue::object();
    result["id"] = id;
    result["name"] = name;
    return json_response(result, 200);
}

HttpResponse Discovery::handle_forgetpeer(const JsonValue& body) {
    // By id, as the page asks; or by address ("ip", with or without a port)
    // for a caller that knows only where the device was.
    const std::string id = normalize_id(body.get("id").as_string());
    const std::string address = trim(body.get("ip").as_string());
    std::string host;
    int64_t port = 0;
    if (id.empty() && !address.empty() && !parse_address(address, host, port)) {
        return json_error(400, "Enter an IP like 192.168.1.20");
    }
    std::vector<std::string> ids;
    if (!id.empty() || !host.empty()) {
        settings_.update([&](Settings& s) {
            if (host.empty()) {
                if (forget_peer(s.saved_peers, id)) ids.push_back(id);
            } else {
                ids = forget_peers_at(s.saved_peers, host, static_cast<int>(port));
            }
        });
    }
    const bool in_file = !ids.empty();
    // An entry the page shows as saved goes even when the file no longer
    // held it.
    if (!id.empty() && !in_file) {
        const std::optional<Peer> listed = peers_.find(id);
        if (listed && listed->saved) ids.push_back(id);
    }
    if (ids.empty()) return json_error(404, "That device isn't saved");
    for (const std::string& gone : ids) peers_.remove(gone);
    if (in_file && !settings_.save()) return json_error(500, "Couldn't save settings");
    return ok_response();
}

}  // namespace zelto
