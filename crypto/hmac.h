#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/sha256.h"

namespace zelto {

// HMAC-SHA256 (RFC 2104, block size 64) with the key's padded blocks already
// absorbed, so many messages under one key (PBKDF2) cost two compressions
// fewer each. Keys longer than 64 bytes are first replaced by their SHA-256
// digest. The key state is wiped on destruction.
class HmacSha256 {
  public:
    HmacSha256(const void* key, size_t key_len);

    std::array<uint8_t, 32> mac(const void* msg, size_t msg_len) const;

  private:
    Sha256 inner_;  // state after H(K ^ ipad)
    Sha256 outer_;  // state after H(K ^ opad)
};

// One-shot HMAC-SHA256. Never fails; any thread may call.
std::array<uint8_t, 32> hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len);

// Same, with the key as bytes and the message as a text taken byte for byte.
std::array<uint8_t, 32> hmac_sha256(const std::vector<uint8_t>& key, const std::string& message);

}  // namespace zelto
