// The names received items get below their roots: cleaned names that
// collide in a folder are numbered in the sender's order, with and without
// regard to letter case.
#include "transfer/received_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/platform_facts.h"
#include "transfer/transfer.h"

namespace zelto {
namespace {

// Each root's first field is matched exactly against a path's first component, and its last field
// is the name it is saved under in the save folder.
const std::vector<TransferRoot> kRoots = {{"Set", true, "", "Set (2)"}, {"one.txt", false, "", "one.txt"}};

// The expected paths differ only where names meet by case. Case-blind, "A_B.txt" folds to the key
// of "a_b.txt", and that key's next number is 3 after "a_b (2).txt", so it becomes "A_B (3).txt".
struct Item {
    const char* p;
    bool folder;
    const char* case_sensitive;  // the local path below the save folder
    const char* case_blind;
};

// In stream order: a folder's files, then each subfolder with its contents.
const Item kItems[] = {
    {"Set", true, "Set (2)", "Set (2)"},
    {"Set/CON", false, "Set (2)/_CON", "Set (2)/_CON"},
    {"Set/_CON", false, "Set (2)/_CON (2)", "Set (2)/_CON (2)"},
    {"Set/a:b.txt", false, "Set (2)/a_b.txt", "Set (2)/a_b.txt"},
    {"Set/a_b.txt", false, "Set (2)/a_b (2).txt", "Set (2)/a_b (2).txt"},
    {"Set/A_B.txt", false, "Set (2)/A_B.txt", "Set (2)/A_B (3).txt"},
    {"Set/x", false, "Set (2)/x", "Set (2)/x"},
    {"Set/x.", false, "Set (2)/x (2)", "Set (2)/x (2)"},
    {"Set/x. ", false, "Set (2)/x (3)", "Set (2)/x (3)"},
    {"Set/\xc3\x84pfel", false, "Set (2)/\xc3\x84pfel", "Set (2)/\xc3\x84pfel"},
    {"Set/\xc3\xa4pfel", false, "Set (2)/\xc3\xa4pfel", "Set (2)/\xc3\xa4pfel (2)"},
    {"Set/d:", true, "Set (2)/d_", "Set (2)/d_"},
    {"Set/d:/f?", false, "Set (2)/d_/f_", "Set (2)/d_/f_"},
    {"Set/d:/f_", false, "Set (2)/d_/f_ (2)", "Set (2)/d_/f_ (2)"},
    {"Set/d_", true, "Set (2)/d_ (2)", "Set (2)/d_ (2)"},
    {"Set/d_/f_", false, "Set (2)/d_ (2)/f_", "Set (2)/d_ (2)/f_"},
    {"Set/D_", true, "Set (2)/D_", "Set (2)/D_ (3)"},
    {"one.txt", false, "one.txt", "one.txt"},
};

TEST(ReceivedNames, CollidingNamesAreNumberedInTheSendersOrder) {
    // Each mode gets a fresh ReceivedNames, so the numbers given in one mode never affect the
    // other.
    for (const bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "case-blind" : "case-sensitive");
        ReceivedNames names(blind);
        uint64_t index = 0;
        for (const Item& item : kItems) {
            SCOPED_TRACE(item.p);
            std::string path;
            ASSERT_TRUE(names.resolve("/save", kRoots, index, item.p, item.folder, path));
            EXPECT_EQ(path, "/save" + testing::native(std::string("/") +
                                                      (blind ? item.case_blind : item.case_sensitive)));
            // Every item gets a new index, so the same-item shortcut in resolve never applies
            // here.
            ++index;
        }
    }
}

TEST(ReceivedNames, AFileSentAgainKeepsItsNameAndASkippedOneFreesIt) {
    ReceivedNames names(false);
    std::string path;
    ASSERT_TRUE(names.resolve("/save", kRoots, 0, "Set", true, path));
    ASSERT_TRUE(names.resolve("/save", kRoots, 1, "Set/a:b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b"));
    // The same item again (a new connection starts it from byte 0).
    ASSERT_TRUE(names.resolve("/save", kRoots, 1, "Set/a:b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b"));
    // Skipped after its header: nothing stands under its name.
    names.forget(1);
    ASSERT_TRUE(names.resolve("/save", kRoots, 2, "Set/a_b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b"));
    ASSERT_TRUE(names.resolve("/save", kRoots, 3, "Set/a?b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b (2)"));
    // This leaves next_number for the key "a_b" at 4. forget(4) below sets it back to 3 and frees
    // "a_b (3)", so the next namesake gets that number again.
    ASSERT_TRUE(names.resolve("/save", kRoots, 4, "Set/a|b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b (3)"));
    names.forget(4);
    ASSERT_TRUE(names.resolve("/save", kRoots, 5, "Set/a*b", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/a_b (3)"))
        << "as a record without the skipped item gives it";
}

// Namesakes are numbered in order, past a number a sent name already holds.
TEST(ReceivedNames, NamesakesAreNumberedPastNamesTaken) {
    ReceivedNames names(false);
    std::string path;
    ASSERT_TRUE(names.resolve("/save", kRoots, 0, "Set", true, path));
    // This takes "n_ (3).txt" ahead of time, so counting must step past it.
    ASSERT_TRUE(names.resolve("/save", kRoots, 1, "Set/n_ (3).txt", false, path));
    std::vector<std::string> given;
    // There are 20000 namesakes, alternating a raw name and one that cleans to it. Because
    // next_number remembers where counting stopped, each one costs one try instead of a rescan.
    for (uint64_t i = 2; i < 20002; ++i) {
        ASSERT_TRUE(names.resolve("/save", kRoots, i, i % 2 ? "Set/n:.txt" : "Set/n_.txt", false, path));
        // The last path component is the local file name.
        given.push_back(path.substr(path.find_last_of(platform::kPathSeparators) + 1));
    }
    // Traced: index 2 gets "n_.txt" and index 3 gets " (2)". Index 4 tries 3, finds it taken and
    // gets 4. From then on given[k] is "n_ (k+2).txt", so given[19999] is "(20001)".
    EXPECT_EQ(given[0], "n_.txt");
    EXPECT_EQ(given[1], "n_ (2).txt");
    EXPECT_EQ(given[2], "n_ (4).txt");
    EXPECT_EQ(given.back(), "n_ (20001).txt");
}

TEST(ReceivedNames, PathsThatNameNoPlaceBelowARootAreRefused) {
    ReceivedNames names(false);
    std::string path = "unchanged";
    // Refused: "..", an empty component, ".", a trailing "/", no matching root, and "set", because
    // root names are compared exactly.
    for (const char* p : {"Set/../x", "Set//x", "Set/.", "Set/", "Other/x", "", "set/x"}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(names.resolve("/save", kRoots, 0, p, false, path));
        // out is written only on success.
        EXPECT_EQ(path, "unchanged");
    }
    // The root's saved name ".." fails the same strict check as any component.
    const std::vector<TransferRoot> unusable = {{"Set", true, "", ".."}};
    EXPECT_FALSE(names.resolve("/save", unusable, 0, "Set/x", false, path));
    // A name cleaned to nothing usable still gets one.
    ASSERT_TRUE(names.resolve("/save", kRoots, 0, "Set/...", false, path));
    EXPECT_EQ(path, "/save" + testing::native("/Set (2)/_"));
}

}  // namespace
}  // namespace zelto
