#include "http/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>

#include "core/time_scale.h"

namespace zelto {

namespace {

using platform::kInvalidSocket;
using platform::Socket;

constexpr std::size_t kRecvChunkBytes = 16384;
constexpr std::size_t kReserveBodyAfter = 1048576;
constexpr auto kNoListenerPause = std::chrono::milliseconds(20);
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(5);
// After a 413 the unread body is drained for a moment before closing:
// closing with unread data sends a reset, which can destroy the answer
// before the client reads it.
constexpr int kDrainTimeoutMs = 1000;
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_loopback_address(const std::string& ip) { return ip.size() > 3 && ip.compare(0, 4, "127.") == 0; }

Socket open_listener(int port, bool loopback_only) {
    std::string ignored;
    return platform::tcp_listen(port, loopback_only, kListenBacklog, ignored);
}

void drain_input(Socket sock) {
    platform::set_socket_timeouts(sock, kDrainTimeoutMs);
    auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    char scratch[kRecvChunkBytes];
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::socket_recv(sock, scratch, sizeof(scratch)) <= 0) return;
    }
}

// Everything of one connection except the final close. Returns without an
// answer wherever the request is broken or the peer goes away.
void handle_connection(Socket sock, const std::string& remote_addr, bool same_user,
                       const HttpServer::Handler& handler, const HttpServer::StreamPredicate& is_stream) {
    platform::set_socket_timeouts(sock, kConnectionTimeoutMs);
    const int64_t head_deadline = platform::monotonic_ms() + scaled_ms(kHeadDeadlineMs);

    std::string data;
    char chunk[kRecvChunkBytes];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        long got = platform::socket_recv_until(sock, chunk, sizeof(chunk), head_deadline);
        if (got <= 0) return;
        // Only the new bytes and the three before them can complete the marker.
        std::size_t search_from = data.size() >= 3 ? data.size() - 3 : 0;
        data.append(chunk, static_cast<std::size_t>(got));
        head_end = data.find(kHeadEnd, search_from);
        // The limit holds for the head itself, wherever the pieces happen to
        // end: a marker found past it, or none among more bytes than a head
        // and its marker may take, drops the request.
        if (head_end == std::string::npos ? data.size() >= kMaxHeaderBytes + kHeadEnd.size()
                                          : head_end > kMaxHeaderBytes) {
            return;
        }
    }

    HttpRequest request;
    request.sock = sock;
    request.remote_addr = remote_addr;
    request.same_user = same_user;
    if (!parse_request_head(std::string_view(data).substr(0, head_end), request)) return;
    request.buffered = data.substr(head_end + kHeadEnd.size());
    data.clear();

    if (!is_stream(request)) {
        if (request.content_length > kMaxBodyBytes) {
            HttpResponse too_large;
            too_large.status = 413;
            too_large.body = R"({"error":"Request too large"})";
            if (write_response(sock, too_large)) {
                platform::socket_shutdown_send(sock);
                drain_input(sock);
            }
            return;
        }
        // Grown as bytes arrive, so that a client that declares 8 MiB and
        // sends little costs little. A body well under way gets room for all
        // of its declared length at once: growing by doubling would copy it
        // on the way and, near 8 MiB, hold it twice.
        request.body = std::move(request.buffered);
        request.buffered.clear();
        bool reserved = false;
        while (request.body.size() < request.content_length) {
            long got = platform::socket_recv(sock, chunk, sizeof(chunk));
            if (got <= 0) return;
            request.body.append(chunk, static_cast<std::size_t>(got));
            if (!reserved && request.body.size() >= kReserveBodyAfter) {
                request.body.reserve(static_cast<std::size_t>(request.content_length));
                reserved = true;
            }
        }
        request.body.resize(static_cast<std::size_t>(request.content_length));
    }

    HttpResponse response;
    try {
        response = handler(request);
    } catch (const std::exception& e) {
        response = json_error(500, std::string("Internal error: ") + e.what());
    } catch (...) {
        // Not a standard exception, so there is no message; still an answer
        // rather than a terminated process.
        response = json_error(500, "Internal error: unknown exception");
    }
    if (!response.handled) write_response(sock, response);
}

}  // namespace

namespace {

void serve_request(Socket sock, const std::string& remote_addr, bool same_user,
                   const HttpServer::Handler& handler, const HttpServer::StreamPredicate& is_stream) {
    try {
        handle_connection(sock, remote_addr, same_user, handler, is_stream);
    } catch (...) {
        // Out of memory or a throwing predicate: drop the connection, keep
        // the process.
    }
}

}  // namespace

