/*
 * Tests the HTTP client against ScriptedServer, constructed with the raw reply it sends and
 * optionally kept open without answering, and against a plain socket pair. The cases cover status,
 * header and body parsing on well-formed and garbage replies, the exact bytes of a request,
 * transport failures, canceling a held answer, the leftover handed back when only the head is
 * read, and the texts describe_failure chooses.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/scripted_server.h"

namespace zelto {
namespace {

using testing::ScriptedServer;

// One scripted reply together with the status, body and error http_request must produce from it.
struct ServerCase {
    const char* what;
    std::string reply;
    int status;
    std::string body;
    std::string error;
};

TEST(HttpClient, ReadsWhatServersAnswerAndSurvivesGarbage) {
    // 9 MiB is above kMaxResponseBodyBytes of 8 MiB, which the "body over the limit" case needs.
    const std::string nine_mib_body = std::string(9 * 1024 * 1024, 'x');
    // The garbage reply is built with an explicit length of 12 because it holds a NUL byte. The
    // bytes past Content-Length in "abcd" are kept because they came in the first piece with the
    // head. The 23-digit length saturates but still counts as a given length, so the early close
    // is reported as a cut-off answer.
    const ServerCase cases[] = {
        {"json answer", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"a\":true}\n", 200, "{\"a\":true}\n",
         ""},
        {"error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", 404, "{}", ""},
        {"no length: read until close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end", ""},
        {"a body cut short is a failed call", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, "",
         "Connection closed"},
        {"bytes beyond the length in the same piece are kept",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", 200, "abcd", ""},
        {"status line without a space", "HTTP/1.1\r\n\r\n", 0, "", ""},
        {"status without digits", "HTTP/1.1 OK\r\n\r\n", 0, "", ""},
        {"huge status number is clamped", "HTTP/1.1 99999999999999999999 X\r\n\r\n", 2147483647, "", ""},
        {"huge content length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nab", 0, "",
         "Connection closed"},
        {"server closes at once", "", 0, "", "Connection closed"},
        {"garbage without a head end",
         std::string("\x00\xff\r\n\x01"
                     "garbage",
                     12),
         0, "", "Connection closed"},
        {"head over 64 KiB", std::string(70000, 'a'), 0, "", "Bad response"},
        {"body over the limit", "HTTP/1.1 200 OK\r\n\r\n" + nine_mib_body, 0, "", "Bad response"},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server per case, so no reply leaks into the next case.
        ScriptedServer server(c.reply);
        ASSERT_GT(server.port(), 0);
        ClientResponse r = http_request("127.0.0.1", server.port(), "GET", "/api/info", "", {}, 3000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(HttpClient, ParsesHeaderFields) {
    // Leading spaces, tabs around the colon, a line without a colon, a field with an empty value
    // and Content-Length given twice in different case are all covered in one head.
    ScriptedServer server(
        "HTTP/1.1 200 OK\r\n  X-Thing \t:  some value \t\r\nno colon here\r\nContent-Length: 100\r\n"
        "content-length: 3\r\nEmpty:\r\n\r\nabc");
    ClientResponse r = http_request("127.0.0.1", server.port(), "GET", "/", "", {}, 3000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["x-thing"], "some value");
    EXPECT_EQ(r.headers["content-length"], "3");  // the later field wins
    EXPECT_EQ(r.headers["empty"], "");
    // The line without a colon produced no entry at all.
    EXPECT_EQ(r.headers.count("no colon here"), 0u);
    EXPECT_EQ(r.body, "abc");
}

TEST(HttpClient, WritesTheRequestExactly) {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The Host field the client writes includes the port.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    http_request("127.0.0.1", server.port(), "GET", "/api/info", "", {}, 3000);
    EXPECT_EQ(server.last_request(), "GET /api/info HTTP/1.1\r\nHost: " + host +
                                         "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");

    // A non-empty body adds the JSON Content-Type before the caller's own fields, which follow in
    // list order.
    http_request("127.0.0.1", server.port(), "POST", "/api/offer/ab/cancel", "{}", {{"X-Zelto-Token", "t0k"}},
                 3000);
    EXPECT_EQ(server.last_request(), "POST /api/offer/ab/cancel HTTP/1.1\r\nHost: " + host +
                                         "\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: "
                                         "application/json\r\nX-Zelto-Token: t0k\r\n\r\n{}");
}

TEST(HttpClient, TransportFailures) {
    // A host name is never resolved: nothing goes on the network.
    ClientResponse named = http_request("printer.local", 47801, "GET", "/api/info", "", {}, 3000);
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.error, "Could not reach printer.local");

    int closed_port = 0;
    {
        // The server is gone once the block ends, so connecting to its old port is expected to
        // fail.
        ScriptedServer gone("");
        closed_port = gone.port();
    }
    ClientResponse refused = http_request("127.0.0.1", closed_port, "GET", "/", "", {}, 3000);
    EXPECT_EQ(refused.error, "Could not reach 127.0.0.1");

    ScriptedServer silent("", /*hold_open=*/true);
    // Without a cancel flag the 200 ms receive timeout ends the wait, which read_response reports
    // as "Connection closed".
    ClientResponse stalled = http_request("127.0.0.1", silent.port(), "GET", "/", "", {}, 200);
    EXPECT_EQ(stalled.status, 0);
    EXPECT_EQ(stalled.error, "Connection closed");
}

