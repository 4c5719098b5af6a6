// The client's way to this user's node: finding the one that runs for the
// home folder (or starting one without a window), and calling its local API
// as the page does.
#pragma once

#include <string>

#include "json/json.h"

namespace zelto::cli {

// How long a node that is starting may take before it serves its page.
inline constexpr int kNodeStartWaitMs = 30000;
// How long a stopped node may take to exit before it is killed.
inline constexpr int kNodeStopWaitMs = 15000;
// Time limit of one call to the local API.
inline constexpr int kLocalCallTimeoutMs = 15000;

struct Reply {
    int status = 0;     // 0 when the node did not answer
    JsonValue json;     // the answer; an empty object when it is not JSON
    std::string error;  // the node's "error" text, or why it did not answer
    std::string code;   // the node's "code" text
    bool ok() const { return status >= 200 && status <= 299; }
};

// The port of the page in an address "http://127.0.0.1:PORT/"; 0 when the
// text is not such an address.
int port_of_address(const std::string& address);

class NodeLink {
  public:
    NodeLink() = default;
    ~NodeLink();  // stops a node this link started
    NodeLink(const NodeLink&) = delete;
    NodeLink& operator=(const NodeLink&) = delete;

    // Finds the node running for `home`. It asks the home folder's
    // single-instance guard where the page is (only this user account's
    // node answers it), waiting while that node is still starting. False
    // when none runs, with `error` set.
    bool find(const std::string& home, std::string& error);

    // Starts this program without a window for `home` and waits until it
    // serves its page. False with `error` set when it does not come up.
    bool start(const std::string& home, std::string& error);

    // Whether start() started the node (it is stopped by stop() or at the
    // end of the link).
    bool started() const { return pid_ > 0; }

    // Stops a started node: SIGTERM, then waits for it to exit (and kills
    // it after kNodeStopWaitMs). Does nothing for a node found running.
    void stop();

    // One call to the local API: GET without `body`, POST with it.
    Reply call(const std::string& method, const std::string& path, const JsonValue* body = nullptr) const;

    int port() const { return port_; }

  private:
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace zelto::cli
