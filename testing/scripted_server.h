// For tests only: a loopback TCP server that answers every connection with
// the same fixed bytes (any bytes, valid HTTP or not), so the client can be
// tried against broken and hostile servers.
#pragma once

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/platform.h"

namespace zelto::testing {

class ScriptedServer {
  public:
    // `reply` is sent after the request head (and its Content-Length body)
    // has arrived. With `hold_open` the connection then stays open until the
    // server ends, like a server that stalls.
    explicit ScriptedServer(std::string reply, bool hold_open = false)
        : reply_(std::move(reply)), hold_open_(hold_open) {
        platform::init_sockets();
        std::random_device rd;
        int base = 30000 + static_cast<int>(rd() % 25000);
        for (int attempt = 0; attempt < 200 && listener_ == platform::kInvalidSocket; ++attempt) {
            std::string error;
            listener_ = platform::tcp_listen(base + attempt, true, 16, error);
            if (listener_ != platform::kInvalidSocket) port_ = base + attempt;
        }
        if (listener_ != platform::kInvalidSocket) thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stopping_ = true;
        platform::socket_close(listener_);
        if (thread_.joinable()) thread_.join();
        for (platform::Socket s : held_) platform::socket_close(s);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    std::string last_request() {
        MutexLock lock(mutex_);
        return last_request_;
    }

  private:
    void serve() {
        while (!stopping_) {
            std::string peer;
            platform::Socket s = platform::tcp_accept(listener_, peer);
            if (s == platform::kInvalidSocket) return;
            ++connections_;
            platform::set_socket_timeouts(s, 2000);
            std::string request = read_request(s);
            {
                MutexLock lock(mutex_);
                last_request_ = request;
            }
            size_t sent = 0;
            while (sent < reply_.size()) {
                long n = platform::socket_send(s, reply_.data() + sent, reply_.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            if (hold_open_) {
                held_.push_back(s);
            } else {
                platform::socket_close(s);
            }
        }
    }

    static std::string read_request(platform::Socket s) {
        std::string data;
        char buf[4096];
        size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
            long n = platform::socket_recv(s, buf, sizeof(buf));
            if (n <= 0) return data;
            data.append(buf, static_cast<size_t>(n));
        }
        if (head_end == std::string::npos) return data;
        size_t length = 0;
        size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 16));
        while (data.size() < head_end + 4 + length) {
            long n = platform::socket_recv(s, buf, sizeof(buf));
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        return data;
    }

    std::string reply_;
    bool hold_open_;
    platform::Socket listener_ = platform::kInvalidSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    Mutex mutex_;
    std::string last_request_ GUARDED_BY(mutex_);
    std::vector<platform::Socket> held_;  // touched by the serving thread, then after join
    std::thread thread_;
};

}  // namespace zelto::testing
