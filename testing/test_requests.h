// For tests only: requests as the router sees them, built without a socket.
#pragma once

#include <string>

#include "http/request.h"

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

}  // namespace zelto::testing
