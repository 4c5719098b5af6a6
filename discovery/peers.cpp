// The peer endpoints of identity (/api/info), adding a device by address and
// forgetting it, and the prober that keeps devices added by hand alive.
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "core/version.h"
#include "discovery/datagram.h"
#include "discovery/discovery.h"
#include "discovery/peer_rules.h"
#include "http/client.h"

namespace zelto {

namespace {

constexpr int kProbeIntervalMs = 4000;
constexpr int kProbeTimeoutMs = 2000;
constexpr int kAddPeerTimeoutMs = 3000;
constexpr const char kInfoPath[] = "/api/info";
constexpr const char kAppMarker[] = "zelto";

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
                http_request(copy.ip, copy.port, "GET", kInfoPath, "", {}, kProbeTimeoutMs);
            peers_.apply_probe_answer(copy.id, answer, platform::monotonic_ms());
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
    return json_response(info, 200);
}

HttpResponse Discovery::handle_addpeer(const JsonValue& body) {
    const std::string text = trim(body.get("ip").as_string());
    std::string host = text;
    int64_t port = kDefaultPort;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = leading_number(std::string_view(text).substr(colon + 1), kMaxPort);
    }
    if (!is_ipv4_text(host) || port < 1 || port > kMaxPort) {
        return json_error(400, "Enter an IP like 192.168.1.20");
    }

    // No lock here: the call may take seconds.
    ClientResponse answer =
        http_request(host, static_cast<int>(port), "GET", kInfoPath, "", {}, kAddPeerTimeoutMs);
    JsonValue info = response_json(answer);
    const JsonValue& app = info.get("app");
    const std::string id = normalize_id(info.get("id").as_string());
    // An answer without a usable id cannot become a table entry.
    if (!succeeded(answer) || app.kind() != JsonKind::String || app.as_string() != kAppMarker ||
        id.empty()) {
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
    // Kept in the settings so that the device is listed again after a
    // restart; with the list full it is still in the table for this run.
    bool kept = false;
    settings_.update([&](Settings& s) { kept = remember_peer(s.saved_peers, {host, peer.port, id, name}); });
    peer.saved = kept;
    peers_.put(peer);
    if (kept) settings_.save();

    JsonValue result = JsonValue::object();
    result["id"] = id;
    result["name"] = name;
    return json_response(result, 200);
}

HttpResponse Discovery::handle_forgetpeer(const JsonValue& body) {
    const std::string id = normalize_id(body.get("id").as_string());
    bool forgotten = false;
    if (!id.empty()) settings_.update([&](Settings& s) { forgotten = forget_peer(s.saved_peers, id); });
    if (!forgotten) return json_error(404, "That device isn't saved");
    peers_.remove(id);
    if (!settings_.save()) return json_error(500, "Couldn't save settings");
    return ok_response();
}

}  // namespace zelto