// A server that holds its answer: a cancelable call gives up once the flag
// is set; one that is never canceled still answers what arrives.
TEST(HttpClient, CancelEndsTheWaitForAHeldAnswer) {
    ScriptedServer silent("", /*hold_open=*/true);
    std::atomic<bool> cancel{false};
    // Sets the flag only after the server holds the connection, so the cancel is noticed while the
    // client polls for the answer.
    std::thread canceler([&] {
        while (silent.connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    // Without the flag this call would wait out its 60 s.
    ClientResponse r = http_request("127.0.0.1", silent.port(), "GET", "/", "", {}, 60000, &cancel);
    canceler.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "Canceled");

    ScriptedServer answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    std::atomic<bool> never{false};
    // A flag that is present but never set must still let the normal answer through.
    ClientResponse ok = http_request("127.0.0.1", answering.port(), "GET", "/", "", {}, 3000, &never);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{}");

    ScriptedServer stalled_server("", /*hold_open=*/true);
    ClientResponse stalled =
        http_request("127.0.0.1", stalled_server.port(), "GET", "/", "", {}, 200, &never);
    EXPECT_EQ(stalled.error, "Connection closed");
}

TEST(HttpClient, ReadResponseWithoutBodyHandsBackLeftover) {
    platform::Socket a = platform::kInvalidSocket;
    platform::Socket b = platform::kInvalidSocket;
    ASSERT_TRUE(platform::socket_pair(a, b));
    // One byte at a time, so the blank line arrives split over receives.
    const std::string text = "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n\x01\x02stream";
    std::thread writer([&] {
        for (char c : text) {
            platform::socket_send(a, &c, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ClientResponse r;
    std::string leftover;
    // Without read_body, parsing stops at the head and the body stays empty.
    bool ok = read_response(b, r, false, &leftover);
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["x-a"], "1");
    EXPECT_TRUE(r.body.empty());
    // Whatever followed the head in the receives so far; the rest is still
    // on the socket for the caller.
    std::string rest = leftover;
    char buf[64];
    // A timeout, so a lost byte fails the test instead of hanging it.
    platform::set_socket_timeouts(b, 200);
    // How many of the eight bytes sit in leftover depends on the timing of the receives, so the
    // rest is read until eight are there.
    while (rest.size() < 8) {
        long n = platform::socket_recv(b, buf, sizeof(buf));
        if (n <= 0) break;
        rest.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(rest, "\x01\x02stream");
    platform::socket_close(a);
    platform::socket_close(b);
}

TEST(HttpClient, DescribeFailure) {
    struct Case {
        int status;
        std::string body, error, expected;
    };
    // Covers a JSON error string, an empty body, an empty or non-string error, a non-object body,
    // and status 0 with and without a transport error.
    const Case cases[] = {
        {404, R"({"error":"Unknown endpoint"})", "", "Unknown endpoint"},
        {404, "", "", "HTTP 404"},
        {500, R"({"error":""})", "", "HTTP 500"},
        {500, R"({"error":5})", "", "HTTP 500"},
        {403, "[1,2]", "", "HTTP 403"},
        {0, "", "Send failed", "Send failed"},
        {0, "", "", "Could not reach the device"},
    };
    for (const Case& c : cases) {
        ClientResponse r;
        r.status = c.status;
        r.body = c.body;
        r.error = c.error;
        EXPECT_EQ(describe_failure(r), c.expected) << c.status << " " << c.body;
    }
    ClientResponse not_json;
    not_json.body = "<html>";
    // A body that is not JSON yields an empty object, so callers can look up fields without
    // checking.
    EXPECT_TRUE(response_json(not_json).is_object());
}

}  // namespace
}  // namespace zelto
