// The router's answers, asked of a real zelto process over loopback.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "platform/platform.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

// One node process serves every test in this suite. SetUpTestSuite starts it once and
// TearDownTestSuite deletes it, so no request made by one test may leave the node unable to answer
// the next.
class RouterProcessTest : public ::testing::Test {
  protected:
    // The --home flag and the HOME variable both name the same temp dir. The node's output is
    // streamed into the failure message, so a start that never opens a port shows why.
    static void SetUpTestSuite() {
        home_ = new TempDir();
        node_ = new NodeProcess();
        ASSERT_TRUE(
            node_->start({"--headless", "--home", home_->path(), "--port", std::to_string(pick_port_base())},
                         {{"HOME", home_->path()}}));
        ASSERT_GT(node_->wait_for_port(), 0) << node_->output();
    }
    // The node is deleted before its home dir. Both pointers are then reset so nothing later in
    // the binary can reach the freed objects.
    static void TearDownTestSuite() {
        delete node_;
        delete home_;
        node_ = nullptr;
        home_ = nullptr;
    }
    static int port() { return node_->port(); }
    // The header that marks a request as coming from this computer. The table below shows that
    // only the exact value "1" counts: a missing header or "true" makes the caller a peer.
    static std::string local_headers() { return "X-Zelto: 1\r\n"; }

    static TempDir* home_;
    static NodeProcess* node_;
};
TempDir* RouterProcessTest::home_ = nullptr;
NodeProcess* RouterProcessTest::node_ = nullptr;

// One request and its expected answer. extra carries raw header lines, each ended by CRLF, and
// host carries the Host value.
struct RouteCase {
    const char* what;
    std::string method, target, body, extra, host;
    int status;
    std::string expected_body;  // empty: not checked
};

TEST_F(RouterProcessTest, AnswersEachPathMethodAndCaller) {
    const std::string local = "X-Zelto: 1\r\n";
    const std::string host = "127.0.0.1:" + std::to_string(port());
    // Some rows pin down order inside the router. "bad JSON before any endpoint check" sends "{"
    // to GET /api/info without the local header and gets 400, not the 401 a peer gets elsewhere,
    // so the body is parsed before the caller is judged. "LOCALHOST:47801" counts as local, so the
    // host check ignores case and port. The percent-encoded name reaches the quit endpoint, so
    // decoding comes before lookup.
    const RouteCase cases[] = {
        {"local quit", "POST", "/api/quit", "", local, host, 200, R"({"ok":true})"},
        {"extra segments ignored for local POST", "POST", "/api/quit/extra", "{}", local, host, 200,
         R"({"ok":true})"},
        {"host LOCALHOST with port is local", "POST", "/api/quit", "", local, "LOCALHOST:47801", 200,
         R"({"ok":true})"},
        {"host without port is local", "POST", "/api/quit", "", local, "127.0.0.1", 200, R"({"ok":true})"},
        {"unknown local endpoint", "POST", "/api/nothing", "", local, host, 404,
         R"({"error":"Unknown endpoint"})"},
        {"local GET of a POST endpoint", "GET", "/api/settings", "", local, host, 405,
         R"({"error":"Method not allowed"})"},
        {"local PUT", "PUT", "/api/quit", "", local, host, 405, R"({"error":"Method not allowed"})"},
        {"empty api name", "POST", "/api/", "", local, host, 404, R"({"error":"Unknown endpoint"})"},
        {"no x-zelto header is a peer", "POST", "/api/quit", "", "", host, 401,
         R"({"error":"Login required","code":"auth"})"},
        {"x-zelto true is a peer", "POST", "/api/quit", "", "X-Zelto: true\r\n", host, 401,
         R"({"error":"Login required","code":"auth"})"},
        {"other host name is a peer", "GET", "/api/state", "", local, "example.com", 401,
         R"({"error":"Login required","code":"auth"})"},
        {"unknown token", "GET", "/api/state", "", "X-Zelto-Token: 0123\r\n", host, 401,
         R"({"error":"Login required","code":"auth"})"},
        {"bad JSON before any endpoint check", "GET", "/api/info", "{", "", host, 400,
         R"({"error":"Bad JSON"})"},
        {"bad JSON local", "POST", "/api/quit", "[1,]", local, host, 400, R"({"error":"Bad JSON"})"},
        {"non-GET outside api", "POST", "/index.html", "", local, host, 404, R"({"error":"Not found"})"},
        {"GET /api is a static path", "GET", "/api", "", local, host, 404, R"({"error":"Not found"})"},
        {"static paths are case-sensitive", "GET", "/Index.html", "", "", host, 404,
         R"({"error":"Not found"})"},
        {"percent-encoded api path", "POST", "/api/qu%69t", "", local, host, 200, R"({"ok":true})"},
    };
    for (const RouteCase& c : cases) {
        // Each failure is tagged with its case's label, since all cases share one loop.
        SCOPED_TRACE(c.what);
        ParsedResponse r =
            parse_response(raw_http(port(), make_request(c.method, c.target, c.body, c.extra, c.host)));
        EXPECT_EQ(r.status, c.status);
        if (!c.expected_body.empty()) {
            EXPECT_EQ(r.body, c.expected_body);
        }
        // Every error status, whichever check produced it, must come back as UTF-8 JSON. Success
        // bodies are not type-checked here.
        if (r.status >= 400) {
            EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
        }
    }
}

