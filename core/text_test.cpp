/*
 * Checks the text helpers for device names, ids, file names, sizes and counts by comparing each
 * one's output on fixed inputs with exact expected strings. The table-driven tests print the input
 * in brackets on failure, so the failing row and any whitespace in it are visible. The cases fix
 * the edge behaviour: which bytes count as whitespace or control bytes, where a byte limit may
 * fall inside UTF-8, which reserved names get a leading underscore, and how unique_name numbers a
 * taken name.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zelto {
namespace {

// One table row: an input and the exact output expected for it.
struct Case {
    std::string in;
    std::string want;
};

TEST(TextTest, Trim) {
    const Case cases[] = {
        {" \t\r\n", ""},  {"", ""},   {"  a b  ", "a b"},
        {"\tx\r\n", "x"}, {"x", "x"}, {"\vx\v", "\vx\v"},  // only space, tab, CR, LF
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.want) << "in: [" << c.in << "]";
}

TEST(TextTest, CleanTextDropsControlsTrimsAndCuts) {
    EXPECT_EQ(clean_text(" a\x01\x1f"
                         "b\x7f"
                         "c\n ",
                         48),
              "abc");
    // Whether the tab and 0x05 are dropped and the space trimmed, nothing is left, so the result
    // is empty rather than a lone space.
    EXPECT_EQ(clean_text("\t\x05 ", 48), "");
    EXPECT_EQ(clean_text("abcdef", 3), "abc");
    // A zero byte limit always gives an empty string, even for printable input.
    EXPECT_EQ(clean_text("abc", 0), "");
}

TEST(TextTest, CleanTextNeverSplitsACharacter) {
    // 47 ASCII bytes, then a two-byte character at bytes 48 and 49, then one more.
    std::string name = std::string(47, 'a') + "\xc3\xa9" + "b";
    ASSERT_EQ(name.size(), 50u);
    // The limit falls inside the two-byte character, so it is dropped whole rather than leaving a
    // lone lead byte.
    EXPECT_EQ(clean_text(name, kDeviceNameLimit), std::string(47, 'a'));

    // A four-byte character straddling the cut goes whole.
    std::string emoji = "ab\xf0\x9f\x98\x80";
    // The four-byte character spans bytes 3 to 6, so a limit of 4 keeps only "ab", while a limit
    // of 6 fits it exactly.
    EXPECT_EQ(clean_text(emoji, 4), "ab");
    EXPECT_EQ(clean_text(emoji, 6), emoji);
    // Control bytes removed before the cut count for nothing.
    EXPECT_EQ(clean_text("\x01\x02"
                         "abc",
                         3),
              "abc");
}

TEST(TextTest, NormalizeId) {
    EXPECT_EQ(normalize_id("AB-12 cd"), "ab12cd");
    // Forty letters come out lowercased and cut to 32.
    EXPECT_EQ(normalize_id(std::string(40, 'Q')), std::string(32, 'q'));
    // Only ASCII letters and digits survive: the two bytes of é and the underscore are dropped.
    EXPECT_EQ(normalize_id("\xc3\xa9z_9"), "z9");
    EXPECT_EQ(normalize_id(""), "");
}

TEST(TextTest, SafeFileName) {
    // Windows reserved device names get a leading '_' in any case and with any extension, while
    // CONSOLE, com10 and lpt0 are not reserved and pass unchanged. Trailing dots and spaces are
    // stripped, and a name left empty becomes "_". Each forbidden or control byte becomes '_', so
    // "../etc/passwd" cannot name a parent path.
    const Case cases[] = {
        {"a:b?.txt", "a_b_.txt"},
        {"report. ", "report"},
        {"...", "_"},
        {"", "_"},
        {" ", "_"},
        {"aux.log", "_aux.log"},
        {"con.txt", "_con.txt"},
        {"LPT1", "_LPT1"},
        {"com9.tar.gz", "_com9.tar.gz"},
        {"CONSOLE", "CONSOLE"},
        {"com10", "com10"},
        {"lpt0", "lpt0"},
        {"<>:\"/\\|?*", "_________"},
        {"a\x01\x1f\x7f"
         "b",
         "a___b"},
        {"../etc/passwd", ".._etc_passwd"},
        {"..", "_"},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        {".hidden", ".hidden"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.in), c.want) << "in: [" << c.in << "]";
}

TEST(TextTest, FormatSize) {
    // Below 1024 the count is a whole number of bytes; from 1024 up there is one decimal in
    // 1024-based units up to TB. Larger values stay in TB: 2^60 / 2^40 = 1048576.
    const struct {
        uint64_t bytes;
        std::string want;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {5ull << 20, "5.0 MB"},
        {3ull << 30, "3.0 GB"},
        {5ull << 40, "5.0 TB"},
        {1ull << 60, "1048576.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.want) << "bytes: " << c.bytes;
}

TEST(TextTest, CountNounTakesAnSUnlessTheCountIsOne) {
    EXPECT_EQ(count_noun(0, "file"), "0 files");
    EXPECT_EQ(count_noun(1, "file"), "1 file");
    EXPECT_EQ(count_noun(2, "folder"), "2 folders");
}

TEST(TextTest, UniqueNameNumbersAfterTheNameOrBeforeTheExtension) {
    // With before_extension the number goes before the last dot, so "archive.tar.gz" gives
    // "archive.tar (2).gz", and ".profile" is treated as having no extension. Numbering starts at
    // 2 and climbs past every taken name.
    const struct {
        std::string name;
        bool before_extension;
        std::set<std::string> taken;
        std::string want;
    } cases[] = {
        {"photo.jpg", true, {}, "photo.jpg"},
        {"photo.jpg", true, {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
        {"photo.jpg", false, {"photo.jpg"}, "photo.jpg (2)"},
        {"archive.tar.gz", true, {"archive.tar.gz"}, "archive.tar (2).gz"},
        {".profile", true, {".profile"}, ".profile (2)"},
        {"photos", true, {"photos", "photos (2)"}, "photos (3)"},
    };
    for (const auto& c : cases) {
        // The predicate answers whether a candidate is in this row's taken set.
        EXPECT_EQ(unique_name(c.name, c.before_extension,
                              [&](const std::string& n) { return c.taken.count(n) != 0; }),
                  c.want)
            << "name: " << c.name;
    }
}

}  // namespace
}  // namespace zelto
