/*
 * Tests Settings load and save, and SettingsStore, against a temporary home folder from
 * testing::TempHome; the first test expects home_dir() to return that folder. Each test writes raw
 * config text with write_config, calls load or save, and compares fields and the bytes read back
 * with read_config. A load that fills nothing in must leave the file byte for byte as written. The
 * last test races SettingsStore updates and saves across threads and checks that the file ends
 * with the newest settings.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "core/settings_store.h"
#include "platform/platform.h"
#include "testing/platform_facts.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
  protected:
    std::string config() const { return temp_.home() + "/config.txt"; }

    // A file that needs nothing filled in, so load leaves it as it is.
    static std::string complete_file(const std::string& extra) {
        // The id has 16 characters, well over the minimum of 8. name, save_dir and net_ok are all
        // present, so load fills nothing in and does not save. Lines in `extra` come later, so any
        // key they repeat overrides these.
        return "id=0123456789abcdef\nname=Desk\nsave_dir=/srv/in\nnet_ok=0\n" + extra;
    }

    testing::TempHome temp_;
};

TEST_F(SettingsTest, HomeDirPrefersZeltoHome) {
    EXPECT_EQ(home_dir(), temp_.home());
    // An empty ZELTO_HOME counts as unset, so home_dir falls back to the platform folder.
    temp_.set("ZELTO_HOME", "");
    // %APPDATA%\Zelto on Windows, the XDG config folder elsewhere ($HOME's
    // when XDG_CONFIG_HOME is empty).
    const std::string fallback =
        testing::on_windows() ? platform::get_env("APPDATA") + "\\Zelto" : temp_.user() + "/.config/zelto";
    EXPECT_EQ(home_dir(), fallback);
    temp_.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(home_dir(), fallback);
}

TEST_F(SettingsTest, NoFileGivesDefaultsAndWritesThem) {
    Settings s;
    s.load();
    // random_hex of 8 bytes gives 16 hex digits.
    EXPECT_EQ(s.id.size(), 16u);
    EXPECT_EQ(s.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.name, default_device_name());
    EXPECT_FALSE(s.name.empty());
    EXPECT_EQ(s.save_dir, testing::on_windows() ? platform::get_env("USERPROFILE") + "\\Downloads\\Zelto"
                                                : temp_.user() + "/Downloads/Zelto");
    // load only computes the default save folder and does not create it.
    EXPECT_FALSE(fs::exists(s.save_dir));
    EXPECT_EQ(s.port, kDefaultPort);
    EXPECT_FALSE(s.net_ok);
    EXPECT_FALSE(s.onboarded);

    // Every default was filled in, so load saved. Keys come in save's fixed order with CRLF
    // endings. auth_key and enc_key_dpapi are empty, and no list keys appear because the lists are
    // empty.
    EXPECT_EQ(temp_.read_config(), "id=" + s.id + "\r\nname=" + s.name +
                                       "\r\nauth_key=\r\nsave_dir=" + s.save_dir +
                                       "\r\nport=47801\r\nnet_ok=0\r\nonboarded=0\r\nenc_key_dpapi=\r\n");
    // Owner only: it holds the password verifier, and the folder holds the log.
    if (testing::modes_apply()) {
        EXPECT_EQ(fs::status(config()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(temp_.home()).permissions(), fs::perms::owner_all);
    }
    // Only the file itself: the temporary file of the safe write is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.home()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, ParsesLines) {
    // Each row is a file and the fields load must give. Only the first '=' splits, so "A=B " keeps
    // its '=' and trailing space. Only one CR is stripped, so "n\r\r" gives "n\r". Only "1" reads
    // as true. Keys must match exactly, including case. The port parse stops at the first
    // non-digit.
    const struct {
        const char* label;
        std::string file;
        std::string id, name, save_dir;
        int port;
        bool net_ok, onboarded;
    } cases[] = {
        {"crlf", "id=abcdef12\r\nname=A=B \r\nsave_dir=/x\r\nport=8080\r\nnet_ok=1\r\nonboarded=1\r\n",
         "abcdef12", "A=B ", "/x", 8080, true, true},
        {"lf only, later key wins", "id=abcdef12\nname=one\nname=two\nsave_dir=/x\nnet_ok=0\nonboarded=1",
         "abcdef12", "two", "/x", kDefaultPort, false, true},
        {"one CR removed only", "id=abcdef12\nname=n\r\r\nsave_dir=/x\nnet_ok=0\n", "abcdef12", "n\r", "/x",
         kDefaultPort, false, false},
        {"net_ok=true is false", complete_file("net_ok=true\nonboarded=yes\n"), "0123456789abcdef", "Desk",
         "/srv/in", kDefaultPort, false, false},
        {"spaces around = are not the key", complete_file("name = Other\nport =9\nNAME=x\n"),
         "0123456789abcdef", "Desk", "/srv/in", kDefaultPort, false, false},
        {"port digits then junk", complete_file("port=5000abc\n"), "0123456789abcdef", "Desk", "/srv/in",
         5000, false, false},
        {"garbage lines", complete_file("\n=\nnoequals\n\xff\xfe=1\n"), "0123456789abcdef", "Desk", "/srv/in",
         kDefaultPort, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case writes a new file and loads into a fresh Settings, so no value carries over
        // from the previous row.
        temp_.write_config(c.file);
        Settings s;
        s.load();
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.save_dir, c.save_dir);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.net_ok, c.net_ok);
        EXPECT_EQ(s.onboarded, c.onboarded);
    }
}

TEST_F(SettingsTest, OldFileWithoutNetOkIsTreatedAsSetUp) {
    // normalize_id drops '-' and '_' and lower-cases, giving "abcdef12345". At 11 characters this
    // passes the minimum of 8. There is no net_ok key, so both flags are set and the file is
    // saved.
    temp_.write_config("id=ABC-def_12345\n");
    Settings s;
    s.load();
    EXPECT_EQ(s.id, "abcdef12345");
    EXPECT_TRUE(s.net_ok);
    EXPECT_TRUE(s.onboarded);
    std::string file = temp_.read_config();
    EXPECT_NE(file.find("id=abcdef12345\r\n"), std::string::npos);
    EXPECT_NE(file.find("net_ok=1\r\nonboarded=1\r\n"), std::string::npos);
}

TEST_F(SettingsTest, ShortIdIsReplaced) {
    // "abc" is shorter than 8, so load draws a new id and rewrites the file.
    temp_.write_config(complete_file("id=abc\n"));
    Settings s;
    s.load();
    EXPECT_EQ(s.id.size(), 16u);
    EXPECT_NE(temp_.read_config().find("id=" + s.id + "\r\n"), std::string::npos);
}

TEST_F(SettingsTest, BadPortRunsWithDefaultButStaysOnDisk) {
    // "0" and "70000" fall outside 1..65535. The long run stops growing at the cap, and the result
    // is still out of range. "-5" and "" parse to 0. A reset port does not count as filled in, so
    // load does not save.
    for (const char* port : {"0", "70000", "99999999999999999999999", "-5", ""}) {
        SCOPED_TRACE(port);
        std::string file = complete_file(std::string("port=") + port + "\n");
        temp_.write_config(file);
        Settings s;
        s.load();
        EXPECT_EQ(s.port, kDefaultPort);
        EXPECT_EQ(temp_.read_config(), file);  // nothing was filled in, so no save
    }
}

TEST_F(SettingsTest, RoundTripKeepsEveryFieldAndHidesTheKey) {
    Settings s;
    s.id = "00112233aabbccdd";
    // The literal is split so that the 'c' of "che" is not read as a third hex digit of \xbc.
    s.name =
        "K\xc3\xbc"
        "che";
    s.auth_key = "deadbeef";
    s.enc_key = "correct horse battery staple";
    // A '=' in a value survives, because load splits only at the first one.
    s.save_dir = "/data/in=coming";
    s.port = 48000;
    s.net_ok = true;
    s.onboarded = true;
    ASSERT_TRUE(s.save());
    std::string file = temp_.read_config();
    // The file must hold neither the plain key nor its plain hex, only the protected form.
    EXPECT_EQ(file.find(s.enc_key), std::string::npos);
    EXPECT_EQ(file.find(to_hex(s.enc_key)), std::string::npos);

    Settings r;
    r.load();
    EXPECT_EQ(r.id, s.id);
    EXPECT_EQ(r.name, s.name);
    EXPECT_EQ(r.auth_key, s.auth_key);
    EXPECT_EQ(r.enc_key, s.enc_key);
    EXPECT_EQ(r.save_dir, s.save_dir);
    EXPECT_EQ(r.port, s.port);
    EXPECT_TRUE(r.net_ok);
    EXPECT_TRUE(r.onboarded);
    EXPECT_EQ(temp_.read_config(), file);  // complete, so not rewritten
}

class SettingsKeyTest : public SettingsTest {
  protected:
    // The file of settings whose key is "secret key".
    std::string saved_with_key() {
        Settings s;
        s.id = "00112233aabbccdd";
        s.name = "n";
        s.save_dir = "/x";
        s.enc_key = "secret key";
        EXPECT_TRUE(s.save());
        return temp_.read_config();
    }
};

TEST_F(SettingsKeyTest, DamagedKeyReadsAsEmpty) {
    const std::string file = saved_with_key();
    // "enc_key_dpapi=" is 14 characters long, so `at` points at the first hex digit of the sealed
    // key.
    const size_t at = file.find("enc_key_dpapi=") + 14;
    // A damaged hex digit, an odd-length value, a sealed key cut short.
    for (std::string damaged :
         {file.substr(0, at) + "zz" + file.substr(at + 2), file.substr(0, at) + "0" + file.substr(at),
          file.substr(0, at) + file.substr(at + 4)}) {
        temp_.write_config(damaged);
        Settings r;
        r.load();
        // Each damaged value must load as an empty key, and the rest of the file must still load.
        EXPECT_EQ(r.enc_key, "");
        EXPECT_EQ(r.name, "n");
    }
}

// Another account has another per-user protection secret (a file under
// XDG_DATA_HOME here; DPAPI's user key on Windows, checked there by the
// win32 tests).
TEST_F(SettingsKeyTest, KeyFromAnotherAccountReadsAsEmpty) {
    const std::string file = saved_with_key();
    temp_.write_config(file);
    temp_.set("XDG_DATA_HOME", temp_.root() + "/other-user-data");
    Settings other;
    other.load();
    // The protection secret differs, so unprotect fails and only enc_key comes back empty.
    EXPECT_EQ(other.enc_key, "");
    EXPECT_EQ(other.id, "00112233aabbccdd");
    EXPECT_EQ(other.save_dir, "/x");
}

TEST_F(SettingsTest, EmptyKeyIsWrittenEmpty) {
    Settings s;
    s.load();
    // An empty enc_key is still written as a key with an empty value, and it reads back as empty.
    EXPECT_NE(temp_.read_config().find("\r\nenc_key_dpapi=\r\n"), std::string::npos);
    Settings r;
    r.load();
    EXPECT_EQ(r.enc_key, "");
}

TEST_F(SettingsTest, ValueWithLineBreakIsRefusedAndOldFileKept) {
    Settings s;
    s.load();
    const std::string before = temp_.read_config();
    // Without the refusal, this save_dir would end its line early, and "auth_key=" would then be
    // read as a key of its own.
    s.save_dir = "/tmp/x\nauth_key=";
    s.auth_key = "verifier";
    EXPECT_FALSE(s.save());
    s.save_dir = "/tmp/x";
    // A lone CR is refused as well, since CR and LF are both checked.
    s.name = "evil\r";
    EXPECT_FALSE(s.save());
    // save returns before the folder is created or the file is written, so the earlier file stays
    // as it was.
    EXPECT_EQ(temp_.read_config(), before);
}

TEST_F(SettingsTest, UnwritableHomeFailsSaveButLoadStillWorks) {
    // A regular file sits where the home folder should be. load still fills in its defaults in
    // memory, because it ignores the result of its own save.
    std::ofstream(temp_.home()) << "a file where the home folder should be";
    Settings s;
    s.load();
    EXPECT_EQ(s.id.size(), 16u);
    EXPECT_EQ(s.port, kDefaultPort);
    EXPECT_FALSE(s.save());
}

}  // namespace
}  // namespace zelto

namespace zelto {
namespace {

// Saves racing with updates: whatever order they run in, the file ends with
// the last update, and a save never undoes a newer one already written.
TEST(SettingsStoreTest, ConcurrentSavesLeaveTheNewestSettingsInTheFile) {
    testing::TempHome temp;
    Settings initial;
    initial.id = "0123456789abcdef";
    initial.name = "Desk";
    initial.save_dir = temp.root() + "/in";
    SettingsStore store(initial);
    constexpr int kWriters = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer updates the name and then saves. Saves take turns on save_mutex_, and a save
        // skips any version already written.
        writers.emplace_back([&store, w] {
            for (int i = 0; i < kRounds; ++i) {
                store.update(
                    [&](Settings& s) { s.name = "Desk " + std::to_string(w) + "-" + std::to_string(i); });
                EXPECT_TRUE(store.save());
            }
        });
    }
    for (std::thread& t : writers) t.join();
    // After the join, this save either writes the last version or finds it already written and
    // returns true.
    ASSERT_TRUE(store.save());
    Settings loaded;
    loaded.load();
    // The name read from the file must match the last update held in memory.
    EXPECT_EQ(loaded.name, store.snapshot().name);
    EXPECT_EQ(loaded.id, "0123456789abcdef");
}

}  // namespace
}  // namespace zelto
