#include "transfer/scan_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto {
namespace {

ScanEntry entry(int32_t root, std::string path, bool dir, uint64_t size = 0) {
    ScanEntry e;
    e.root = root;
    e.path = std::move(path);
    e.dir = dir;
    e.size = size;
    return e;
}

// Every entry comes back as it went in, whatever its place: below a
// folder listed before it, below one that is not on the way (a list not in
// walk order), deeper than the path buffer, or of a second root of the same
// name. Fields other than the path come back too.
TEST(ScanList, EntriesComeBackAsAppended) {
    std::vector<ScanEntry> in = {
        entry(0, "pics", true),
        entry(0, "pics/a.jpg", false, 5000),
        entry(0, "pics/sub", true),
        entry(0, "pics/sub/b.jpg", false, 7),
        entry(0, "pics/c.jpg", false, 9),  // back up a level
        entry(0, "elsewhere/x", false),    // its folder was never listed
        entry(0, "pics/sub/d", false),     // its folder is no longer on the way
        entry(1, "pics", true),            // another root of the same name
        entry(1, "pics/e", false, 1),
        entry(2, "single.bin", false, 3),
        entry(3, "", false),
    };
    in[1].identity = {11, 22, 0};
    in[1].mtime_ns = 1700000000123456789;
    in[1].changed_ns = -5;
    in[3].identity = {12, 23, 99};
    in[3].skip = ScanSkip::Link;
    in[4].skip = ScanSkip::NotAFile;
    std::string deep = "deep";
    in.push_back(entry(4, deep, true));
    for (int level = 0; level < 100; ++level) {
        deep += "/l" + std::to_string(level);
        in.push_back(entry(4, deep, true));
    }
    in.push_back(entry(4, deep + "/leaf", false, 42));

    ScanList list;
    for (const ScanEntry& e : in) ASSERT_TRUE(list.push_back(e));
    ASSERT_EQ(list.size(), in.size());
    size_t i = 0;
    for (const ScanEntry& got : list) {
        const ScanEntry& want = in[i];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(got.path, want.path);
        EXPECT_EQ(list.path(i), want.path);
        EXPECT_EQ(got.root, want.root);
        EXPECT_EQ(got.dir, want.dir);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(list.file_size(i), want.size);
        EXPECT_EQ(got.mtime_ns, want.mtime_ns);
        EXPECT_EQ(got.changed_ns, want.changed_ns);
        EXPECT_EQ(got.skip, want.skip);
        EXPECT_EQ(list.is_file(i), want.is_file());
        EXPECT_TRUE(got.identity.volume == want.identity.volume && got.identity.file == want.identity.file &&
                    got.identity.file_high == want.identity.file_high);
        ++i;
    }
    EXPECT_EQ(i, in.size());
    EXPECT_EQ(list.back().path, in.back().path);

    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.memory_bytes(), 0u);
    ASSERT_TRUE(list.push_back(entry(0, "again", true)));
    EXPECT_EQ(list[0].path, "again");
    EXPECT_FALSE(list.push_back(entry(70000, "too/far", false))) << "root index past 65535";
    EXPECT_EQ(list.size(), 1u);
}

// A walk of many files costs its fixed part and the names, not a path
// each: a folder of files with long folder names stays small.
TEST(ScanList, ManyEntriesCostTheirNamesOnly) {
    ScanList list;
    const std::string root = "a folder with a rather long name for a photo library";
    list.push_back(entry(0, root, true));
    const size_t files = 100000;
    for (size_t f = 0; f < files; ++f) {
        if (f % 1000 == 0)
            list.push_back(entry(0, root + "/another long folder name " + std::to_string(f), true));
        list.push_back(entry(0,
                             root + "/another long folder name " + std::to_string(f / 1000 * 1000) + "/f" +
                                 std::to_string(f) + ".bin",
                             false, f));
    }
    EXPECT_EQ(list.path(list.size() - 1), root + "/another long folder name 99000/f99999.bin");
    EXPECT_EQ(list.file_size(list.size() - 1), files - 1);
    // 48 bytes of fields, about 12 of name, and the last page's and block's spare room.
    EXPECT_LT(list.memory_bytes(), files * 64 + 2 * 1048576);
}

}  // namespace
}  // namespace zelto
