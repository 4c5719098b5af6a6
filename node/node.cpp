#include "node/node.h"

#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/version.h"
#include "platform/platform.h"

namespace zelto {

Node::Node(Settings settings) : settings_(std::move(settings)) {}

Node::~Node() { stop(); }

bool Node::start_thread(std::function<void()> body) {
    MutexLock lock(stop_mutex_);
    if (stop_requested_.load()) return false;
    try {
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Node::start_send_run(TransferPtr transfer, std::string passphrase) {
    MutexLock lock(stop_mutex_);
    if (stop_requested_.load()) return false;
    // Runs that ended are joined here, so the registry holds few.
    for (uint64_t id : finished_runs_) {
        auto it = send_runs_.find(id);
        if (it == send_runs_.end()) continue;
        it->second.join();
        send_runs_.erase(it);
    }
    finished_runs_.clear();
    const uint64_t id = ++next_run_;
    try {
        send_runs_.emplace(id, std::thread([this, id, transfer = std::move(transfer),
                                            passphrase = std::move(passphrase)]() mutable {
            send_worker(std::move(transfer), std::move(passphrase));
            MutexLock done(stop_mutex_);
            finished_runs_.push_back(id);
        }));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Node::sleep_unless_stopped(int64_t ms) {
    const int64_t until = platform::monotonic_ms() + ms;
    MutexLock lock(stop_mutex_);
    while (!stop_requested_.load()) {
        const int64_t left = until - platform::monotonic_ms();
        if (left <= 0) return true;
        stop_wake_.wait_for_ms(left);
    }
    return false;
}

void Node::stop() {
    std::lock_guard<std::mutex> one_at_a_time(stop_call_mutex_);
    {
        MutexLock lock(stop_mutex_);
        if (stopped_) return;
        stop_requested_.store(true);
        stop_wake_.signal_all();
    }
    {
        // Held offer polls wait on this condition; they see the flag. Send
        // runs end at their cancel flag; they see the stop and withdraw
        // nothing.
        MutexLock lock(mutex_);
        offer_changed_.signal_all();
        for (const TransferPtr& t : transfers_) {
            if (t->incoming) continue;
            t->cancel_flag->store(true);
            platform::socket_shutdown(t->stream_socket);
        }
    }
    auto_accepts_.stop();  // its worker is among the threads joined below
    server_.stop();
    std::vector<std::thread> threads;
    std::map<uint64_t, std::thread> runs;
    {
        MutexLock lock(stop_mutex_);
        threads.swap(threads_);
        runs.swap(send_runs_);
        finished_runs_.clear();
    }
    for (std::thread& t : threads) t.join();
    for (auto& [id, t] : runs) t.join();
    platform::socket_close(discovery_socket_);
    discovery_socket_ = platform::kInvalidSocket;
    MutexLock lock(stop_mutex_);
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
