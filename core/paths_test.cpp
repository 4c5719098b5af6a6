/*
 * Tests the path helpers against the real file system under a temporary home. It covers joining
 * with and without a trailing separator, resolving typed paths including the exact error text,
 * making paths absolute, and creating folders that exist, that miss many levels, that a file
 * blocks, or whose chain is too deep.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/platform_facts.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

using testing::native;
using testing::rooted;

TEST(PathsTest, JoinPath) {
    const std::string sep(1, platform::kPathSeparator);
    // "C:\data\" gets no added separator on any platform, since is_separator accepts '\'
    // everywhere.
    const struct {
        std::string folder, name, want;
    } cases[] = {
        {"", "x", "x"},
        {"/data/", "x", "/data/x"},
        {"/data", "x", "/data" + sep + "x"},
        {"C:\\data\\", "x", "C:\\data\\x"},
        {"/", "x", "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_path(c.folder, c.name), c.want) << c.folder << " + " << c.name;
}

TEST(PathsTest, TypedPathsTakeTheHomeAndRefuseRelativeOnes) {
    const std::string home = rooted("home/anna");
    const std::string sep(1, platform::kPathSeparator);
    // The refused cases are relative text, "./x", "~bob/x" (only "~" alone or followed by a
    // separator is expanded) and blank input; the typed '/' in "~/Documents/report.pdf" stays in
    // the result.
    const struct {
        std::string typed;
        std::string want;  // empty: refused
    } cases[] = {
        {"  " + rooted("srv/data") + "  ", rooted("srv/data")},
        {"~", home},
        {"~/Documents/report.pdf", home + sep + "Documents/report.pdf"},
        {"~\\Music", home + sep + "Music"},
        {"Documents/report.pdf", ""},
        {"./x", ""},
        {"~bob/x", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        std::string out, error;
        const bool ok = resolve_typed_path(c.typed, home, out, error);
        EXPECT_EQ(ok, !c.want.empty()) << c.typed;
        if (!c.want.empty())
            EXPECT_EQ(out, c.want) << c.typed;
        else
            EXPECT_FALSE(error.empty()) << c.typed;
    }
    std::string out, error;
    resolve_typed_path("docs/a.txt", home, out, error);
    // Relative text is quoted back together with a suggested "~/" form of itself.
    EXPECT_EQ(
        error,
        "\"docs/a.txt\" is not a full path. Type it from the top, or from your home folder as ~/docs/a.txt");
}

TEST(PathsTest, LongPathIsAbsolute) {
    // "." and ".." are folded away, and a relative path is taken from the current working folder.
    EXPECT_EQ(long_path(rooted("a/./b/../c")), rooted("a/c"));
    EXPECT_EQ(long_path(native("rel/x")), fs::current_path().string() + native("/rel/x"));
}

class CreateFoldersTest : public ::testing::Test {
  protected:
    testing::TempHome temp_;
    std::string base_ = temp_.root();
};

TEST_F(CreateFoldersTest, ExistingFolderIsTrue) {
    // Comparing the write time shows that an existing folder is not touched, even when a trailing
    // "/" is given.
    auto before = fs::last_write_time(base_);
    EXPECT_TRUE(create_folders(base_));
    EXPECT_TRUE(create_folders(base_ + "/"));
    EXPECT_EQ(fs::last_write_time(base_), before);
}

TEST_F(CreateFoldersTest, CreatesEveryMissingLevel) {
    std::string deep = base_ + "/a/b/c/d/e";
    // Repeated trailing separators are stripped before any folder is made.
    EXPECT_TRUE(create_folders(deep + "//"));
    EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(CreateFoldersTest, FileInTheWayIsFalse) {
    std::ofstream(base_ + "/file") << "x";
    EXPECT_FALSE(create_folders(base_ + "/file"));  // a file is not a folder
    // A file partway along the chain also fails, and the file is left in place.
    EXPECT_FALSE(create_folders(base_ + "/file/sub/deeper"));
    EXPECT_TRUE(fs::is_regular_file(base_ + "/file"));
}

TEST_F(CreateFoldersTest, StopsAtTheDepthLimit) {
    std::string too_deep = base_;
    // Ten levels past kMaxFolderDepth; because parents are made only after the whole missing chain
    // is found, not even the first level is left behind.
    for (int i = 0; i < kMaxFolderDepth + 10; ++i) too_deep += "/d";
    EXPECT_FALSE(create_folders(too_deep));
    EXPECT_FALSE(fs::exists(base_ + "/d"));
}

}  // namespace
}  // namespace zelto
