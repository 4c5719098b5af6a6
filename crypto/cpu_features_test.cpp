#include "crypto/cpu_features.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

// ZELTO_CRYPTO=portable is the one switch that turns every vector kernel off;
// any other value, or none, leaves the CPU's kernels in use. (The value is
// read once, with the standard library's getenv, which on Windows does not see
// a variable set later in the process: the choice is tested apart from it.)
TEST(CryptoSwitch, PortableValueForcesPortableKernels) {
    EXPECT_EQ(crypto_features_for_choice("portable"), 0u);
    for (const char* other : {"fast", "", "Portable", "portable "}) {
        EXPECT_EQ(crypto_features_for_choice(other), cpu_crypto_features()) << other;
    }
    EXPECT_EQ(crypto_features_for_choice(nullptr), cpu_crypto_features());
}

TEST(CryptoSwitch, TestsCannotEnableWhatTheCpuLacks) {
    const uint32_t all = kCryptoAvx2 | kCryptoAvx512 | kCryptoShaNi;
    EXPECT_EQ(set_crypto_features_for_tests(all), cpu_crypto_features());
    EXPECT_EQ(active_crypto_features(), cpu_crypto_features());
    EXPECT_EQ(set_crypto_features_for_tests(0), 0u);
    EXPECT_EQ(active_crypto_features(), 0u);
    reset_crypto_features_for_tests();
}

}  // namespace
}  // namespace zelto
