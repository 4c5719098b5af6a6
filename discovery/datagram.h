// The discovery wire format: probe and beacon datagrams on UDP port 47800.
//
// All datagrams are ASCII text, fields separated by single spaces, with no
// terminator:
//   probe:  ZELTO1 P <id>
//   beacon: ZELTO1 B <id> <http port> <locked 1|0> <os word> <name, percent-encoded>
// Fields beyond the seventh are ignored. These helpers keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

inline constexpr int kDiscoveryPort = 47800;
inline constexpr std::string_view kDatagramMagic = "ZELTO1";
inline constexpr std::string_view kProbeType = "P";
inline constexpr std::string_view kBeaconType = "B";
inline constexpr size_t kBeaconFieldCount = 7;
// Longer datagrams are dropped as a failed receive.
inline constexpr size_t kMaxDatagramBytes = 2047;
// Beacon ids: 8..32 lowercase ASCII letters or digits.
inline constexpr size_t kMinPeerIdLength = 8;
inline constexpr int kBeaconIntervalMs = 2000;
inline constexpr int kDiscoveryWaitMs = 250;
// The adapter list is refreshed at most this often.
inline constexpr int64_t kAdapterCacheMs = 10000;
inline constexpr const char kLimitedBroadcast[] = "255.255.255.255";
// A device that sends no (or an empty) name is shown under this one.
inline constexpr const char kDefaultPeerName[] = "Zelto device";

// Copies ASCII letters, digits and "-._~"; every other byte becomes "%XY"
// with uppercase hex digits. The result never contains a space.
std::string percent_encode(std::string_view text);

// Splits at every single space; two spaces in a row give an empty field.
std::vector<std::string_view> split_fields(std::string_view text);

// Leading decimal digits read as a number, capped just above `cap` so that
// long digit runs cannot overflow; no digits give 0.
int64_t leading_number(std::string_view text, int64_t cap);

// Strict IPv4 dotted decimal: four numbers 0..255 of one to three digits,
// without leading zeros, signs or spaces.
bool is_ipv4_text(std::string_view text);

// A beacon's content, as sent or as accepted.
struct BeaconInfo {
    std::string id;
    int port = 0;
    bool locked = false;
    std::string os;    // cleaned, at most 16 bytes
    std::string name;  // decoded and cleaned, at most 48 bytes; may be empty
};

std::string format_probe(const std::string& id);
std::string format_beacon(const BeaconInfo& beacon);

// Checks and decodes the fields of a beacon (at least seven, the first two
// already known to be the magic word and "B"). False when the id is not
// 8..32 lowercase letters or digits or the port is outside 1..65535.
bool parse_beacon(const std::vector<std::string_view>& fields, BeaconInfo& out);

}  // namespace zelto
