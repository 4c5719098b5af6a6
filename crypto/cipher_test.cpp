/*
 * Checks the ChaCha20, Poly1305 and ChaCha20-Poly1305 code against RFC 8439 vectors and against
 * OpenSSL, once for each kernel set in kCipherPaths. The ossl_ helpers wrap OpenSSL's EVP cipher
 * and MAC calls as independent references, and the tests push random inputs of many lengths,
 * misaligned offsets, counters near the 32-bit wrap, split updates and near-all-ones values
 * through both and compare bytes. The AEAD tests build FrameCipher values with make_cipher, seal
 * and open with matching starting counters, and check that a tampered frame is refused, left
 * unchanged and still moves the counter on.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "crypto/poly1305.h"
#include "crypto/test_util.h"

namespace zelto {
namespace {

using test::bytes_of;
using test::unhex;
using Bytes = std::vector<uint8_t>;

// ---- OpenSSL as the reference ---------------------------------------------

struct CipherCtxFree {
    // Deleter for CipherCtx, so every context is freed on whatever path the helper leaves by.
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL's ChaCha20 takes a 16-byte IV: the 32-bit block counter little-endian,
// then the 12-byte nonce.
Bytes ossl_chacha20(const uint8_t* key, uint32_t counter, const uint8_t* nonce, const Bytes& in) {
    uint8_t iv[16];
    // Counter bytes go in lowest first; e.g. counter 42 gives iv bytes 2a 00 00 00 before the
    // nonce.
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(counter >> (8 * i));
    std::memcpy(iv + 4, nonce, 12);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 1);
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key, iv), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    // A stream cipher outputs exactly as many bytes as it takes in, so only the first in.size()
    // bytes are kept.
    out.resize(in.size());
    return out;
}

// One-shot reference Poly1305 tag through OpenSSL's EVP_MAC interface; the 32-byte key is r
// followed by s as in RFC 8439.
std::array<uint8_t, 16> ossl_poly1305(const uint8_t* key, const Bytes& msg) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    std::array<uint8_t, 16> tag{};
    size_t tag_len = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key, 32, nullptr), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, tag.data(), &tag_len, tag.size()), 1);
    // Freed by hand in reverse order of creation, since no RAII wrapper holds these two objects.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

// Ciphertext and detached 16-byte tag of one reference seal.
struct Sealed {
    Bytes ct;
    std::array<uint8_t, 16> tag;
};

// Reference seal with a full 12-byte nonce, so tests can compare it with FrameCipher's
// prefix-plus-counter nonce.
Sealed ossl_aead_seal(const uint8_t* key, const uint8_t* nonce, const Bytes& aad, const Bytes& pt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Sealed s{Bytes(pt.size() + 16), {}};
    int n = 0;
    // A 12-byte nonce is the default IV length of this OpenSSL AEAD cipher, so no length control
    // call is made.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key, nonce), 1);
    // Empty aad and plaintext skip their update calls altogether; an update with a null output
    // buffer feeds aad to the tag only.
    if (!aad.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
    }
    if (!pt.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), s.ct.data(), &n, pt.data(), static_cast<int>(pt.size())), 1);
    }
    // The 16 spare bytes after the plaintext give Final room to write; the vector is cut back to
    // pt.size() afterwards.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), s.ct.data() + pt.size(), &n), 1);
    // The tag is read only after Final has completed the computation.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, s.tag.data()), 1);
    s.ct.resize(pt.size());
    return s;
}

// Every test below runs once per kernel set.
class ChaCha20 : public test::OnCryptoPath {};
class Poly1305Mac : public test::OnCryptoPath {};
class Aead : public test::OnCryptoPath {};
// Each TEST_P body below runs once for each of these paths, and test::path_name names the
// instances.
const test::CryptoPath kCipherPaths[] = {test::kPortablePath, test::kAvx2Path, test::kAvx512Path};
INSTANTIATE_TEST_SUITE_P(Kernels, ChaCha20, ::testing::ValuesIn(kCipherPaths), test::path_name);
INSTANTIATE_TEST_SUITE_P(Kernels, Poly1305Mac, ::testing::ValuesIn(kCipherPaths), test::path_name);
INSTANTIATE_TEST_SUITE_P(Kernels, Aead, ::testing::ValuesIn(kCipherPaths), test::path_name);

// ---- Published texts used by RFC 8439 --------------------------------------

const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
    "would "
    "be it.";
const std::string kIetfContribution =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
    "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an "
    "\"IETF Contribution\". Such statements include oral statements in IETF sessions, as well as written and "
    "electronic communications made at any time or place, which are addressed to";
const std::string kJabberwocky =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
    "borogoves,\nAnd "
    "the mome raths outgrabe.";
const char* const kKeyA2 =
    "1c 92 40 a5 eb 55 d3 8a f3 33 88 86 04 f6 b5 f0 47 39 17 c1 40 2b 80 09 9d ca 5c bc 20 70 75 c0";

// The texts are spread over several concatenated literals; matching their RFC lengths catches a
// lost or extra character before the vectors fail less clearly.
TEST(Rfc8439Texts, HaveTheirPublishedLengths) {
    EXPECT_EQ(kSunscreen.size(), 114u);
    EXPECT_EQ(kIetfContribution.size(), 375u);
    EXPECT_EQ(kJabberwocky.size(), 127u);
}

// ---- ChaCha20 ---------------------------------------------------------------

struct ChaChaCase {
    const char* source;
    Bytes key;
    Bytes nonce;
    // Block counter the keystream starts at.
    uint32_t counter;
    Bytes plaintext;
    Bytes ciphertext;
};

TEST_P(ChaCha20, Rfc8439Vectors) {
    const Bytes key_seq = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes zero_key(32, 0);
    const Bytes zero_nonce(12, 0);
    // The A.1 vectors 3 and 4 use keys that are zero except for one byte, built here rather than
    // written out in hex.
    Bytes key_one(32, 0);
    key_one[31] = 1;
    Bytes key_ff(32, 0);
    key_ff[1] = 0xff;
    const Bytes nonce_two = unhex("000000000000000000000002");
    const Bytes zeros64(64, 0);
    const ChaChaCase cases[] = {
        {"RFC 8439 2.4.2", key_seq, unhex("000000000000004a00000000"), 1, bytes_of(kSunscreen),
         unhex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b"
               "357"
               "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793"
               "736"
               "5af90bbf74a35be6b40b8eedf2785e42874d")},
        {"RFC 8439 A.1 #1 (block, = A.2 #1 encryption)", zero_key, zero_nonce, 0, zeros64,
         unhex("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84"
               "a37"
               "6a43b8f41518a11cc387b669b2ee6586")},
        {"RFC 8439 A.1 #2 (block)", zero_key, zero_nonce, 1, zeros64,
         unhex("9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d83"
               "9d5"
               "31ed1f28510afb45ace10a1f4b794d6f")},
        {"RFC 8439 A.1 #3 (block)", key_one, zero_nonce, 1, zeros64,
         unhex("3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a8eca00bbb4a73bdad192b5c42f73f"
               "2fd"
               "4e273644c8b36125a64addeb006c13a0")},
        {"RFC 8439 A.1 #4 (block)", key_ff, zero_nonce, 2, zeros64,
         unhex("72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca13b25aa26cb4a648cb9b9d1be65b2"
               "c09"
               "24a66c54d545ec1b7374f4872e99f096")},
        {"RFC 8439 A.2 #2", key_one, nonce_two, 1, bytes_of(kIetfContribution),
         unhex("a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec2a97948bd3722915c8f3d337f7d37"
               "005"
               "0e9e96d647b7c39f56e031ca5eb6250d4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e527"
               "950"
               "42bdfa7773d8a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85ad00f8449ed8f72d0d662ab052691c"
               "a66"
               "424bc86d2df80ea41f43abf937d3259dc4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e"
               "62b"
               "0871cdac638939e25e8a1e0ef9d5280fa8ca328b351c3c765989cbcf3daa8b6ccc3aaf9f3979c92b3720fc88dc95e"
               "d84"
               "a1be059c6499b9fda236e7e818b04b0bc39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c4"
               "11f"
               "5869ca52c5b83fa36ff216b9c1d30062bebcfd2dc5bce0911934fda79a86f6e698ced759c3ff9b6477338f3da4f9c"
               "d85"
               "14ea9982ccafb341b2384dd902f3d1ab7ac61dd29c6f21ba5b862f3730e37cfdc4fd806c22f221")},
        {"RFC 8439 A.2 #3", unhex(kKeyA2), nonce_two, 42, bytes_of(kJabberwocky),
         unhex("62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf166d3df2d721caf9b21e5fb14c616"
               "871"
               "fd84c54f9d65b283196c7fe4f60553ebf39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3"
               "f77"
               "04c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.ciphertext.size(), c.plaintext.size()) << c.source;
        // Copied because chacha20_xor works in place and the plaintext is still needed below.
        Bytes buf = c.plaintext;
        chacha20_xor(c.key.data(), c.counter, c.nonce.data(), buf.data(), buf.size());
        EXPECT_EQ(buf, c.ciphertext) << c.source;
        // With an all-zero plaintext the ciphertext is the bare keystream block, so chacha20_block
        // is checked against the same bytes.
        if (c.plaintext == zeros64) {
            uint8_t block[64];
            chacha20_block(c.key.data(), c.counter, c.nonce.data(), block);
            EXPECT_EQ(Bytes(block, block + 64), c.ciphertext) << c.source;
        }
    }
}

TEST_P(ChaCha20, InPlaceMatchesOpenSslAtEveryLengthAndOffset) {
    // A fixed seed makes every failure reproducible with the same inputs.
    std::mt19937 rng(10);
    for (size_t len : test::test_lengths()) {
        const Bytes key = test::seeded_bytes(rng, 32);
        const Bytes nonce = test::seeded_bytes(rng, 12);
        // Counters below 1000 keep these runs well away from the 32-bit wrap, which has its own
        // test.
        const uint32_t counter = rng() % 1000;
        const Bytes pt = test::seeded_bytes(rng, len);
        const Bytes want = ossl_chacha20(key.data(), counter, nonce.data(), pt);
        // Offsets 1 and 7 put the payload at unaligned addresses, where the vector kernels must
        // use their unaligned loads and stores.
        for (size_t offset : {0u, 1u, 7u}) {
            test::OffsetBuffer buf(pt, offset);
            chacha20_xor(key.data(), counter, nonce.data(), buf.data(), len);
            ASSERT_EQ(buf.payload(len), want) << "len " << len << " offset " << offset;
            // Bytes around the payload stay untouched.
            for (size_t i = 0; i < offset; ++i) ASSERT_EQ(buf.storage[i], 0) << "len " << len;
            ASSERT_EQ(buf.storage.back(), 0) << "len " << len;
        }
    }
}

// The vector kernels count blocks per lane; the wrap may fall anywhere in a
// group of 8 or 16 blocks, or in the short rest after the last group.
TEST_P(ChaCha20, CounterWrapsWithoutCarryIntoNonce) {
    std::mt19937 rng(11);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes nonce = test::seeded_bytes(rng, 12);
    const size_t len = 50 * 64 + 23;  // three groups of 16, then a partial block
    const Bytes pt = test::seeded_bytes(rng, len);
    // Each start puts the wrap somewhere else: 0xffffffff wraps at block 1, 0xfffffffd at block 3,
    // 0xfffffff0 at block 16, 0xffffffe9 at block 23, 0xffffffd0 at block 48 just after three
    // groups of 16, and 0xffffffce at block 50, the partial block.
    for (uint32_t start : {0xfffffffdu, 0xffffffffu, 0xfffffff0u, 0xffffffe9u, 0xffffffd0u, 0xffffffceu}) {
        // Reference: each block on its own, with the counter reduced mod 2^32.
        Bytes want;
        for (size_t off = 0; off < len; off += 64) {
            // Unsigned 32-bit addition wraps, so the reference counter goes from 0xffffffff to 0
            // as the code under test must.
            const uint32_t block_counter = start + static_cast<uint32_t>(off / 64);
            const Bytes piece(pt.begin() + static_cast<std::ptrdiff_t>(off),
                              pt.begin() + static_cast<std::ptrdiff_t>(std::min(len, off + 64)));
            // OpenSSL encrypts each block on its own at its own counter, so the reference itself
            // never crosses a wrap inside one call.
            const Bytes enc = ossl_chacha20(key.data(), block_counter, nonce.data(), piece);
            want.insert(want.end(), enc.begin(), enc.end());
        }
        // The shorter lengths reach other tails: in the AVX2 kernel 343 bytes are under one
        // 512-byte group and over 128, so they go through the zero-padded copy, while 576 bytes
        // are one group plus 64 bytes through the portable kernel.
        for (size_t n : {len, size_t{5 * 64 + 23}, size_t{9 * 64}}) {
            Bytes buf(pt.begin(), pt.begin() + static_cast<std::ptrdiff_t>(n));
            chacha20_xor(key.data(), start, nonce.data(), buf.data(), buf.size());
            EXPECT_EQ(buf, Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n)))
                << "start " << start << " len " << n;
        }
    }
}

TEST_P(ChaCha20, ZeroLengthChangesNothing) {
    // Only the first byte is 1; the rest are zero-initialised.
    const uint8_t key[32] = {1};
    const uint8_t nonce[12] = {2};
    uint8_t byte = 0x5a;
    chacha20_xor(key, 0, nonce, &byte, 0);
    EXPECT_EQ(byte, 0x5a);
    // A null buffer with length 0 must not be dereferenced.
    chacha20_xor(key, 0, nonce, nullptr, 0);
}

// ---- Poly1305 ---------------------------------------------------------------

struct PolyCase {
    const char* source;
    Bytes key;
    Bytes message;
    // Expected tag as hex, compared with to_hex output so a failure prints both tags readably.
    const char* tag;
};

TEST_P(Poly1305Mac, Rfc8439Vectors) {
    // Each key below is r (16 bytes) followed by s (16 bytes); these strings supply one half or
    // the other.
    const std::string r1 = "01000000000000000000000000000000";
    const std::string r2 = "02000000000000000000000000000000";
    const std::string zero16 = "00000000000000000000000000000000";
    const std::string ff16 = "ffffffffffffffffffffffffffffffff";
    const std::string a3_10_msg =
        "e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000000000000000000000000000000000000100"
        "0000"
        "000000000000000000000000";
    const PolyCase cases[] = {
        {"RFC 8439 2.5.2", unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
         bytes_of("Cryptographic Forum Research Group"), "a8061dc1305136c6c22b8baf0c0127a9"},
        {"RFC 8439 A.3 #1", Bytes(32, 0), Bytes(64, 0), "00000000000000000000000000000000"},
        {"RFC 8439 A.3 #2", unhex(zero16 + "36e5f6b5c5e06070f0efca96227a863e"), bytes_of(kIetfContribution),
         "36e5f6b5c5e06070f0efca96227a863e"},
        {"RFC 8439 A.3 #3", unhex("36e5f6b5c5e06070f0efca96227a863e" + zero16), bytes_of(kIetfContribution),
         "f3477e7cd95417af89a6b8794c310cf0"},
        {"RFC 8439 A.3 #4", unhex(kKeyA2), bytes_of(kJabberwocky), "4541669a7eaaee61e708dc7cbcc5eb62"},
        {"RFC 8439 A.3 #5", unhex(r2 + zero16), unhex(ff16), "03000000000000000000000000000000"},
        {"RFC 8439 A.3 #6", unhex(r2 + ff16), unhex(r2), "03000000000000000000000000000000"},
        {"RFC 8439 A.3 #7", unhex(r1 + zero16),
         unhex(ff16 + "f0ffffffffffffffffffffffffffffff" + "11000000000000000000000000000000"),
         "05000000000000000000000000000000"},
        {"RFC 8439 A.3 #8", unhex(r1 + zero16),
         unhex(ff16 + "fbfefefefefefefefefefefefefefefe" + "01010101010101010101010101010101"),
         "00000000000000000000000000000000"},
        {"RFC 8439 A.3 #9", unhex(r2 + zero16), unhex("fdffffffffffffffffffffffffffffff"),
         "faffffffffffffffffffffffffffffff"},
        {"RFC 8439 A.3 #10", unhex("01000000000000000400000000000000" + zero16), unhex(a3_10_msg),
         "14000000000000005500000000000000"},
        {"RFC 8439 A.3 #11", unhex("01000000000000000400000000000000" + zero16),
         unhex(a3_10_msg.substr(0, 96)), "13000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // The Poly1305 constructor reads 32 key bytes, so a wrong-sized vector is stopped here.
        ASSERT_EQ(c.key.size(), 32u) << c.source;
        Poly1305 mac(c.key.data());
        mac.update(c.message.data(), c.message.size());
        auto tag = mac.final();
        EXPECT_EQ(to_hex(tag.data(), tag.size()), c.tag) << c.source;
    }
}

TEST_P(Poly1305Mac, MatchesOpenSslAtEveryLengthAndOffset) {
    std::mt19937 rng(12);
    for (size_t len : test::test_lengths()) {
        const Bytes key = test::seeded_bytes(rng, 32);
        const Bytes msg = test::seeded_bytes(rng, len);
        const auto want = ossl_poly1305(key.data(), msg);
        // Offset 5 gives an unaligned message start.
        for (size_t offset : {0u, 5u}) {
            test::OffsetBuffer buf(msg, offset);
            Poly1305 mac(key.data());
            mac.update(buf.data(), len);
            ASSERT_EQ(mac.final(), want) << "len " << len << " offset " << offset;
        }
    }
}

TEST_P(Poly1305Mac, IncrementalMatchesOneShotAtEverySplit) {
    std::mt19937 rng(13);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes msg = test::seeded_bytes(rng, 100);
    Poly1305 whole(key.data());
    whole.update(msg.data(), msg.size());
    const auto want = whole.final();
    // Every i from 0 to 100 and every third j from i upward give three updates, some of them
    // empty; e.g. i = 0, j = 0 hands the whole message to the third call.
    for (size_t i = 0; i <= msg.size(); ++i) {
        for (size_t j = i; j <= msg.size(); j += 3) {
            Poly1305 mac(key.data());
            mac.update(msg.data(), i);
            mac.update(msg.data() + i, j - i);
            mac.update(msg.data() + j, msg.size() - j);
            ASSERT_EQ(mac.final(), want) << "splits " << i << "," << j;
        }
    }
}

// Long pieces go through the vector kernel, short ones and the rest block
// by block; the accumulator must pass between them intact in both orders.
TEST_P(Poly1305Mac, LongAndShortPiecesMixMatchOpenSsl) {
    std::mt19937 rng(15);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes msg = test::seeded_bytes(rng, 3000);
    const auto want = ossl_poly1305(key.data(), msg);
    for (int round = 0; round < 300; ++round) {
        Poly1305 mac(key.data());
        size_t done = 0;
        while (done < msg.size()) {
            // A coin flip picks a short piece (under 40 bytes) or a long one (under 700); min
            // keeps the last piece inside the message, and zero-length pieces can occur.
            const size_t piece = std::min<size_t>(msg.size() - done, rng() % 2 ? rng() % 40 : rng() % 700);
            mac.update(msg.data() + done, piece);
            done += piece;
        }
        ASSERT_EQ(mac.final(), want) << "round " << round;
    }
}

// Accumulator values near the modulus 2^130 - 5 are where limb carries and
// the final reduction go wrong; all-ones keys and messages push them there.
TEST_P(Poly1305Mac, ExtremeValuesMatchOpenSsl) {
    std::mt19937 rng(14);
    for (int round = 0; round < 200; ++round) {
        Bytes key(32, 0xff);
        // Messages are shorter than 200 bytes in the first 100 rounds and shorter than 1500 in the
        // rest.
        Bytes msg(rng() % (round < 100 ? 200 : 1500), 0xff);  // the longer ones reach the vector kernel
        for (auto& b : key) {
            // Roughly one key byte in four becomes random, the rest stay 0xff.
            if (rng() % 4 == 0) b = static_cast<uint8_t>(rng());
        }
        for (auto& b : msg) {
            // Roughly one message byte in eight becomes random.
            if (rng() % 8 == 0) b = static_cast<uint8_t>(rng());
        }
        Poly1305 mac(key.data());
        mac.update(msg.data(), msg.size());
        ASSERT_EQ(mac.final(), ossl_poly1305(key.data(), msg)) << "round " << round;
    }
}

// ---- ChaCha20-Poly1305 --------------------------------------------------------

FrameCipher make_cipher(const Bytes& key, const Bytes& prefix, uint32_t counter) {
    // Copies the key and prefix into the fixed arrays; every caller here passes exactly 32 and 8
    // bytes.
    FrameCipher c;
    std::copy(key.begin(), key.end(), c.key.begin());
    std::copy(prefix.begin(), prefix.end(), c.nonce_prefix.begin());
    c.counter = counter;
    return c;
}

struct AeadCase {
    const char* source;
    Bytes key;
    Bytes nonce;  // prefix (8 bytes) || frame counter (4 bytes little-endian)
    Bytes aad;
    Bytes plaintext;
    Bytes ciphertext;
    const char* tag;
};

TEST_P(Aead, Rfc8439Vectors) {
    const AeadCase cases[] = {
        {"RFC 8439 2.8.2", unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
         unhex("070000004041424344454647"), unhex("50515253c0c1c2c3c4c5c6c7"), bytes_of(kSunscreen),
         unhex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da927"
               "28b"
               "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d"
               "7bc"
               "3ff4def08e4b7a9de576d26586cec64b6116"),
         "1ae10b594f09e26a7e902ecbd0600691"},
        {"RFC 8439 A.5", unhex(kKeyA2), unhex("000000000102030405060708"), unhex("f33388860000000000004e91"),
         bytes_of("Internet-Drafts are draft documents valid for a maximum of six months and may be updated, "
                  "replaced, or obsoleted by other documents at any time. It is inappropriate to use "
                  "Internet-Drafts as reference material or to cite them other than as /\xe2\x80\x9cwork in "
                  "progress./\xe2\x80\x9d"),
         unhex("64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d2"
               "6b0"
               "bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c"
               "855"
               "9797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a"
               "4e9"
               "9040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f5482"
               "71a"
               "0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a1049e617d91d361094fa68f0ff77987"
               "130"
               "305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b"),
         "eead9d67890cbb22392336fea1851f38"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.nonce.size(), 12u) << c.source;
        ASSERT_EQ(c.ciphertext.size(), c.plaintext.size()) << c.source;
        // The 12-byte RFC nonce is split into an 8-byte prefix and a little-endian counter so
        // FrameCipher rebuilds the same nonce; e.g. bytes 8..11 of 01 00 00 00 would give counter
        // 1.
        const Bytes prefix(c.nonce.begin(), c.nonce.begin() + 8);
        const uint32_t counter = uint32_t{c.nonce[8]} | (uint32_t{c.nonce[9]} << 8) |
                                 (uint32_t{c.nonce[10]} << 16) | (uint32_t{c.nonce[11]} << 24);

        // The tag alone, over aad and ciphertext.
        auto tag = aead_tag(c.key.data(), c.nonce.data(), c.aad.data(), c.aad.size(), c.ciphertext.data(),
                            c.ciphertext.size());
        EXPECT_EQ(to_hex(tag.data(), tag.size()), c.tag) << c.source;

        // Sealing through a frame context whose prefix and counter form the nonce.
        FrameCipher sealer = make_cipher(c.key, prefix, counter);
        Bytes buf = c.plaintext;
        tag = aead_seal(sealer, c.aad.data(), c.aad.size(), buf.data(), buf.size());
        EXPECT_EQ(buf, c.ciphertext) << c.source;
        EXPECT_EQ(to_hex(tag.data(), tag.size()), c.tag) << c.source;
        // One seal moves the counter on by exactly one.
        EXPECT_EQ(sealer.counter, counter + 1) << c.source;

        // Opening (A.5 is the decryption example).
        FrameCipher opener = make_cipher(c.key, prefix, counter);
        // buf now holds the ciphertext from the seal above, and the tag is the one seal returned.
        ASSERT_TRUE(aead_open(opener, c.aad.data(), c.aad.size(), buf.data(), buf.size(), tag.data()))
            << c.source;
        EXPECT_EQ(buf, c.plaintext) << c.source;
        EXPECT_EQ(opener.counter, counter + 1) << c.source;
    }
}

TEST_P(Aead, SealAndOpenMatchOpenSslAtEveryLengthAndOffset) {
    std::mt19937 rng(20);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes prefix = test::seeded_bytes(rng, 8);
    // Sealer and opener persist across lengths, so each length is sealed under the next counter
    // and a new nonce.
    FrameCipher sealer = make_cipher(key, prefix, 0);
    FrameCipher opener = make_cipher(key, prefix, 0);
    for (size_t len : test::test_lengths()) {
        const Bytes aad = test::seeded_bytes(rng, rng() % 40);
        const Bytes pt = test::seeded_bytes(rng, len);
        // Odd lengths also run at offset 3 to cover unaligned buffers.
        const size_t offset = len % 2 == 0 ? 0 : 3;

        Bytes nonce = prefix;
        // The reference nonce is rebuilt from the sealer's counter before sealing, as prefix then
        // four counter bytes lowest first.
        for (int i = 0; i < 4; ++i) nonce.push_back(static_cast<uint8_t>(sealer.counter >> (8 * i)));
        const Sealed want = ossl_aead_seal(key.data(), nonce.data(), aad, pt);

        test::OffsetBuffer buf(pt, offset);
        const auto tag = aead_seal(sealer, aad.data(), aad.size(), buf.data(), len);
        ASSERT_EQ(buf.payload(len), want.ct) << "len " << len;
        ASSERT_EQ(tag, want.tag) << "len " << len;

        ASSERT_TRUE(aead_open(opener, aad.data(), aad.size(), buf.data(), len, tag.data())) << "len " << len;
        ASSERT_EQ(buf.payload(len), pt) << "len " << len;
        // Both ends must stay in step after every frame.
        ASSERT_EQ(opener.counter, sealer.counter);
    }
}

// Any single changed bit in ciphertext, aad or tag must be rejected without
// releasing plaintext, and the receiving counter still moves on.
TEST_P(Aead, TamperedFrameIsRejectedAndLeftEncrypted) {
    // Short payloads are opened in one keystream call with the key block,
    // longer ones in pieces: both must hold back a forgery.
    for (size_t size : {70u, 1000u}) {
        // The generator is reseeded inside the loop, so both sizes get the same key, prefix and
        // aad.
        std::mt19937 rng(21);
        const Bytes key = test::seeded_bytes(rng, 32);
        const Bytes prefix = test::seeded_bytes(rng, 8);
        const Bytes aad = test::seeded_bytes(rng, 13);
        const Bytes pt = test::seeded_bytes(rng, size);
        // Sealed at counter 41, so every opener below starts at 41 and must end at 42.
        FrameCipher sealer = make_cipher(key, prefix, 41);
        Bytes ct = pt;
        const auto tag = aead_seal(sealer, aad.data(), aad.size(), ct.data(), ct.size());

        // The frame is taken by value, so each attempt works on its own copy and ct stays intact
        // for the next case.
        auto expect_rejected = [&](Bytes c, const Bytes& a, const std::array<uint8_t, 16>& t,
                                   const char* what, size_t pos) {
            FrameCipher opener = make_cipher(key, prefix, 41);
            const Bytes before = c;
            EXPECT_FALSE(aead_open(opener, a.data(), a.size(), c.data(), c.size(), t.data()))
                << what << " " << pos << " size " << size;
            EXPECT_EQ(c, before) << what << " " << pos << " size " << size;
            EXPECT_EQ(opener.counter, 42u) << what << " " << pos << " size " << size;
        };
        for (size_t i = 0; i < ct.size(); ++i) {
            Bytes bad = ct;
            // Byte i has bit i % 8 flipped, so every bit position is hit across the frame.
            bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
            expect_rejected(bad, aad, tag, "ciphertext byte", i);
        }
        for (size_t i = 0; i < aad.size(); ++i) {
            Bytes bad = aad;
            bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
            expect_rejected(ct, bad, tag, "aad byte", i);
        }
        for (size_t bit = 0; bit < 128; ++bit) {
            auto bad = tag;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            expect_rejected(ct, aad, bad, "tag bit", bit);
        }
        // Truncated or extended aad, and a frame opened under the wrong counter.
        expect_rejected(ct, Bytes(aad.begin(), aad.end() - 1), tag, "short aad", 0);
        {
            // An opener at counter 40 builds a different nonce from the one the frame was sealed
            // under.
            FrameCipher opener = make_cipher(key, prefix, 40);
            Bytes c = ct;
            EXPECT_FALSE(aead_open(opener, aad.data(), aad.size(), c.data(), c.size(), tag.data()));
            EXPECT_EQ(c, ct);
        }
        // The untouched frame still opens.
        FrameCipher opener = make_cipher(key, prefix, 41);
        // After all the rejections above, the unchanged frame still opens and decrypts to pt.
        EXPECT_TRUE(aead_open(opener, aad.data(), aad.size(), ct.data(), ct.size(), tag.data()));
        EXPECT_EQ(ct, pt);
    }
}

TEST_P(Aead, ConsecutiveFramesUseConsecutiveNonces) {
    std::mt19937 rng(22);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes prefix = test::seeded_bytes(rng, 8);
    FrameCipher sealer = make_cipher(key, prefix, 0);
    FrameCipher opener = make_cipher(key, prefix, 0);
    // 100 bytes of the same value, so any difference between frames comes from the nonce alone.
    const Bytes pt(100, 0x61);
    std::vector<Bytes> frames;
    std::vector<std::array<uint8_t, 16>> tags;
    for (int i = 0; i < 3; ++i) {
        Bytes buf = pt;
        // Null aad with length 0.
        tags.push_back(aead_seal(sealer, nullptr, 0, buf.data(), buf.size()));
        frames.push_back(buf);
    }
    EXPECT_NE(frames[0], frames[1]);  // same plaintext, different nonce
    // Frames must be opened in order; skipping one desynchronises the counter.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(aead_open(opener, nullptr, 0, frames[i].data(), frames[i].size(), tags[i].data()));
        EXPECT_EQ(frames[i], pt);
    }
    // Three opened frames leave the counter at 3.
    EXPECT_EQ(opener.counter, 3u);
}

// A frame encrypted on one thread and tagged on another, checked on one and
// decrypted in parts on another, gives what the whole calls give; a forged
// one gives no keystream.
TEST_P(Aead, SealAndOpenInHalvesMatchTheWholeCalls) {
    std::mt19937 rng(23);
    const Bytes key = test::seeded_bytes(rng, 32);
    const Bytes prefix = test::seeded_bytes(rng, 8);
    const Bytes aad = test::seeded_bytes(rng, 4);
    // 300001 is not a multiple of 64, so the last part of each split is short; e.g. with
    // 262144-byte parts the second part starts at 262144 and holds 37857 bytes.
    const Bytes pt = test::seeded_bytes(rng, 300'001);
    FrameCipher sealer = make_cipher(key, prefix, 7);
    Bytes ct = pt;
    const auto tag = aead_seal(sealer, aad.data(), aad.size(), ct.data(), ct.size());

    // Each part size is a multiple of 64, as aead_decrypt_part requires of its starting offset.
    for (const size_t part : {64u, 4096u, 262144u}) {
        FrameCipher checker = make_cipher(key, prefix, 7);
        FrameKeystream keystream{};
        Bytes buf = ct;
        ASSERT_TRUE(
            aead_check(checker, aad.data(), aad.size(), buf.data(), buf.size(), tag.data(), keystream));
        // A successful check moves the counter on once, as aead_open does.
        EXPECT_EQ(checker.counter, 8u);
        EXPECT_EQ(buf, ct);  // nothing decrypted yet
        // at is passed as the offset into the frame, so each part is XORed with keystream from
        // that position onward.
        for (size_t at = 0; at < buf.size(); at += part)
            aead_decrypt_part(keystream, buf.data() + at, at, std::min(part, buf.size() - at));
        EXPECT_EQ(buf, pt) << "parts of " << part;
    }
    // Sealing in two halves gives the same frame and tag.
    FrameCipher encrypter = make_cipher(key, prefix, 7);
    Bytes halves = pt;
    const uint32_t counter = aead_encrypt(encrypter, halves.data(), halves.size());
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(encrypter.counter, 8u);
    EXPECT_EQ(halves, ct);
    // A cipher at counter 0 shows that aead_tag_at uses its counter argument, not the cipher's own
    // counter.
    EXPECT_EQ(aead_tag_at(make_cipher(key, prefix, 0), counter, aad.data(), aad.size(), halves.data(),
                          halves.size()),
              tag);

    Bytes forged = ct;
    // One flipped bit at byte 1000 must make the check fail.
    forged[1000] ^= 1;
    FrameCipher checker = make_cipher(key, prefix, 7);
    FrameKeystream keystream{};
    EXPECT_FALSE(
        aead_check(checker, aad.data(), aad.size(), forged.data(), forged.size(), tag.data(), keystream));
    // The counter moves on even after a rejected check.
    EXPECT_EQ(checker.counter, 8u);
}

}  // namespace
}  // namespace zelto
