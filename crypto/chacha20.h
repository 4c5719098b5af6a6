#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

inline constexpr size_t kChaCha20KeySize = 32;
inline constexpr size_t kChaCha20NonceSize = 12;
inline constexpr size_t kChaCha20BlockSize = 64;

// Produces one RFC 8439 2.3 ChaCha20 block (64 bytes) into `out`.
void chacha20_block(const uint8_t key[kChaCha20KeySize], uint32_t counter,
                    const uint8_t nonce[kChaCha20NonceSize], uint8_t out[kChaCha20BlockSize]);

// XORs the RFC 8439 ChaCha20 keystream, starting at block `counter`, into
// `buf` in place. The 32-bit block counter wraps to 0 after 0xffffffff and
// never carries into the nonce. A length of 0 changes nothing.
void chacha20_xor(const uint8_t key[kChaCha20KeySize], uint32_t counter,
                  const uint8_t nonce[kChaCha20NonceSize], uint8_t* buf, size_t len);

}  // namespace zelto
