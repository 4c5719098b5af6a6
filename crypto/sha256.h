#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelto {

inline constexpr size_t kSha256BlockSize = 64;
inline constexpr size_t kSha256DigestSize = 32;

using Sha256Digest = std::array<uint8_t, kSha256DigestSize>;

// Incremental SHA-256 (FIPS 180-4). Feed bytes with update(), then call
// final() once; the object is reset to a fresh state afterwards so it may be
// reused. Not thread-safe; use one object per thread.
class Sha256 {
  public:
    Sha256() { reset(); }
    // Copyable so a state with a common prefix absorbed can be reused (HMAC).
    Sha256(const Sha256&) = default;
    Sha256& operator=(const Sha256&) = default;
    ~Sha256();

    void reset();
    void update(const void* data, size_t len);
    Sha256Digest final();

  private:
    void compress_blocks(const uint8_t* p, size_t n_blocks);

    std::array<uint32_t, 8> h_;
    uint64_t total_bytes_;
    std::array<uint8_t, kSha256BlockSize> buf_;
    size_t buf_len_;
};

// One-shot SHA-256 of a byte range.
Sha256Digest sha256(const void* data, size_t len);

}  // namespace zelto
