#include "crypto/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zelto {
namespace {

constexpr uint32_t kUnset = ~0u;

uint32_t detect() {
    uint32_t f = 0;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) f |= kCryptoAvx2;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512vl")) {
        f |= kCryptoAvx512;
    }
    // Not every compiler knows "sha" as a feature name: CPUID leaf 7, EBX bit 29.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
    if (sha && __builtin_cpu_supports("sse4.1")) f |= kCryptoShaNi;
#endif
    return f;
}

uint32_t chosen_at_start() {
    // The standard library's getenv, not the platform layer's: the platform
    // layer seals secrets with this code, so the crypto folder sits below it.
    return crypto_features_for_choice(std::getenv("ZELTO_CRYPTO"));
}

// Relaxed is enough: the value is a plain choice of kernel, every choice is
// correct, and tests set it before they run crypto.
std::atomic<uint32_t> g_active{kUnset};

}  // namespace

uint32_t cpu_crypto_features() {
    static const uint32_t features = detect();
    return features;
}

uint32_t crypto_features_for_choice(const char* choice) {
    if (choice != nullptr && std::string(choice) == "portable") return 0;
    return cpu_crypto_features();
}

uint32_t active_crypto_features() {
    uint32_t f = g_active.load(std::memory_order_relaxed);
    if (f == kUnset) {
        f = chosen_at_start();
        g_active.store(f, std::memory_order_relaxed);
    }
    return f;
}

uint32_t set_crypto_features_for_tests(uint32_t features) {
    const uint32_t f = features & cpu_crypto_features();
    g_active.store(f, std::memory_order_relaxed);
    return f;
}

void reset_crypto_features_for_tests() { g_active.store(chosen_at_start(), std::memory_order_relaxed); }

}  // namespace zelto
