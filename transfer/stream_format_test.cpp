/*
 * Checks the frame format against an independent ChaCha20-Poly1305 from OpenSSL, and checks round
 * trips and that any flipped bit is rejected. It also covers the length bounds, that nonces differ
 * per frame and per connection, the compact JSON of control frames, the request head and the
 * resume header. The helpers build repeatable ciphers from two seed bytes and seal or open whole
 * frames the way sender and receiver do. Each test pairs ciphers built from the same seeds so the
 * two ends agree on key and prefix.
 */
#include "transfer/stream_format.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/endian.h"

namespace zelto {
namespace {

using Bytes = std::vector<uint8_t>;

// Each key byte is key_byte + i and each prefix byte is prefix_byte + i, so two ciphers built from
// the same arguments share key and nonce prefix.
FrameCipher make_cipher(uint8_t key_byte, uint8_t prefix_byte) {
    FrameCipher c;
    for (size_t i = 0; i < c.key.size(); ++i) c.key[i] = static_cast<uint8_t>(key_byte + i);
    for (size_t i = 0; i < c.nonce_prefix.size(); ++i)
        c.nonce_prefix[i] = static_cast<uint8_t>(prefix_byte + i);
    return c;
}

// The payload goes at offset 5, after L and the type byte, as seal_frame requires; the copy is
// skipped for an empty payload.
Bytes seal(FrameCipher& c, uint8_t type, const Bytes& payload) {
    Bytes frame(kFrameLengthSize + 1 + payload.size() + kFrameTagSize);
    if (!payload.empty()) std::memcpy(frame.data() + 5, payload.data(), payload.size());
    EXPECT_EQ(seal_frame(c, type, frame.data(), payload.size()), frame.size());
    return frame;
}

// Opens a whole frame as the receiver does; returns the type and payload.
bool open(FrameCipher& c, Bytes frame, uint8_t& type, Bytes& payload) {
    // The length check and the exact-size check come first, so open_frame never reads past the
    // buffer or a cut frame.
    const uint32_t length = load_le32(frame.data());
    if (!frame_length_ok(length) || frame.size() != kFrameLengthSize + length) return false;
    if (!open_frame(c, frame.data(), frame.data() + 4, length)) return false;
    // After a successful open the bytes are plaintext in place: the type at offset 4, the payload
    // up to the tag.
    type = frame[4];
    payload.assign(frame.begin() + 5, frame.end() - kFrameTagSize);
    return true;
}

// With the counter at 7 the nonce is the 8 prefix bytes followed by le32(7), and sealing leaves
// the counter at 8.
TEST(StreamFormat, SealedFrameIsOpenSslChaChaPoly) {
    // The wire form: L, then type+payload sealed with nonce prefix||counter and L as aad.
    FrameCipher c = make_cipher(1, 0x40);
    c.counter = 7;
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    const Bytes frame = seal(c, kFrameData, payload);
    EXPECT_EQ(c.counter, 8u);
    EXPECT_EQ(load_le32(frame.data()), 1 + payload.size() + 16);

    uint8_t nonce[12];
    std::memcpy(nonce, c.nonce_prefix.data(), 8);
    store_le32(nonce + 8, 7);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes pt = {kFrameData};
    pt.insert(pt.end(), payload.begin(), payload.end());
    Bytes ct(pt.size());
    int n = 0;
    uint8_t tag[16];
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, c.key.data(), nonce), 1);
    // An update with a null output feeds the 4 bytes of L as aad only.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, frame.data(), 4), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, ct.data(), &n, pt.data(), static_cast<int>(pt.size())), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, ct.data() + n, &n), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag), 1);
    EVP_CIPHER_CTX_free(ctx);
    // The ciphertext must equal the frame from offset 4 up to the tag, and OpenSSL's tag must
    // equal the frame's last 16 bytes.
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(ct.size())), ct);
    EXPECT_EQ(Bytes(frame.end() - 16, frame.end()), Bytes(tag, tag + 16));
}

TEST(StreamFormat, RoundTripAndEveryByteFlipFails) {
    FrameCipher tx = make_cipher(9, 3);
    const Bytes payload = {'{', '"', 'i', '"', ':', '0', '}'};
    const Bytes frame = seal(tx, kFrameFileEnd, payload);

    FrameCipher rx = make_cipher(9, 3);
    uint8_t type = 0;
    Bytes got;
    ASSERT_TRUE(open(rx, frame, type, got));
    EXPECT_EQ(type, kFrameFileEnd);
    EXPECT_EQ(got, payload);

    // L, the type, the payload and the tag are all covered.
    for (size_t i = 0; i < frame.size(); ++i) {
        // Each attempt gets a fresh cipher at the same start, so only the flipped bit differs. A
        // flip in L fails either the length checks or the tag, since L is the aad.
        Bytes bad = frame;
        bad[i] ^= 0x01;
        FrameCipher fresh = make_cipher(9, 3);
        EXPECT_FALSE(open(fresh, bad, type, got)) << "byte " << i;
    }
}

