/*
 * Exercises trusted-device storage under a temporary home, where platform::protect finds its
 * per-user secret. describe flattens every field, including the clear key, into one string, so a
 * single EXPECT_EQ shows any difference. The tests cover a round trip of awkward values, malformed
 * entries dropped one at a time between two good ones, a changed per-user secret, the bounds of
 * trusting and untrusting, and the line kept in the settings file beside other settings.
 */
#include "core/trusted_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

// Each device ends with ';', so devices cannot run together.
std::string describe(const std::vector<TrustedDevice>& devices) {
    std::string out;
    for (const TrustedDevice& d : devices)
        out += d.id + " [" + d.name + "] <" + d.key + "> " + d.folder + ";";
    return out;
}

// Sealing needs the per-user secret, which lives under the temporary home.
class TrustedDevicesTest : public ::testing::Test {
  protected:
    // Hex of the sealed key, the form the key field takes in an entry.
    static std::string sealed(const std::string& key) { return to_hex(platform::protect(key)); }
    // Each test gets a fresh temporary home for its lifetime.
    testing::TempHome temp_;
};

TEST_F(TrustedDevicesTest, RoundTripKeepsAwkwardFoldersNamesAndKeysButNeverTheKeyInClear) {
    // The second device puts separators, '%' and a control byte in the key, folder and name, plus
    // UTF-8; the third has an empty name and a relative folder.
    const std::vector<TrustedDevice> devices = {
        {"a1b2c3d4", "Office PC", "correct horse", "/home/me/Zelto"},
        {"ffee0011",
         "50% off, a/b K\xc3\xbc"
         "che",
         "key, with / odd % bytes =\x01", "/srv/in, out/100%/\xc3\xa9t\xc3\xa9"},
        {"x1", "", "k", "relative/folder"},
    };
    const std::string value = format_trusted_devices(devices);
    // No line break, so the value fits one settings line.
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(value.find("correct horse"), std::string::npos);
    // Neither the clear key nor its plain hex appears, so the key is sealed and not just
    // hex-encoded.
    EXPECT_EQ(value.find(to_hex(std::string("correct horse"))), std::string::npos);
    EXPECT_EQ(describe(parse_trusted_devices(value)), describe(devices));
    EXPECT_EQ(format_trusted_devices({}), "");
    EXPECT_TRUE(parse_trusted_devices("").empty());
}

TEST_F(TrustedDevicesTest, BadEntriesAreLeftOutAloneAndTheRestKept) {
    const std::string good_key = sealed("good");
    // Each entry fails exactly one check.
    const std::string bad[] = {
        "",
        "garbage",
        "ab12/" + good_key + "/%2Fin",                                   // three fields
        "ab12/" + good_key + "/%2Fin/n/extra",                           // five
        "/" + good_key + "/%2Fin/n",                                     // no id
        "AB-12/" + good_key + "/%2Fin/n",                                // id not in its normal form
        "ab12//%2Fin/n",                                                 // no key
        "ab12/zz" + good_key.substr(2) + "/%2Fin/n",                     // damaged hex
        "ab12/" + good_key.substr(0, good_key.size() - 2) + "/%2Fin/n",  // cut short: fails to unseal
        "ab12/" + sealed(std::string(kMaxTrustedKeyLength + 1, 'k')) + "/%2Fin/n",  // key too long
        "ab12/" + good_key + "//n",                                                 // no folder
        "ab12/" + good_key + "/%2Fin%0Aname=x/n",  // a line break in the folder
        "ab12/" + good_key + "/%2Fin%00x/n",       // a NUL in the folder
    };
    const std::string one = "one1/" + sealed("k1") + "/%2Fa/One";
    const std::string two = "two2/" + sealed("k2") + "/%2Fb/Two";
    for (const std::string& entry : bad) {
        // Each bad entry sits between two good ones, which must survive intact.
        EXPECT_EQ(describe(parse_trusted_devices(one + "," + entry + "," + two)),
                  "one1 [One] <k1> /a;two2 [Two] <k2> /b;")
            << entry;
    }
    // The first entry for an id wins.
    EXPECT_EQ(describe(parse_trusted_devices(one + ",one1/" + sealed("k3") + "/%2Fc/Again")),
              "one1 [One] <k1> /a;");
}

