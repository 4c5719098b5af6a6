#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/test_home.h"
#include "platform/platform.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

TEST(AbsolutePathTest, FoldsLexically) {
    const std::string cwd = fs::current_path().string();
    const struct {
        std::string in, want;
    } cases[] = {
        {"/", "/"},           {"/a/b", "/a/b"},           {"/a/./b/", "/a/b"},
        {"//a//b", "/a/b"},   {"/a/b/../c", "/a/c"},      {"/../..", "/"},
        {"/a/../../b", "/b"}, {"/a/..b/.c", "/a/..b/.c"}, {"x", cwd + "/x"},
        {".", cwd},           {"./x/../y", cwd + "/y"},   {"", ""},
        {"/a\\b", "/a\\b"},  // a backslash is an ordinary character here
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_path(c.in), c.want) << "in: [" << c.in << "]";
}

class FilesTest : public ::testing::Test {
  protected:
    zelto::testing::TempHome temp_;
    std::string dir_ = temp_.root();
};

TEST_F(FilesTest, MakeDirResults) {
    EXPECT_EQ(make_dir(dir_ + "/new"), MakeDirResult::Created);
    EXPECT_EQ(make_dir(dir_ + "/new"), MakeDirResult::AlreadyExists);
    EXPECT_EQ(make_dir(dir_ + "/missing/child"), MakeDirResult::ParentMissing);
    std::ofstream(dir_ + "/file") << "x";
    EXPECT_EQ(make_dir(dir_ + "/file"), MakeDirResult::Failed);
    EXPECT_EQ(make_dir(dir_ + "/file/child"), MakeDirResult::Failed);
    fs::create_directory_symlink(dir_ + "/new", dir_ + "/link");
    EXPECT_EQ(make_dir(dir_ + "/link"), MakeDirResult::AlreadyExists);
}

TEST_F(FilesTest, ExistsSizeRemove) {
    const std::string f = dir_ + "/f";
    uint64_t size = 7;
    EXPECT_FALSE(path_exists(f));
    EXPECT_FALSE(file_size(f, size));
    std::ofstream(f) << "12345";
    EXPECT_TRUE(path_exists(f));
    ASSERT_TRUE(file_size(f, size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(file_size(dir_, size));  // not a regular file
    fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
    EXPECT_TRUE(path_exists(dir_ + "/dangling"));  // links are not followed
    EXPECT_TRUE(remove_file(f));
    EXPECT_FALSE(remove_file(f));
}

TEST_F(FilesTest, WriteReplacesWholeFileWithModeAndNoLeftovers) {
    const std::string f = dir_ + "/config";
    std::string read;
    EXPECT_FALSE(read_file(f, read));
    ASSERT_TRUE(write_file(f, std::string(100000, 'a'), 0600));
    ASSERT_TRUE(write_file(f, std::string("b\0c", 3), 0600));
    ASSERT_TRUE(read_file(f, read));
    EXPECT_EQ(read, std::string("b\0c", 3));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // user/ and config

    // An old file with loose permissions ends up with the requested ones.
    chmod(f.c_str(), 0644);
    ASSERT_TRUE(write_file(f, "x", 0600));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FailedWriteKeepsOldContentAndLeavesNoTemporaryFile) {
    const std::string sub = dir_ + "/sub";
    fs::create_directories(sub + "/taken/inner");
    EXPECT_FALSE(write_file(sub + "/taken", "x", 0600));  // a folder cannot be replaced
    EXPECT_FALSE(write_file(dir_ + "/missing/f", "x", 0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);

    ASSERT_TRUE(write_file(sub + "/f", "old", 0600));
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    chmod(sub.c_str(), 0500);
    EXPECT_FALSE(write_file(sub + "/f", "new", 0600));
    chmod(sub.c_str(), 0700);
    std::string read;
    ASSERT_TRUE(read_file(sub + "/f", read));
    EXPECT_EQ(read, "old");
}

}  // namespace
}  // namespace zelto::platform
