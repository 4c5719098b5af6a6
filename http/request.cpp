/*
 * Turns the text of a request head into an HttpRequest and reads the rest of a request's bytes.
 * parse_request_head splits the request line at its first two spaces, decodes the path, fills
 * params from the query, stores header names lower-cased and reads Content-Length with a
 * saturating parser. header() looks names up in that same lower-cased form, and read_exact drains
 * bytes the server buffered past the head before receiving from the socket.
 */
#include "http/request.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/hex.h"
#include "core/text.h"

namespace zelto {

namespace {

// read_exact takes at most this much from the socket per receive.
constexpr std::size_t kMaxReadPiece = 1048576;

std::string_view trim_view(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return std::string_view();
    std::size_t end = text.find_last_not_of(kSpace);
    return text.substr(begin, end - begin + 1);
}

// Leading decimal digits; a value past 64 bits saturates so that a huge
// declared length can never wrap round to a small one.
uint64_t leading_number(std::string_view text) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test runs before multiplying: with value 1844674407370955161 and digit 6, (kMax - 6)
        // / 10 is 1844674407370955160, smaller than value, so the result saturates; digit 5 still
        // fits and gives exactly kMax.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

void parse_query(std::string_view query, std::map<std::string, std::string>& params) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, as between the two ampersands of "y&&z", add nothing; a piece without "="
        // gets an empty value, and a repeated name keeps its last value.
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        params[percent_decode(name, true)] = percent_decode(value, true);
    }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    // Lower-casing the asked name matches the keys parse_request_head stores, so any spelling of a
    // name's case finds the header.
    auto it = headers.find(ascii_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool HttpRequest::read_exact(void* buf, std::size_t n) {
    char* out = static_cast<char*>(buf);
    std::size_t from_buffer = std::min(n, buffered.size());
    if (from_buffer > 0) {
        std::memcpy(out, buffered.data(), from_buffer);
        buffered.erase(0, from_buffer);
    }
    std::size_t done = from_buffer;
    // A receive of zero (peer closed) or less (error) ends with false; the bytes already copied
    // stay in buf, and the consumed part of buffered is gone.
    while (done < n) {
        long got = platform::socket_recv(sock, out + done, std::min(n - done, kMaxReadPiece));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The bound i + 2 < size needs both digits inside the text, so a "%4" at the very end is
        // copied as it stands.
        if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool parse_request_head(std::string_view head, HttpRequest& request) {
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

    std::size_t first_space = request_line.find(' ');
    // Only the two spaces are required; whatever follows the second, the version and any further
    // words, is never examined.
    if (first_space == std::string_view::npos) return false;
    std::size_t second_space = request_line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return false;
    request.method = std::string(request_line.substr(0, first_space));
    std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);

    std::size_t question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false);
    request.query =
        question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
    parse_query(request.query, request.params);

    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers[ascii_lower(trim_view(line.substr(0, colon)))] =
            std::string(trim_view(line.substr(colon + 1)));
    }

    // A missing or non-numeric Content-Length gives 0, since leading_number stops at the first
    // non-digit.
    request.content_length = leading_number(request.header("content-length"));
    return true;
}

}  // namespace zelto
