// For tests only: the receiving side of a node, built without the node.
// Receiving and TransferActions with what they work with (the transfer
// table, settings, logins, resume records, threads), and requests reaching
// them as the node's router hands them over: a device's once its token
// names a session, this computer's page's by endpoint. Nothing listens.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/logins.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "http/peer_protocol.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "testing/test_requests.h"
#include "transfer/actions.h"
#include "transfer/receiving.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto::testing {

class ReceivingSide {
  public:
    explicit ReceivingSide(Settings initial) : settings(std::move(initial)) {}
    // Stops as the node does: held polls and the trusted-offer worker first.
    ~ReceivingSide() {
        threads.request_stop();
        {
            MutexLock lock(transfers.mutex());
            transfers.offer_changed_locked();
        }
        receiving.stop_auto_accepts();
        threads.join_all();
    }
    ReceivingSide(const ReceivingSide&) = delete;
    ReceivingSide& operator=(const ReceivingSide&) = delete;

    HttpResponse route(HttpRequest& request) {
        const std::vector<std::string> segments = api_path_segments(request.path);
        JsonValue body = JsonValue::object();
        if (!request.body.empty() && !JsonValue::parse(request.body, body))
            return json_error(400, "Bad JSON");
        if (request.header(kLocalHeader) == "1") return local(segments.front(), body);
        const std::optional<LoginSession> session =
            logins.use_session(request.header(kTokenHeader), request.remote_addr);
        if (!session) return json_error(401, "Login required", "auth");
        return receiving.handle_peer(request, segments, body, *session);
    }

    static bool is_stream_request(const HttpRequest& request) { return request.method == kStreamMethod; }

    TransferTable transfers;
    SettingsStore settings;
    Logins logins{settings};
    ResumeRecords resume;
    ThreadGroup threads;
    NotifyFn notify;
    Receiving receiving{transfers, settings, resume, threads, notify};
    TransferActions actions{transfers, settings, resume};

  private:
    // The page's endpoints on the receiving side.
    HttpResponse local(const std::string& endpoint, const JsonValue& body) {
        if (endpoint == "respond") return receiving.handle_respond(body);
        if (endpoint == "checkkey") return receiving.handle_checkkey(body);
        if (endpoint == "cancel") return actions.handle_cancel(body);
        if (endpoint == "clear") return actions.handle_clear(body);
        if (endpoint == "open") return actions.handle_open(body);
        return json_error(404, "Unknown endpoint");
    }
};

}  // namespace zelto::testing
