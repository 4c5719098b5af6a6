#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelto {

inline constexpr size_t kPoly1305KeySize = 32;
inline constexpr size_t kPoly1305BlockSize = 16;
inline constexpr size_t kPoly1305TagSize = 16;

// Incremental Poly1305 one-time authenticator (RFC 8439 2.5). A key must
// authenticate one message only. Call final() once; the key state is wiped
// then and on destruction. Not thread-safe.
class Poly1305 {
  public:
    explicit Poly1305(const uint8_t key[kPoly1305KeySize]);
    ~Poly1305();
    Poly1305(const Poly1305&) = delete;
    Poly1305& operator=(const Poly1305&) = delete;

    void update(const void* data, size_t len);
    std::array<uint8_t, kPoly1305TagSize> final();

  private:
    // hibit is 2^128 expressed in the top limb: set for full 16-byte blocks,
    // clear for the final partial block, which carries its own 0x01 byte.
    void blocks(const uint8_t* p, size_t n_blocks, uint32_t hibit);
    void wipe();

    // Five 26-bit limbs for r (clamped), the accumulator h, and s as four
    // little-endian words.
    uint32_t r_[5];
    uint32_t h_[5];
    uint32_t s_[4];
    uint8_t buf_[kPoly1305BlockSize];
    size_t buf_len_;
};

}  // namespace zelto
