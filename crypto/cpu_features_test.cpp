#include "crypto/cpu_features.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace zelto {
namespace {

// ZELTO_CRYPTO=portable is the one switch that turns every vector kernel off;
// any other value leaves the CPU's kernels in use.
TEST(CryptoSwitch, PortableValueForcesPortableKernels) {
    const std::string saved = platform::get_env("ZELTO_CRYPTO");
    ASSERT_TRUE(platform::set_env("ZELTO_CRYPTO", "portable"));
    reset_crypto_features_for_tests();
    EXPECT_EQ(active_crypto_features(), 0u);

    ASSERT_TRUE(platform::set_env("ZELTO_CRYPTO", "fast"));
    reset_crypto_features_for_tests();
    EXPECT_EQ(active_crypto_features(), cpu_crypto_features());

    ASSERT_TRUE(platform::set_env("ZELTO_CRYPTO", saved));
    reset_crypto_features_for_tests();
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
