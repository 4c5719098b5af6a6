// GET /api/state: one consistent snapshot of this device, its setup, the
// peer table and every transfer.
#include "api/state.h"

#include <limits>
#include <string>
#include <vector>

#include "api/trusted_endpoints.h"
#include "core/time_scale.h"
#include "core/version.h"
#include "discovery/adapters.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"
#include "transfer/offer_limits.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

// a + b, held at the largest value instead of wrapping.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// max(0, created + lifetime - now) without overflowing on odd clock values.
int64_t offer_time_left(int64_t created, int64_t now) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t lifetime = scaled_ms(kOfferLifetimeMs);
    int64_t deadline = created > kMax - lifetime ? kMax : created + lifetime;
    if (deadline <= now) return 0;
    // deadline > now here; the difference only overflows when now is
    // hugely negative, which no real clock gives.
    return now < 0 && deadline > kMax + now ? kMax : deadline - now;
}

// About how many bytes of JSON a transfer takes, so that the answer's text
// is allocated once rather than grown (and copied) step by step.
size_t json_size_hint(const Transfer& t) {
    constexpr size_t kFixedMembers = 640;  // member names, numbers, punctuation
    constexpr size_t kPerRoot = 40;
    size_t n = kFixedMembers + t.id.size() + t.error.size() + t.peer_id.size() + t.peer_name.size() +
               t.peer_os.size() + t.progress.current.size() + t.in.save_dir.size();
    for (const TransferRoot& root : t.roots) n += kPerRoot + root.name.size() + root.dest.size();
    for (const std::string& item : t.skipped_list) n += 4 + item.size();
    return n;
}

// The fields of a transfer that the page sees: no entries, names, key or
// token.
Transfer page_copy(const Transfer& t) {
    Transfer c;
    c.id = t.id;
    c.incoming = t.incoming;
    c.status = t.status;
    c.error = t.error;
    c.peer_id = t.peer_id;
    c.peer_name = t.peer_name;
    c.peer_os = t.peer_os;
    c.out.remote_id = t.out.remote_id;
    c.roots.reserve(t.roots.size());
    for (const TransferRoot& root : t.roots) c.roots.push_back({root.name, root.dir, root.source, root.dest});
    c.total_bytes = t.total_bytes;
    c.total_files = t.total_files;
    c.total_dirs = t.total_dirs;
    c.progress = t.progress;
    c.out.scanned_files = t.out.scanned_files;
    c.out.scanned_bytes = t.out.scanned_bytes;
    c.out.scan_skipped = t.out.scan_skipped;
    c.skipped_list = t.skipped_list;
    c.speed = t.speed;
    c.in.save_dir = t.in.save_dir;
    c.created = t.created;
    c.started = t.started;
    c.finished = t.finished;
    c.out.attempts = t.out.attempts;
    c.in.earlier_bytes = t.in.earlier_bytes;
    c.in.earlier_dir = t.in.earlier_dir;
    c.in.auto_accept = t.in.auto_accept;
    c.moved_at = t.moved_at;
    return c;
}

JsonValue peer_json(const Peer& peer, bool has_password) {
    JsonValue out = JsonValue::object();
    out["id"] = peer.id;
    out["name"] = peer.name;
    out["os"] = peer.os;
    out["ip"] = peer.ip;
    out["port"] = peer.port;
    out["locked"] = peer.locked;
    out["manual"] = peer.manual;
    out["saved"] = peer.saved;
    out["away"] = is_away(peer);
    out["hasPassword"] = has_password;
    return out;
}

}  // namespace

bool transfer_stalled(const Transfer& t, int64_t now_mono_ms) {
    if (t.status != status::kSending && t.status != status::kReceiving) return false;
    const int64_t moved = t.moved_at ? t.moved_at->load(std::memory_order_relaxed) : 0;
    return moved != 0 && now_mono_ms - moved >= stream_stall_notice_ms();
}

