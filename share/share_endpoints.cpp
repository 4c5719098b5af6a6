/*
 * Turns the local API's JSON bodies into share links and answers about them. handle_share and
 * handle_receive first check that other devices can reach the node, then validate their input,
 * fill a ShareLink and hand it to the ShareTable, which returns its stored copy with the token and
 * PIN filled in. handle_list, handle_stop and handle_answer read or change links by token through
 * the same table. Every link sent back is rendered by link_json, which builds its URLs from the
 * current IPv4 interfaces and the port reference as it reads at that moment. The table is the only
 * state these methods share.
 */
#include "share/share_endpoints.h"

#include <cstdint>
#include <set>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "share/share_download.h"
#include "share/share_request.h"
#include "transfer/receive_paths.h"

namespace zelto {

namespace {

// The name a path is shown and offered under: its last component.
std::string last_component(const std::string& path) {
    // Trailing separators are trimmed first, so "/home/me/photos/" gives "photos" rather than "";
    // the size > 1 guard keeps a lone "/", which then yields "" because its separator is the last
    // character.
    std::string p = path;
    while (p.size() > 1 && is_separator(p.back())) p.pop_back();
    const std::size_t at = p.find_last_of("/\\");
    return at == std::string::npos ? p : p.substr(at + 1);
}

}  // namespace

// Returns true as soon as the server listens beyond loopback; otherwise the handlers answer 409,
// so no link is made whose URLs no other device could open.
bool ShareEndpoints::reachable(std::string& error) const {
    if (!server_.is_loopback_only()) return true;
    error = "Other devices cannot reach Zelto yet: turn on network access first.";
    return false;
}

std::vector<std::string> ShareEndpoints::urls(const std::string& token) const {
    std::vector<std::string> out;
    for (const platform::Ipv4Interface& iface : platform::ipv4_interfaces()) {
        out.push_back("http://" + iface.address + ":" + std::to_string(port_) + std::string(kSharePrefix) +
                      token);
    }
    return out;
}

JsonValue ShareEndpoints::link_json(const ShareLink& link) const {
    JsonValue v = JsonValue::object();
    v["token"] = link.token;
    v["kind"] = link.kind == ShareKind::Download ? "download" : "upload";
    v["pin"] = link.pin;
    const std::vector<std::string> all = urls(link.token);
    // The first address is the main URL; with no network it is an empty string, so the field is
    // still present.
    v["url"] = all.empty() ? "" : all.front();
    JsonValue list = JsonValue::array();
    for (const std::string& u : all) list.push_back(u);
    v["urls"] = std::move(list);
    // Time left is measured on the monotonic clock the expiry is kept in, and clamped at 0, so a
    // link past its expiry shows 0 rather than a negative count.
    const int64_t left = link.expires_mono_ms - platform::monotonic_ms();
    v["expiresInMs"] = left > 0 ? left : int64_t{0};
    v["created"] = link.created_unix_ms;
    JsonValue items = JsonValue::array();
    for (const SharedItem& item : link.items) {
        JsonValue one = JsonValue::object();
        one["name"] = item.name;
        one["path"] = item.source;
        one["dir"] = item.dir;
        one["size"] = item.bytes;
        one["files"] = item.files;
        items.push_back(std::move(one));
    }
    v["items"] = std::move(items);
    v["downloads"] = link.downloads;
    v["bytesSent"] = link.bytes_sent;
    v["saveDir"] = link.save_dir;
    if (link.has_offer) {
        JsonValue offer = JsonValue::object();
        offer["id"] = link.offer.id;
        offer["status"] = upload_status_word(link.offer.status);
        offer["from"] = link.offer.from_ip;
        // The offer's total comes from the declared sizes, not from the bytes received so far.
        uint64_t bytes = 0;
        JsonValue files = JsonValue::array();
        for (const UploadFile& f : link.offer.files) {
            JsonValue one = JsonValue::object();
            one["name"] = f.name;
            one["size"] = f.size;
            one["received"] = f.received;
            one["done"] = f.done;
            bytes += f.size;
            files.push_back(std::move(one));
        }
        offer["files"] = std::move(files);
        offer["bytes"] = bytes;
        v["offer"] = std::move(offer);
    } else {
        v["offer"] = JsonValue();
    }
    JsonValue received = JsonValue::array();
    for (const std::string& p : link.received) received.push_back(p);
    v["received"] = std::move(received);
    return v;
}

HttpResponse ShareEndpoints::handle_share(const JsonValue& body) {
    std::string error;
    if (!reachable(error)) return json_error(409, error);
    const std::vector<JsonValue>& paths = body.get("paths").elements();
    if (paths.empty()) return json_error(400, "Choose files or folders to share.");
    // More than kMaxSharedItems paths is refused before any of them is looked at.
    if (paths.size() > kMaxSharedItems) return json_error(400, "Too many items for one link.");
    ShareLink link;
    link.kind = ShareKind::Download;
    for (const JsonValue& p : paths) {
        const std::string path = p.as_string();
        platform::FileStat st;
        platform::FileError why;
        // Only absolute paths reach stat; the first path that fails rejects the whole request with
        // 400 before any link exists, and the message gets a reason only when stat gave one.
        if (path.empty() || !platform::is_absolute_path(path) ||
            !platform::stat_path(long_path(path), st, &why)) {
            return json_error(400, "Cannot read " + path + (why.reason.empty() ? "" : ": " + why.reason));
        }
        // Any kind stat_path reports other than File or Folder is refused.
        if (st.kind != platform::FileKind::File && st.kind != platform::FileKind::Folder) {
            return json_error(400, path + " is neither a file nor a folder.");
        }
        SharedItem item;
        item.source = long_path(path);
        item.name = last_component(item.source);
        item.dir = st.kind == platform::FileKind::Folder;
        if (item.dir) {
            // Folder counts are taken once, here, so the listing shows the folder as it was when
            // the link was made.
            count_folder(item.source, item.files, item.bytes);
        } else {
            item.files = 1;
            item.bytes = st.size;
        }
        link.items.push_back(std::move(item));
    }
    // An empty result means the table took no more links, which becomes 429 with the "ratelimit"
    // code; the reply renders `made`, the table's copy with token and PIN, since `link` has been
    // moved from.
    std::optional<ShareLink> made = links_.add(std::move(link));
    if (!made) return json_error(429, "Too many links are open: stop one first.", "ratelimit");
    log_line("Sharing " + count_noun(made->items.size(), "item") + " with browsers through a link");
    return json_response(link_json(*made), 200);
}

HttpResponse ShareEndpoints::handle_receive(const JsonValue& body) {
    std::string error;
    if (!reachable(error)) return json_error(409, error);
    std::string dir = body.get("dir").as_string();
    // An empty "dir" falls back to the save folder in the current settings snapshot, and the
    // result must still be absolute.
    if (dir.empty()) dir = settings_.snapshot().save_dir;
    if (dir.empty() || !platform::is_absolute_path(dir))
        return json_error(400, "Choose a folder to save into.");
    platform::FileError why;
    // The folders are created before the link exists, so a folder that cannot be made is reported
    // now rather than at the first upload.
    if (!create_folders(long_path(dir), &why))
        return json_error(400, "Cannot create " + dir + ": " + why.reason);
    ShareLink link;
    link.kind = ShareKind::Upload;
    // The long_path form stored here is the one handle_answer later joins the chosen names onto.
    link.save_dir = long_path(dir);
    std::optional<ShareLink> made = links_.add(std::move(link));
    if (!made) return json_error(429, "Too many links are open: stop one first.", "ratelimit");
    log_line("Receiving from browsers through a link into " + made->save_dir);
    return json_response(link_json(*made), 200);
}

HttpResponse ShareEndpoints::handle_list(const JsonValue& body) {
    JsonValue v = JsonValue::object();
    // Why the link asked about ended ("" while it lives), for a follower.
    const std::string token = body.get("token").as_string();
    if (!token.empty()) v["ended"] = links_.end_reason(token);
    JsonValue list = JsonValue::array();
    // Each listed link is rendered afresh, so expiresInMs and the URLs reflect this moment.
    for (const ShareLink& link : links_.list()) list.push_back(link_json(link));
    v["links"] = std::move(list);
    return json_response(v, 200);
}

HttpResponse ShareEndpoints::handle_stop(const JsonValue& body) {
    const std::string token = body.get("token").as_string();
    // A token that stop cannot end but that has an end reason answers 200 with that reason, so
    // stopping a link that already ended is not an error; only a token with no reason gives 404.
    if (!links_.stop(token)) {
        const std::string why = links_.end_reason(token);
        if (!why.empty()) {
            JsonValue v = JsonValue::object();
            v["ok"] = true;
            v["reason"] = why;
            return json_response(v, 200);
        }
        return json_error(404, "No such link.");
    }
    log_line("A shared link was stopped");
    return ok_response();
}

HttpResponse ShareEndpoints::handle_answer(const JsonValue& body) {
    const std::string token = body.get("token").as_string();
    // The id is limited to 0..INT64_MAX by json_to_int before the cast, so no negative number is
    // turned into a huge id.
    const uint64_t id = static_cast<uint64_t>(json_to_int(body.get("offer").as_number(), 0, INT64_MAX));
    const bool accept = body.get("accept").as_bool();
    std::optional<ShareLink> link = links_.find(token);
    // The answer goes only to the offer whose id matches, so an answer meant for an offer that has
    // since been replaced is refused.
    if (!link || !link->has_offer || link->offer.id != id) return json_error(404, "That request is gone.");
    std::vector<std::string> finals;
    if (accept) {
        // The names a Zelto transfer would give them: cleaned, and free in
        // the folder (also of unfinished files).
        std::vector<TransferRoot> roots;
        for (const UploadFile& f : link->offer.files) {
            TransferRoot r;
            r.name = f.name;
            roots.push_back(std::move(r));
        }
        for (const std::string& name : choose_destination_names(link->save_dir, roots, {})) {
            // One final path per name returned; when the offer is declined, finals stays empty.
            finals.push_back(join_path(link->save_dir, name));
        }
    }
    std::string error;
    // answer_offer can still refuse, e.g. an offer that was already answered, and its error goes
    // back as 409.
    if (!links_.answer_offer(token, id, accept, finals, error)) return json_error(409, error);
    log_line(std::string(accept ? "Accepted" : "Declined") + " files from a browser at " +
             link->offer.from_ip);
    return ok_response();
}

}  // namespace zelto
