// ShareEndpoints: the links as this computer's page and CLI handle them,
// through the local API:
//   /api/share {"paths": [...]}        a download link of these files and folders
//   /api/sharereceive {"dir"}          an upload link into `dir` (default: the save folder)
//   /api/shares {"token"?}             {"links": [...], "ended": why link `token` ended, or ""}
//   /api/sharestop {"token"}
//   /api/shareanswer {"token", "offer", "accept"}   the user's answer to a browser's files
// A link is {"token", "kind", "pin", "url", "urls", "expiresInMs", "items",
// "downloads", "bytesSent", "saveDir", "offer", "received"}.
#pragma once

#include <string>
#include <vector>

#include "core/settings_store.h"
#include "http/response.h"
#include "http/server.h"
#include "json/json.h"
#include "share/share_table.h"

namespace zelto {

// Items one download link may hold.
inline constexpr std::size_t kMaxSharedItems = 1000;

class ShareEndpoints {
  public:
    // Every reference must outlive this object; `port` is read when a link
    // is made (the node writes it once, before it serves).
    ShareEndpoints(ShareTable& links, SettingsStore& settings, const HttpServer& server, const int& port)
        : links_(links), settings_(settings), server_(server), port_(port) {}
    ShareEndpoints(const ShareEndpoints&) = delete;
    ShareEndpoints& operator=(const ShareEndpoints&) = delete;

    HttpResponse handle_share(const JsonValue& body);
    HttpResponse handle_receive(const JsonValue& body);
    HttpResponse handle_list(const JsonValue& body);
    HttpResponse handle_stop(const JsonValue& body);
    HttpResponse handle_answer(const JsonValue& body);

  private:
    JsonValue link_json(const ShareLink& link) const;
    // The link's addresses on this computer's networks.
    std::vector<std::string> urls(const std::string& token) const;
    // Refuses while the node listens on the loopback address only.
    bool reachable(std::string& error) const;

    ShareTable& links_;
    SettingsStore& settings_;
    const HttpServer& server_;
    const int& port_;
};

}  // namespace zelto
