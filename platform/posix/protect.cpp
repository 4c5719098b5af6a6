// Random bytes and per-user data protection.
//
// A sealed value can be opened only by the same account on the same
// computer: the key is derived from a per-user random secret (readable by
// that account only) together with the machine id and the uid.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/wipe.h"
#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "crypto/hmac.h"
#include "platform/platform.h"

namespace zelto::platform {
namespace {

constexpr size_t kSecretSize = 32;
constexpr mode_t kSecretFolderMode = 0700;
constexpr mode_t kParentFolderMode = 0755;
constexpr int kSecretFileMode = 0600;
constexpr const char kSecretFileName[] = "protect.key";
constexpr const char kMachineIdPath[] = "/etc/machine-id";
// Block 0 of the keystream keys the tag (RFC 8439 2.8).
constexpr uint32_t kFirstDataBlock = 1;

using Key = std::array<uint8_t, kAeadKeySize>;

std::string data_base() {
    std::string base = get_env("XDG_DATA_HOME");
    if (!base.empty() && base[0] == '/') return base;
    std::string home = get_env("HOME");
    return (home.empty() ? std::string() : home) + "/.local/share";
}

std::string secret_folder() { return data_base() + "/zelto"; }

std::string secret_path() { return secret_folder() + "/" + kSecretFileName; }

// Creates the data folder chain; the last folder is private to the user.
bool make_secret_folder() {
    std::string folder = secret_folder();
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), kParentFolderMode) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(folder.c_str(), kSecretFolderMode) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_secret(std::string& secret) {
    if (!read_file(secret_path(), secret)) return false;
    if (secret.size() == kSecretSize) return true;
    secure_wipe(secret.data(), secret.size());
    secret.clear();
    return false;
}

// The stored secret; with `create`, a missing or damaged one is replaced by
// a new random one (values sealed under a damaged secret are lost anyway).
bool load_secret(std::string& secret, bool create) {
    if (read_secret(secret)) return true;
    if (!create || !make_secret_folder()) return false;
    std::string fresh(kSecretSize, '\0');
    random_bytes(fresh.data(), fresh.size());
    std::string path = secret_path();
    // O_EXCL: when another thread or process created it first, use theirs.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSecretFileMode);
    if (fd >= 0) {
        bool ok =
            write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (!ok) unlink(path.c_str());
    } else if (errno == EEXIST && !read_secret(secret)) {
        // Present but damaged: replace it whole.
        write_file(path, fresh, kSecretFileMode);
    }
    secure_wipe(fresh.data(), fresh.size());
    return read_secret(secret);
}

bool derive_key(bool create, Key& key) {
    std::string secret;
    if (!load_secret(secret, create)) return false;
    std::string binding;
    if (!read_file(kMachineIdPath, binding)) binding.clear();
    binding += std::to_string(getuid());
    key = hmac_sha256(secret.data(), secret.size(), binding.data(), binding.size());
    secure_wipe(secret.data(), secret.size());
    return true;
}

}  // namespace

void random_bytes(void* out, std::size_t len) {
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("zelto: the system random source failed\n", stderr);
            std::abort();
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

std::string protect(const std::string& plain) {
    Key key{};
    if (!derive_key(true, key)) return {};
    std::string sealed(kAeadNonceSize + plain.size() + kAeadTagSize, '\0');
    auto* nonce = reinterpret_cast<uint8_t*>(sealed.data());
    uint8_t* body = nonce + kAeadNonceSize;
    random_bytes(nonce, kAeadNonceSize);
    std::copy(plain.begin(), plain.end(), body);
    chacha20_xor(key.data(), kFirstDataBlock, nonce, body, plain.size());
    std::array<uint8_t, kAeadTagSize> tag = aead_tag(key.data(), nonce, nullptr, 0, body, plain.size());
    std::copy(tag.begin(), tag.end(), body + plain.size());
    secure_wipe(key.data(), key.size());
    return sealed;
}

bool unprotect(const std::string& sealed, std::string& plain) {
    if (sealed.size() < kAeadNonceSize + kAeadTagSize) return false;
    Key key{};
    if (!derive_key(false, key)) return false;
    size_t body_len = sealed.size() - kAeadNonceSize - kAeadTagSize;
    const auto* nonce = reinterpret_cast<const uint8_t*>(sealed.data());
    const uint8_t* body = nonce + kAeadNonceSize;
    std::array<uint8_t, kAeadTagSize> tag = aead_tag(key.data(), nonce, nullptr, 0, body, body_len);
    if (!tags_equal(tag.data(), body + body_len)) {
        secure_wipe(key.data(), key.size());
        return false;
    }
    std::string out(reinterpret_cast<const char*>(body), body_len);
    chacha20_xor(key.data(), kFirstDataBlock, nonce, reinterpret_cast<uint8_t*>(out.data()), body_len);
    secure_wipe(key.data(), key.size());
    plain = std::move(out);
    return true;
}

}  // namespace zelto::platform
