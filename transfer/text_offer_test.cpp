// The offer member that marks a text, and the UTF-8 check of what arrives.
#include "transfer/text_offer.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto {
namespace {

JsonValue parsed(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse(text, v)) << text;
    return v;
}

std::string offer(const std::string& text_member, const std::string& roots = R"([{"name":"text.txt"}])",
                  const std::string& counts = R"("bytes":12,"files":1,"dirs":0)") {
    return R"({"from":{"name":"Laptop"},"roots":)" + roots + "," + counts + text_member + "}";
}

TEST(TextOfferTest, MemberTable) {
    const std::string too_long = "The text is too long (at most 64 KB)";
    struct Case {
        std::string body;
        bool is_text;
        int status;
        std::string error;
    };
    const Case cases[] = {
        // Without the member (or with null) it is an ordinary offer, whatever it holds.
        {offer(""), false, 0, ""},
        {offer(R"(,"text":null)"), false, 0, ""},
        {offer("", R"([{"name":"a"},{"name":"b","dir":true}])"), false, 0, ""},
        {offer(R"(,"text":true)"), true, 0, ""},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":65536,"files":1,"dirs":0)"), true, 0,
         ""},
        // Malformed members and shapes a text cannot have.
        {offer(R"(,"text":false)"), false, 400, "Bad text offer"},
        {offer(R"(,"text":"yes")"), false, 400, "Bad text offer"},
        {offer(R"(,"text":1)"), false, 400, "Bad text offer"},
        {offer(R"(,"text":{})"), false, 400, "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"a"},{"name":"b"}])"), false, 400, "Bad text offer"},
        {offer(R"(,"text":true)", "[]"), false, 400, "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt","dir":true}])"), false, 400, "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":12,"files":2,"dirs":0)"), false, 400,
         "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":12,"files":1,"dirs":1)"), false, 400,
         "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":0,"files":1,"dirs":0)"), false, 400,
         "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":"12","files":1,"dirs":0)"), false,
         400, "Bad text offer"},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("files":1,"dirs":0)"), false, 400,
         "Bad text offer"},
        // Too long: refused before anything is held.
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":65537,"files":1,"dirs":0)"), false,
         413, too_long},
        {offer(R"(,"text":true)", R"([{"name":"text.txt"}])", R"("bytes":1e300,"files":1,"dirs":0)"), false,
         413, too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const TextOfferCheck got = read_text_offer(parsed(c.body));
        EXPECT_EQ(got.is_text, c.is_text);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.error, c.error);
    }
}

TEST(TextOfferTest, Utf8Table) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII\nwith lines\ttabs", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad", true},  // é € 😀 中
        {std::string("nul\0inside", 10), true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xef\xbb\xbf", true},       // a byte order mark is a character
        {"\xff", false},              // never in UTF-8
        {"\xc3", false},              // cut short at the end
        {"\xe2\x82", false},          // cut short
        {"\xc3\x28", false},          // a lead byte without its continuation
        {"\x80", false},              // a continuation alone
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xf0\x80\x80\xaf", false},  // overlong "/"
        {"\xed\xa0\x80", false},      // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"latin-1 caf\xe9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_utf8(c.bytes), c.ok);
    }
}

}  // namespace
}  // namespace zelto
