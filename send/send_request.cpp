// POST /api/send: checks the request, creates the outgoing transfer and
// starts its send thread.
#include "send/send_request.h"

#include <set>
#include <thread>

#include "node/node.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/hex.h"
#include "platform/platform.h"

namespace zelto {

namespace {

inline constexpr size_t kMinKeyBytes = 4;
inline constexpr size_t kTransferIdBytes = 8;

}  // namespace

std::string root_display_name(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    size_t slash = path.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.size() == 2 && name[1] == ':') return std::string("Drive ") + name[0];
    if (name.empty()) return "item";
    return name;
}

HttpResponse Node::handle_send(const JsonValue& body) {
    const std::string peer_id = body.get("peer").as_string();
    std::string key = body.get("key").as_string();
    if (key.size() < kMinKeyBytes) return json_error(400, "Enter an encryption key (at least 4 characters)");

    auto transfer = std::make_shared<Transfer>();
    {
        const std::optional<Peer> found = peers_.find(peer_id);
        if (!found) return json_error(404, "That device is no longer available");
        const Peer& peer = *found;
        transfer->peer_id = peer.id;
        transfer->peer_name = peer.name;
        transfer->peer_os = peer.os;
        transfer->peer_ip = peer.ip;
        transfer->peer_port = static_cast<uint32_t>(peer.port);
    }
    transfer->id = random_hex(kTransferIdBytes);
    transfer->incoming = false;
    init_status(*transfer, status::kScanning);

    std::set<std::string> used;  // lowered names
    for (const JsonValue& element : body.get("paths").elements()) {
        const std::string path = element.as_string();
        if (path.empty()) return json_error(400, "Not found: ");
        platform::FileStat stat;
        if (!platform::stat_path(long_path(path), stat)) return json_error(400, "Not found: " + path);
        const std::string candidate =
            unique_name(safe_file_name(root_display_name(path)), false,
                        [&](const std::string& c) { return used.count(ascii_lower(c)) != 0; });
        used.insert(ascii_lower(candidate));
        transfer->roots.push_back({candidate, stat.kind == platform::FileKind::Folder, path, ""});
    }
    if (transfer->roots.empty()) return json_error(400, "Pick files or folders first");

    transfer->created = transfer->last_activity = platform::unix_ms();
    {
        MutexLock lock(transfers_.mutex());
        transfers_.add_locked(transfer);
    }
    if (!start_send_run(transfer, std::move(key))) {
        MutexLock lock(transfers_.mutex());
        set_status(*transfer, status::kFailed, "Zelto is shutting down");
    }

    JsonValue answer = JsonValue::object();
    answer["id"] = transfer->id;
    return json_response(answer, 200);
}

}  // namespace zelto
