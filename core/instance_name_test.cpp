#include "core/instance_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto {
namespace {

TEST(InstanceNameTest, HashesTheUtf16LeForm) {
    EXPECT_EQ(home_hash("C:\\Users\\user\\AppData\\Roaming\\Zelto"), 15230497761582636739ull);
    EXPECT_EQ(home_hash(""), 14695981039346656037ull);  // the FNV-1a offset basis
    // Two- and four-byte characters; the emoji is a surrogate pair in UTF-16.
    EXPECT_EQ(home_hash("/home/\xc3\xbcn\xc3\xaf/\xf0\x9f\x98\x80/Zelto"), 15124017001116895204ull);
}

TEST(InstanceNameTest, InvalidUtf8CountsAsReplacementCharacter) {
    const uint64_t replacement = home_hash("\xef\xbf\xbd");
    EXPECT_EQ(replacement, 762173796927003573ull);
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        const char* in;
        int replacements;
    } cases[] = {
        {"\xff", 1},              // never valid
        {"\x80", 1},              // continuation without a lead
        {"\xc3", 1},              // cut short
        {"\xe2\x82", 1},          // cut short after a valid continuation
        {"\xc0\xaf", 2},          // overlong "/"
        {"\xe0\x80\xaf", 3},      // overlong "/" in three bytes
        {"\xed\xa0\x80", 3},      // a lone surrogate
        {"\xf4\x90\x80\x80", 4},  // above U+10FFFF
        {"\xe2\x82"
         "a",
         1},  // the ASCII after a broken sequence survives
    };
    for (const auto& c : cases) {
        std::string want;
        for (int k = 0; k < c.replacements; ++k) want += fffd;
        if (std::string(c.in).back() == 'a') want += "a";
        EXPECT_EQ(home_hash(c.in), home_hash(want)) << "case with " << c.replacements << " replacements";
    }
}

TEST(InstanceNameTest, NameIsPrefixAndDecimalHash) {
    EXPECT_EQ(single_instance_name("C:\\Users\\user\\AppData\\Roaming\\Zelto"), "zelto-15230497761582636739");
}

}  // namespace
}  // namespace zelto
