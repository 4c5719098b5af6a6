/*
 * Checks the POSIX environment and clock helpers while a TempHome stands in for the user's folders
 * and variables. EnvTest gives each test its own TempHome, and write_user_dirs writes a
 * user-dirs.dirs file into a chosen config folder. default_save_dir reads that file again on every
 * call, so a test can rewrite it and check the new result straight away. The tests cover
 * XDG_CONFIG_HOME handling, the parsing of the download line and its fallbacks, reading and
 * writing variables, display detection and the two clocks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "testing/test_home.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

class EnvTest : public ::testing::Test {
  protected:
    // std::ofstream truncates by default, so each call replaces the whole file.
    void write_user_dirs(const std::string& folder, const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(folder + "/user-dirs.dirs") << text;
    }
    zelto::testing::TempHome temp_;
};

TEST_F(EnvTest, HomeDirFollowsXdgConfigHome) {
    EXPECT_EQ(default_home_dir(), temp_.user() + "/.config/zelto");
    temp_.set("XDG_CONFIG_HOME", "/elsewhere/cfg");
    EXPECT_EQ(default_home_dir(), "/elsewhere/cfg/zelto");
    temp_.set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(default_home_dir(), temp_.user() + "/.config/zelto");
}

TEST_F(EnvTest, SaveDirFromUserDirsElseDownloads) {
    const std::string cfg = temp_.user() + "/.config";
    // With no user-dirs.dirs yet, the save folder falls back to Downloads under the user folder.
    EXPECT_EQ(default_save_dir(), temp_.user() + "/Downloads/Zelto");

    write_user_dirs(
        cfg, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    EXPECT_EQ(default_save_dir(), temp_.user() + "/Telechargements/Zelto");

    write_user_dirs(cfg, "XDG_DOWNLOAD_DIR=\"/mnt/dl/\"\n");
    // The trailing slash of "/mnt/dl/" is dropped before the subfolder is added.
    EXPECT_EQ(default_save_dir(), "/mnt/dl/Zelto");

    write_user_dirs(cfg, "XDG_DOWNLOAD_DIR=\"relative\"\n");  // unusable
    EXPECT_EQ(default_save_dir(), temp_.user() + "/Downloads/Zelto");

    // The file is looked up under XDG_CONFIG_HOME.
    const std::string other = temp_.root() + "/cfg2";
    write_user_dirs(other, "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n");
    temp_.set("XDG_CONFIG_HOME", other);
    EXPECT_EQ(default_save_dir(), temp_.user() + "/Other/Zelto");
}

TEST_F(EnvTest, EnvironmentAndFacts) {
    temp_.set("ZELTO_TEST_VALUE", "");  // restored afterwards
    EXPECT_TRUE(set_env("ZELTO_TEST_VALUE", "a=b"));
    EXPECT_EQ(get_env("ZELTO_TEST_VALUE"), "a=b");
    EXPECT_EQ(get_env("ZELTO_TEST_SURELY_UNSET_VARIABLE"), "");
    EXPECT_STREQ(os_word(), "linux");
    EXPECT_FALSE(computer_name().empty());

    // Both display variables are emptied first, so the one set next alone decides the result.
    temp_.set("DISPLAY", "");
    temp_.set("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(has_display());
    temp_.set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(has_display());
}

TEST(ClockTest, MonotonicAndWallClock) {
    int64_t a = monotonic_ms();
    int64_t b = monotonic_ms();
    EXPECT_LE(a, b);
    EXPECT_GT(unix_ms(), 1600000000000);  // after 2020
    // "%Y" gives a four-digit year, so a size of 4 shows that the text fitted the buffer.
    EXPECT_EQ(local_time_text("%Y").size(), 4u);
}

}  // namespace
}  // namespace zelto::platform