TEST(StreamFormat, LengthLimits) {
    struct Case {
        uint32_t length;
        bool ok;
    };
    // The cases sit just inside and just outside both bounds, plus the extremes 0 and 0xffffffff.
    for (const Case& c : {Case{0, false}, Case{16, false}, Case{17, true}, Case{1114129, true},
                          Case{1114130, false}, Case{0xffffffffu, false}}) {
        EXPECT_EQ(frame_length_ok(c.length), c.ok) << c.length;
    }
    // An empty payload is a valid frame; so is the largest one.
    for (size_t len : {size_t{0}, kMaxFramePayload}) {
        FrameCipher tx = make_cipher(5, 5), rx = make_cipher(5, 5);
        Bytes payload(len, 0xab);
        uint8_t type = 0;
        Bytes got;
        ASSERT_TRUE(open(rx, seal(tx, kFrameEnd, payload), type, got));
        EXPECT_EQ(got, payload);
    }
}

TEST(StreamFormat, CountersAndPrefixesArePerConnection) {
    FrameCipher tx = make_cipher(2, 0x10);
    const Bytes first = seal(tx, kFrameData, {1, 2, 3});
    const Bytes second = seal(tx, kFrameData, {1, 2, 3});
    // The same payload sealed twice differs because the counter, and with it the nonce, has moved
    // on.
    EXPECT_NE(first, second);

    uint8_t type = 0;
    Bytes got;
    // Frames out of order, or opened under another connection's prefix, fail.
    FrameCipher rx = make_cipher(2, 0x10);
    // A fresh receiver expects the first counter, so the second frame, sealed one counter on,
    // fails.
    EXPECT_FALSE(open(rx, second, type, got));
    FrameCipher other = make_cipher(2, 0x11);
    EXPECT_FALSE(open(other, first, type, got));
    FrameCipher in_order = make_cipher(2, 0x10);
    // Both open in order, because each successful open moves this receiver's counter on to match
    // the sender's.
    EXPECT_TRUE(open(in_order, first, type, got));
    EXPECT_TRUE(open(in_order, second, type, got));
}

TEST(StreamFormat, ControlFrameCarriesCompactJson) {
    FrameCipher tx = make_cipher(7, 7), rx = make_cipher(7, 7);
    JsonValue v = JsonValue::object();
    v["i"] = 3;
    v["p"] = "Photos/a.jpg";
    Bytes frame;
    seal_control_frame(tx, kFrameFileHeader, v, frame);
    uint8_t type = 0;
    Bytes got;
    ASSERT_TRUE(open(rx, frame, type, got));
    EXPECT_EQ(type, kFrameFileHeader);
    // dump() gives compact JSON with no spaces, and that text is the whole payload.
    EXPECT_EQ(std::string(got.begin(), got.end()), R"({"i":3,"p":"Photos/a.jpg"})");
}

TEST(StreamFormat, RequestHeadAndResumeHeader) {
    EXPECT_EQ(stream_request_head("abc", "10.0.0.2", 47801, "tok", "0011223344556677"),
              "STREAM /api/stream/abc HTTP/1.1\r\nHost: 10.0.0.2:47801\r\nX-Zelto-Token: tok\r\n"
              "X-Zelto-Nonce: 0011223344556677\r\n\r\n");
    struct Case {
        const char* text;
        bool ok;
        bool done;
        uint64_t index, offset;
    };
    // UINT64_MAX is the largest index accepted and one more overflows; the failing cases cover no
    // space, an empty offset, a sign, trailing text and an empty value.
    for (const Case& c :
         {Case{"done", true, true, 0, 0}, Case{"3 5000", true, false, 3, 5000},
          Case{"0 0", true, false, 0, 0}, Case{"18446744073709551615 1", true, false, UINT64_MAX, 1},
          Case{"3", false, false, 0, 0}, Case{"3 ", false, false, 0, 0}, Case{"-1 0", false, false, 0, 0},
          Case{"3 5x", false, false, 0, 0}, Case{"18446744073709551616 0", false, false, 0, 0},
          Case{"", false, false, 0, 0}}) {
        ResumePoint p;
        EXPECT_EQ(parse_resume_header(c.text, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.done, c.done);
            EXPECT_EQ(p.index, c.index);
            EXPECT_EQ(p.offset, c.offset);
        }
    }
}

}  // namespace
}  // namespace zelto
