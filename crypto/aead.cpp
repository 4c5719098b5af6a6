#include "crypto/aead.h"

#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "crypto/chacha20.h"
#include "crypto/endian.h"
#include "crypto/poly1305.h"

namespace zelto {
namespace {

constexpr uint32_t kTagKeyBlock = 0;     // RFC 8439 2.6: the one-time key comes from block 0
constexpr uint32_t kFirstDataBlock = 1;  // RFC 8439 2.8: the payload starts at block 1
constexpr size_t kLengthFieldSize = 8;
// Sealing encrypts and authenticates a frame in pieces of this size, so each
// piece is still in the first-level cache when the MAC reads it back.
constexpr size_t kSealChunk = 16 * 1024;
static_assert(kSealChunk % kChaCha20BlockSize == 0, "pieces must end on a keystream block");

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

// Payloads up to this size get their keystream in one call together with
// the one-time key (block 0 in front of the data blocks), so a short frame
// costs one keystream call rather than a separate key block and a tail.
constexpr size_t kJoinedKeystreamMax = 448;

// The MAC of one frame, fed in steps so sealing can interleave it with the
// encryption.
class FrameMac {
  public:
    FrameMac(const uint8_t key[kAeadKeySize], const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
             size_t aad_len)
        : mac_(one_time_key(key, nonce).data()) {
        start(aad, aad_len);
    }
    // Keyed by the first 32 bytes of block 0 of the keystream, already made.
    FrameMac(const uint8_t block0[kChaCha20BlockSize], const uint8_t* aad, size_t aad_len) : mac_(block0) {
        start(aad, aad_len);
    }

    void ciphertext(const uint8_t* ct, size_t len) {
        if (len > 0) mac_.update(ct, len);
    }

    std::array<uint8_t, kAeadTagSize> finish(size_t aad_len, size_t ct_len) {
        pad_to_block(mac_, ct_len);
        uint8_t lengths[2 * kLengthFieldSize];
        store_le64(lengths, aad_len);
        store_le64(lengths + kLengthFieldSize, ct_len);
        mac_.update(lengths, sizeof(lengths));
        return mac_.final();
    }

  private:
    void start(const uint8_t* aad, size_t aad_len) {
        if (aad_len > 0) mac_.update(aad, aad_len);
        pad_to_block(mac_, aad_len);
    }

    struct Block0 {
        uint8_t bytes[kChaCha20BlockSize];
        ~Block0() { secure_wipe(bytes, sizeof(bytes)); }
        const uint8_t* data() const { return bytes; }
    };
    static Block0 one_time_key(const uint8_t key[kAeadKeySize], const uint8_t nonce[kAeadNonceSize]) {
        Block0 b;
        chacha20_block(key, kTagKeyBlock, nonce, b.bytes);
        return b;
    }

