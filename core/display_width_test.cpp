#include "core/display_width.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(DisplayWidthTest, CountsColumnsNotBytes) {
    const std::pair<const char*, size_t> cases[] = {
        {"", 0},
        {"Laptop", 6},
        {"Café", 4},           // precomposed é: 2 bytes, 1 column
        {"Cafe\xCC\x81", 4},   // e + combining acute: no extra column
        {"Zoë’s PC — 2", 12},  // em dash and curly quote are narrow
        {"Ünïcödé", 7},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", 4},                      // 東京: wide
        {"\xEC\x84\x9C\xEC\x9A\xB8 PC", 7},                   // 서울 PC: Hangul syllables are wide
        {"\xEF\xBC\xA1\xEF\xBC\xA2", 4},                      // ＡＢ fullwidth
        {"\xEF\xBD\xB1", 1},                                  // ｱ halfwidth katakana
        {"\xF0\x9F\x93\xB7 Photos", 9},                       // 📷 is wide
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},              // 👍 with a skin tone: one emoji
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB", 2},  // 👨‍💻 joined: one emoji
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                      // ❤️: the emoji form of a narrow heart
        {"\xE2\x9D\xA4", 1},                                  // ❤ alone stays narrow
        {"1\xEF\xB8\x8F\xE2\x83\xA3", 2},                     // 1️⃣ keycap
        {"a\xE2\x80\x8B"
         "b",
         2},               // zero-width space
        {"tab\there", 7},  // control characters take no column
        {"\xFF\xFE"
         "ab",
         4},                  // stray bytes: one column each
        {"\xE6\x9D", 2},      // cut sequence: one column per byte
        {"\xC0\xAF", 2},      // overlong form is not a character
        {"\xED\xA0\x80", 3},  // a surrogate is not a character
    };
    for (const auto& [text, columns] : cases) EXPECT_EQ(display_width(text), columns) << text;
}

TEST(DisplayWidthTest, CodePointClasses) {
    EXPECT_EQ(code_point_width(U'a'), 1);
    EXPECT_EQ(code_point_width(0x0301), 0);   // combining acute
    EXPECT_EQ(code_point_width(0x200D), 0);   // zero-width joiner
    EXPECT_EQ(code_point_width(0xFE0F), 0);   // variation selector
    EXPECT_EQ(code_point_width(0x1100), 2);   // first Hangul leading jamo
    EXPECT_EQ(code_point_width(0x1160), 0);   // Hangul vowel jamo joins the syllable
    EXPECT_EQ(code_point_width(0x3000), 2);   // ideographic space
    EXPECT_EQ(code_point_width(0x303F), 1);   // half-fill space is narrow
    EXPECT_EQ(code_point_width(0x1F600), 2);  // 😀
    EXPECT_EQ(code_point_width(0x1F3FB), 0);  // skin-tone modifier
    EXPECT_EQ(code_point_width(0x2014), 1);   // em dash
    EXPECT_EQ(code_point_width(0x20000), 2);  // CJK extension B
    EXPECT_EQ(code_point_width(0x9F), 0);     // C1 control
}

TEST(DisplayWidthTest, PadsToColumns) {
    EXPECT_EQ(pad_to_width("\xE6\x9D\xB1", 4), "\xE6\x9D\xB1  ");
    EXPECT_EQ(pad_to_width("Café", 6), "Café  ");
    EXPECT_EQ(pad_to_width("longer", 3), "longer");
}

}  // namespace
}  // namespace zelto
