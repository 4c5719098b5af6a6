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
// then, or on destruction when final() was never called. Not thread-safe.
class Poly1305 {
  public:
    explicit Poly1305(const uint8_t key[kPoly1305KeySize]);
    ~Poly1305();
    Poly1305(const Poly1305&) = delete;
    Poly1305& operator=(const Poly1305&) = delete;

    void update(const void* data, size_t len);
    std::array<uint8_t, kPoly1305TagSize> final();

  private:
    // Absorbs whole 16-byte blocks; hibit is 2^128 (1 in h_[2]'s terms) for
    // full blocks and 0 for the padded last block, which carries its own
    // 0x01 byte.
    void blocks(const uint8_t* p, size_t n_blocks, uint64_t hibit);
    void wipe();

    // r (clamped) and s as little-endian 64-bit words; the accumulator h in
    // radix 2^64 with h_[2] < 8, reduced only partly between blocks.
    uint64_t r_[2];
    uint64_t s_[2];
    uint64_t h_[3];
    // r^1..r^8 as five 26-bit limbs each for the vector kernel, computed on
    // the first long update; left unset (and unwiped) until then.
    uint32_t powers_[8][5];
    bool have_powers_;
    bool wiped_;
    uint8_t buf_[kPoly1305BlockSize];
    size_t buf_len_;
};

}  // namespace zelto