// Sealed by another account (another per-user secret: a file under
// XDG_DATA_HOME here, DPAPI's user key on Windows): that key is lost.
TEST_F(TrustedDevicesTest, EntriesSealedByAnotherAccountAreLeftOut) {
    const std::string one = "one1/" + sealed("k1") + "/%2Fa/One";
    // Moving XDG_DATA_HOME after sealing k1 changes the per-user secret: one1 no longer unseals,
    // while three3, sealed afterwards, does.
    temp_.set("XDG_DATA_HOME", temp_.root() + "/other-user-data");
    EXPECT_EQ(describe(parse_trusted_devices(one + "," + "three3/" + sealed("k3") + "/%2Fc/Three")),
              "three3 [Three] <k3> /c;");
}

TEST_F(TrustedDevicesTest, TrustReplacesByIdUntrustRemovesAndTheListIsBounded) {
    std::vector<TrustedDevice> devices;
    EXPECT_TRUE(trust_device(devices, {"a", "A", "k1", "/one"}));
    EXPECT_TRUE(trust_device(devices, {"b", "B", "k2", "/two"}));
    EXPECT_TRUE(trust_device(devices, {"a", "A again", "k3", "/three"}));
    EXPECT_FALSE(trust_device(devices, {"c", "C", "", "/x"}));  // no key
    EXPECT_FALSE(trust_device(devices, {"c", "C", "k", ""}));   // no folder
    // Replacing "a" kept its place at the front.
    EXPECT_EQ(describe(devices), "a [A again] <k3> /three;b [B] <k2> /two;");
    ASSERT_NE(find_trusted_device(devices, "b"), nullptr);
    EXPECT_EQ(find_trusted_device(devices, "c"), nullptr);
    EXPECT_TRUE(untrust_device(devices, "a"));
    EXPECT_FALSE(untrust_device(devices, "a"));
    EXPECT_EQ(describe(devices), "b [B] <k2> /two;");

    std::vector<TrustedDevice> full;
    for (size_t i = 0; i < kMaxTrustedDevices; ++i) full.push_back({"d" + std::to_string(i), "", "k", "/f"});
    // A new id is refused at the cap, while replacing d3 still works and the size stays at the
    // cap.
    EXPECT_FALSE(trust_device(full, {"new", "", "k", "/f"}));
    EXPECT_TRUE(trust_device(full, {"d3", "", "k2", "/g"}));
    EXPECT_EQ(full.size(), kMaxTrustedDevices);
}

TEST_F(TrustedDevicesTest, KeptInTheSettingsFileWithoutDisturbingOtherSettings) {
    Settings s;
    s.load();
    EXPECT_EQ(temp_.read_config().find(kTrustedDevicesKey),
              std::string::npos);  // no line until one is trusted
    s.enc_key = "default key";
    s.trusted_devices = {{"a1b2c3d4", "Office", "correct horse", "/home/me/in"}};
    ASSERT_TRUE(s.save());
    const std::string file = temp_.read_config();
    // The line follows another line ended by CRLF and carries the id in the clear.
    EXPECT_NE(file.find("\r\ntrusted_devices=a1b2c3d4/"), std::string::npos);
    EXPECT_EQ(file.find("correct horse"), std::string::npos);

    Settings r;
    r.load();
    EXPECT_EQ(describe(r.trusted_devices), describe(s.trusted_devices));
    EXPECT_EQ(r.enc_key, "default key");
    EXPECT_EQ(r.id, s.id);

    // A damaged line loses its entries and nothing else.
    temp_.write_config(
        "id=0123456789abcdef\r\ntrusted_devices=,,%/\x01,zz/zz/zz/zz\r\nname=Desk\r\n"
        "save_dir=/srv/in\r\nport=48000\r\nnet_ok=1\r\nonboarded=1\r\nenc_key_dpapi=" +
        to_hex(platform::protect("k")) + "\r\n");
    Settings damaged;
    damaged.load();
    EXPECT_TRUE(damaged.trusted_devices.empty());
    EXPECT_EQ(damaged.id, "0123456789abcdef");
    EXPECT_EQ(damaged.name, "Desk");
    EXPECT_EQ(damaged.port, 48000);
    EXPECT_EQ(damaged.enc_key, "k");
}

}  // namespace
}  // namespace zelto
