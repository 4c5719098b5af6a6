/*
 * Checks the response helpers against exact expected text: the reason phrase table with its
 * fallback, the JSON bodies of json_error and ok_response, and the head that format_response
 * produces byte for byte.
 */
#include "http/response.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(ReasonPhrase, Table) {
    // 302, 201 and 418 have no case of their own in reason_phrase, so each expects the fallback
    // "OK".
    const std::pair<int, const char*> cases[] = {
        {200, "OK"},
        {204, "No Content"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {302, "OK"},
        {201, "OK"},
        {418, "OK"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_STREQ(reason_phrase(status), phrase) << status;
}

TEST(JsonAnswers, Bodies) {
    HttpResponse plain = json_error(404, "Not found.");
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(plain.body, R"({"error":"Not found."})");
    EXPECT_EQ(plain.content_type, "application/json; charset=utf-8");

    HttpResponse coded = json_error(401, "Log in first.", "auth");
    // The expected text puts "code" after "error", the order in which json_error sets the two
    // keys.
    EXPECT_EQ(coded.body, R"({"error":"Log in first.","code":"auth"})");

    HttpResponse ok = ok_response();
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    EXPECT_FALSE(ok.cacheable);
    EXPECT_FALSE(ok.handled);
}

TEST(FormatResponse, HeadLinesInOrder) {
    HttpResponse r;
    // 302 yields "HTTP/1.1 302 OK" through the default phrase, and Content-Length 2 is the size of
    // "{}".
    r.status = 302;
    r.body = "{}";
    EXPECT_EQ(format_response(r),
              "HTTP/1.1 302 OK\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 2\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "\r\n"
              "{}");

    HttpResponse page;
    page.content_type = "image/png";
    page.cacheable = true;
    // The body contains a NUL, so it is built with an explicit length of 6; Content-Length counts
    // all six bytes, and the extra headers follow the fixed ones in their vector order.
    page.body = std::string("\x89PNG\0\x01", 6);
    page.headers = {{"X-One", "1"}, {"X-Two", "a b"}};
    EXPECT_EQ(format_response(page),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: image/png\r\n"
              "Content-Length: 6\r\n"
              "Connection: close\r\n"
              "Cache-Control: max-age=3600\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "X-One: 1\r\n"
              "X-Two: a b\r\n"
              "\r\n" +
                  page.body);
}

}  // namespace
}  // namespace zelto
