/*
 * Tests scan_root against real trees in a fresh temporary folder, and name_before against fixed
 * pairs of names. The ScanTest fixture makes a uniquely named folder for each test and writes
 * files of given sizes into it. It also renders a list as path strings, with marks for folders and
 * left-out items. Its scan helper runs every root as index 3 and uses the callback to check that
 * each entry is reported right after it is appended.
 */
#include "send/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace zelto {
namespace {

namespace fs = std::filesystem;

class ScanTest : public ::testing::Test {
  protected:
    ScanTest() {
        std::random_device rd;
        // Two random numbers in the name keep separate runs from sharing a folder.
        dir_ = fs::temp_directory_path() / ("zelto-scan-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~ScanTest() override {
        std::error_code ec;
        // Owner rights are given back first because some tests remove them, and remove_all could
        // not delete the contents otherwise.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
             ++it) {
            // Links are left alone, since setting permissions on one would change its target.
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }

    fs::path write(const std::string& rel, size_t size) {
        fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        // Creates any missing parent folders, then a file of `size` 'x' bytes.
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p;
    }

    // Scans one root; the callback sees every entry in list order.
    bool scan(const fs::path& source, const std::string& name, ScanList& entries, uint64_t& skipped,
              bool cancel = false, platform::FileError* error = nullptr) {
        TransferRoot root{name, false, source.string(), ""};
        std::atomic<bool> flag{cancel};
        size_t seen = 0;
        // Root index 3, so the test can check that every entry carries the index passed in.
        bool ok = scan_root(
            source.string(), root, 3, entries, flag, skipped,
            [&](const ScanEntry& e) {
                // A failed assertion only returns from the callback; `seen` then lags behind and
                // the check after the scan fails.
                ASSERT_EQ(seen + 1, entries.size()) << "callback right after each append";
                EXPECT_EQ(e.path, entries[seen].path);
                ++seen;
            },
            error);
        EXPECT_EQ(seen, entries.size());
        return ok;
    }

    // Folders end in "/", left-out items in " (link)" or " (not a file)".
    static std::vector<std::string> paths(const ScanList& entries) {
        std::vector<std::string> out;
        for (const ScanEntry& e : entries) {
            const char* mark = e.dir                          ? "/"
                               : e.skip == ScanSkip::Link     ? " (link)"
                               : e.skip == ScanSkip::NotAFile ? " (not a file)"
                                                              : "";
            out.push_back(e.path + mark);
        }
        return out;
    }

    fs::path dir_;
};

TEST_F(ScanTest, WalksDepthFirstWithFilesBeforeSubfoldersAndSkipsLinks) {
    write("photos/b.jpg", 20);
    write("photos/a.jpg", 10);
    write("photos/2023/c.jpg", 3);
    write("photos/2023/deep/d.txt", 0);
    write("photos/Zeta.txt", 1);
    write("photos/alpha.txt", 1);
    write("photos/Beta.txt", 1);
    fs::create_directories(dir_ / "photos/empty");
    fs::create_directories(dir_ / "elsewhere");
    write("elsewhere/secret.txt", 5);
    fs::create_symlink(dir_ / "photos/a.jpg", dir_ / "photos/link-to-file");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "photos/link-to-folder");
    fs::create_symlink(dir_ / "nothing-there", dir_ / "photos/2023/dangling");
    ASSERT_EQ(mkfifo((dir_ / "photos/pipe").c_str(), 0600), 0);

