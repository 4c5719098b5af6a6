// POST /api/send: checks the request, creates the outgoing transfer and
// starts its send thread.
#include "send/send_request.h"

#include <set>

#include "base/hex.h"
#include "core/paths.h"
#include "core/text.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"
#include "send/sender.h"

namespace zelto {

namespace {

// Eight random bytes, which random_hex writes as a 16-character hex id.
inline constexpr size_t kTransferIdBytes = 8;
// Paths checked by one /api/checkpaths call; a pasted list is rarely longer.
inline constexpr size_t kMaxCheckedPaths = 1000;

}  // namespace

std::string root_display_name(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    size_t slash = path.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // "D:" and "C:\" (trimmed to "C:") both reach here and give "Drive D" and "Drive C".
    if (name.size() == 2 && name[1] == ':') return std::string("Drive ") + name[0];
    if (name.empty()) return "item";
    return name;
}

// Every refusal returns before the transfer is added to the table, so a bad request leaves nothing
// behind. The key length is checked first, so a short key is reported even when the peer is also
// unknown.
HttpResponse Sender::handle_send(const JsonValue& body) {
    const std::string peer_id = body.get("peer").as_string();
    std::string key = body.get("key").as_string();
    if (key.size() < kMinKeyBytes)
        return json_error(
            400, "Enter an encryption key (at least " + std::to_string(kMinKeyBytes) + " characters)");

    auto transfer = std::make_shared<Transfer>();
    {
        // Takes a copy of the peer, so its fields stay fixed even if the table changes afterwards.
        const std::optional<Peer> found = services_.peers.find(peer_id);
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

    // Lowercased names make roots that differ only in case unique. "Photos", "photos" and "PHOTOS"
    // become "Photos", "photos (2)" and "PHOTOS (3)".
    std::set<std::string> used;  // lowered names
    const std::string home = platform::user_home_dir();
    for (const JsonValue& element : body.get("paths").elements()) {
        std::string path, error;
        // A non-string element also reads as empty here and gets the bare "Not found: " message.
        if (element.as_string().empty()) return json_error(400, "Not found: ");
        if (!resolve_typed_path(element.as_string(), home, path, error)) return json_error(400, error);
        platform::FileStat stat;
        // long_path is used only for the stat; the root keeps the path as resolved.
        if (!platform::stat_path(long_path(path), stat)) return json_error(400, "Not found: " + path);
        const std::string candidate =
            unique_name(safe_file_name(root_display_name(path)), false,
                        [&](const std::string& c) { return used.count(ascii_lower(c)) != 0; });
        used.insert(ascii_lower(candidate));
        transfer->roots.push_back({candidate, stat.kind == platform::FileKind::Folder, path, ""});
    }
    // Reached both when "paths" is an empty list and when it is missing.
    if (transfer->roots.empty()) return json_error(400, "Pick files or folders first");

    transfer->created = transfer->last_activity = platform::unix_ms();
    {
        // Added before start_run, so the send thread and status queries find it in the table.
        MutexLock lock(services_.transfers.mutex());
        services_.transfers.add_locked(transfer);
    }
    // When the run cannot start, the transfer stays in the table marked failed. The caller still
    // gets its id with status 200.
    if (!start_run(transfer, std::move(key))) {
        MutexLock lock(services_.transfers.mutex());
        set_status(*transfer, status::kFailed, "Zelto is shutting down");
    }

    JsonValue answer = JsonValue::object();
    answer["id"] = transfer->id;
    return json_response(answer, 200);
}

HttpResponse Sender::handle_checkpaths(const JsonValue& body) {
    const std::string home = platform::user_home_dir();
    JsonValue list = JsonValue::array();
    const std::vector<JsonValue>& asked = body.get("paths").elements();
    // Paths past kMaxCheckedPaths are dropped without any entry in the reply.
    for (size_t i = 0; i < asked.size() && i < kMaxCheckedPaths; ++i) {
        JsonValue item = JsonValue::object();
        std::string path, error;
        platform::FileStat stat;
        if (!resolve_typed_path(asked[i].as_string(), home, path, error)) {
            item["ok"] = false;
            item["error"] = error;
        } else if (!platform::stat_path(long_path(path), stat)) {
            item["ok"] = false;
            item["error"] = "Not found: " + path;
        } else {
            item["ok"] = true;
            item["dir"] = stat.kind == platform::FileKind::Folder;
        }
        // Echoes the resolved path when there is one, otherwise the text as typed, so the caller
        // can match each reply to its input.
        item["path"] = path.empty() ? asked[i].as_string() : path;
        list.push_back(std::move(item));
    }
    JsonValue answer = JsonValue::object();
    answer["paths"] = std::move(list);
    return json_response(answer, 200);
}

}  // namespace zelto
