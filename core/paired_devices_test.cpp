/*
 * Tests that a formatted list reads back with its names and secrets while the value holds the
 * secret neither in clear nor as plain hex, also through Settings save and load. It checks that
 * each malformed entry is dropped on its own, and that add, replace, the 64-entry limit and remove
 * behave as declared.
 */
#include "core/paired_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

const std::string kSecretA(64, 'a');
const std::string kSecretB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Sealing needs the per-user secret, which lives under the temporary home.
class PairedDevicesTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary home, which holds the per-user secret that sealing depends
    // on as well as the settings file.
    testing::TempHome temp_;
};

TEST_F(PairedDevicesTest, RoundTripKeepsNamesAndNeverWritesTheSecretInClear) {
    const std::vector<PairedDevice> devices = {{"a1b2c3d4", "Office, 50% / PC", kSecretA},
                                               {"ffee0011", "", kSecretB}};
    const std::string value = format_paired_devices(devices);
    EXPECT_EQ(value.find(kSecretB), std::string::npos);
    // Only the sealed form may be written, so the hex of the clear secret must not appear either.
    EXPECT_EQ(value.find(to_hex(kSecretB)), std::string::npos);
    const std::vector<PairedDevice> back = parse_paired_devices(value);
    ASSERT_EQ(back.size(), 2u);
    // The name's ',', '%' and '/' survive the round trip through percent-encoding.
    EXPECT_EQ(back[0].name, "Office, 50% / PC");
    EXPECT_EQ(back[1].secret, kSecretB);

    Settings settings;
    settings.load();
    settings.paired_devices = devices;
    ASSERT_TRUE(settings.save());
    Settings loaded;
    loaded.load();
    ASSERT_EQ(loaded.paired_devices.size(), 2u);
    EXPECT_EQ(loaded.paired_devices[0].secret, kSecretA);
}

TEST_F(PairedDevicesTest, BadEntriesAreLeftOutAlone) {
    const std::string good = "a1b2/" + to_hex(platform::protect(kSecretA)) + "/Laptop";
    const std::string short_secret = "b1/" + to_hex(platform::protect("abcd")) + "/x";
    const std::string upper = "c1/" + to_hex(platform::protect(std::string(64, 'A'))) + "/x";
    // Each bad entry breaks one rule: "Bad Id" is not a normalized id, "zz" is not hex, "not
    // sealed" cannot be unsealed, the short and uppercase secrets fail the storable check, "f1/x"
    // has two fields, and the second copy of good repeats an id.
    const std::string value = "Bad Id/00/x,d1/zz/x,e1/" + to_hex(std::string("not sealed")) + "/x," +
                              short_secret + "," + upper + ",f1/x," + good + "," + good;
    const std::vector<PairedDevice> back = parse_paired_devices(value);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, "a1b2");
}

TEST_F(PairedDevicesTest, AddReplacesByIdRefusesPastTheLimitAndRemoveWipes) {
    std::vector<PairedDevice> devices;
    // "short" is not 64 hex digits, so nothing is added.
    EXPECT_FALSE(add_paired_device(devices, {"a1", "A", "short"}));
    EXPECT_TRUE(add_paired_device(devices, {"a1", "A", kSecretA}));
    // The same id with a new secret replaces the entry instead of adding a second one.
    EXPECT_TRUE(add_paired_device(devices, {"a1", "A2", kSecretB}));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(find_paired_device(devices, "a1")->secret, kSecretB);
    // Fills the list to kMaxPairedDevices with new ids so that the next new id must be refused.
    for (size_t i = devices.size(); i < kMaxPairedDevices; ++i)
        ASSERT_TRUE(add_paired_device(devices, {"d" + std::to_string(i), "", kSecretA}));
    EXPECT_FALSE(add_paired_device(devices, {"one-more", "", kSecretA}));
    EXPECT_TRUE(remove_paired_device(devices, "a1"));
    EXPECT_FALSE(remove_paired_device(devices, "a1"));
    EXPECT_EQ(find_paired_device(devices, "a1"), nullptr);
}

}  // namespace
}  // namespace zelto