    ScanList entries;
    uint64_t skipped = 0;
    ASSERT_TRUE(scan(dir_ / "photos", "Photos", entries, skipped));
    // Ordinal order puts uppercase letters before lowercase, so Beta and Zeta come before a.jpg.
    // The links and the pipe sit among the files, and the subfolders follow.
    const std::vector<std::string> want = {
        "Photos/",
        "Photos/Beta.txt",
        "Photos/Zeta.txt",
        "Photos/a.jpg",
        "Photos/alpha.txt",
        "Photos/b.jpg",
        "Photos/link-to-file (link)",
        "Photos/link-to-folder (link)",
        "Photos/pipe (not a file)",
        "Photos/2023/",
        "Photos/2023/c.jpg",
        "Photos/2023/dangling (link)",
        "Photos/2023/deep/",
        "Photos/2023/deep/d.txt",
        "Photos/empty/",
    };
    EXPECT_EQ(paths(entries), want);
    // The two links, the dangling link and the pipe.
    EXPECT_EQ(skipped, 4u);
    for (const ScanEntry& e : entries) {
        EXPECT_EQ(e.root, 3);
        // Folders and left-out items have size 0 and time 0.
        if (!e.is_file()) {
            EXPECT_EQ(e.size, 0u);
            EXPECT_EQ(e.mtime_ns, 0);
        }
    }
    // entries[3] is a.jpg (10 bytes) and entries[5] is b.jpg (20 bytes).
    EXPECT_EQ(entries[3].size, 10u);
    EXPECT_EQ(entries[5].size, 20u);
    // Each file carries the identity of the file seen.
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "photos/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(entries[3].identity.volume, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(entries[3].identity.file, static_cast<uint64_t>(st.st_ino));
    // change time of the file in ns: seconds × 1000000000 plus the nanosecond part.
    EXPECT_EQ(entries[3].changed_ns, st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
}

TEST_F(ScanTest, FileRootIsOneEntryWithItsTimeInMilliseconds) {
    fs::path file = write("report.pdf", 1234);
    // The time has a millisecond part, which the scan's nanosecond value must keep when divided
    // down to milliseconds.
    const auto when = std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5} +
                      std::chrono::milliseconds{678};
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));

    ScanList entries;
    uint64_t skipped = 0;
    ASSERT_TRUE(scan(file, "report.pdf", entries, skipped));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "report.pdf");
    EXPECT_FALSE(entries[0].dir);
    EXPECT_EQ(entries[0].size, 1234u);
    EXPECT_EQ(entries[0].mtime_ns / 1000000,
              std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

TEST_F(ScanTest, RootThatIsALinkIsFollowedAndEmptyFolderIsOneEntry) {
    write("real/inner/x.bin", 7);
    fs::create_directory_symlink(dir_ / "real", dir_ / "via-link");
    fs::create_directories(dir_ / "empty");

    ScanList entries;
    uint64_t skipped = 0;
    // Paths use the root's name rather than the link target's, and the walk goes inside the
    // target.
    ASSERT_TRUE(scan(dir_ / "via-link", "via-link", entries, skipped));
    EXPECT_EQ(paths(entries),
              (std::vector<std::string>{"via-link/", "via-link/inner/", "via-link/inner/x.bin"}));
    EXPECT_EQ(skipped, 0u);

    entries.clear();
    // skipped is not reset here; it stays 0 because nothing is left out.
    ASSERT_TRUE(scan(dir_ / "empty", "empty", entries, skipped));
    EXPECT_EQ(paths(entries), (std::vector<std::string>{"empty/"}));
}

TEST_F(ScanTest, UnlistableFolderStaysAsEmptyFolderAndUnreadableFileIsStillListed) {
    write("root/locked/hidden.txt", 4);
    write("root/unreadable.txt", 9);
    write("root/z/after.txt", 1);
    // Both lose all rights: the file can't be read and the folder can't be listed.
    fs::permissions(dir_ / "root/unreadable.txt", fs::perms::none);
    fs::permissions(dir_ / "root/locked", fs::perms::none);
    // If the file is still visible, permissions are not enforced for this user, and the test could
    // not show anything.
    if (fs::exists(dir_ / "root/locked/hidden.txt"))
        GTEST_SKIP() << "running with rights that ignore permissions";

    ScanList entries;
    uint64_t skipped = 0;
    ASSERT_TRUE(scan(dir_ / "root", "root", entries, skipped));
    // locked appears as an empty folder, and the walk goes on to z.
    EXPECT_EQ(paths(entries), (std::vector<std::string>{"root/", "root/unreadable.txt", "root/locked/",
                                                        "root/z/", "root/z/after.txt"}));
    EXPECT_EQ(entries[1].size, 9u) << "the scan opens no file";
    EXPECT_EQ(skipped, 0u);
}

TEST_F(ScanTest, MissingRootAndCancelReturnFalse) {
    ScanList entries;
    uint64_t skipped = 0;
    platform::FileError error;
    EXPECT_FALSE(scan(dir_ / "gone", "gone", entries, skipped, false, &error));
    EXPECT_TRUE(entries.empty());
    // The reason is the system message for a missing path.
    EXPECT_EQ(error.reason, std::strerror(ENOENT));

    write("tree/a/b.txt", 1);
    // entries is still empty from the failed first scan, so any entry would come from this scan.
    EXPECT_FALSE(scan(dir_ / "tree", "tree", entries, skipped, /*cancel=*/true));
    EXPECT_TRUE(entries.empty()) << "the flag is checked before the first folder";
}

TEST(NameOrder, ComparesUtf16CodeUnits) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    };
    const Case cases[] = {
        {"B.txt", "a.txt", true},
        {"Zeta.txt", "alpha.txt", true},
        {"abc", "abcd", true},  // a prefix first
        {"abcd", "abc", false},
        {"same", "same", false},
        {"\xC3\xA9", "z", false},  // U+00E9 after ASCII
        // U+1F600 is a surrogate pair (D83D DE00) and so sorts before
        // U+FF21, although its code point is larger.
        {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", true},
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", false},
        {"\xFF", "\xFE", false},  // stray bytes: ordered, no crash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(name_before(c.a, c.b), c.before);
    }
}

}  // namespace
}  // namespace zelto
