// Which instruction-set kernels the crypto code may use. Detection runs once;
// the environment variable ZELTO_CRYPTO=portable turns every vector kernel
// off so both paths can be measured and tested on one machine.
#pragma once

#include <cstdint>

namespace zelto {

enum CryptoFeature : uint32_t {
    kCryptoAvx2 = 1u << 0,    // AVX2: 8-block ChaCha20
    kCryptoAvx512 = 1u << 1,  // AVX-512 F+VL: 16-block ChaCha20, 8-lane Poly1305
    kCryptoShaNi = 1u << 2,   // SHA extensions with SSE4.1: SHA-256 rounds
};

// Features this CPU offers, whatever ZELTO_CRYPTO says.
uint32_t cpu_crypto_features();

// Features the crypto functions use now: the CPU's, or none when
// ZELTO_CRYPTO=portable. Any thread may call; the answer is cached.
uint32_t active_crypto_features();

// The kernels a value of ZELTO_CRYPTO (null when unset) chooses: none for
// "portable", else what the CPU offers.
uint32_t crypto_features_for_choice(const char* choice);

inline bool crypto_has(uint32_t feature) { return (active_crypto_features() & feature) != 0; }

// Tests and benchmarks choose a path: the mask is limited to what the CPU
// offers, and the call returns the mask now in force. Not meant to race with
// crypto work on other threads.
uint32_t set_crypto_features_for_tests(uint32_t features);

// Back to what detection and ZELTO_CRYPTO chose.
void reset_crypto_features_for_tests();

}  // namespace zelto
