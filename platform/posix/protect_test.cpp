/*
 * Tests the platform's protect and unprotect against a secret key that protect keeps in the user's
 * data folder, inside a temporary home. The tests cover round trips of several texts, the folder
 * and key-file permissions, refusal of any damaged or resized sealed value, and refusal under
 * another account's secret. A last test covers random_bytes. Sealed values are always 28 bytes
 * longer than the plain text, so 1000 bytes seal to 1028.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "testing/test_home.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

class ProtectTest : public ::testing::Test {
  protected:
    // The data folder that protect uses while XDG_DATA_HOME points at the temporary user's
    // default; OtherSecretFails moves it and then restores it.
    std::string secret_folder() const { return temp_.user() + "/.local/share/zelto"; }
    // Gives each test its own home and environment; set() changes a variable, and root() and
    // user() give the paths below it.
    zelto::testing::TempHome temp_;
};

TEST_F(ProtectTest, RoundTrip) {
    for (const std::string& plain :
         {std::string(), std::string("key"), std::string("a\0b\xff", 4), std::string(1000, 'k')}) {
        std::string sealed = protect(plain);
        ASSERT_EQ(sealed.size(), 12 + plain.size() + 16);
        // Starting from a non-empty value proves that unprotect overwrites it, even with an empty
        // result.
        std::string out = "junk";
        ASSERT_TRUE(unprotect(sealed, out));
        EXPECT_EQ(out, plain);
    }
    // A fresh nonce each time: sealing the same text twice differs.
    EXPECT_NE(protect("same"), protect("same"));
    // The plain text must not appear anywhere in the sealed bytes.
    EXPECT_EQ(protect("visible text").find("visible"), std::string::npos);
}

TEST_F(ProtectTest, SecretIsPrivate) {
    // Protect comes first because it creates the folder and key that the stats below check.
    ASSERT_FALSE(protect("x").empty());
    struct stat st {};
    ASSERT_EQ(stat(secret_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((secret_folder() + "/protect.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(ProtectTest, AnyDamageFails) {
    const std::string sealed = protect("the transfer key");
    std::string out;
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string bad = sealed;
        // Flipping the lowest bit of each byte in turn shows that every byte is checked; on
        // failure out must stay unchanged.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        out = "untouched";
        EXPECT_FALSE(unprotect(bad, out)) << "flipped byte " << i;
        EXPECT_EQ(out, "untouched");
    }
    EXPECT_FALSE(unprotect(sealed.substr(0, sealed.size() - 1), out));
    EXPECT_FALSE(unprotect(sealed + "x", out));
    // One byte shorter than the smallest sealed value (an empty text gives 28), so it must fail on
    // length alone.
    EXPECT_FALSE(unprotect(std::string(27, '\0'), out));
    EXPECT_FALSE(unprotect("", out));
}

TEST_F(ProtectTest, OtherSecretFails) {
    const std::string sealed = protect("the transfer key");
    std::string out;

    // Another account has its own data folder and so its own secret.
    temp_.set("XDG_DATA_HOME", temp_.root() + "/other");
    EXPECT_FALSE(unprotect(sealed, out));
    EXPECT_FALSE(fs::exists(temp_.root() + "/other/zelto/protect.key"));  // unprotect never creates one
    // Protect under the other folder makes a new key there; the old value still fails against it.
    ASSERT_FALSE(protect("y").empty());
    EXPECT_FALSE(unprotect(sealed, out));
    temp_.set("XDG_DATA_HOME", temp_.user() + "/.local/share");
    ASSERT_TRUE(unprotect(sealed, out));

    // A damaged secret is replaced by the next protect; old values are lost.
    std::ofstream(secret_folder() + "/protect.key", std::ios::trunc) << "short";
    EXPECT_FALSE(unprotect(sealed, out));
    std::string fresh = protect("z");
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fs::file_size(secret_folder() + "/protect.key"), 32u);
    ASSERT_TRUE(unprotect(fresh, out));
    EXPECT_EQ(out, "z");
    EXPECT_FALSE(unprotect(sealed, out));
}

TEST(RandomBytesTest, FillsEveryByte) {
    std::string a(64, '\0');
    std::string b(64, '\0');
    random_bytes(a.data(), a.size());
    random_bytes(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::string(64, '\0'));
    // A zero-length request with a null buffer must be accepted.
    random_bytes(nullptr, 0);
}

}  // namespace
}  // namespace zelto::platform