JsonValue transfer_json(const Transfer& t, int64_t now_wall_ms, int64_t now_mono_ms) {
    JsonValue out = JsonValue::object();
    out["id"] = t.id;
    out["dir"] = t.incoming ? "in" : "out";
    out["status"] = status_word(t.status);
    out["error"] = t.error;

    JsonValue peer = JsonValue::object();
    peer["id"] = t.peer_id;
    peer["name"] = t.peer_name;
    peer["os"] = t.peer_os;
    out["peer"] = std::move(peer);

    JsonValue roots = JsonValue::array();
    for (const TransferRoot& root : t.roots) {
        JsonValue r = JsonValue::object();
        r["name"] = root.name;
        r["dir"] = root.dir;
        r["dest"] = root.dest;
        // Where an outgoing item was sent from, for "Send again".
        if (!t.incoming) r["source"] = root.source;
        roots.push_back(std::move(r));
    }
    out["roots"] = std::move(roots);
    // The receiver's id of an outgoing transfer, once its offer was taken:
    // what the receiving user accepts, declines or cancels it by.
    if (!t.incoming && !t.out.remote_id.empty()) out["remoteId"] = t.out.remote_id;

    out["totalBytes"] = t.total_bytes;
    out["totalFiles"] = t.total_files;
    out["totalDirs"] = t.total_dirs;
    // The bytes of the file in progress can run past the total when a file
    // grew while it was sent; the page must never show more than 100%.
    uint64_t done = saturating_add(t.progress.done_bytes, t.progress.current_bytes);
    out["doneBytes"] = done < t.total_bytes ? done : t.total_bytes;
    out["doneFiles"] = t.progress.done_files;
    out["scannedFiles"] = t.out.scanned_files;
    out["scannedBytes"] = t.out.scanned_bytes;
    out["current"] = t.progress.current;
    out["skipped"] = saturating_add(t.progress.skipped, t.out.scan_skipped);

    JsonValue skipped_list = JsonValue::array();
    for (const std::string& item : t.skipped_list) skipped_list.push_back(item);
    out["skippedList"] = std::move(skipped_list);

    out["speed"] = t.speed;
    // Added member: pages that do not know it show the status as before.
    out["stalled"] = transfer_stalled(t, now_mono_ms);
    out["saveDir"] = t.in.save_dir;
    if (t.in.earlier_bytes > 0) {
        // What an earlier attempt of the same files left, kept by this one.
        out["earlierBytes"] = t.in.earlier_bytes;
        out["earlierDir"] = t.in.earlier_dir;
    }
    out["created"] = t.created;
    out["started"] = t.started;
    out["finished"] = t.finished;
    out["attempts"] = static_cast<int>(t.out.attempts);
    if (t.incoming && t.status == status::kPending) {
        out["expiresIn"] = offer_time_left(t.created, now_wall_ms);
    }
    if (t.in.auto_accept != AutoAccept::None) out["autoAccept"] = auto_accept_word(t.in.auto_accept);
    return out;
}

JsonValue device_json(const Settings& settings, int port) {
    JsonValue me = JsonValue::object();
    me["id"] = settings.id;
    me["name"] = settings.name;
    me["os"] = platform::os_word();
    me["locked"] = !settings.auth_key.empty();
    me["port"] = port;
    me["saveDir"] = settings.save_dir;
    // The default transfer key is the user's own setting; only this
    // computer's page ever sees this object.
    me["encKey"] = settings.enc_key;
    me["version"] = kVersion;
    JsonValue ips = JsonValue::array();
    for (const AdapterAddress& adapter : list_adapters()) ips.push_back(adapter.address);
    me["ips"] = std::move(ips);
    // Trusted devices without their keys.
    if (trusted_devices_enabled()) me["trusted"] = trusted_devices_json(settings.trusted_devices);
    return me;
}

HttpResponse StateEndpoint::handle_state(const JsonValue& /*body*/) {
    JsonValue me;
    JsonValue setup = JsonValue::object();
    JsonValue peers = JsonValue::array();
    std::vector<Transfer> transfers;  // newest first
    size_t size_hint = 4096;
    me = device_json(settings_.snapshot(), bound_port_);
    setup["network"] = !server_.is_loopback_only();
    setup["onboarded"] = settings_.snapshot().onboarded;
    const std::vector<Peer> peer_list = peers_.list();
    const DiscoveryHealth::Report health =
        discovery_.health(!server_.is_loopback_only(), platform::monotonic_ms(), platform::unix_ms());
    JsonValue discovery = JsonValue::object();
    discovery["state"] = discovery_state_word(health.state);
    discovery["since"] = health.since_unix_ms;
    {
        MutexLock lock(transfers_.mutex());
        // std::map keeps the ids in byte-wise ascending order.
        for (const Peer& peer : peer_list)
            peers.push_back(peer_json(peer, credentials_.has_password(peer.id)));
        transfers.reserve(transfers_.list_locked().size());
        for (auto it = transfers_.list_locked().rbegin(); it != transfers_.list_locked().rend(); ++it) {
            if (!*it) continue;
            transfers.push_back(page_copy(**it));
            size_hint += json_size_hint(**it);
        }
    }

    // Written member by member, one transfer at a time, so that only one
    // transfer's JSON tree exists at once beside the text.
    const int64_t now = platform::unix_ms();
    const int64_t now_mono = platform::monotonic_ms();
    HttpResponse response;
    std::string& out = response.body;
    out.reserve(size_hint + peers.elements().size() * 256);
    out = "{\"me\":";
    me.dump(out);
    out += ",\"setup\":";
    setup.dump(out);
    out += ",\"peers\":";
    peers.dump(out);
    out += ",\"discovery\":";
    discovery.dump(out);
    // What "expiresIn" counts down from, so the page need not know it.
    out += ",\"offerLifetime\":";
    JsonValue(scaled_ms(kOfferLifetimeMs)).dump(out);
    // The shortest key and network password the node accepts.
    out += ",\"minKeyLength\":";
    JsonValue(static_cast<uint64_t>(kMinKeyBytes)).dump(out);
    out += ",\"transfers\":[";
    for (size_t i = 0; i < transfers.size(); ++i) {
        if (i != 0) out += ',';
        transfer_json(transfers[i], now, now_mono).dump(out);
        std::vector<TransferRoot>().swap(transfers[i].roots);  // written: let its memory go
    }
    out += "]}";
    response.status = 200;
    return response;
}

}  // namespace zelto
