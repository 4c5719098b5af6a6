#include "core/instance_name.h"

#include <cstddef>

namespace zelto {
namespace {

// FNV-1a 64-bit parameters.
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr uint32_t kReplacementChar = 0xfffd;
constexpr uint32_t kHighSurrogateFirst = 0xd800;
constexpr uint32_t kLowSurrogateFirst = 0xdc00;
constexpr uint32_t kFirstSupplementary = 0x10000;

constexpr const char kInstancePrefix[] = "zelto-";

void hash_byte(uint64_t& h, uint8_t b) {
    h ^= b;
    h *= kFnvPrime;
}

void hash_unit(uint64_t& h, uint16_t unit) {
    hash_byte(h, static_cast<uint8_t>(unit & 0xff));
    hash_byte(h, static_cast<uint8_t>(unit >> 8));
}

// Decodes one UTF-8 character at s[i], advancing i. A malformed sequence
// gives one U+FFFD for its longest valid-looking start (Unicode's "maximal
// subpart" rule, as Windows converts), so overlong forms, surrogates and
// values above U+10FFFF are rejected at their second byte.
uint32_t next_code_point(const std::string& s, size_t& i) {
    auto byte = [&s](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t lead = byte(i);
    size_t len = 0;
    uint32_t cp = 0;
    uint8_t second_low = 0x80;  // allowed range of the second byte
    uint8_t second_high = 0xbf;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        len = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3;
        cp = lead & 0x0f;
        if (lead == 0xe0) second_low = 0xa0;   // overlong
        if (lead == 0xed) second_high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xf0) second_low = 0x90;   // overlong
        if (lead == 0xf4) second_high = 0x8f;  // above U+10FFFF
    } else {
        ++i;
        return kReplacementChar;
    }
    for (size_t k = 1; k < len; ++k) {
        uint8_t low = k == 1 ? second_low : 0x80;
        uint8_t high = k == 1 ? second_high : 0xbf;
        if (i + k >= s.size() || byte(i + k) < low || byte(i + k) > high) {
            i += k;
            return kReplacementChar;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    i += len;
    return cp;
}

}  // namespace

uint64_t home_hash(const std::string& utf8_path) {
    uint64_t h = kFnvOffsetBasis;
    size_t i = 0;
    while (i < utf8_path.size()) {
        uint32_t cp = next_code_point(utf8_path, i);
        if (cp >= kFirstSupplementary) {
            // UTF-16 surrogate pair.
            uint32_t v = cp - kFirstSupplementary;
            hash_unit(h, static_cast<uint16_t>(kHighSurrogateFirst + (v >> 10)));
            hash_unit(h, static_cast<uint16_t>(kLowSurrogateFirst + (v & 0x3ff)));
        } else {
            hash_unit(h, static_cast<uint16_t>(cp));
        }
    }
    return h;
}

std::string single_instance_name(const std::string& home) {
    return kInstancePrefix + std::to_string(home_hash(home));
}

}  // namespace zelto
