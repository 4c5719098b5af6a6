#include "crypto/aead.h"

#include <cstring>

#include "crypto/chacha20.h"
#include "crypto/endian.h"
#include "crypto/poly1305.h"
#include "crypto/wipe.h"

namespace zelto {
namespace {

constexpr uint32_t kTagKeyBlock = 0;     // RFC 8439 2.6: the one-time key comes from block 0
constexpr uint32_t kFirstDataBlock = 1;  // RFC 8439 2.8: the payload starts at block 1
constexpr size_t kLengthFieldSize = 8;

void pad_to_block(Poly1305& mac, size_t len) {
    static constexpr uint8_t kZeros[kPoly1305BlockSize] = {};
    size_t rem = len % kPoly1305BlockSize;
    if (rem != 0) mac.update(kZeros, kPoly1305BlockSize - rem);
}

std::array<uint8_t, kAeadNonceSize> frame_nonce(const FrameCipher& cipher) {
    std::array<uint8_t, kAeadNonceSize> nonce;
    std::memcpy(nonce.data(), cipher.nonce_prefix.data(), kFrameNoncePrefixSize);
    store_le32(nonce.data() + kFrameNoncePrefixSize, cipher.counter);
    return nonce;
}

}  // namespace

std::array<uint8_t, kAeadTagSize> aead_tag(const uint8_t key[kAeadKeySize],
                                           const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
                                           size_t aad_len, const uint8_t* ct, size_t ct_len) {
    uint8_t block0[kChaCha20BlockSize];
    chacha20_block(key, kTagKeyBlock, nonce, block0);
    Poly1305 mac(block0);  // only the first 32 bytes are the one-time key
    secure_wipe(block0, sizeof(block0));

    if (aad_len > 0) mac.update(aad, aad_len);
    pad_to_block(mac, aad_len);
    if (ct_len > 0) mac.update(ct, ct_len);
    pad_to_block(mac, ct_len);
    uint8_t lengths[2 * kLengthFieldSize];
    store_le64(lengths, aad_len);
    store_le64(lengths + kLengthFieldSize, ct_len);
    mac.update(lengths, sizeof(lengths));
    return mac.final();
}

std::array<uint8_t, kAeadTagSize> aead_seal(FrameCipher& cipher, const uint8_t* aad, size_t aad_len,
                                            uint8_t* buf, size_t len) {
    const auto nonce = frame_nonce(cipher);
    chacha20_xor(cipher.key.data(), kFirstDataBlock, nonce.data(), buf, len);
    auto tag = aead_tag(cipher.key.data(), nonce.data(), aad, aad_len, buf, len);
    ++cipher.counter;
    return tag;
}

bool aead_open(FrameCipher& cipher, const uint8_t* aad, size_t aad_len, uint8_t* buf, size_t len,
               const uint8_t tag[kAeadTagSize]) {
    const auto nonce = frame_nonce(cipher);
    ++cipher.counter;
    const auto expected = aead_tag(cipher.key.data(), nonce.data(), aad, aad_len, buf, len);
    if (!tags_equal(expected.data(), tag)) return false;
    chacha20_xor(cipher.key.data(), kFirstDataBlock, nonce.data(), buf, len);
    return true;
}

bool tags_equal(const uint8_t a[kAeadTagSize], const uint8_t b[kAeadTagSize]) {
    uint8_t diff = 0;
    for (size_t i = 0; i < kAeadTagSize; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zelto
