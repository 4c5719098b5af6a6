/*
 * Builds HttpResponse values with JSON bodies and turns them into HTTP/1.1 text on a socket.
 * format_head writes the status line, then fixed headers in a set order (content type, length
 * taken from the body, Connection: close, the cache policy, two further fixed headers), then the
 * response's extra headers and a blank line. format_response and write_response both rely on it,
 * the latter sending head and body through two send_all calls. send_raw_json builds its own
 * shorter head for handlers that write on the socket themselves.
 */
#include "http/response.h"

#include <algorithm>

#include "http/request.h"

namespace zelto {

namespace {

// send_all hands the socket at most this much per send.
constexpr std::size_t kMaxSendPiece = 1048576;

std::string format_head(const HttpResponse& response) {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    head += response.cacheable ? "Cache-Control: max-age=3600\r\n" : "Cache-Control: no-store\r\n";
    head += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "OK";
    }
}

HttpResponse json_response(const JsonValue& value, int status) {
    HttpResponse response;
    response.status = status;
    response.body = value.dump();
    return response;
}

HttpResponse ok_response() {
    JsonValue value = JsonValue::object();
    value["ok"] = true;
    return json_response(value, 200);
}

HttpResponse json_error(int status, const std::string& message, const std::string& code) {
    JsonValue value = JsonValue::object();
    value["error"] = message;
    if (!code.empty()) value["code"] = code;
    return json_response(value, status);
}

std::string format_response(const HttpResponse& response) { return format_head(response) + response.body; }

bool send_all(platform::Socket sock, const void* data, std::size_t len) {
    const char* bytes = static_cast<const char*>(data);
    while (len > 0) {
        long sent = platform::socket_send(sock, bytes, std::min(len, kMaxSendPiece));
        // A send of zero or less ends the loop with false; bytes sent before it have already left,
        // so the peer may hold only part of the data.
        if (sent <= 0) return false;
        bytes += sent;
        len -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool write_response(platform::Socket sock, const HttpResponse& response) {
    // Unlike format_response, head and body are not joined into one string, so the body is sent
    // from its own storage without a copy.
    std::string head = format_head(response);
    if (!send_all(sock, head.data(), head.size())) return false;
    return send_all(sock, response.body.data(), response.body.size());
}

void send_raw_json(const HttpRequest& request, int status, const std::string& extra_headers,
                   const std::string& json) {
    // Unlike format_head, this head has no Cache-Control or other fixed extra headers, and its
    // Content-Type carries no charset.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status);
    out += "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ";
    out += std::to_string(json.size()) + "\r\n";
    out += extra_headers;
    out += "\r\n";
    out += json;
    send_all(request.sock, out.data(), out.size());
}

}  // namespace zelto
