/*
 * Tests the POSIX file helpers inside a temporary folder from TempHome. It covers the lexical
 * folding in absolute_path, the results of make_dir, folder_writable, existence and size checks,
 * the whole-file replacement done by write_file, and the reason each failing call stores in
 * FileError. FilesTest takes dir_ from temp_; this works because temp_ is declared first and so is
 * built first. The last test runs each failing call twice. The first run passes a FileError and
 * compares its reason with the system's text or the code's own refusal text. The second run passes
 * no FileError at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/test_home.h"
#include "platform/platform.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

TEST(AbsolutePathTest, FoldsLexically) {
    // Relative inputs are expected under the process's working folder, so the expected values are
    // built from it.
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
    // Each failure prints the input in brackets, so an empty input is still visible in the output.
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
    // Neither "missing" nor its child exists, so mkdir fails with ENOENT, which maps to
    // ParentMissing.
    EXPECT_EQ(make_dir(dir_ + "/missing/child"), MakeDirResult::ParentMissing);
    std::ofstream(dir_ + "/file") << "x";
    // A regular file at the name gives EEXIST, but stat finds no folder there, so the result is
    // Failed rather than AlreadyExists.
    EXPECT_EQ(make_dir(dir_ + "/file"), MakeDirResult::Failed);
    // Below a file, mkdir fails with ENOTDIR rather than ENOENT, so the result is Failed.
    EXPECT_EQ(make_dir(dir_ + "/file/child"), MakeDirResult::Failed);
    fs::create_directory_symlink(dir_ + "/new", dir_ + "/link");
    // stat follows the link to the folder, so the link counts as an existing folder.
    EXPECT_EQ(make_dir(dir_ + "/link"), MakeDirResult::AlreadyExists);
}

TEST_F(FilesTest, FolderWritableNamesWhatIsWrong) {
    ASSERT_TRUE(std::ofstream(dir_ + "/file").good());
    fs::create_directory(dir_ + "/folder");
    fs::create_directory_symlink(dir_ + "/folder", dir_ + "/link");
    FileError why;
    EXPECT_TRUE(folder_writable(dir_ + "/folder", &why));
    EXPECT_TRUE(folder_writable(dir_ + "/link", &why));  // a folder the user chose may be a link
    EXPECT_FALSE(folder_writable(dir_ + "/missing", &why));
    // The reason is compared with strerror's text for the expected errno.
    EXPECT_EQ(why.reason, std::strerror(ENOENT));
    EXPECT_FALSE(folder_writable(dir_ + "/file", &why));
    EXPECT_EQ(why.reason, std::strerror(ENOTDIR));
    // Checking a missing folder must not create it.
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
    if (geteuid() == 0) return;  // root writes anywhere
    // With only read and execute rights the folder exists, but no entry can be added to it, which
    // gives EACCES.
    fs::permissions(dir_ + "/folder", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(folder_writable(dir_ + "/folder", &why));
    EXPECT_EQ(why.reason, std::strerror(EACCES));
    fs::permissions(dir_ + "/folder", fs::perms::owner_all);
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
    // A second removal fails because unlink no longer finds the file.
    EXPECT_FALSE(remove_file(f));
}

TEST_F(FilesTest, WriteReplacesWholeFileWithModeAndNoLeftovers) {
    const std::string f = dir_ + "/config";
    std::string read;
    // The file does not exist before the first write, so read_file fails.
    EXPECT_FALSE(read_file(f, read));
    // A large first write followed by a 3-byte one shows that the file is replaced whole rather
    // than overwritten in place, and that an embedded NUL survives.
    ASSERT_TRUE(write_file(f, std::string(100000, 'a'), 0600));
    ASSERT_TRUE(write_file(f, std::string("b\0c", 3), 0600));
    ASSERT_TRUE(read_file(f, read));
    EXPECT_EQ(read, std::string("b\0c", 3));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly two entries means neither write left a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // user/ and config

    // An old file with loose permissions ends up with the requested ones.
    chmod(f.c_str(), 0644);
    // The mode given to open applies only to a newly created file; the rename then carries the
    // fresh temporary file's 0600 onto the name.
    ASSERT_TRUE(write_file(f, "x", 0600));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FailedWriteKeepsOldContentAndLeavesNoTemporaryFile) {
    const std::string sub = dir_ + "/sub";
    fs::create_directories(sub + "/taken/inner");
    EXPECT_FALSE(write_file(sub + "/taken", "x", 0600));  // a folder cannot be replaced
    // Opening the temporary file fails in a missing folder, so nothing is created there.
    EXPECT_FALSE(write_file(dir_ + "/missing/f", "x", 0600));
    // Only "taken" remains in sub, so the failed write left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);

    ASSERT_TRUE(write_file(sub + "/f", "old", 0600));
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    // Mode 0500 forbids creating the temporary file in sub, so the write fails before any rename
    // and the old text stays.
    chmod(sub.c_str(), 0500);
    EXPECT_FALSE(write_file(sub + "/f", "new", 0600));
    chmod(sub.c_str(), 0700);
    std::string read;
    ASSERT_TRUE(read_file(sub + "/f", read));
    EXPECT_EQ(read, "old");
}

// Each failing call fills its FileError with the system's own words for
// what went wrong, taken at the failing call itself.
TEST_F(FilesTest, FailuresCarryTheSystemsReason) {
    std::ofstream(dir_ + "/file") << "x";
    fs::create_directory(dir_ + "/folder");
    fs::create_symlink(dir_ + "/file", dir_ + "/link");
    fs::create_directory_symlink(dir_ + "/folder", dir_ + "/folder-link");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    // This handle serves the calls ending in _at in the table below and is closed at the end of
    // the test.
    const FolderHandle folder = open_folder(dir_);
    ASSERT_NE(folder, kNoFolder);
    const std::string enoent = std::strerror(ENOENT);
    const std::string enotdir = std::strerror(ENOTDIR);

    std::string text;
    std::vector<FolderChild> children;
    // This local FileStat named stat hides the stat function for the rest of the test.
    FileStat stat;
    char buf[4];
    const struct {
        const char* what;
        std::function<bool(FileError*)> fails;  // runs the call; true when it failed
        std::string reason;
    } cases[] = {
        {"make_dir below a file",
         [&](FileError* e) { return make_dir(dir_ + "/file/sub", false, e) == MakeDirResult::Failed; },
         enotdir},
        {"make_dir on a file",
         [&](FileError* e) { return make_dir(dir_ + "/file", false, e) == MakeDirResult::Failed; }, enotdir},
        {"make_dir without parent",
         [&](FileError* e) { return make_dir(dir_ + "/no/sub", false, e) == MakeDirResult::ParentMissing; },
         enoent},
        {"read_file missing", [&](FileError* e) { return !read_file(dir_ + "/none", text, e); }, enoent},
        {"write_file below a file",
         [&](FileError* e) { return !write_file(dir_ + "/file/x", "data", 0600, e); }, enotdir},
        {"open_for_write below a file",
         [&](FileError* e) { return open_for_write(dir_ + "/file/x", 0, e) == kNoOutputFile; }, enotdir},
        {"open_for_write_at a link",
         [&](FileError* e) { return open_for_write_at(folder, "link", 0, e) == kNoOutputFile; },
         "Is a symbolic link"},
        {"open_for_write_at a folder",
         [&](FileError* e) { return open_for_write_at(folder, "folder", 0, e) == kNoOutputFile; },
         std::strerror(EISDIR)},
        {"make_folder_at on a file",
         [&](FileError* e) { return make_folder_at(folder, "file", e) == kNoFolder; }, enotdir},
        {"make_folder_at on a link to a folder",
         [&](FileError* e) { return make_folder_at(folder, "folder-link", e) == kNoFolder; },
         "Is a symbolic link"},
        {"replace_file_at missing",
         [&](FileError* e) { return !replace_file_at(folder, "none", "other", e); }, enoent},
        {"replace_file missing", [&](FileError* e) { return !replace_file(dir_ + "/none", dir_ + "/b", e); },
         enoent},
        {"open_folder on a file", [&](FileError* e) { return open_folder(dir_ + "/file", e) == kNoFolder; },
         enotdir},
        {"open_private_append a link",
         [&](FileError* e) { return open_private_append(dir_ + "/link", e) == kNoOutputFile; },
         "Is a symbolic link"},
        {"stat_path missing", [&](FileError* e) { return !stat_path(dir_ + "/none", stat, e); }, enoent},
        {"list_folder on a file", [&](FileError* e) { return !list_folder(dir_ + "/file", children, e); },
         enotdir},
        {"open_for_reading missing",
         [&](FileError* e) { return open_for_reading(dir_ + "/none", false, false, e) == kInvalidFile; },
         enoent},
        // A link met inside a folder is never read through; a FIFO or a
        // folder is no file to read.
        {"open_for_reading a link",
         [&](FileError* e) { return open_for_reading(dir_ + "/link", false, false, e) == kInvalidFile; },
         "Is a symbolic link"},
        {"open_for_reading a FIFO",
         [&](FileError* e) { return open_for_reading(dir_ + "/fifo", false, true, e) == kInvalidFile; },
         "Not a regular file"},
        {"open_for_reading a folder",
         [&](FileError* e) { return open_for_reading(dir_ + "/folder", false, true, e) == kInvalidFile; },
         std::strerror(EISDIR)},
        {"read_file_at a folder",
         [&](FileError* e) {
             // A folder opens for reading, but read on its descriptor fails with EISDIR.
             const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
             const long got = read_file_at(fd, 0, buf, sizeof buf, e);
             ::close(fd);
             return got < 0;
         },
         std::strerror(EISDIR)},
        // /dev/full takes no byte: a full disk without filling one.
        {"write_output to a full device",
         [&](FileError* e) {
             const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
             const bool ok = fd >= 0 && write_output(fd, "data", 4, e);
             if (fd >= 0) ::close(fd);
             // If /dev/full cannot be opened, the case returns false, so the expectation fails
             // instead of passing silently.
             return fd >= 0 && !ok;
         },
         std::strerror(ENOSPC)},
    };
    for (const auto& c : cases) {
        FileError error;
        // The same FileError is then checked against the expected text.
        EXPECT_TRUE(c.fails(&error)) << c.what;
        EXPECT_EQ(error.reason, c.reason) << c.what;
        // A run without a FileError must still fail, which shows the call does not need somewhere
        // to write its reason.
        EXPECT_TRUE(c.fails(nullptr)) << c.what << ": the reason is optional";
    }
    // A call that succeeds leaves the error as it was.
    FileError kept{"earlier"};
    EXPECT_TRUE(read_file(dir_ + "/file", text, &kept));
    EXPECT_EQ(kept.reason, "earlier");
    close_folder(folder);
}

}  // namespace
}  // namespace zelto::platform
