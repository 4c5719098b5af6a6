/*
 * Checks the SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 functions against published test vectors
 * and against OpenSSL, which serves as the reference. The checks cover random message lengths,
 * buffer offsets and ways of splitting the input. Each suite is parameterized over kHashPaths, so
 * every check runs once per kernel set the fixture selects. Inputs come from std::mt19937 with
 * fixed seeds, so a failure can be reproduced exactly.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/hmac.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha256.h"
#include "crypto/test_util.h"

namespace zelto {
namespace {

using test::bytes_of;
using test::unhex;

// Every test below runs once per kernel set.
class Sha256Hash : public test::OnCryptoPath {};
class Hmac : public test::OnCryptoPath {};
class Pbkdf2 : public test::OnCryptoPath {};
// Only the portable and SHA-NI paths are listed; the AVX bits in cpu_features.h are tied to
// ChaCha20 and Poly1305, not to hashing.
const test::CryptoPath kHashPaths[] = {test::kPortablePath, test::kShaNiPath};
// test::path_name supplies the suffix that tells the two instances of each test apart in the
// output.
INSTANTIATE_TEST_SUITE_P(Kernels, Sha256Hash, ::testing::ValuesIn(kHashPaths), test::path_name);
INSTANTIATE_TEST_SUITE_P(Kernels, Hmac, ::testing::ValuesIn(kHashPaths), test::path_name);
INSTANTIATE_TEST_SUITE_P(Kernels, Pbkdf2, ::testing::ValuesIn(kHashPaths), test::path_name);

// ---- SHA-256 ---------------------------------------------------------------

struct Sha256Case {
    // A label streamed into the failure message, so a mismatch names the vector that failed.
    const char* source;
    std::string message;
    const char* digest;
};

// The cases reach from the empty message up to one million bytes. This covers padding that fits in
// the last block as well as padding that needs an extra block.
TEST_P(Sha256Hash, KnownAnswers) {
    const Sha256Case cases[] = {
        {"FIPS 180-4 example: empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"FIPS 180-4 example: abc", "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"FIPS 180-4 example: 448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"NIST example: 896-bit message",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"NIST example: one million 'a'", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        auto d = sha256(c.message.data(), c.message.size());
        EXPECT_EQ(to_hex(d.data(), d.size()), c.digest) << c.source;
    }
}

TEST_P(Sha256Hash, MatchesOpenSslAtEveryLengthAndOffset) {
    // Each test seeds its own generator, so adding or reordering cases in one test leaves the
    // inputs of the others unchanged.
    std::mt19937 rng(1);
    for (size_t len : test::test_lengths()) {
        const auto msg = test::seeded_bytes(rng, len);
        std::array<uint8_t, 32> want;
        unsigned int want_len = 0;
        ASSERT_EQ(EVP_Digest(msg.data(), len, want.data(), &want_len, EVP_sha256(), nullptr), 1);
        // The same bytes are read through buf at offsets 0, 1 and 3, so a kernel that depends on
        // the pointer's alignment gives a different digest.
        for (size_t offset : {0u, 1u, 3u}) {
            test::OffsetBuffer buf(msg, offset);
            EXPECT_EQ(sha256(buf.data(), len), want) << "len " << len << " offset " << offset;
        }
    }
}

TEST_P(Sha256Hash, IncrementalMatchesOneShotAtEverySplit) {
    std::mt19937 rng(2);
    const auto msg = test::seeded_bytes(rng, 300);  // spans several blocks
    const auto want = sha256(msg.data(), msg.size());
    // The bound is inclusive, so i = 0 and i = 300 both appear, each with one empty update. With
    // 64-byte blocks, 300 bytes are four full blocks plus 44, so the splits land on and between
    // every boundary.
    for (size_t i = 0; i <= msg.size(); ++i) {
        Sha256 ctx;
        ctx.update(msg.data(), i);
        ctx.update(msg.data() + i, msg.size() - i);
        ASSERT_EQ(ctx.final(), want) << "split at " << i;
    }
    // Byte-at-a-time and three-piece splits around a block boundary.
    Sha256 bytewise;
    // One byte per update forces every block to be built in the context's buffer instead of being
    // hashed straight from the input.
    for (uint8_t b : msg) bytewise.update(&b, 1);
    EXPECT_EQ(bytewise.final(), want);
    // Here i runs over 50..70 and j over i..140, which gives 1701 three-way splits. These straddle
    // the block boundaries at 64 and 128, including pieces of zero length when j == i.
    for (size_t i = 50; i <= 70; ++i) {
        for (size_t j = i; j <= 140; ++j) {
            Sha256 ctx;
            ctx.update(msg.data(), i);
            ctx.update(msg.data() + i, j - i);
            ctx.update(msg.data() + j, msg.size() - j);
            ASSERT_EQ(ctx.final(), want) << "splits " << i << "," << j;
        }
    }
}

// The first digest is discarded. The second must equal the plain "abc" vector, which shows that
// final() leaves the context as if it were freshly constructed.
TEST_P(Sha256Hash, FinalResetsForReuse) {
    Sha256 ctx;
    ctx.update("junk", 4);
    ctx.final();
    ctx.update("abc", 3);
    auto d = ctx.final();
    EXPECT_EQ(to_hex(d.data(), d.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- HMAC-SHA256 -----------------------------------------------------------

struct HmacCase {
    const char* source;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;  // shorter than 64 digits when the source truncates
};

TEST_P(Hmac, Rfc4231TestCases) {
    const std::string long_key_data =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
        "to be "
        "hashed before being used by the HMAC algorithm.";
    const HmacCase cases[] = {
        {"RFC 4231 4.2 (test case 1)", std::vector<uint8_t>(20, 0x0b), bytes_of("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 4.3 (test case 2)", bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 4.4 (test case 3)", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 4.5 (test case 4)", unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         std::vector<uint8_t>(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 4.6 (test case 5, truncated to 128 bits)", std::vector<uint8_t>(20, 0x0c),
         bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {"RFC 4231 4.7 (test case 6)", std::vector<uint8_t>(131, 0xaa),
         bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 4.8 (test case 7)", std::vector<uint8_t>(131, 0xaa), bytes_of(long_key_data),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        auto mac = hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size());
        // The computed hex is cut to the length of the expected string. For test case 5, which has
        // 32 hex digits, only the first 128 bits are compared.
        EXPECT_EQ(to_hex(mac.data(), mac.size()).substr(0, std::string(c.mac).size()), c.mac) << c.source;
        // The text-message shape must agree with the byte-range shape.
        EXPECT_EQ(hmac_sha256(c.key, std::string(c.data.begin(), c.data.end())), mac) << c.source;
    }
}

TEST_P(Hmac, KeyLengthsAroundBlockSizeMatchOpenSsl) {
    // A 64-byte key is used as it is; from 65 bytes on, its digest is used.
    std::mt19937 rng(3);
    const auto msg = test::seeded_bytes(rng, 100);
    // The lengths 0..200 include the empty key, the 64-byte key that is used as it is, and the
    // 65-byte key that is the first one to be hashed.
    for (size_t key_len = 0; key_len <= 200; ++key_len) {
        const auto key = test::seeded_bytes(rng, key_len);
        std::array<uint8_t, 32> want;
        unsigned int want_len = 0;
        // OpenSSL's HMAC returns null on failure, so the comparison below only runs once OpenSSL
        // has produced a reference value.
        ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(),
                       want.data(), &want_len),
                  nullptr);
        EXPECT_EQ(hmac_sha256(key.data(), key.size(), msg.data(), msg.size()), want) << "key " << key_len;
    }
    // A key longer than the block is replaced by its 32-byte digest before padding. Keying
    // directly with that digest must therefore give the identical MAC.
    const std::vector<uint8_t> key65(65, 0x42);
    const auto digest = sha256(key65.data(), key65.size());
    EXPECT_EQ(hmac_sha256(key65.data(), key65.size(), msg.data(), msg.size()),
              hmac_sha256(digest.data(), digest.size(), msg.data(), msg.size()));
}

TEST_P(Hmac, MessageLengthsMatchOpenSsl) {
    std::mt19937 rng(4);
    const auto key = test::seeded_bytes(rng, 32);
    // Messages of 0..300 bytes under a fixed 32-byte key cover the inner hash's padding at every
    // position within five blocks.
    for (size_t len = 0; len <= 300; ++len) {
        const auto msg = test::seeded_bytes(rng, len);
        std::array<uint8_t, 32> want;
        unsigned int want_len = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), want.data(),
             &want_len);
        EXPECT_EQ(hmac_sha256(key.data(), key.size(), msg.data(), msg.size()), want) << "len " << len;
    }
}

// ---- PBKDF2-HMAC-SHA256 ----------------------------------------------------

struct Pbkdf2Case {
    const char* source;
    std::string password;
    std::string salt;
    int32_t iterations;
    const char* derived;  // first 32 bytes of the published output
};

TEST_P(Pbkdf2, Rfc7914Section11Vectors) {
    const Pbkdf2Case cases[] = {
        {"RFC 7914 section 11, c = 1", "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"RFC 7914 section 11, c = 80000", "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& c : cases) {
        // pbkdf2_sha256 yields 32 bytes, one PBKDF2 block, so only that prefix of each published
        // output is checked.
        auto dk = pbkdf2_sha256(c.password, c.salt, c.iterations);
        EXPECT_EQ(to_hex(dk.data(), dk.size()), c.derived) << c.source;
    }
}

TEST_P(Pbkdf2, IterationsOneOrLessIsOneHmac) {
    const std::string password = "correct horse";
    const std::string salt = "0123456789abcdef";
    // This is block index 1 encoded as a 4-byte big-endian integer after the salt. The explicit
    // length 4 is needed because the literal holds embedded zero bytes.
    const std::string block_one = salt + std::string("\0\0\0\1", 4);
    const auto one_hmac = hmac_sha256(password.data(), password.size(), block_one.data(), block_one.size());
    // Zero, negative and INT32_MIN counts must all behave like one iteration, that is, the first
    // HMAC with no further chaining.
    for (int32_t iterations : {1, 0, -1, INT32_MIN}) {
        EXPECT_EQ(pbkdf2_sha256(password, salt, iterations), one_hmac) << "iterations " << iterations;
    }
}

TEST_P(Pbkdf2, MatchesOpenSsl) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        // Password lengths cross the 64-byte HMAC block, so long passwords
        // get hashed first.
        const auto pw = test::seeded_bytes(rng, rng() % 100);
        const auto salt = test::seeded_bytes(rng, rng() % 80);
        // The count is drawn from 1..40, which keeps each round short while still testing the
        // repeated HMAC chain.
        const int32_t iterations = 1 + static_cast<int32_t>(rng() % 40);
        std::array<uint8_t, 32> want;
        // OpenSSL takes the password as char*, so the byte vector is reinterpreted. Its length is
        // passed explicitly, so embedded zero bytes are kept.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pw.data()), static_cast<int>(pw.size()),
                                    salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                    static_cast<int>(want.size()), want.data()),
                  1);
        EXPECT_EQ(pbkdf2_sha256(std::string(pw.begin(), pw.end()), std::string(salt.begin(), salt.end()),
                                iterations),
                  want)
            << "round " << round;
    }
}

}  // namespace
}  // namespace zelto
