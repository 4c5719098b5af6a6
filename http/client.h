// The client every call to another node goes through: one request per
// connection ("Connection: close"), IPv4 dotted-decimal hosts only, no name
// resolution, redirects, chunked decoding or connection reuse. It keeps no
// state, so any thread may call it; a call blocks its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"

namespace zelto {

// The connection phase never waits longer than this, whatever the caller's
// time limit.
inline constexpr int kClientConnectLimitMs = 4000;
// How often a cancelable call looks at its flag while it waits for the answer.
inline constexpr int kClientCancelCheckMs = 100;
// Responses are received in pieces of this size.
inline constexpr std::size_t kClientReadPiece = 16384;
// More than this many bytes without the blank line ending the head: the
// answer is not HTTP.
inline constexpr std::size_t kMaxResponseHeadBytes = 65536;
// Answers between nodes are small JSON documents; a body beyond this is
// refused so a hostile server cannot fill our memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 8388608;

// The result of one call.
struct ClientResponse {
    int status = 0;                              // from the status line; 0 when none was read
    std::string body;                            // empty when none was read
    std::string error;                           // empty, or the transport failure
    std::map<std::string, std::string> headers;  // lower-cased names, trimmed values; later wins

    // The value of header `name` (any case); empty when absent.
    std::string header(std::string_view name) const;
};

// Extra request header fields, written in list order exactly as given.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request to host:port. `timeout_ms` limits each single send and
// receive; connecting is limited to min(timeout_ms, kClientConnectLimitMs).
// Never throws for network conditions: failures come back in `error` with
// status 0. A call succeeded when status is 200..299.
// With `cancel`, the wait for the answer checks the flag every
// kClientCancelCheckMs and gives up with the error "Canceled" once it is set
// (for answers a server may hold for a while).
ClientResponse http_request(const std::string& host, int port, const std::string& method,
                            const std::string& path, const std::string& body, const HeaderList& headers,
                            int timeout_ms, const std::atomic<bool>* cancel = nullptr);

// Reads a response head from a connected socket into `response` and, with
// `read_body`, the body (by Content-Length, else until the peer closes).
// Without `read_body` the bytes that came after the head go to `leftover`
// when given. True when a complete head was read and, with `read_body`, the
// body stayed within kMaxResponseBodyBytes (beyond it status becomes 0 and
// error "Bad response").
bool read_response(platform::Socket sock, ClientResponse& response, bool read_body, std::string* leftover);

// The body parsed as JSON; an empty object when it does not parse.
JsonValue response_json(const ClientResponse& response);

// True for a 2xx status.
inline bool succeeded(const ClientResponse& response) {
    return response.status >= 200 && response.status <= 299;
}

// The text to show the user for a call that did not succeed.
std::string describe_failure(const ClientResponse& response);

}  // namespace zelto
