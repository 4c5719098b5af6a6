/*
 * Reaches the node serving one home folder over loopback HTTP. find asks the folder's
 * single-instance guard for the page address and polls while the node has not published one. start
 * launches this executable headless and polls until GET /api/state succeeds. call sends each API
 * request to the port that either of them stored in port_. pid_ is set only by start, so stop and
 * the destructor end only a node this link launched.
 */
#include "cli/node_link.h"

#include <thread>

#include "core/instance_name.h"
#include "http/client.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto::cli {
namespace {

constexpr const char kLoopback[] = "127.0.0.1";
constexpr const char kAddressPrefix[] = "http://127.0.0.1:";
constexpr int kPollMs = 50;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int port_of_address(const std::string& address) {
    const std::string prefix = kAddressPrefix;
    if (address.compare(0, prefix.size(), prefix) != 0) return 0;
    long port = 0;
    size_t i = prefix.size();
    // The loop stops once port passes 65535, so long digit runs cannot overflow: "999999" stops
    // after "99999" and is rejected below.
    for (; i < address.size() && address[i] >= '0' && address[i] <= '9' && port <= 65535; ++i) {
        port = port * 10 + (address[i] - '0');
    }
    if (i == prefix.size() || port < 1 || port > 65535) return 0;
    if (i < address.size() && address[i] != '/') return 0;
    return static_cast<int>(port);
}

NodeLink::~NodeLink() { stop(); }

bool NodeLink::find(const std::string& home, std::string& error) {
    const std::string name = single_instance_name(home);
    const int64_t deadline = platform::monotonic_ms() + kNodeStartWaitMs;
    for (;;) {
        std::string address;
        // No answer from the guard means no node at all, and that fails at once without waiting
        // for the deadline.
        if (!platform::ask_single_instance_address(name, address)) {
            error = "Zelto is not running for " + home;
            return false;
        }
        port_ = port_of_address(address);
        if (port_ > 0) return true;
        // A node that holds the guard but has no page yet is starting.
        if (platform::monotonic_ms() >= deadline) {
            error = "Zelto runs for " + home + " but does not say where its page is";
            return false;
        }
        pause_ms(kPollMs);
    }
}

bool NodeLink::start(const std::string& home, std::string& error) {
    const std::string program = platform::own_executable();
    if (program.empty()) {
        error = "cannot tell where this program is to start it";
        return false;
    }
    pid_ = platform::start_process({program, "--headless", "--home", home}, error);
    if (pid_ <= 0) return false;
    const std::string name = single_instance_name(home);
    const int64_t deadline = platform::monotonic_ms() + kNodeStartWaitMs;
    while (platform::monotonic_ms() < deadline) {
        std::string address;
        // The page address alone is not enough; the node must also answer a local API call before
        // start reports success.
        if (platform::ask_single_instance_address(name, address) && port_of_address(address) > 0) {
            port_ = port_of_address(address);
            if (call("GET", "/api/state").ok()) return true;
        }
        int code = 0;
        // A wait of 0 ms only checks whether the child has already exited. pid_ is cleared first
        // so that nothing later signals a process that is gone.
        if (platform::wait_process(pid_, 0, code)) {
            pid_ = -1;
            // Another copy may have taken the home folder first; use it.
            if (find(home, error)) return true;
            error = "Zelto could not start (exit status " + std::to_string(code) + "); see " + home +
                    "/zelto.log";
            return false;
        }
        pause_ms(kPollMs);
    }
    error = "Zelto did not start within " + std::to_string(kNodeStartWaitMs / 1000) + " s";
    // The child that never came up is signalled and waited for before the error is returned.
    stop();
    return false;
}

void NodeLink::stop() {
    if (pid_ <= 0) return;
    int code = 0;
    // The first signal (false) gives the node kNodeStopWaitMs to exit; only then is the forced one
    // (true) sent. pid_ is reset either way, so a later stop, such as the one in the destructor,
    // does nothing.
    platform::signal_process(pid_, false);
    if (!platform::wait_process(pid_, kNodeStopWaitMs, code)) {
        platform::signal_process(pid_, true);
        platform::wait_process(pid_, kNodeStopWaitMs, code);
    }
    pid_ = -1;
}

Reply NodeLink::call(const std::string& method, const std::string& path, const JsonValue* body) const {
    Reply reply;
    // The node serves its control API only to this computer's page: the
    // loopback address and host, this header, and the same user account.
    ClientResponse r = http_request(kLoopback, port_, method, path, body ? body->dump() : std::string(),
                                    {{kLocalHeader, "1"}}, kLocalCallTimeoutMs);
    reply.status = r.status;
    reply.json = response_json(r);
    // An answer that is not a JSON object becomes an empty object, so the get calls below and in
    // callers read empty values.
    if (!reply.json.is_object()) reply.json = JsonValue::object();
    if (r.status == 0) {
        reply.error = "Zelto does not answer: " + (r.error.empty() ? std::string("no response") : r.error);
    } else if (!reply.ok()) {
        // A failed call takes the node's own "error" text, or "Error N" with the status when the
        // body has none.
        reply.error = reply.json.get("error").as_string();
        if (reply.error.empty()) reply.error = "Error " + std::to_string(r.status);
    }
    reply.code = reply.json.get("code").as_string();
    return reply;
}

}  // namespace zelto::cli
