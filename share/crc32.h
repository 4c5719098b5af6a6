// Crc32: the CRC-32 of ZIP archives (ISO 3309, reflected polynomial
// 0xEDB88320, initial and final value 0xFFFFFFFF), computed eight bytes at
// a time so that a file streamed to a browser costs little beyond its read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

class Crc32 {
  public:
    // Takes `len` more bytes into the checksum.
    void update(const void* data, std::size_t len);
    // The checksum of every byte given so far (0 for none).
    uint32_t value() const { return ~state_; }

  private:
    uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace zelto
