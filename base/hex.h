#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// The value of one hex digit (either case), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lowercase hex, two digits per byte, high nibble first.
std::string to_hex(const void* data, size_t len);
inline std::string to_hex(std::string_view bytes) { return to_hex(bytes.data(), bytes.size()); }
inline std::string to_hex(const std::vector<uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Decodes pairs of hex digits (either case). Any other character makes the
// result empty, including a trailing odd character, which is otherwise
// ignored. Callers needing a given
// length must check it.
std::vector<uint8_t> from_hex(std::string_view text);

// 2 * n_bytes lowercase hex digits from the OS random source.
std::string random_hex(size_t n_bytes);

}  // namespace zelto
