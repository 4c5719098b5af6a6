// Sealing with a DPAPI-protected secret, split so that the format can be
// tested with a stand-in for DPAPI.
#pragma once

#include <string>

namespace zelto::platform::win32 {

// DPAPI's two calls, or a stand-in for tests. Each returns false on failure.
struct SecretGuard {
    bool (*protect)(const std::string& plain, std::string& blob);
    bool (*unprotect)(const std::string& blob, std::string& plain);
};

// CryptProtectData / CryptUnprotectData for the current user.
extern const SecretGuard kDpapi;

// A fresh 32-byte secret, guarded by `guard`, keys ChaCha20-Poly1305 over
// `plain`: the result is the guarded secret's length (4 bytes, little
// endian), the guarded secret, a 12-byte nonce, the ciphertext and the tag.
// DPAPI alone lets some damaged blobs through; any damage here fails the tag.
std::string seal(const SecretGuard& guard, const std::string& plain);
bool unseal(const SecretGuard& guard, const std::string& sealed, std::string& plain);

}  // namespace zelto::platform::win32
