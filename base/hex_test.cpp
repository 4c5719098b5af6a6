/*
 * Checks the hex helpers with gtest: exact encodings for to_hex, a table of valid and invalid
 * inputs for from_hex, a round trip over all 256 byte values, and the length, alphabet and spread
 * of random_hex output.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelto {
namespace {

TEST(Hex, ToHexIsLowercaseHighNibbleFirst) {
    const std::vector<uint8_t> bytes = {0x00, 0xff, 0x0a, 0xb1};
    EXPECT_EQ(to_hex(bytes), "00ff0ab1");
    EXPECT_EQ(to_hex(std::vector<uint8_t>{}), "");
    EXPECT_EQ(to_hex(std::string("\x12\xab", 2)), "12ab");
}

TEST(Hex, FromHexTable) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"00ff", {0x00, 0xff}},
        {"AbCd", {0xab, 0xcd}},
        {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}},
        {"abc", {0xab}},  // a lone last digit is ignored
        {"a", {}},
        {"0g", {}},  // a bad character anywhere empties the result
        {"zz00", {}},
        {"00zz", {}},
        {"ab cd", {}},
        {"abz", {}},  // even in the ignored odd position
        {"0x12", {}},
        {"-1", {}},
    };
    // The streamed text puts the failing input, in quotes, into the failure message.
    for (const auto& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << '"' << c.text << '"';
}

// Byte i holds the value i, so the 512-digit string covers every digit pair that the encoder and
// decoder handle.
TEST(Hex, RoundTripsEveryByte) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(from_hex(to_hex(all)), all);
}

TEST(Hex, RandomHexLengthAndAlphabet) {
    // Odd counts and counts that are not multiples of four make random_hex stop partway through a
    // 32-bit draw; 5 bytes uses one full word and one byte of a second.
    for (size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 16u, 24u, 33u}) {
        const std::string s = random_hex(n);
        EXPECT_EQ(s.size(), 2 * n);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    }
    // Tokens must not repeat, and over many draws every digit shows up.
    std::set<std::string> seen;
    std::set<char> digits;
    for (int i = 0; i < 200; ++i) {
        const std::string s = random_hex(8);
        EXPECT_TRUE(seen.insert(s).second) << s;
        digits.insert(s.begin(), s.end());
    }
    // Sixteen distinct characters are expected from 200 tokens of 16 digits each, 3,200 drawn
    // digits in all.
    EXPECT_EQ(digits.size(), 16u);
}

}  // namespace
}  // namespace zelto
