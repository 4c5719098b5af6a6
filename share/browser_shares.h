// BrowserShares: the answers to browsers on the LAN under /s/<token>: the
// small page a phone opens, the PIN, the link's list, downloads, and an
// upload link's offer and uploads. These are the only paths other
// computers' browsers reach; the local and peer APIs are routed apart.
//
// No request reaches a file except by an index into the link's own items
// (downloads) or its accepted offer (uploads, into the folder chosen here).
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "share/share_table.h"

namespace zelto {

class BrowserShares {
  public:
    explicit BrowserShares(ShareTable& links) : links_(links) {}

    // Any request whose path begins with kSharePrefix.
    HttpResponse handle(HttpRequest& request);

  private:
    HttpResponse answer_pin(const HttpRequest& request, const std::string& token);
    HttpResponse answer_list(const ShareLink& link);
    HttpResponse answer_download(HttpRequest& request, const ShareLink& link, const std::string& which);
    HttpResponse answer_offer(const HttpRequest& request, const ShareLink& link, const std::string& session);
    HttpResponse answer_offer_status(const ShareLink& link, const std::string& session);
    HttpResponse receive_upload(HttpRequest& request, const ShareLink& link, const std::string& session,
                                const std::string& which);

    ShareTable& links_;
};

}  // namespace zelto
