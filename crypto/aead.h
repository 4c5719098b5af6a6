#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelto {

inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;
inline constexpr size_t kFrameNoncePrefixSize = 8;

// Sealing state of one stream connection. Both ends start with counter 0 and
// a fresh prefix per connection; every seal or open uses nonce
// prefix || counter (4 bytes little-endian) and then advances the counter.
// Owned and used by one thread at a time.
struct FrameCipher {
    std::array<uint8_t, kAeadKeySize> key;
    std::array<uint8_t, kFrameNoncePrefixSize> nonce_prefix;
    uint32_t counter = 0;
};

// RFC 8439 2.8 tag: Poly1305, keyed by ChaCha20 block 0, over aad, ciphertext
// (each zero-padded to 16 bytes) and both lengths as 64-bit little-endian.
std::array<uint8_t, kAeadTagSize> aead_tag(const uint8_t key[kAeadKeySize],
                                           const uint8_t nonce[kAeadNonceSize], const uint8_t* aad,
                                           size_t aad_len, const uint8_t* ct, size_t ct_len);

// ChaCha20-Poly1305 seal: encrypts `buf` in place (keystream from block 1),
// returns the tag over aad and the ciphertext, and advances the counter.
std::array<uint8_t, kAeadTagSize> aead_seal(FrameCipher& cipher, const uint8_t* aad, size_t aad_len,
                                            uint8_t* buf, size_t len);

// ChaCha20-Poly1305 open: checks `tag` in constant time over aad and the
// still-encrypted `buf`, and only when it matches decrypts `buf` in place.
// Returns false on a mismatch and leaves `buf` untouched. The counter
// advances either way.
bool aead_open(FrameCipher& cipher, const uint8_t* aad, size_t aad_len, uint8_t* buf, size_t len,
               const uint8_t tag[kAeadTagSize]);

// aead_seal in two halves, for a sender that authenticates on another
// thread: aead_encrypt encrypts `buf` in place (more than 448 bytes),
// advances the counter and returns the counter it used; aead_tag_at gives
// the tag of that frame from the cipher's key and prefix and that counter.
uint32_t aead_encrypt(FrameCipher& cipher, uint8_t* buf, size_t len);
std::array<uint8_t, kAeadTagSize> aead_tag_at(const FrameCipher& cipher, uint32_t counter, const uint8_t* aad,
                                              size_t aad_len, const uint8_t* ct, size_t ct_len);

// The keystream of one opened frame, for decrypting it in parts later (on
// another thread). Whoever holds it wipes it once done.
struct FrameKeystream {
    std::array<uint8_t, kAeadKeySize> key;
    std::array<uint8_t, kAeadNonceSize> nonce;
};

// The first half of aead_open: checks `tag` over aad and `buf` and, when
// it matches, gives the keystream to decrypt `buf` with (nothing is
// decrypted here). The counter advances either way.
bool aead_check(FrameCipher& cipher, const uint8_t* aad, size_t aad_len, const uint8_t* buf, size_t len,
                const uint8_t tag[kAeadTagSize], FrameKeystream& keystream);

// The second half: decrypts `len` bytes of a checked `buf` in place,
// starting `from` bytes into it (a multiple of 64).
void aead_decrypt_part(const FrameKeystream& keystream, uint8_t* part, size_t from, size_t len);

// Branch-free comparison of two 16-byte tags.
bool tags_equal(const uint8_t a[kAeadTagSize], const uint8_t b[kAeadTagSize]);

}  // namespace zelto
