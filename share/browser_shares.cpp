/*
 * Answers every browser request under the share prefix. It parses the token and action from the
 * path and refuses cross-origin calls. It then serves the phone page or checks a PIN, and once the
 * session cookie matches the link in the ShareTable it lists items, streams downloads, records
 * upload offers and receives uploaded files. The PIN answer sets the cookie that every later
 * action needs, so list, get, offer and put fail with 401 until a PIN succeeds. Downloads and
 * uploads run on the request's own socket. Every 8 MiB they report bytes to the ShareTable and
 * recheck that the link is live, so a link ended elsewhere stops them mid-transfer.
 */
#include "share/browser_shares.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "share/phone_page.h"
#include "share/share_download.h"
#include "share/share_request.h"
#include "transfer/receive_paths.h"

namespace zelto {

namespace {

// Used both for a path that does not parse and for an ended link, so an unknown token and an ended
// one look the same to the browser.
constexpr char kGone[] = "This link has ended or does not exist.";
// How often a long download or upload checks that its link still lives.
constexpr uint64_t kLiveCheckBytes = 8u << 20;

// Items keep the order of link.items, so position i in this array is the index that get/i accepts;
// the page builds its download links from these positions.
JsonValue link_items(const ShareLink& link) {
    JsonValue items = JsonValue::array();
    for (const SharedItem& item : link.items) {
        JsonValue v = JsonValue::object();
        v["name"] = item.name;
        v["size"] = item.bytes;
        v["dir"] = item.dir;
        v["files"] = item.files;
        items.push_back(std::move(v));
    }
    return items;
}

// The head is written straight to the socket, so Content-Length must be exact before any byte goes
// out: either the stat size or the zip writer's total.
std::string download_head(const std::string& type, uint64_t length, const std::string& name) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Disposition: " + attachment_disposition(name) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Referrer-Policy: no-referrer\r\n\r\n";
}

// A browser's request from another site carries that site's origin: only
// the link's own page may call it.
bool same_origin(const HttpRequest& request) {
    const std::string origin = request.header("origin");
    return origin.empty() || origin == "http://" + request.header("host");
}

}  // namespace

// The origin check runs before any action, the page itself included, and a path that does not
// parse is answered before the origin is looked at.
HttpResponse BrowserShares::handle(HttpRequest& request) {
    SharePath path;
    if (!parse_share_path(request.path, path)) return json_error(404, kGone);
    if (!same_origin(request)) return json_error(403, "Not allowed");

    // An empty action is the page itself. The security headers are added before the liveness
    // check, so the gone page carries them too.
    if (path.action.empty()) {
        if (request.method != "GET") return json_error(405, "Method not allowed");
        HttpResponse page;
        page.content_type = "text/html; charset=utf-8";
        page.headers.emplace_back("Content-Security-Policy", kPhonePagePolicy);
        page.headers.emplace_back("X-Frame-Options", "DENY");
        // An unknown or ended token gets the static gone page with status 404 rather than JSON,
        // since a person is looking at it.
        if (!links_.live(path.token)) {
            page.status = 404;
            page.body = phone_page_gone();
            return page;
        }
        page.body = phone_page();
        return page;
    }
    // The PIN action is the only one taken without a session, because it is what creates the
    // session.
    if (path.action == kShareActionPin) {
        if (request.method != "POST") return json_error(405, "Method not allowed");
        return answer_pin(request, path.token);
    }

    const std::string session = cookie_value(request.header("cookie"), kShareCookie);
    // A link comes back only when the cookie's session belongs to this token; a cookie from
    // another link or an empty one finds nothing.
    std::optional<ShareLink> link = links_.find_for_session(path.token, session);
    if (!link) {
        // An ended link gets 404, while a live link without a matching session gets 401 with code
        // "pin". The page shows its PIN form on 401.
        if (!links_.live(path.token)) return json_error(404, kGone);
        return json_error(401, "Enter the PIN first.", "pin");
    }
    const std::string& method = request.method;
    const std::string& action = path.action;
    // Each action needs its method, the presence or absence of an index and the link's kind; any
    // other combination falls through to the final 404.
    if (action == kShareActionList && method == "GET" && path.index.empty()) return answer_list(*link);
    if (action == kShareActionGet && method == "GET" && link->kind == ShareKind::Download) {
        return answer_download(request, *link, path.index);
    }
    // GET and POST share the offer path: POST makes an offer and GET is the page's once-a-second
    // poll of its status.
    if (action == kShareActionOffer && path.index.empty() && link->kind == ShareKind::Upload) {
        if (method == "POST") return answer_offer(request, *link, session);
        if (method == "GET") return answer_offer_status(*link, session);
    }
    if (action == kShareActionPut && method == "POST" && link->kind == ShareKind::Upload) {
        return receive_upload(request, *link, session, path.index);
    }
    return json_error(404, "Not found");
}