    Poly1305 mac_;  // keyed by the first 32 bytes of block 0
};

// Seals a payload of at most kJoinedKeystreamMax bytes: a copy behind one
// zero block runs through the cipher from block 0, which leaves the
// one-time key in front and the ciphertext behind it.
std::array<uint8_t, kAeadTagSize> seal_short(const uint8_t key[kAeadKeySize],
                                             const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
                                             size_t aad_len, uint8_t* buf, size_t len) {
    uint8_t joined[kChaCha20BlockSize + kJoinedKeystreamMax];
    std::memset(joined, 0, kChaCha20BlockSize);
    std::memcpy(joined + kChaCha20BlockSize, buf, len);
    chacha20_xor(key, kTagKeyBlock, nonce, joined, kChaCha20BlockSize + len);
    std::memcpy(buf, joined + kChaCha20BlockSize, len);
    FrameMac mac(joined, aad, aad_len);
    secure_wipe(joined, kChaCha20BlockSize);
    mac.ciphertext(buf, len);
    return mac.finish(aad_len, len);
}

// Opens a payload of at most kJoinedKeystreamMax bytes the same way: the
// copy is decrypted beside the still-encrypted `buf`, and only a matching
// tag lets the plaintext out.
bool open_short(const uint8_t key[kAeadKeySize], const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
                size_t aad_len, uint8_t* buf, size_t len, const uint8_t tag[kAeadTagSize]) {
    uint8_t joined[kChaCha20BlockSize + kJoinedKeystreamMax];
    std::memset(joined, 0, kChaCha20BlockSize);
    std::memcpy(joined + kChaCha20BlockSize, buf, len);
    chacha20_xor(key, kTagKeyBlock, nonce, joined, kChaCha20BlockSize + len);
    FrameMac mac(joined, aad, aad_len);
    mac.ciphertext(buf, len);
    const auto expected = mac.finish(aad_len, len);
    const bool ok = tags_equal(expected.data(), tag);
    if (ok) std::memcpy(buf, joined + kChaCha20BlockSize, len);
    secure_wipe(joined, kChaCha20BlockSize + len);
    return ok;
}

}  // namespace

std::array<uint8_t, kAeadTagSize> aead_tag(const uint8_t key[kAeadKeySize],
                                           const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
                                           size_t aad_len, const uint8_t* ct, size_t ct_len) {
    FrameMac mac(key, nonce, aad, aad_len);
    mac.ciphertext(ct, ct_len);
    return mac.finish(aad_len, ct_len);
}

std::array<uint8_t, kAeadTagSize> aead_seal(FrameCipher& cipher, const uint8_t* aad, size_t aad_len,
                                            uint8_t* buf, size_t len) {
    const auto nonce = frame_nonce(cipher);
    if (len <= kJoinedKeystreamMax) {
        ++cipher.counter;
        return seal_short(cipher.key.data(), nonce.data(), aad, aad_len, buf, len);
    }
    FrameMac mac(cipher.key.data(), nonce.data(), aad, aad_len);
    uint32_t block = kFirstDataBlock;
    for (size_t done = 0; done < len; done += kSealChunk) {
        const size_t piece = std::min(kSealChunk, len - done);
        chacha20_xor(cipher.key.data(), block, nonce.data(), buf + done, piece);
        mac.ciphertext(buf + done, piece);
        block += static_cast<uint32_t>(kSealChunk / kChaCha20BlockSize);  // wraps like the keystream counter
    }
    ++cipher.counter;
    return mac.finish(aad_len, len);
}

bool aead_open(FrameCipher& cipher, const uint8_t* aad, size_t aad_len, uint8_t* buf, size_t len,
               const uint8_t tag[kAeadTagSize]) {
    const auto nonce = frame_nonce(cipher);
    ++cipher.counter;
    if (len <= kJoinedKeystreamMax)
        return open_short(cipher.key.data(), nonce.data(), aad, aad_len, buf, len, tag);
    const auto expected = aead_tag(cipher.key.data(), nonce.data(), aad, aad_len, buf, len);
    if (!tags_equal(expected.data(), tag)) return false;
    chacha20_xor(cipher.key.data(), kFirstDataBlock, nonce.data(), buf, len);
    return true;
}

uint32_t aead_encrypt(FrameCipher& cipher, uint8_t* buf, size_t len) {
    const auto nonce = frame_nonce(cipher);
    chacha20_xor(cipher.key.data(), kFirstDataBlock, nonce.data(), buf, len);
    return cipher.counter++;
}

std::array<uint8_t, kAeadTagSize> aead_tag_at(const FrameCipher& cipher, uint32_t counter, const uint8_t* aad,
                                              size_t aad_len, const uint8_t* ct, size_t ct_len) {
    std::array<uint8_t, kAeadNonceSize> nonce;
    std::memcpy(nonce.data(), cipher.nonce_prefix.data(), kFrameNoncePrefixSize);
    store_le32(nonce.data() + kFrameNoncePrefixSize, counter);
    return aead_tag(cipher.key.data(), nonce.data(), aad, aad_len, ct, ct_len);
}

bool aead_check(FrameCipher& cipher, const uint8_t* aad, size_t aad_len, const uint8_t* buf, size_t len,
                const uint8_t tag[kAeadTagSize], FrameKeystream& keystream) {
    const auto nonce = frame_nonce(cipher);
    ++cipher.counter;
    const auto expected = aead_tag(cipher.key.data(), nonce.data(), aad, aad_len, buf, len);
    if (!tags_equal(expected.data(), tag)) return false;
    keystream.key = cipher.key;
    keystream.nonce = nonce;
    return true;
}

void aead_decrypt_part(const FrameKeystream& keystream, uint8_t* part, size_t from, size_t len) {
    const uint32_t block = kFirstDataBlock + static_cast<uint32_t>(from / kChaCha20BlockSize);
    chacha20_xor(keystream.key.data(), block, keystream.nonce.data(), part, len);
}

bool tags_equal(const uint8_t a[kAeadTagSize], const uint8_t b[kAeadTagSize]) {
    uint8_t diff = 0;
    for (size_t i = 0; i < kAeadTagSize; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zelto
