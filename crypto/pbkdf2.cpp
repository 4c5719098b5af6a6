#include "crypto/pbkdf2.h"

#include "crypto/hmac.h"
#include "crypto/wipe.h"

namespace zelto {

std::array<uint8_t, 32> pbkdf2_sha256(const std::string& password, const std::string& salt,
                                      int32_t iterations) {
    const HmacSha256 prf(password.data(), password.size());

    // RFC 8018 5.2: U1 = PRF(P, S || INT(1)); only block 1 is ever needed.
    std::string first_message = salt;
    first_message.append({'\0', '\0', '\0', '\1'});
    std::array<uint8_t, 32> u = prf.mac(first_message.data(), first_message.size());
    std::array<uint8_t, 32> t = u;
    for (int32_t i = 2; i <= iterations; ++i) {
        u = prf.mac(u.data(), u.size());
        for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    secure_wipe(u.data(), u.size());
    return t;
}

}  // namespace zelto