HttpResponse BrowserShares::answer_pin(const HttpRequest& request, const std::string& token) {
    JsonValue body;
    std::string pin;
    // A body that is not JSON leaves the PIN empty, and it still goes to try_pin like any other
    // attempt.
    if (JsonValue::parse(request.body, body)) pin = body.get("pin").as_string();
    const ShareTable::PinAnswer answer = links_.try_pin(token, pin);
    switch (answer.result) {
        case ShareTable::PinResult::Ok: {
            HttpResponse ok = ok_response();
            // Scoped to this link's paths, never sent to another site.
            ok.headers.emplace_back("Set-Cookie", std::string(kShareCookie) + "=" + answer.session +
                                                      "; Path=" + std::string(kSharePrefix) + token +
                                                      "; HttpOnly; SameSite=Strict");
            return ok;
        }
        case ShareTable::PinResult::Wrong: {
            log_line("A browser at " + request.remote_addr + " typed a wrong PIN for a shared link");
            JsonValue err = JsonValue::object();
            // For example, tries_left 1 gives "Wrong PIN. 1 try left." and 2 gives "Wrong PIN. 2
            // tries left."; the count is also sent on its own as "left".
            err["error"] = std::string("Wrong PIN. ") + std::to_string(answer.tries_left) +
                           (answer.tries_left == 1 ? " try left." : " tries left.");
            err["code"] = "pin";
            err["left"] = answer.tries_left;
            return json_response(err, 403);
        }
        case ShareTable::PinResult::TooSoon:
            return json_error(429, "Wait a second before the next try.", "ratelimit");
        // Ended breaks out of the switch so that the code below can tell why the link ended.
        case ShareTable::PinResult::Ended:
            break;
    }
    // A link closed by wrong PINs answers 410 and is logged; any other ended or unknown link
    // answers 404. The page treats both as gone.
    if (links_.end_reason(token) == kEndWrongPins) {
        log_line("A shared link ended after " + std::to_string(kMaxWrongPins) +
                 " wrong PINs (the last from " + request.remote_addr + ")");
        return json_error(410, "Too many wrong PINs: this link is closed.");
    }
    return json_error(404, kGone);
}

HttpResponse BrowserShares::answer_list(const ShareLink& link) {
    JsonValue v = JsonValue::object();
    v["kind"] = link.kind == ShareKind::Download ? "download" : "upload";
    v["items"] = link_items(link);
    return json_response(v, 200);
}

