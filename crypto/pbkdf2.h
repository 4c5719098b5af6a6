#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelto {

// PBKDF2-HMAC-SHA256 (RFC 8018) producing exactly one 32-byte block. The
// password and salt are taken byte for byte. An iteration count of 1 or less
// yields the first HMAC alone; the function never fails. Slow on purpose:
// callers should not hold locks while it runs.
std::array<uint8_t, 32> pbkdf2_sha256(const std::string& password, const std::string& salt,
                                      int32_t iterations);

}  // namespace zelto
