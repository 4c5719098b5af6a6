// Request dispatch and the access rules: which caller may reach which
// endpoint, and the router's own error answers.
#include <chrono>
#include <thread>

#include "api/static_content.h"
#include "core/text.h"
#include "http/peer_protocol.h"
#include "node/node.h"
#include "platform/platform.h"

namespace zelto {

namespace {

bool starts_with_loopback_prefix(const std::string& addr) {
    return addr.size() > 3 && addr.compare(0, 4, "127.") == 0;
}

// The body as JSON values (an empty object for an empty body), for a body
// already found valid.
JsonValue parse_body(const HttpRequest& request) {
    JsonValue body = JsonValue::object();
    if (!request.body.empty()) JsonValue::parse(request.body, body);
    return body;
}

}  // namespace

// One line per local POST endpoint: its path segment and the subsystem
// that answers it.
void Node::add_local_endpoints() {
    auto add = [this](const char* name, LocalHandler handler) {
        local_endpoints_.emplace_back(name, std::move(handler));
    };
    add("settings", [this](const JsonValue& body) { return settings_endpoints_.handle_settings(body); });
    add("setup", [this](const JsonValue& body) { return settings_endpoints_.handle_setup(body); });
    add("genkey", [this](const JsonValue& body) { return settings_endpoints_.handle_genkey(body); });
    add("addpeer", [this](const JsonValue& body) { return discovery_.handle_addpeer(body); });
    add("forgetpeer", [this](const JsonValue& body) { return discovery_.handle_forgetpeer(body); });
    add("send", [this](const JsonValue& body) { return sender_.handle_send(body); });
    add("peerpass", [this](const JsonValue& body) { return sender_.handle_peerpass(body); });
    add("checkpaths", [this](const JsonValue& body) { return sender_.handle_checkpaths(body); });
    add("checkkey", [this](const JsonValue& body) { return receiving_.handle_checkkey(body); });
    add("respond", [this](const JsonValue& body) { return receiving_.handle_respond(body); });
    add("cancel", [this](const JsonValue& body) { return transfer_actions_.handle_cancel(body); });
    add("clear", [this](const JsonValue& body) { return transfer_actions_.handle_clear(body); });
    add("open", [this](const JsonValue& body) { return transfer_actions_.handle_open(body); });
    add("quit", [this](const JsonValue& body) { return handle_quit(body); });
    add("pick", [this](const JsonValue& body) { return handle_pick(body); });
    add("untrust", [this](const JsonValue& body) { return trusted_endpoints_.handle_untrust(body); });
}

bool Node::is_stream_request(const HttpRequest& request) { return request.method == kStreamMethod; }

bool Node::is_local_request(const HttpRequest& request) {
    if (!starts_with_loopback_prefix(request.remote_addr)) return false;
    std::string host = ascii_lower(request.header("host"));
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.erase(colon);
    if (host != "localhost" && host != "127.0.0.1") return false;
    if (request.header(kLocalHeader) != "1") return false;
    // Every account of this computer can reach the loopback address and send
    // these headers; only the node's own user is this computer's page.
    return request.same_user;
}

PeerAuth Node::check_peer_auth(const HttpRequest& request) {
    PeerAuth auth;
    if (is_local_request(request)) {
        auth.local = true;
        auth.ok = true;
        return auth;
    }
    std::string token = request.header(kTokenHeader);
    if (token.empty()) return auth;
    std::optional<LoginSession> session = logins_.use_session(token, request.remote_addr);
    if (!session) return auth;
    auth.ok = true;
    auth.session = std::move(*session);
    return auth;
}

HttpResponse Node::route(HttpRequest& request) {
    const bool is_api = request.path.compare(0, kApiPrefix.size(), kApiPrefix) == 0;
    if (!is_api) {
        if (request.method == "GET") return serve_static(request);
        return json_error(404, "Not found");
    }

    std::vector<std::string> segments = api_path_segments(request.path);
    const std::string& name = segments.front();

    // Every body is checked before any endpoint is, but its values are built
    // only for an endpoint that reads them and a caller that may reach it:
    // a body sent by anyone else costs its bytes and one pass over them.
    if (!request.body.empty() && !JsonValue::valid(request.body)) return json_error(400, "Bad JSON");

    // Open to any caller: a device must be able to identify us and log in
    // before it holds a token.
    if (name == kInfoEndpoint && request.method == "GET") return discovery_.handle_info(JsonValue::object());
    if (name == kChallengeEndpoint && request.method == "GET") return logins_.handle_challenge();
    if (name == kLoginEndpoint && request.method == "POST")
        return logins_.handle_login(parse_body(request), request);

    PeerAuth auth = check_peer_auth(request);
    if (!auth.ok) return json_error(401, "Login required", "auth");
    const JsonValue body = parse_body(request);
    if (!auth.local) return receiving_.handle_peer(request, segments, body, auth.session);

    if (request.method == "GET" && name == "state") return state_endpoint_.handle_state(body);
    if (request.method != "POST") return json_error(405, "Method not allowed");
    for (const auto& [endpoint, handler] : local_endpoints_) {
        if (name == endpoint) return handler(body);
    }
    return json_error(404, "Unknown endpoint");
}

HttpResponse Node::handle_quit(const JsonValue& /*body*/) {
    if (on_quit) {
        std::function<void()> quit = on_quit;
        std::thread([quit] {
            std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(kQuitDelayMs));
            quit();
        }).detach();
    }
    return ok_response();
}

}  // namespace zelto
