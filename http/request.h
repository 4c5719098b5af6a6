// HttpRequest: one parsed request as the server hands it to the router.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zelto {

struct HttpRequest {
    std::string method;                          // first word of the request line, case kept
    std::string path;                            // target before "?", percent-decoded ("+" kept)
    std::string query;                           // raw text after the first "?"
    std::string remote_addr;                     // peer IPv4, dotted decimal
    std::map<std::string, std::string> headers;  // names lower-cased; later duplicates win
    std::map<std::string, std::string> params;   // query parameters, decoded with "+" as space
    std::string body;                            // exactly content_length bytes; empty for stream requests
    std::string buffered;                        // bytes after the head not yet consumed (stream requests)
    platform::Socket sock = platform::kInvalidSocket;
    uint64_t content_length = 0;
    // The connecting socket belongs to this node's own user account. Only
    // loopback connections are asked about; every other request has false.
    bool same_user = false;

    // Value of a header given by its lower-case name, or "" when absent.
    std::string header(std::string_view name) const;

    // Fills `buf` with exactly `n` bytes of the request's data: first from
    // `buffered`, then from the socket in pieces of at most 1 MiB. False as
    // soon as the peer closes or a receive fails.
    bool read_exact(void* buf, std::size_t n);
};

// Decodes "%XY" escapes (either case); a "%" without two hex digits stays.
// With `plus_as_space`, "+" becomes " ".
std::string percent_decode(std::string_view text, bool plus_as_space);

// Parses a request head (everything before the blank line, without it) into
// method, path, query, params, headers and content_length. False when the
// request line lacks either of its two spaces.
bool parse_request_head(std::string_view head, HttpRequest& request);

}  // namespace zelto
