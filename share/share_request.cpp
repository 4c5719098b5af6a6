/*
 * Checks each part of a browser's request to a link by hand: the path is split into token, action
 * and index, an index is read against a count, a Cookie header is scanned for one name, an offer's
 * JSON becomes UploadFile entries, and a file name becomes a Content-Disposition value. The
 * functions share no state. is_share_upload reuses parse_share_path, so the upload route and the
 * other routes agree on what a valid path is.
 */
#include "share/share_request.h"

#include <cmath>

#include "json/json.h"

namespace zelto {

namespace {

constexpr std::size_t kTokenChars = 32;
constexpr double kMaxOfferSize = 9007199254740992.0;  // 2^53: every size a browser reports

// Only lowercase counts, so a token has one spelling; an uppercase A-F fails the whole path.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool parse_share_path(std::string_view path, SharePath& out) {
    // The reset clears an earlier call's fields, but a failure after the token is copied still
    // leaves that token in out.
    out = SharePath{};
    if (!path.starts_with(kSharePrefix)) return false;
    std::string_view rest = path.substr(kSharePrefix.size());
    if (rest.size() < kTokenChars) return false;
    for (std::size_t i = 0; i < kTokenChars; ++i) {
        if (!is_lower_hex(rest[i])) return false;
    }
    out.token = std::string(rest.substr(0, kTokenChars));
    rest.remove_prefix(kTokenChars);
    // A bare token, or a token followed by "/", is the page, with an empty action.
    if (rest.empty() || rest == "/") return true;
    if (rest.front() != '/') return false;
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    // When there is no further slash, substr(0, npos) takes the rest, so "/list" gives the action
    // "list"; "//x" gives an empty action and fails.
    out.action = std::string(rest.substr(0, slash));
    if (out.action.empty()) return false;
    if (slash == std::string_view::npos) return true;
    out.index = std::string(rest.substr(slash + 1));
    // The index must be one non-empty segment; "get/../x" or "get/3/" hold another '/' and refuse
    // the whole path.
    return !out.index.empty() && out.index.find('/') == std::string::npos;
}

bool parse_share_index(std::string_view text, std::size_t count, std::size_t& index) {
    // At most 9 digits keeps v below 10^9, which fits even a 32-bit size_t, so the loop cannot
    // overflow; leading zeros pass ("007" reads 7), and index is untouched on failure.
    if (text.empty() || text.size() > 9) return false;
    std::size_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    if (v >= count) return false;
    index = v;
    return true;
}

// Splits on ';', trims spaces and tabs, skips pairs without '=', and returns the value of the
// first pair whose name matches exactly; "a=1; zelto_share=abc" gives "abc", while
// "xzelto_share=abc" matches nothing.
std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
    return "";
}

bool is_share_upload(std::string_view method, std::string_view path) {
    // Only a POST to a well-formed path with the put action counts; the index is checked later.
    if (method != "POST") return false;
    SharePath parsed;
    return parse_share_path(path, parsed) && parsed.action == kShareActionPut;
}

bool parse_upload_offer(std::string_view body, std::vector<UploadFile>& files, std::string& error) {
    // A bad entry after good ones leaves the good ones in files, so callers must go by the return
    // value.
    files.clear();
    JsonValue doc;
    if (!JsonValue::parse(body, doc) || !doc.is_object()) {
        error = "Bad request.";
        return false;
    }
    const std::vector<JsonValue>& list = doc.get("files").elements();
    if (list.empty()) {
        error = "Choose at least one file.";
        return false;
    }
    if (list.size() > kMaxOfferFiles) {
        error = "Send at most " + std::to_string(kMaxOfferFiles) + " files at once.";
        return false;
    }
    for (const JsonValue& item : list) {
        UploadFile file;
        file.name = item.get("name").as_string();
        // A size that is missing or not a number reads as -1, the default given here, which the
        // check below refuses.
        const double size = item.get("size").as_number(-1);
        if (file.name.empty() || file.name.size() > kMaxOfferNameBytes) {
            error = "A file name is empty or too long.";
            return false;
        }
        for (unsigned char c : file.name) {
            if (c < 0x20 || c == 0x7F) {
                error = "A file name holds a control character.";
                return false;
            }
        }
        // !(size >= 0) also catches NaN; the 2^53 bound keeps the value exact as a double and
        // through the cast, so 1e300 fails, and floor rejects fractions such as 1.5.
        if (!(size >= 0) || size > kMaxOfferSize || std::floor(size) != size) {
            error = "A file size is not valid.";
            return false;
        }
        file.size = static_cast<uint64_t>(size);
        files.push_back(std::move(file));
    }
    return true;
}

std::string attachment_disposition(std::string_view name) {
    static const char* kHex = "0123456789ABCDEF";
    std::string ascii;
    std::string encoded;
    for (unsigned char c : name) {
        // Bytes outside printable ASCII, and '"', '\\' and ';', become '_' one byte at a time, so
        // a two-byte UTF-8 letter becomes "__", and CR or LF cannot break the header.
        const bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != ';';
        ascii.push_back(plain ? static_cast<char>(c) : '_');
        // RFC 5987 attr-char
        const bool attr =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (attr) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // Each byte is written high nibble first, so 0xC3 becomes %C3.
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace zelto
