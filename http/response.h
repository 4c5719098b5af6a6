// HttpResponse and the functions that build and write every answer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"

namespace zelto {

struct HttpRequest;

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra lines
    bool handled = false;    // the handler wrote its own answer on the socket
    bool cacheable = false;  // max-age=3600 instead of no-store
};

// The reason phrase of a status ("OK" for codes without their own).
const char* reason_phrase(int status);

HttpResponse json_response(const JsonValue& value, int status);
// {"ok":true} with status 200.
HttpResponse ok_response();
// {"error":message} plus "code" when `code` is not empty.
HttpResponse json_error(int status, const std::string& message, const std::string& code = "");

// The full text of an answer: status line, fixed headers, extras, body.
std::string format_response(const HttpResponse& response);

// Sends all bytes in pieces of at most 1 MiB; false as soon as a send fails.
bool send_all(platform::Socket sock, const void* data, std::size_t len);

// Writes a complete answer; false when not everything was sent.
bool write_response(platform::Socket sock, const HttpResponse& response);

// Writes a bare JSON answer on the request's socket, for handlers that own
// the connection. `extra_headers` is empty or complete lines ending in CR LF.
void send_raw_json(const HttpRequest& request, int status, const std::string& extra_headers,
                   const std::string& json);

}  // namespace zelto
