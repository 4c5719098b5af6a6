#include "base/hex.h"

#include <random>

namespace zelto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string to_hex(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        out.push_back(kHexDigits[p[i] >> 4]);
        out.push_back(kHexDigits[p[i] & 0x0f]);
    }
    return out;
}

std::vector<uint8_t> from_hex(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = hex_digit_value(text[i]);
        int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    // The odd last digit carries no whole byte, but a bad character there is
    // still bad input.
    if (text.size() % 2 == 1 && hex_digit_value(text.back()) < 0) return {};
    return out;
}

std::string random_hex(size_t n_bytes) {
    // std::random_device reads the OS cryptographic source on the platforms
    // we build for. Each 32-bit draw gives four bytes, lowest byte first.
    std::random_device rd;
    std::string out;
    const size_t digits = 2 * n_bytes;
    out.reserve(digits);
    while (out.size() < digits) {
        uint32_t word = rd();
        for (int i = 0; i < 4 && out.size() < digits; ++i) {
            uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0f]);
        }
    }
    return out;
}

}  // namespace zelto
