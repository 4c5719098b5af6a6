// For tests only: requests as the router sees them, built without a socket.
#pragma once

#include <string>

#include "http/request.h"
#include "json/json.h"

namespace zelto::testing {

// A request from this computer's page: loopback address and host, the page's
// header, and the node's own user account.
inline HttpRequest local_request(const std::string& method, const std::string& path,
                                 const std::string& body = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.remote_addr = "127.0.0.1";
    request.headers = {{"host", "127.0.0.1"}, {"x-zelto", "1"}};
    request.same_user = true;
    request.body = body;
    return request;
}

// A request body as the router hands it to an endpoint: an empty body is an
// empty object. False for a body that is not JSON (the router answers 400).
inline bool router_body(const std::string& text, JsonValue& body) {
    body = JsonValue::object();
    return text.empty() || JsonValue::parse(text, body);
}

}  // namespace zelto::testing
