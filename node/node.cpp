#include "node/node.h"

#include <thread>
#include <utility>

#include "core/log.h"
#include "core/version.h"
#include "platform/platform.h"

namespace zelto {

Node::Node(Settings settings) : settings_(std::move(settings)) { add_local_endpoints(); }

Node::~Node() { stop(); }

void Node::stop() {
    MutexLock one_at_a_time(stop_call_mutex_);
    if (stopped_) return;
    threads_.request_stop();
    {
        // Held offer polls wait on this condition; they see the flag.
        MutexLock lock(transfers_.mutex());
        transfers_.offer_changed_locked();
    }
    receiving_.stop_auto_accepts();  // its worker is among the threads joined below
    // Send runs end at their cancel flag; they see the stop and withdraw
    // nothing.
    sender_.stop_runs();
    server_.stop();
    threads_.join_all();
    // What ended in the last moments reaches the history too.
    supervision_.record_finished();
    discovery_.close_socket();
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
    {
        // The finished transfers of earlier runs, before anyone can ask.
        std::vector<TransferPtr> earlier = history_.load(kFinishedTransfersKept);
        MutexLock lock(transfers_.mutex());
        for (TransferPtr& t : earlier) transfers_.add_locked(std::move(t));
    }
    server_.run([this](HttpRequest& request) { return route(request); },
                [](const HttpRequest& request) { return is_stream_request(request); });
    discovery_.start(settings.net_ok);
    start_thread([this] { supervision_.loop(); });

    std::string line = std::string("Zelto ") + kVersion + " running as \"" + settings.name + "\" on port " +
                       std::to_string(bound_port_);
    if (!settings.auth_key.empty()) line += " (password protected)";
    log_line(line);
    return true;
}

}  // namespace zelto
