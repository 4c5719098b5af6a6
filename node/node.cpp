#include "node/node.h"

#include <thread>
#include <utility>

#include "core/log.h"
#include "core/version.h"
#include "platform/platform.h"

namespace zelto {

Node::Node(Settings settings) : settings_(std::move(settings)) { add_local_endpoints(); }

Node::~Node() { stop(); }

bool Node::start_send_run(TransferPtr transfer, std::string passphrase) {
    return threads_.start_run([this, transfer = std::move(transfer), passphrase = std::move(passphrase)]() mutable {
        send_worker(std::move(transfer), std::move(passphrase));
    });
}

void Node::stop() {
    std::lock_guard<std::mutex> one_at_a_time(stop_call_mutex_);
    if (stopped_) return;
    threads_.request_stop();
    {
        // Held offer polls wait on this condition; they see the flag. Send
        // runs end at their cancel flag; they see the stop and withdraw
        // nothing.
        MutexLock lock(transfers_.mutex());
        transfers_.offer_changed_locked();
        for (const TransferPtr& t : transfers_.list_locked()) {
            if (t->incoming) continue;
            t->cancel_flag->store(true);
            platform::socket_shutdown(t->stream_socket);
        }
    }
    auto_accepts_.stop();  // its worker is among the threads joined below
    server_.stop();
    threads_.join_all();
    platform::socket_close(discovery_socket_);
    discovery_socket_ = platform::kInvalidSocket;
    stopped_ = true;
}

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

    for (const SavedPeer& saved : settings.saved_peers) peers_.restore_saved(saved);
    server_.run([this](HttpRequest& request) { return route(request); },
                [](const HttpRequest& request) { return is_stream_request(request); });
    if (settings.net_ok) start_discovery();
    start_thread([this] { supervise_loop(); });
    start_thread([this] { probe_loop(); });

    std::string line = std::string("Zelto ") + kVersion + " running as \"" + settings.name +
                       "\" on port " + std::to_string(bound_port_);
    if (!settings.auth_key.empty()) line += " (password protected)";
    log_line(line);
    return true;
}

}  // namespace zelto
