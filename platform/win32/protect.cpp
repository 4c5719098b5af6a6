// Random bytes and per-user data protection.
#include "platform/win32/protect.h"

#include "platform/win32/win32.h"

#include <bcrypt.h>
#include <dpapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/wipe.h"
#include "crypto/aead.h"
#include "crypto/chacha20.h"

namespace zelto::platform {
namespace win32 {
namespace {

// The random secret serves directly as the ChaCha20-Poly1305 key, so its size is the key size;
// unseal refuses any unprotected secret of another size.
constexpr size_t kSecretSize = kAeadKeySize;
constexpr size_t kLengthSize = 4;
// Both seal and unseal check the guarded secret against this bound. A damaged length prefix such
// as FF FF FF FF is refused before any substring is taken from it.
constexpr uint32_t kMaxGuardedSize = 4096;
// Block 0 of the keystream keys the tag (RFC 8439 2.8).
constexpr uint32_t kFirstDataBlock = 1;

// The output is copied into blob, and the buffer the system allocated is released with LocalFree.
// The const_cast only satisfies DATA_BLOB's non-const pointer. CRYPTPROTECT_UI_FORBIDDEN makes the
// call fail instead of prompting the user.
bool dpapi_protect(const std::string& plain, std::string& blob) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Zelto", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool dpapi_unprotect(const std::string& blob, std::string& plain) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system buffer holds the secret in clear, so it is wiped before LocalFree hands it back.
    secure_wipe(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

}  // namespace

const SecretGuard kDpapi{dpapi_protect, dpapi_unprotect};

// Returns an empty string on any failure. A success is never empty, even for an empty plain: it
// holds at least the prefix, one guarded byte, the nonce and the tag.
std::string seal(const SecretGuard& guard, const std::string& plain) {
    std::string secret(kSecretSize, '\0');
    random_bytes(secret.data(), secret.size());
    std::string guarded;
    // A guarded form that unseal would reject (empty, or over kMaxGuardedSize) is refused here, so
    // nothing is sealed that cannot be opened again.
    const bool ok = guard.protect(secret, guarded) && !guarded.empty() && guarded.size() <= kMaxGuardedSize;
    if (!ok) {
        secure_wipe(secret.data(), secret.size());
        return {};
    }
    const auto* key = reinterpret_cast<const uint8_t*>(secret.data());
    const uint32_t n = static_cast<uint32_t>(guarded.size());
    std::string sealed;
    // Little endian: n = 230 gives the bytes E6 00 00 00.
    for (size_t i = 0; i < kLengthSize; ++i) sealed.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    sealed += guarded;
    const size_t nonce_at = sealed.size();
    // One resize lays out the rest. The nonce starts at nonce_at = 4 + n, the ciphertext follows
    // it, and the tag comes last.
    sealed.resize(nonce_at + kAeadNonceSize + plain.size() + kAeadTagSize);
    auto* nonce = reinterpret_cast<uint8_t*>(sealed.data() + nonce_at);
    uint8_t* body = nonce + kAeadNonceSize;
    random_bytes(nonce, kAeadNonceSize);
    std::copy(plain.begin(), plain.end(), body);
    chacha20_xor(key, kFirstDataBlock, nonce, body, plain.size());
    // The guarded secret is the associated data: a damaged copy that still
    // opened to some secret fails here too.
    std::array<uint8_t, kAeadTagSize> tag =
        aead_tag(key, nonce, reinterpret_cast<const uint8_t*>(sealed.data()), nonce_at, body, plain.size());
    std::copy(tag.begin(), tag.end(), body + plain.size());
    secure_wipe(secret.data(), secret.size());
    return sealed;
}

// plain is left untouched unless the tag matches. The secret is wiped on every path that obtained
// it.
bool unseal(const SecretGuard& guard, const std::string& sealed, std::string& plain) {
    if (sealed.size() < kLengthSize) return false;
    uint32_t n = 0;
    for (size_t i = 0; i < kLengthSize; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(sealed[i])) << (8 * i);
    // This check makes sure the nonce and tag fit after the guarded secret, so body_len below
    // cannot underflow; a zero-length body is allowed.
    if (n == 0 || n > kMaxGuardedSize || sealed.size() < kLengthSize + n + kAeadNonceSize + kAeadTagSize) {
        return false;
    }
    std::string secret;
    if (!guard.unprotect(sealed.substr(kLengthSize, n), secret) || secret.size() != kSecretSize) {
        secure_wipe(secret.data(), secret.size());
        return false;
    }
    const auto* key = reinterpret_cast<const uint8_t*>(secret.data());
    const size_t nonce_at = kLengthSize + n;
    const size_t body_len = sealed.size() - nonce_at - kAeadNonceSize - kAeadTagSize;
    const auto* nonce = reinterpret_cast<const uint8_t*>(sealed.data() + nonce_at);
    const uint8_t* body = nonce + kAeadNonceSize;
    // The tag is recomputed over the same associated data seal used (the prefix and the guarded
    // secret), and it is checked before anything is decrypted.
    std::array<uint8_t, kAeadTagSize> tag =
        aead_tag(key, nonce, reinterpret_cast<const uint8_t*>(sealed.data()), nonce_at, body, body_len);
    bool ok = tags_equal(tag.data(), body + body_len);
    if (ok) {
        // Decrypting into a fresh copy means plain is assigned only on success.
        std::string out(reinterpret_cast<const char*>(body), body_len);
        chacha20_xor(key, kFirstDataBlock, nonce, reinterpret_cast<uint8_t*>(out.data()), body_len);
        plain = std::move(out);
    }
    secure_wipe(secret.data(), secret.size());
    return ok;
}

}  // namespace win32

void random_bytes(void* out, std::size_t len) {
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(len, 1u << 30));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::fputs("zelto: the system random source failed\n", stderr);
            std::abort();
        }
        p += chunk;
        len -= chunk;
    }
}

std::string protect(const std::string& plain) { return win32::seal(win32::kDpapi, plain); }

bool unprotect(const std::string& sealed, std::string& plain) {
    return win32::unseal(win32::kDpapi, sealed, plain);
}

}  // namespace zelto::platform
