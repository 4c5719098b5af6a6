#pragma once

// Helpers shared by the crypto tests.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.h"

namespace zelto::test {

// Hex text as written in the standards (spaces, colons and newlines
// allowed) to bytes.
inline std::vector<uint8_t> unhex(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':' && c != '\n') digits.push_back(c);
    }
    return from_hex(digits);
}

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Deterministic pseudo-random bytes so a failing case repeats.
inline std::vector<uint8_t> seeded_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Lengths worth checking: every length across several blocks, and a few
// large ones that cross many blocks and end mid-block.
inline std::vector<size_t> test_lengths() {
    std::vector<size_t> lens;
    for (size_t n = 0; n <= 2100; ++n) lens.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 70001u}) lens.push_back(n);
    return lens;
}

// A buffer whose payload starts `offset` bytes into its storage, to run code
// on unaligned data.
struct OffsetBuffer {
    OffsetBuffer(const std::vector<uint8_t>& src, size_t offset)
        : storage(src.size() + offset + 1), off(offset) {
        std::copy(src.begin(), src.end(), storage.begin() + static_cast<std::ptrdiff_t>(off));
    }
    uint8_t* data() { return storage.data() + off; }
    std::vector<uint8_t> payload(size_t n) const {
        return {storage.begin() + static_cast<std::ptrdiff_t>(off),
                storage.begin() + static_cast<std::ptrdiff_t>(off + n)};
    }
    std::vector<uint8_t> storage;
    size_t off;
};

}  // namespace zelto::test