// The which argument is either the all keyword or one item's index; anything else, including an
// index past the end, is 404.
HttpResponse BrowserShares::answer_download(HttpRequest& request, const ShareLink& link,
                                            const std::string& which) {
    std::vector<SharedItem> items;
    std::string name;
    std::size_t index = 0;
    if (which == kShareActionAll) {
        items = link.items;
        // With one item, all keeps that item's name; otherwise the archive gets a fixed name. For
        // folders and for all, ".zip" is appended when the head is built.
        name = link.items.size() == 1 ? link.items[0].name : "Zelto files";
    } else if (parse_share_index(which, link.items.size(), index)) {
        items.push_back(link.items[index]);
        name = link.items[index].name;
    } else {
        return json_error(404, "Not found");
    }

    const std::string& token = link.token;
    uint64_t since_check = 0;
    // The socket is copied so that the sink, which captures everything by reference, writes to a
    // value that lives for the whole call.
    const platform::Socket sock = request.sock;
    // The sink returns false to stop the sender. Every time the count since the last report
    // reaches 8 MiB, it reports the bytes and returns the link's liveness. A final remainder below
    // 8 MiB is reported after the transfer ends.
    DownloadSink sink = [&](const char* data, std::size_t len) {
        if (!send_all(sock, data, len)) return false;
        since_check += len;
        if (since_check >= kLiveCheckBytes) {
            links_.note_sent(token, since_check);
            since_check = 0;
            return links_.live(token);  // a stopped link stops its downloads
        }
        return true;
    };

    std::string error;
    HttpResponse done;
    // Once headers are on the socket, a JSON error can no longer follow, so every later exit
    // returns this handled response.
    done.handled = true;
    // Only a single plain file is sent raw. A single folder, or several items, goes out as a zip.
    if (items.size() == 1 && !items[0].dir) {
        uint64_t size = 0;
        platform::FileStat st;
        // The stat happens before any header, so a missing or non-regular file still gets a proper
        // 410. The stat size becomes Content-Length, and send_file_bytes fails if the file then
        // shrinks.
        if (!platform::stat_path(items[0].source, st) || st.kind != platform::FileKind::File) {
            log_line("A shared file cannot be read: " + items[0].source);
            return json_error(410, "This file is no longer there.");
        }
        size = st.size;
        // The download is counted before the head is sent, so a browser that disconnects at once
        // still counts.
        links_.note_download(token);
        const std::string head = download_head("application/octet-stream", size, name);
        if (!send_all(sock, head.data(), head.size())) return done;
        if (!send_file_bytes(items[0].source, size, true, sink, nullptr, error)) {
            log_line("A download from a shared link stopped: " + error);
            // The reset makes the browser see a broken download instead of a file cut short.
            platform::socket_reset(sock);
        }
        links_.note_sent(token, since_check);
        return done;
    }

    ZipPlan plan;
    // The whole tree is scanned before the head is sent, so an unreadable folder gets a 410 and
    // the zip's exact length is known in advance.
    if (!plan_zip(items, plan, error)) {
        log_line("A shared folder cannot be read: " + error);
        return json_error(410, "This folder cannot be read now.");
    }
    links_.note_download(token);
    const std::string head = download_head("application/zip", plan.writer.total_bytes(), name + ".zip");
    if (!send_all(sock, head.data(), head.size())) return done;
    if (!send_zip(plan, sink, error)) {
        log_line("A download from a shared link stopped: " + error);
        // A reset, not a close: the browser must see a broken download,
        // not a short archive.
        platform::socket_reset(sock);
    }
    links_.note_sent(token, since_check);
    return done;
}

HttpResponse BrowserShares::answer_offer(const HttpRequest& request, const ShareLink& link,
                                         const std::string& session) {
    std::vector<UploadFile> files;
    std::string error;
    // A malformed offer body gets 400 with the parser's own message. A refusal by the table, for
    // example when it already holds an offer, gets 409 with the table's text.
    if (!parse_upload_offer(request.body, files, error)) return json_error(400, error);
    uint64_t id = 0;
    if (!links_.put_offer(link.token, session, request.remote_addr, std::move(files), id, error)) {
        return json_error(409, error);
    }
    log_line("A browser at " + request.remote_addr + " asks to send files through a link");
    JsonValue v = JsonValue::object();
    // The id lets the page's poll tell its own offer from an older one that the table may still
    // report.
    v["id"] = id;
    v["status"] = "pending";
    return json_response(v, 200);
}

HttpResponse BrowserShares::answer_offer_status(const ShareLink& link, const std::string& session) {
    JsonValue v = JsonValue::object();
    // The offer is shown only to the session that made it, compared in constant time. Other
    // sessions, and links without an offer, see "none".
    if (!link.has_offer || !texts_equal_constant_time(link.offer.session, session)) {
        v["status"] = "none";
        return json_response(v, 200);
    }
    v["id"] = link.offer.id;
    v["status"] = upload_status_word(link.offer.status);
    // Per-file progress in offer order, so entry i matches put/i.
    JsonValue files = JsonValue::array();
    for (const UploadFile& f : link.offer.files) {
        JsonValue one = JsonValue::object();
        one["received"] = f.received;
        one["done"] = f.done;
        files.push_back(std::move(one));
    }
    v["files"] = std::move(files);
    return json_response(v, 200);
}

