#include "crypto/transfer_key.h"

#include "base/hex.h"
#include "crypto/hmac.h"
#include "crypto/labels.h"
#include "crypto/pbkdf2.h"

namespace zelto {

std::array<uint8_t, 32> derive_transfer_key(const std::string& passphrase, const std::string& salt_hex,
                                            int32_t iterations) {
    // The salt stays text: both ends hash the same hex digits, never decoded.
    std::string salt(kKdfLabel);
    salt += salt_hex;
    return pbkdf2_sha256(passphrase, salt, iterations);
}

std::string key_check_value(const std::array<uint8_t, 32>& key) {
    const auto mac = hmac_sha256(key.data(), key.size(), kKeyCheckLabel.data(), kKeyCheckLabel.size());
    return to_hex(mac.data(), mac.size());
}

bool check_transfer_key(const std::string& passphrase, const std::string& salt_hex, int32_t iterations,
                        const std::string& check, std::array<uint8_t, 32>& key) {
    key = derive_transfer_key(passphrase, salt_hex, iterations);
    const std::string mine = key_check_value(key);
    if (mine.size() != check.size()) return false;
    // Not secret-dependent timing in a useful way, but cheap to keep even.
    unsigned char diff = 0;
    for (size_t i = 0; i < mine.size(); ++i) diff |= static_cast<unsigned char>(mine[i] ^ check[i]);
    return diff == 0;
}

}  // namespace zelto
