// A transfer's key: derived from the passphrase the two users share with a
// fresh salt per transfer, and a check value that lets the receiver test a
// typed passphrase before any data flows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelto {

inline constexpr int32_t kTransferKeyIterations = 200000;
inline constexpr int32_t kMinOfferIterations = 10000;
inline constexpr int32_t kMaxOfferIterations = 2000000;

// PBKDF2-HMAC-SHA256 of the passphrase with the derivation label followed by
// the salt's hex text (never decoded) as salt.
std::array<uint8_t, 32> derive_transfer_key(const std::string& passphrase, const std::string& salt_hex,
                                            int32_t iterations);

// Hex of HMAC-SHA256(key, check label): 64 lowercase digits.
std::string key_check_value(const std::array<uint8_t, 32>& key);

// Derives the key for `salt_hex`/`iterations` and compares its check value
// with `check`. `key` holds the derived key either way; use it only on true.
bool check_transfer_key(const std::string& passphrase, const std::string& salt_hex, int32_t iterations,
                        const std::string& check, std::array<uint8_t, 32>& key);

}  // namespace zelto
