#include "node/node.h"

#include <thread>
#include <utility>

#include "core/log.h"
#include "core/version.h"

namespace zelto {

Node::Node(Settings settings) : settings_(std::move(settings)) {}

bool Node::start(std::string& error) {
    Settings settings = settings_snapshot();
    bool bound = false;
    for (int n = settings.port; n < settings.port + kPortAttempts; ++n) {
        if (server_.bind(n, !settings.net_ok, error)) {
            bound_port_ = n;
            bound = true;
            break;
        }
    }
    if (!bound) return false;

    server_.run([this](HttpRequest& request) { return route(request); },
                [](const HttpRequest& request) { return is_stream_request(request); });
    if (settings.net_ok) start_discovery();
    std::thread(&Node::supervise_loop, this).detach();
    std::thread(&Node::probe_loop, this).detach();

    std::string line = std::string("Zelto ") + kVersion + " running as \"" + settings.name +
                       "\" on port " + std::to_string(bound_port_);
    if (!settings.auth_key.empty()) line += " (password protected)";
    log_line(line);
    return true;
}

}  // namespace zelto
