/*
 * Sends one HTTP/1.1 request per connection and reads the answer back into a ClientResponse.
 * http_request connects, writes the whole request in one send_all, optionally waits in short polls
 * for the first answer byte while watching a cancel flag, and then hands the socket to
 * read_response. read_response gathers receives until the blank line that ends the head, lets
 * parse_head fill status and header fields, and then reads the body by Content-Length or until the
 * peer closes, bounded by kMaxResponseHeadBytes and kMaxResponseBodyBytes. response_json and
 * describe_failure turn a finished response into a JSON value or text for the user.
 */
#include "http/client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "http/response.h"

namespace zelto {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// Leading decimal digits after an optional sign, clamped to the int range;
// no digits give 0.
int leading_int(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once value passes INT_MAX the remaining digits are skipped, so it stays below about
        // 2.2e10 and cannot overflow int64; the clamp then maps it to the int range, e.g.
        // "99999999999999999999" gives 2147483647 and "-99999999999" gives INT_MIN.
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Leading decimal digits as an unsigned count, saturating instead of
// wrapping; no digits give 0.
uint64_t leading_count(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test value*10+digit > UINT64_MAX is rearranged so it cannot itself overflow; a
        // 23-digit Content-Length therefore gives UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

void parse_head(std::string_view head, ClientResponse& response) {
    size_t line_end = head.find(kLineEnd);
    std::string_view status_line = head.substr(0, line_end);
    size_t space = status_line.find(' ');
    // "HTTP/1.1" with no space gives 0, and "HTTP/1.1 OK" also gives 0 because leading_int finds
    // no digits.
    response.status = space == std::string_view::npos ? 0 : leading_int(status_line.substr(space + 1));

    // When the status line is the whole head, line_end is already npos and no fields are read; the
    // last field has no CRLF after it because the head stops before the blank line, so its
    // substring runs to the end.
    while (line_end != std::string_view::npos) {
        size_t start = line_end + kLineEnd.size();
        line_end = head.find(kLineEnd, start);
        std::string_view line = head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        size_t colon = line.find(':');
        // Lines without a colon are skipped rather than failing the response.
        if (colon == std::string_view::npos) continue;
        // A name seen again in any case overwrites the earlier value, so the last field wins.
        response.headers[ascii_lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
}

// Status is cleared along with the body so that a partial answer never looks like a server's
// result.
void fail_too_large(ClientResponse& response) {
    response.status = 0;
    response.body.clear();
    response.error = "Bad response";
}

}  // namespace

std::string ClientResponse::header(std::string_view name) const {
    // Lower-cased for the lookup, matching the keys parse_head stores.
    auto it = headers.find(ascii_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool read_response(platform::Socket sock, ClientResponse& response, bool read_body, std::string* leftover) {
    std::string buffer;
    char piece[kClientReadPiece];
    size_t head_end = std::string::npos;
    while (true) {
        long n = platform::socket_recv(sock, piece, sizeof(piece));
        // This covers a timed-out receive too, since http_request sets socket timeouts first.
        if (n <= 0) {
            response.error = "Connection closed";
            return false;
        }
        // Only the newly received bytes (and the three before them) can
        // complete the blank line.
        size_t search_from = buffer.size() > 3 ? buffer.size() - 3 : 0;
        buffer.append(piece, static_cast<size_t>(n));
        head_end = buffer.find(kHeadEnd, search_from);
        if (head_end != std::string::npos) break;
        // Checked after each piece, so the buffer may exceed the limit by up to one piece before
        // the call gives up.
        if (buffer.size() > kMaxResponseHeadBytes) {
            response.error = "Bad response";
            return false;
        }
    }

    parse_head(std::string_view(buffer).substr(0, head_end), response);
    // Bytes that arrived in the same receives as the head; they may already be part of the body.
    std::string rest = buffer.substr(head_end + kHeadEnd.size());

    if (!read_body) {
        if (leftover) *leftover = std::move(rest);
        return true;
    }

    response.body = std::move(rest);
    auto length = response.headers.find("content-length");
    const bool has_length = length != response.headers.end();
    // Without a length, UINT64_MAX makes the loop read until the peer closes.
    const uint64_t wanted = has_length ? leading_count(length->second) : UINT64_MAX;
    while (response.body.size() < wanted) {
        // Checked before each receive, so the body can overshoot by one piece; the check after the
        // loop catches that last piece.
        if (response.body.size() > kMaxResponseBodyBytes) {
            fail_too_large(response);
            return false;
        }
        long n = platform::socket_recv(sock, piece, sizeof(piece));
        if (n <= 0) break;
        response.body.append(piece, static_cast<size_t>(n));
    }
    // Only with a length does an early close mean a cut-off answer; without one, closing is the
    // normal end. A saturated length of UINT64_MAX always ends here.
    if (response.body.size() < wanted && has_length) {
        // The answer was cut off (the other side stopped or the network
        // failed): its start must not pass for the whole answer.
        response.status = 0;
        response.body.clear();
        response.error = "Connection closed";
        return false;
    }
    if (response.body.size() > kMaxResponseBodyBytes) {
        fail_too_large(response);
        return false;
    }
    return true;
}

ClientResponse http_request(const std::string& host, int port, const std::string& method,
                            const std::string& path, const std::string& body, const HeaderList& headers,
                            int timeout_ms, const std::atomic<bool>* cancel) {
    ClientResponse response;
    // Caps the connection phase at kClientConnectLimitMs, e.g. 4000 ms even for a 60000 ms call.
    platform::Socket sock = platform::tcp_connect(host, port, std::min(timeout_ms, kClientConnectLimitMs));
    if (sock == platform::kInvalidSocket) {
        response.error = "Could not reach " + host;
        return response;
    }
    platform::set_socket_timeouts(sock, timeout_ms);

    // The Host field carries the port, and Content-Length is always written, 0 for an empty body.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    request += body;

    if (!send_all(sock, request.data(), request.size())) {
        response.error = "Send failed";
        platform::socket_close(sock);
        return response;
    }
    if (cancel != nullptr) {
        // Until the first byte of the answer: the same limit as a receive,
        // cut into short waits so that a cancel is noticed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!platform::socket_wait_readable(sock, kClientCancelCheckMs)) {
            if (cancel->load() || std::chrono::steady_clock::now() >= deadline) {
                // The flag is read again so that a cancel arriving together with the deadline
                // still reports "Canceled".
                response.error = cancel->load() ? "Canceled" : "Connection closed";
                platform::socket_close(sock);
                return response;
            }
        }
    }
    // The result is not needed: a failure already sits in response.error with status 0.
    read_response(sock, response, true, nullptr);
    platform::socket_close(sock);
    return response;
}

JsonValue response_json(const ClientResponse& response) {
    JsonValue value;
    if (!JsonValue::parse(response.body, value)) return JsonValue::object();
    return value;
}

std::string describe_failure(const ClientResponse& response) {
    // A nonzero status means a server answered, so its JSON "error" string is preferred; an empty
    // or non-string value falls back to "HTTP <status>".
    if (response.status != 0) {
        JsonValue json = response_json(response);
        const JsonValue& error = json.get("error");
        if (error.kind() == JsonKind::String && !error.as_string().empty()) return error.as_string();
        return "HTTP " + std::to_string(response.status);
    }
    // With status 0, the transport error is shown, or a generic text when none was recorded.
    if (!response.error.empty()) return response.error;
    return "Could not reach the device";
}

}  // namespace zelto
