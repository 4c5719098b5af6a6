/*
 * Stateless text helpers for the discovery datagrams. percent_encode turns a name into a single
 * field with no spaces, and split_fields breaks a datagram at each space. leading_number and
 * is_ipv4_text read digits without overflowing. format_probe and format_beacon write the two
 * datagram types and parse_beacon reads beacons back. parse_beacon checks the id and port before
 * writing to out, so a rejected beacon leaves out untouched.
 */
#include "discovery/datagram.h"

#include "core/settings.h"
#include "core/text.h"
#include "http/request.h"

namespace zelto {

namespace {

constexpr int kIpv4Parts = 4;
constexpr int kMaxOctet = 255;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    // Uppercase hex digits. Each escaped byte is split into its high and low nibble, so 0xE9
    // becomes "%E9".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Working on unsigned char keeps c >> 4 within 0..15, so it always indexes into kHex.
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// Every space closes a field, and the text after the last space becomes the final field. So ""
// yields one empty field, and a trailing space yields a trailing empty field.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

// Once value exceeds cap, later digits are ignored, so the result stays at most cap * 10 + 9. With
// cap 255, "99999" stops at 999, which is still above the cap.
int64_t leading_number(std::string_view text, int64_t cap) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value <= cap) value = value * 10 + (c - '0');
    }
    return value;
}

bool is_ipv4_text(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // Empty parts are kept, so "1..2.3" and "1.2.3.4." fail the part checks below.
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != kIpv4Parts) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3) return false;
        // Rejects "04" but keeps a lone "0".
        if (part.size() > 1 && part[0] == '0') return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
        // At this point the part holds one to three digits only, so leading_number reads its whole
        // value; "256" is above 255 and fails.
        if (leading_number(part, kMaxOctet) > kMaxOctet) return false;
    }
    return true;
}

std::string format_probe(const std::string& id) {
    return std::string(kDatagramMagic) + " " + std::string(kProbeType) + " " + id;
}

std::string format_beacon(const BeaconInfo& beacon) {
    std::string out(kDatagramMagic);
    out += " ";
    out += kBeaconType;
    // The os word is written as it stands, so it must contain no space for the beacon to split
    // back into the same fields.
    out += " " + beacon.id + " " + std::to_string(beacon.port) + " " + (beacon.locked ? "1" : "0") + " " +
           beacon.os + " " + percent_encode(beacon.name);
    return out;
}

bool parse_beacon(const std::vector<std::string_view>& fields, BeaconInfo& out) {
    // fields[0] and fields[1] are not checked here; the caller has already matched them.
    if (fields.size() < kBeaconFieldCount) return false;
    std::string_view id = fields[2];
    // An id that normalize_id would change is rejected, so stored ids are already in normal form.
    if (id.size() < kMinPeerIdLength || normalize_id(id) != id) return false;
    // Only leading digits are read, so "80x" gives 80. The cap turns a long run of digits into a
    // value above kMaxPort instead of letting it overflow.
    int64_t port = leading_number(fields[3], kMaxPort);
    if (port < 1 || port > kMaxPort) return false;

    out.id = std::string(id);
    out.port = static_cast<int>(port);
    // Any text other than "1" reads as unlocked.
    out.locked = fields[4] == "1";
    out.os = clean_text(fields[5], kOsWordLimit);
    // The name is decoded before it is cleaned, so the length limit applies to the decoded bytes.
    out.name = clean_text(percent_decode(fields[6], false), kDeviceNameLimit);
    return true;
}

}  // namespace zelto
