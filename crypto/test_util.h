#pragma once

// Helpers shared by the crypto tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "crypto/cpu_features.h"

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

// Lengths worth checking: every length across several blocks (and across
// the 8- and 16-block groups of the vector kernels), a few large ones that
// cross many blocks and end mid-block, and seeded random ones up to 70,000.
inline std::vector<size_t> test_lengths() {
    std::vector<size_t> lens;
    for (size_t n = 0; n <= 2100; ++n) lens.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 16383u, 16384u, 16385u, 65535u, 65536u, 70001u}) lens.push_back(n);
    std::mt19937 rng(70000);
    for (int i = 0; i < 12; ++i) lens.push_back(rng() % 70001);
    return lens;
}

// A set of kernels to run a test on: the CPU features it may use.
struct CryptoPath {
    const char* name;
    uint32_t features;
};

inline const CryptoPath kPortablePath{"portable", 0};
inline const CryptoPath kAvx2Path{"avx2", kCryptoAvx2};
inline const CryptoPath kAvx512Path{"avx512", kCryptoAvx2 | kCryptoAvx512};
inline const CryptoPath kShaNiPath{"shani", kCryptoShaNi};

// Failure messages name the path rather than dumping its bytes.
inline void PrintTo(const CryptoPath& path, std::ostream* os) { *os << path.name; }

inline std::string path_name(const ::testing::TestParamInfo<CryptoPath>& info) { return info.param.name; }

// Runs each test with only its path's kernels switched on; a path this CPU
// cannot run is skipped with a message rather than passing unnoticed.
class OnCryptoPath : public ::testing::TestWithParam<CryptoPath> {
  protected:
    void SetUp() override {
        const CryptoPath& path = GetParam();
        if ((cpu_crypto_features() & path.features) != path.features) {
            GTEST_SKIP() << "this CPU lacks the instructions of the " << path.name << " kernels";
        }
        ASSERT_EQ(set_crypto_features_for_tests(path.features), path.features);
    }
    void TearDown() override { reset_crypto_features_for_tests(); }
};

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
