/*
 * Checks the transfer key and its check value in two independent ways: against hex values pinned
 * in each case, and against OpenSSL's PBKDF2 and HMAC run on the same inputs. Because both must
 * match, a change in the label, the salt handling or the iteration count fails here. A second test
 * changes one input at a time from a known good case and expects check_transfer_key to refuse each
 * one.
 */
#include "crypto/transfer_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "base/hex.h"
#include "crypto/labels.h"

namespace zelto {
namespace {

// Reference values from OpenSSL's PBKDF2 and HMAC, computed on the spot.
std::string ossl_key_hex(const std::string& pass, const std::string& salt_hex, int iterations) {
    // The salt is built exactly as derive_transfer_key builds it: the label text followed by the
    // hex digits as text. Decoding the hex here would produce a different key.
    const std::string salt = std::string(kKdfLabel) + salt_hex;
    unsigned char out[32];
    // PKCS5_PBKDF2_HMAC returns 1 on success. EXPECT is used rather than ASSERT because gtest's
    // fatal assertions only compile in functions returning void.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<int>(salt.size()), iterations, EVP_sha256(), 32, out),
              1);
    return to_hex(out, 32);
}

// Computes HMAC-SHA256 keyed by the derived key over the check label, as key_check_value does.
std::string ossl_check_hex(const std::array<uint8_t, 32>& key) {
    unsigned char out[32];
    unsigned int len = 0;
    // HMAC stores the MAC length in len, which is 32 for SHA-256, and to_hex reads that many
    // bytes.
    HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(kKeyCheckLabel.data()),
         kKeyCheckLabel.size(), out, &len);
    return to_hex(out, len);
}

// One derivation case: its inputs, and the expected key and check value as lowercase hex.
struct KeyCase {
    std::string pass;
    std::string salt;
    int32_t iterations;
    std::string key_hex;    // pinned
    std::string check_hex;  // pinned
};

TEST(TransferKey, MatchesPinnedAndOpenSslValues) {
    const KeyCase cases[] = {
        {"correct horse", "00112233445566778899aabbccddeeff", 10000,
         "3b48ebf86a870766f81d770812c016c2a4f8757f92a9f00a7a8b3964649d38e2",
         "3543b04f89492c1e6fcdfcf98c593083025577cf656ce96ac35c501dc75d30c8"},
        // A trailing space is part of the passphrase: no trimming anywhere.
        {"correct horse ", "00112233445566778899aabbccddeeff", 10000,
         "0a1456c801bc76647cc4a2ec0f8af1b907f35ab822d715fbf6ce42732b56018b",
         "e2c860441ed7f3a319071a304e83958a3e0e81549477dff33d4c326fa75df222"},
        {"pass", "0123456789abcdef0123456789abcdef", kTransferKeyIterations,
         "94e7c487287375df41bb6a8c3698358c3196fb61eb39560c9354268915bebcf4",
         "d44cf2f04d6b287d3aad56b757357ca3373dbef560d40c65fab680dd7f08f08b"},
    };
    for (const auto& c : cases) {
        // The cases run in one loop, so this trace names the passphrase and iteration count of
        // whichever case failed.
        SCOPED_TRACE(c.pass + "/" + std::to_string(c.iterations));
        const auto key = derive_transfer_key(c.pass, c.salt, c.iterations);
        EXPECT_EQ(to_hex(key.data(), key.size()), c.key_hex);
        // The OpenSSL result must also equal the pinned value, so the pins are tied to an outside
        // reference rather than only to this code's own output.
        EXPECT_EQ(ossl_key_hex(c.pass, c.salt, c.iterations), c.key_hex);
        EXPECT_EQ(key_check_value(key), c.check_hex);
        EXPECT_EQ(ossl_check_hex(key), c.check_hex);

        // out starts zeroed, so the comparison below proves check_transfer_key actually wrote the
        // derived key into it.
        std::array<uint8_t, 32> out{};
        EXPECT_TRUE(check_transfer_key(c.pass, c.salt, c.iterations, c.check_hex, out));
        EXPECT_EQ(out, key);
    }
}

TEST(TransferKey, CheckFailsOnAnyDifference) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    const std::string check = "3543b04f89492c1e6fcdfcf98c593083025577cf656ce96ac35c501dc75d30c8";
    std::array<uint8_t, 32> key{};
    // Each call differs from the good case in exactly one point: a letter's case, the first salt
    // digit, the iteration count by one, and a check value cut to 63 digits. The last one fails on
    // the size test before any byte is compared.
    EXPECT_FALSE(check_transfer_key("correct horsE", salt, 10000, check, key));
    EXPECT_FALSE(check_transfer_key("correct horse", "10112233445566778899aabbccddeeff", 10000, check, key));
    EXPECT_FALSE(check_transfer_key("correct horse", salt, 10001, check, key));
    EXPECT_FALSE(check_transfer_key("correct horse", salt, 10000, check.substr(0, 63), key));
    // The comparison is on text: the receiver lowercases the offer's value first.
    std::string upper = check;
    // The uppercased value keeps its length but differs byte by byte, because key_check_value
    // yields lowercase digits. The cast to unsigned char keeps toupper's argument in range.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(check_transfer_key("correct horse", salt, 10000, upper, key));
    // The derived key is handed back even on a mismatch.
    EXPECT_EQ(to_hex(key.data(), key.size()),
              "3b48ebf86a870766f81d770812c016c2a4f8757f92a9f00a7a8b3964649d38e2");
}

}  // namespace
}  // namespace zelto
