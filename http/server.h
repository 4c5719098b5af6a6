// HttpServer: a minimal HTTP/1.1 server. One request per connection, one
// thread per connection (counted, so that stop() can wait for them), bodies
// read into memory up to a limit; stream requests get the socket and read
// their data themselves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "http/connection_limits.h"
#include "http/request.h"
#include "http/response.h"

namespace zelto {

// The longest head (request line and header lines, without the blank line
// that ends it) a request may have.
inline constexpr std::size_t kMaxHeaderBytes = 65536;
inline constexpr uint64_t kMaxBodyBytes = 8388608;
inline constexpr int kConnectionTimeoutMs = 60000;
// The whole head must arrive within this time, however slowly its bytes come
// (before the test time scale).
inline constexpr int kHeadDeadlineMs = 10000;
// Connections are accepted as fast as they come and those over a limit
// closed at once, so a queue this long only absorbs bursts; a short one
// would make honest clients wait for the system to retry their connection.
inline constexpr int kListenBacklog = 4096;
// Connections served at once (each has a thread and a descriptor): from this
// computer's own user; from everyone else together; from one remote address.
inline constexpr int kMaxOwnConnections = 128;
inline constexpr int kMaxOtherConnections = 256;
inline constexpr int kMaxConnectionsPerAddress = 32;
// Threads accepting connections side by side: a flood of connections is
// refused as fast as it comes only when one stalled thread does not stall
// accepting.
inline constexpr int kAcceptThreads = 4;

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(HttpRequest&)>;
    using StreamPredicate = std::function<bool(const HttpRequest&)>;

    HttpServer() = default;
    // Stops (see stop()).
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener; on failure `error` is "Port <n> is in use" and
    // nothing is stored. Called before run().
    bool bind(int port, bool loopback_only, std::string& error);

    // Stores the handler and predicate and starts the accept loop threads.
    // Called once.
    void run(Handler handler, StreamPredicate is_stream);

    // Rebinds the listener from loopback to all addresses. On failure `error`
    // is "Port <n> is in use on the network" and loopback serving resumes.
    // Safe to call from several connection threads at once.
    bool open_to_network(std::string& error) EXCLUDES(rebind_mutex_);

    // Stops accepting, closes the listener, wakes every connection being
    // served (its socket is shut down, so a blocked read returns) and waits
    // until their handlers have returned. Later calls do nothing more.
    void stop();

    bool is_loopback_only() const { return loopback_only_.load(); }
    int port() const { return port_; }

    // The connections being served, shared with their threads so that a
    // thread may finish its last steps after the server is gone.
    struct Connections {
        Mutex mutex;
        CondVar all_done{&mutex};
        std::vector<platform::Socket> open GUARDED_BY(mutex);  // not yet closed
        int running GUARDED_BY(mutex) = 0;                     // threads not yet finished
        bool stopping GUARDED_BY(mutex) = false;
    };

  private:
    void accept_loop();

    std::atomic<platform::Socket> listener_{platform::kInvalidSocket};
    std::atomic<bool> loopback_only_{true};
    int port_ = 0;
    Handler handler_;
    StreamPredicate is_stream_;
    // One open_to_network at a time: the listener and loopback_only_ are
    // atomic, but closing and reopening the listener must not interleave.
    Mutex rebind_mutex_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<ConnectionLimits> limits_ = std::make_shared<ConnectionLimits>(
        kMaxOwnConnections, kMaxOtherConnections, kMaxConnectionsPerAddress);
    std::vector<std::thread> accept_threads_;
    std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
    std::mutex stop_mutex_;  // one stop() at a time
};

// Serves one connection: reads one request, calls the handler, writes the
// answer, closes the socket. `same_user` is handed on in the request.
// Exposed for tests that drive a socket pair.
void serve_connection(platform::Socket sock, const std::string& remote_addr, bool same_user,
                      const HttpServer::Handler& handler, const HttpServer::StreamPredicate& is_stream);

}  // namespace zelto