HttpResponse BrowserShares::receive_upload(HttpRequest& request, const ShareLink& link,
                                           const std::string& session, const std::string& which) {
    std::size_t index = 0;
    // With no offer, the bound is 0, so every index fails. Otherwise the index must fall within
    // the accepted offer's files.
    if (!parse_share_index(which, link.has_offer ? link.offer.files.size() : 0, index)) {
        return json_error(404, "No such file.");
    }
    std::string final_path;
    std::string error;
    // begin_upload checks the session, index and announced length against the accepted offer and
    // gives the final path. Bytes first go to a partial file beside it.
    if (!links_.begin_upload(link.token, session, index, request.content_length, final_path, error)) {
        return json_error(409, error);
    }
    const std::string partial = partial_path_of(final_path);
    platform::FileError why;
    platform::OutputFile out = platform::open_for_write(partial, 0, &why);
    if (out == platform::kNoOutputFile) {
        log_line("Cannot write " + partial + ": " + why.reason);
        // An empty path tells the table that this file's upload ended without a result.
        links_.end_upload(link.token, index, "");
        return json_error(500, "The computer cannot save this file.");
    }
    // The buffer is never larger than the body: a 100-byte body gets 100 bytes. A zero-length body
    // skips the loop and is placed as an empty file.
    std::string buffer(
        static_cast<std::size_t>(std::min<uint64_t>(request.content_length, kDownloadChunkBytes)), '\0');
    uint64_t at = 0;
    uint64_t since_check = 0;
    bool ok = true;
    // Reads exactly Content-Length bytes in chunks, so the request body is fully consumed unless
    // an error stops it early.
    while (at < request.content_length) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<uint64_t>(request.content_length - at, buffer.size()));
        if (!request.read_exact(buffer.data(), n)) {
            error = "the browser stopped sending";
            ok = false;
            break;
        }
        if (!platform::write_output(out, buffer.data(), n, &why)) {
            error = "cannot write " + partial + ": " + why.reason;
            ok = false;
            break;
        }
        at += n;
        since_check += n;
        // Every 8 MiB the received count goes to the table for the page's poll, and the upload
        // stops if the link has ended.
        if (since_check >= kLiveCheckBytes) {
            since_check = 0;
            links_.upload_progress(link.token, index, at);
            if (!links_.live(link.token)) {
                error = "the link ended";
                ok = false;
                break;
            }
        }
    }
    // Closed before the rename or the removal below, on every path.
    platform::close_output(out);
    std::string placed;
    if (ok) {
        // The name was free when the user accepted; something may have
        // taken it since, and an upload never replaces a file.
        placed = final_path;
        // If the name is taken, unique_name picks another. It also avoids a name whose partial
        // form exists, so this upload cannot take the name an upload still in progress is writing
        // toward.
        if (platform::path_exists(placed)) {
            const std::string folder = parent_path(final_path);
            // The bare name is what follows the folder and one separator.
            const std::string base = final_path.substr(folder.size() + 1);
            placed = join_path(folder, unique_name(base, true, [&](const std::string& n) {
                                   return platform::path_exists(join_path(folder, n)) ||
                                          platform::path_exists(join_path(folder, partial_name(n)));
                               }));
        }
        // replace_file is used only on a name just checked to be free, so nothing already there is
        // overwritten by design.
        if (!platform::replace_file(partial, placed, &why)) {
            error = "cannot rename " + partial + ": " + why.reason;
            ok = false;
            placed.clear();
        }
    }
    if (!ok) {
        // On any failure the partial file is deleted, so no half-written file is left in the
        // folder.
        platform::remove_file(partial);
        log_line("An upload from a browser at " + request.remote_addr + " did not arrive: " + error);
        links_.end_upload(link.token, index, "");
        return json_error(500, "The file did not arrive.");
    }
    log_line("Received " + placed + " (" + format_size(at) + ") from a browser at " + request.remote_addr);
    // Success hands the placed path, which may differ from final_path, to the table.
    links_.end_upload(link.token, index, placed);
    return ok_response();
}

}  // namespace zelto