// Page served to a local caller. Each listed header is required, and Content-Length must equal the
// number of bytes actually read.
TEST_F(RouterProcessTest, ServesPageAndImagesToThisComputer) {
    ParsedResponse page = parse_response(raw_http(port(), make_request("GET", "/")));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["cache-control"], "no-store");
    EXPECT_EQ(page.headers["connection"], "close");
    EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(page.headers["referrer-policy"], "no-referrer");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    EXPECT_EQ(page.headers["content-length"], std::to_string(page.body.size()));

    // A query string is ignored and /index.html is the same page as /, so the two bodies must
    // match exactly.
    ParsedResponse again = parse_response(raw_http(port(), make_request("GET", "/index.html?v=2")));
    EXPECT_EQ(again.body, page.body);

    // Each image must start with the eight-byte PNG signature and may be cached for an hour,
    // unlike the page, which is no-store.
    for (const char* image : {"/assets/icon.png", "/assets/quorvix-wordmark.png", "/assets/quorvix-mark.png",
                              "/assets/quorvix-logo.png"}) {
        SCOPED_TRACE(image);
        ParsedResponse r = parse_response(raw_http(port(), make_request("GET", image)));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["content-type"], "image/png");
        EXPECT_EQ(r.headers["cache-control"], "max-age=3600");
        EXPECT_EQ(r.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    }
}

// Only the head is sent. It declares 8388609 bytes (8 MiB plus one) with no body after it, so a
// 413 shows the node judged the declared length without waiting for data.
TEST_F(RouterProcessTest, RefusesOversizedBodyBeforeReadingIt) {
    std::string head =
        "POST /api/quit HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zelto: 1\r\nContent-Length: 8388609\r\n\r\n";
    ParsedResponse r = parse_response(raw_http(port(), head));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, R"({"error":"Request too large"})");
}

// The value limit applies whatever the caller. At exactly kMaxValues a request gets its normal
// answer: 200 on the open endpoint, 401 for a peer without login. One more value gives 400 Bad
// JSON, even where the missing login would otherwise answer first.
TEST_F(RouterProcessTest, BodyOverTheValueBudgetIsBadJson) {
    // A list holding `n` values in all: the array and n - 1 zeros.
    auto values = [](size_t n) {
        // For n = 3 this builds "[0", appends ",0" once and closes, giving "[0,0]": the array plus
        // two zeros.
        std::string text = "[0";
        text.reserve(2 * n);
        for (size_t i = 2; i < n; ++i) text += ",0";
        return text + "]";
    };
    const std::string host = "127.0.0.1:" + std::to_string(port());
    struct Case {
        const char* what;
        std::string method, target;
        size_t values;
        std::string extra;
        int status;
    };
    const Case cases[] = {
        {"open endpoint, budget", "GET", "/api/info", JsonValue::kMaxValues, "", 200},
        {"open endpoint, over", "GET", "/api/info", JsonValue::kMaxValues + 1, "", 400},
        {"peer endpoint without login, budget", "POST", "/api/offer", JsonValue::kMaxValues, "", 401},
        {"peer endpoint without login, over", "POST", "/api/offer", JsonValue::kMaxValues + 1, "", 400},
        {"local endpoint, over", "POST", "/api/settings", JsonValue::kMaxValues + 1, local_headers(), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedResponse r = parse_response(
            raw_http(port(), make_request(c.method, c.target, values(c.values), c.extra, host)));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(r.body, R"({"error":"Bad JSON"})");
        }
    }
}

// Each input must make the node close the socket without writing a single byte.
TEST_F(RouterProcessTest, ClosesMalformedRequestsWithoutAnswer) {
    const std::string cases[] = {
        "GET /index.html\r\n\r\n",                                     // no protocol version: one space only
        "GARBAGE\r\n\r\n",                                             // no space at all
        "\r\n\r\n",                                                    // empty request line
        "POST /api/quit HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",  // body cut short
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // no blank line, then the client stops sending
    };
    for (const std::string& raw : cases) {
        SCOPED_TRACE(raw);
        // With half_close the client stops sending after the request. The cut-short body and the
        // header block with no blank line then end with no more data to come.
        EXPECT_EQ(raw_http(port(), raw, /*half_close=*/true), "");
    }
    // A header block over 64 KiB without its blank line is dropped.
    std::string huge = "GET / HTTP/1.1\r\nX-Fill: " + std::string(70000, 'a');
    // The 70000 filler bytes pass 64 KiB before any blank line. The extra 20000 keep data arriving
    // after that point.
    EXPECT_EQ(raw_http(port(), huge + std::string(20000, 'b')), "");
    // The node still answers afterwards.
    EXPECT_EQ(parse_response(raw_http(port(), make_request("GET", "/"))).status, 200);
}

TEST_F(RouterProcessTest, SlowRequestDoesNotBlockOthers) {
    // A client that sends half a request and then waits must not hold up
    // another caller.
    platform::Socket slow = platform::tcp_connect("127.0.0.1", port(), 3000);
    ASSERT_NE(slow, platform::kInvalidSocket);
    const std::string partial = "GET / HTTP/1.1\r\nHost: 127";
    // The slow socket holds an unfinished Host header open for the whole second request. It is
    // closed only after that request has been answered.
    platform::socket_send(slow, partial.data(), partial.size());
    ParsedResponse r = parse_response(raw_http(port(), make_request("GET", "/"), false, 5000));
    EXPECT_EQ(r.status, 200);
    platform::socket_close(slow);
}

}  // namespace
}  // namespace zelto::test
