/*
 * Tests the request parsing functions with tables and fixed heads: percent_decode's edge cases,
 * how parse_request_head splits target, query and headers, the saturating Content-Length, and
 * read_exact taking buffered bytes before the socket.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zelto {
namespace {

TEST(PercentDecode, Table) {
    struct Case {
        const char* in;
        bool plus_as_space;
        std::string out;
    };
    // Rows whose output holds a NUL, as "%00x", build the expected string with an explicit length
    // of 2, because a plain literal would stop at the NUL.
    const Case cases[] = {
        {"a%20b", false, "a b"},
        {"%41%6a%6A", false, "Ajj"},
        {"1+2", false, "1+2"},
        {"1+2", true, "1 2"},
        {"%2B", true, "+"},    // an escaped plus stays a plus
        {"%zz", true, "%zz"},  // not hex: kept
        {"%4", true, "%4"},    // one digit at the end: kept
        {"%", true, "%"},
        {"50%", true, "50%"},
        {"%%41", true, "%A"},  // first "%" kept, second decodes
        {"%00x", false, std::string("\0x", 2)},
        {"%C3%A9", false, "\xC3\xA9"},
        {"%ff", false, "\xff"},  // no UTF-8 check
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in, c.plus_as_space), c.out) << c.in << " plus=" << c.plus_as_space;
    }
}

TEST(ParseRequestHead, TargetPathAndParams) {
    HttpRequest r;
    // "y" has no "=" and so gets an empty value, the empty piece between "&&" adds no entry, and
    // "%zz" has no hex digits so it stays as written.
    ASSERT_TRUE(parse_request_head("GET /a%20b?x=1+2&y&&z=%zz HTTP/1.1", r));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/a b");
    EXPECT_EQ(r.query, "x=1+2&y&&z=%zz");
    std::map<std::string, std::string> want{{"x", "1 2"}, {"y", ""}, {"z", "%zz"}};
    EXPECT_EQ(r.params, want);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.content_length, 0u);
}

TEST(ParseRequestHead, ParamsDetails) {
    HttpRequest r;
    // Path keeps "+", names decode too, later duplicate wins, only the first
    // "?" and "=" split.
    ASSERT_TRUE(parse_request_head("post /p+q%2fr?a=1&a=2&b%20c=d=e&=v&q=?x HTTP/1.0", r));
    EXPECT_EQ(r.method, "post");
    EXPECT_EQ(r.path, "/p+q/r");
    EXPECT_EQ(r.query, "a=1&a=2&b%20c=d=e&=v&q=?x");
    std::map<std::string, std::string> want{{"a", "2"}, {"b c", "d=e"}, {"", "v"}, {"q", "?x"}};
    EXPECT_EQ(r.params, want);
}

TEST(ParseRequestHead, RequestLineNeedsTwoSpaces) {
    // Each of these lacks a second space; "GET/x HTTP/1.1" has only the one before the version.
    const char* bad[] = {"GET /index.html", "GET", "", "GET/x HTTP/1.1"};
    for (const char* head : bad) {
        HttpRequest r;
        EXPECT_FALSE(parse_request_head(head, r)) << head;
    }
    // The version is not checked and the target may be empty.
    HttpRequest r;
    // The two spaces leave an empty target between them, so the path comes out empty.
    ASSERT_TRUE(parse_request_head("STREAM  ", r));
    EXPECT_EQ(r.method, "STREAM");
    EXPECT_EQ(r.path, "");
    HttpRequest r2;
    ASSERT_TRUE(parse_request_head("GET /x HTTP/1.1 extra words", r2));
    EXPECT_EQ(r2.path, "/x");
}

TEST(ParseRequestHead, Headers) {
    HttpRequest r;
    // Six header lines become four entries: "no colon here" is dropped, "X-TEST" overwrites
    // "X-Test" once both are lower-cased, the leading tab of "X-Zelto-Id" is trimmed, and Host
    // keeps its inner colon because only the first colon splits.
    ASSERT_TRUE(
        parse_request_head("GET / HTTP/1.1\r\n"
                           "X-Test: first\r\n"
                           "  Host \t:  example:80 \t\r\n"
                           "no colon here\r\n"
                           "X-TEST: second\r\n"
                           "Empty:\r\n"
                           "\tX-Zelto-Id:abc",
                           r));
    EXPECT_EQ(r.header("x-test"), "second");
    EXPECT_EQ(r.header("host"), "example:80");
    EXPECT_EQ(r.header("x-zelto-id"), "abc");
    EXPECT_EQ(r.header("empty"), "");
    EXPECT_EQ(r.header("missing"), "");
    EXPECT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers.count("no colon here"), 0u);
}

TEST(ParseRequestHead, ContentLength) {
    struct Case {
        const char* value;
        uint64_t want;
    };
    // "12abc" yields its leading 12, "-5" stops at the sign, and the two rows past 64 bits
    // saturate to UINT64_MAX.
    const Case cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"-5", 0},
        {"", 0},
        {"0009", 9},
        {"8388609", 8388609},
        {"18446744073709551615", UINT64_MAX},
        // Past 64 bits: must not wrap round to something small.
        {"18446744073709551616", UINT64_MAX},
        {"99999999999999999999999999", UINT64_MAX},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        ASSERT_TRUE(parse_request_head(std::string("POST /x HTTP/1.1\r\nContent-Length: ") + c.value, r));
        EXPECT_EQ(r.content_length, c.want) << c.value;
    }
    HttpRequest none;
    // Without a Content-Length header the length stays 0; the Transfer-Encoding value plays no
    // part.
    ASSERT_TRUE(parse_request_head("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked", none));
    EXPECT_EQ(none.content_length, 0u);
}

TEST(ReadExact, TakesBufferedThenSocket) {
    platform::Socket a, b;
    ASSERT_TRUE(platform::socket_pair(a, b));
    platform::set_socket_timeouts(b, 5000);
    HttpRequest r;
    r.sock = b;
    r.buffered = "abc";
    ASSERT_EQ(platform::socket_send(a, "defgh", 5), 5);

    char two[2];
    ASSERT_TRUE(r.read_exact(two, 2));  // only from the buffer
    EXPECT_EQ(std::string(two, 2), "ab");
    EXPECT_EQ(r.buffered, "c");
    char four[4];
    // One byte, "c", comes from buffered and three, "def", from the socket, which leaves "gh"
    // still unread.
    ASSERT_TRUE(r.read_exact(four, 4));  // across buffer and socket
    EXPECT_EQ(std::string(four, 4), "cdef");
    EXPECT_TRUE(r.buffered.empty());

    platform::socket_shutdown_send(a);
    char rest[5];
    EXPECT_FALSE(r.read_exact(rest, 5));  // two bytes left, then end of stream
    platform::socket_close(a);
    platform::socket_close(b);
}

}  // namespace
}  // namespace zelto