void serve_connection(Socket sock, const std::string& remote_addr, bool same_user,
                      const HttpServer::Handler& handler, const HttpServer::StreamPredicate& is_stream) {
    serve_request(sock, remote_addr, same_user, handler, is_stream);
    platform::socket_shutdown_send(sock);
    platform::socket_close(sock);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
    std::lock_guard<std::mutex> once(stop_mutex_);
    stopping_.store(true);
    platform::socket_close(listener_.exchange(kInvalidSocket));
    for (std::thread& t : accept_threads_) t.join();
    accept_threads_.clear();
    Connections& c = *connections_;
    MutexLock lock(c.mutex);
    c.stopping = true;
    // Shut down, not closed: the thread that owns each socket closes it.
    for (Socket sock : c.open) platform::socket_shutdown(sock);
    while (c.running > 0) c.all_done.wait();
}

bool HttpServer::bind(int port, bool loopback_only, std::string& error) {
    Socket sock = open_listener(port, loopback_only);
    if (sock == kInvalidSocket) {
        error = "Port " + std::to_string(port) + " is in use";
        return false;
    }
    port_ = port;
    loopback_only_.store(loopback_only);
    platform::socket_close(listener_.exchange(sock));
    return true;
}

void HttpServer::run(Handler handler, StreamPredicate is_stream) {
    handler_ = std::move(handler);
    is_stream_ = std::move(is_stream);
    for (int i = 0; i < kAcceptThreads; ++i) accept_threads_.emplace_back([this] { accept_loop(); });
}

bool HttpServer::open_to_network(std::string& error) {
    MutexLock lock(rebind_mutex_);
    if (!loopback_only_.load()) return true;
    // Closing wakes the accept loop, which then waits in short steps until a
    // listener is stored again.
    platform::socket_close(listener_.exchange(kInvalidSocket));
    Socket sock = open_listener(port_, false);
    if (sock != kInvalidSocket) {
        loopback_only_.store(false);
        listener_.store(sock);
        return true;
    }
    error = "Port " + std::to_string(port_) + " is in use on the network";
    listener_.store(open_listener(port_, true));
    return false;
}

void HttpServer::accept_loop() {
    while (!stopping_.load()) {
        Socket listener = listener_.load();
        if (listener == kInvalidSocket) {
            std::this_thread::sleep_for(kNoListenerPause);
            continue;
        }
        std::string peer_ip;
        Socket conn = platform::tcp_accept(listener, peer_ip);
        if (conn == kInvalidSocket) {
            if (listener_.load() != listener) continue;
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        if (stopping_.load()) {
            platform::socket_close(conn);
            continue;
        }
        // Asked once per connection, here: the owner of a connection's
        // other end cannot change while it lasts.
        const bool same_user = is_loopback_address(peer_ip) && platform::peer_is_same_user(conn);
        // Over its limits a connection is closed unread, at once, so that a
        // flood never waits in the queue in front of anyone else.
        if (!limits_->acquire(peer_ip, same_user)) {
            platform::socket_reset(conn);
            continue;
        }
        {
            MutexLock lock(connections_->mutex);
            if (connections_->stopping) {
                limits_->release(peer_ip, same_user);
                platform::socket_close(conn);
                continue;
            }
            connections_->open.push_back(conn);
            ++connections_->running;
        }
        try {
            // Detached, but counted: stop() waits until the handler has
            // returned and the socket is closed. What runs after the count
            // drops touches only what the thread holds a share of.
            std::thread([conn, peer_ip, same_user, handler = handler_, is_stream = is_stream_,
                         limits = limits_, connections = connections_] {
                serve_request(conn, peer_ip, same_user, handler, is_stream);
                {
                    MutexLock lock(connections->mutex);
                    std::erase(connections->open, conn);
                    platform::socket_shutdown_send(conn);
                    platform::socket_close(conn);
                }
                limits->release(peer_ip, same_user);
                MutexLock lock(connections->mutex);
                if (--connections->running == 0) connections->all_done.signal_all();
            }).detach();
        } catch (const std::system_error&) {
            limits_->release(peer_ip, same_user);
            MutexLock lock(connections_->mutex);
            std::erase(connections_->open, conn);
            platform::socket_close(conn);
            if (--connections_->running == 0) connections_->all_done.signal_all();
        }
    }
}

}  // namespace zelto
