/*
 * Checks the HTTP server at three depths. The ServeConnection tests run serve_connection on one
 * end of a socket pair and compare the exact bytes written back, or check that nothing was written
 * and the handler never ran. The HttpServer tests bind a real port found by free_port, run the
 * server and fetch over loopback TCP. The SocketSeam tests pin down the platform calls the server
 * leans on: a receive deadline, close waking accept, failed connects and UDP. A reply counts as
 * complete when the server closes, so every helper reads to the end of the stream.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zelto {
namespace {

using platform::Socket;

// Every client socket gets this time-out, so a server that neither answers nor closes makes
// read_to_end return within 5 s instead of hanging the test.
constexpr int kClientTimeoutMs = 5000;

// Stops at 0 (peer closed) or a negative result (error or time-out), so an empty result means the
// server closed without writing anything.
std::string read_to_end(Socket s) {
    std::string out;
    char buf[4096];
    for (;;) {
        long n = platform::socket_recv(s, buf, sizeof(buf));
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Default predicate: every request goes through the in-memory body path and the 413 check before
// the handler.
bool never_stream(const HttpRequest&) { return false; }

// Runs serve_connection on one end of a socket pair while the test plays the
// client on the other: sends `request`, optionally ends its sending side,
// and returns everything the server wrote before closing.
std::string converse(const std::string& request, const HttpServer::Handler& handler,
                     const HttpServer::StreamPredicate& is_stream = never_stream, bool end_sending = true) {
    Socket client, server;
    if (!platform::socket_pair(client, server)) return "socket_pair failed";
    platform::set_socket_timeouts(client, kClientTimeoutMs);
    std::thread t([&] { serve_connection(server, "192.168.1.9", false, handler, is_stream); });
    send_all(client, request.data(), request.size());  // may fail once the server gives up
    // Ending the sending side makes a short body hit end of stream at once, instead of waiting out
    // the connection time-out.
    if (end_sending) platform::socket_shutdown_send(client);
    std::string reply = read_to_end(client);
    platform::socket_close(client);
    t.join();
    return reply;
}

// Everything after the first blank line. It is empty when there is no head end, so an empty reply
// and an empty body both give "".
std::string body_of(const std::string& reply) {
    std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(ServeConnection, AnswersOneRequest) {
    HttpRequest seen;
    auto handler = [&](HttpRequest& r) {
        seen = r;
        return json_response(JsonValue("hi"), 200);
    };
    // Exercises percent-decoding in the path, '+' as a space in parameters, and two header names
    // that differ only in case.
    std::string reply = converse("GET /a%20b?x=1+2 HTTP/1.1\r\nX-Test: 1\r\nX-TEST: 2\r\n\r\n", handler);
    // Content-Length 4 counts the JSON string "hi" with its two quotes; the fixed header lines
    // come in this order.
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 4\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "\r\n"
              "\"hi\"");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/a b");
    EXPECT_EQ(seen.params["x"], "1 2");
    // Lookup ignores case, and of two same-named headers the later value is kept.
    EXPECT_EQ(seen.header("x-test"), "2");
    EXPECT_EQ(seen.remote_addr, "192.168.1.9");
    EXPECT_TRUE(seen.body.empty());
    EXPECT_TRUE(seen.buffered.empty());
}

TEST(ServeConnection, BodyIsExactlyContentLength) {
    struct Case {
        const char* name;
        std::string request;
        std::string want_body;
    };
    // 100000 bytes take several 16384-byte receives, yet stay under the 1 MiB point where the
    // server reserves the whole declared length.
    std::string big(100000, 'b');  // arrives over many receive chunks
    // "extra bytes cut": the server trims to Content-Length, so "def" is dropped. "leading
    // digits": the length is taken as 2. Chunked data is not decoded: with no Content-Length the
    // body is empty. NUL and CRLF inside a body change nothing.
    const Case cases[] = {
        {"extra bytes cut", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", "abc"},
        {"large body", "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + big, big},
        {"leading digits", "POST /x HTTP/1.1\r\nContent-Length: 2xyz\r\n\r\nok", "ok"},
        {"chunked is not decoded",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", ""},
        {"binary body", "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n" + std::string("\0\r\n\0", 4),
         std::string("\0\r\n\0", 4)},
    };
    for (const auto& c : cases) {
        // Starts as "unset" so a case where the handler never ran fails visibly rather than
        // matching an empty body.
        std::string body = "unset";
        std::string reply = converse(c.request, [&](HttpRequest& r) {
            body = r.body;
            return ok_response();
        });
        EXPECT_EQ(body, c.want_body) << c.name;
        EXPECT_EQ(body_of(reply), R"({"ok":true})") << c.name;
    }
}

TEST(ServeConnection, BrokenRequestsGetNoAnswer) {
    struct Case {
        const char* name;
        std::string request;
    };
    // Each case either fails parsing or loses its peer before the head or body is complete.
    // 8388608 equals kMaxBodyBytes, which is not over the limit, so no 413 is sent and the short
    // body ends without an answer. 100000 bytes with no blank line pass 65536 + 4 and are dropped.
    const Case cases[] = {
        {"one space in request line", "GET /index.html\r\nHost: x\r\n\r\n"},
        {"no space at all", "HELLO\r\n\r\n"},
        {"empty head", "\r\n\r\n"},
        {"closed before blank line", "GET / HTTP/1.1\r\nHost: x\r\n"},
        {"closed at once", ""},
        {"short body then close", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd"},
        {"exactly 8 MiB declared, short", "POST /x HTTP/1.1\r\nContent-Length: 8388608\r\n\r\nab"},
        {"no blank line in 64 KiB", "GET / HTTP/1.1\r\nX-Big: " + std::string(100000, 'a')},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::string reply = converse(c.request, [&](HttpRequest&) {
            ++calls;
            return ok_response();
        });
        EXPECT_EQ(reply, "") << c.name;
        // The counter proves the handler was never reached, not merely that its answer was lost.
        EXPECT_EQ(calls, 0) << c.name;
    }
}

TEST(ServeConnection, HeadLimitHoldsExactly) {
    // The head is the request line and the header lines without the blank
    // line; the server reads it in 16 KiB pieces, so a limit checked only
    // between pieces would let up to one piece more through.
    const std::string start = "GET / HTTP/1.1\r\nX-Big: ";
    struct Case {
        std::size_t head_bytes;
        bool served;
    };
    // The head and its blank-line marker come to head_bytes + 4. At 65536 the marker starts
    // exactly at the limit and the request is served; at 65537 it starts one byte past and is
    // dropped. 78000 is dropped whichever way the pieces fall.
    const Case cases[] = {
        {kMaxHeaderBytes - 1, true}, {kMaxHeaderBytes, true}, {kMaxHeaderBytes + 1, false}, {78000, false}};
    for (const Case& c : cases) {
        // Sized so that start plus value is exactly head_bytes; the trailing "\r\n\r\n" is the
        // marker and is not counted.
        std::string value(c.head_bytes - start.size(), 'v');
        std::string seen;
        std::string reply = converse(start + value + "\r\n\r\n", [&](HttpRequest& r) {
            seen = r.header("x-big");
            return ok_response();
        });
        // Dropped cases leave seen empty, because the handler never runs.
        EXPECT_EQ(seen.size(), c.served ? value.size() : 0u) << c.head_bytes;
        EXPECT_EQ(body_of(reply), c.served ? R"({"ok":true})" : "") << c.head_bytes;
    }
}

TEST(ServeConnection, OversizedBodyGets413BeforeReading) {
    // The first length is one byte over kMaxBodyBytes. The second lies beyond the range of a
    // 64-bit integer, and the test expects it to be refused just the same.
    const char* lengths[] = {"8388609", "99999999999999999999999"};
    for (const char* length : lengths) {
        int calls = 0;
        // The client does not end its side: the answer must come without
        // the body ever being sent.
        std::string reply = converse(
            std::string("POST /x HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n",
            [&](HttpRequest&) {
                ++calls;
                return ok_response();
            },
            never_stream, false);
        // Content-Length 29 is the length of {"error":"Request too large"}.
        EXPECT_EQ(reply,
                  "HTTP/1.1 413 Payload Too Large\r\n"
                  "Content-Type: application/json; charset=utf-8\r\n"
                  "Content-Length: 29\r\n"
                  "Connection: close\r\n"
                  "Cache-Control: no-store\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "\r\n"
                  "{\"error\":\"Request too large\"}")
            << length;
        EXPECT_EQ(calls, 0);
    }
}

TEST(ServeConnection, HandlerExceptionBecomes500) {
    std::string reply = converse("GET / HTTP/1.1\r\n\r\n",
                                 [](HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });
    // A standard exception's what() text follows "Internal error: " in the 500 body.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(body_of(reply), R"({"error":"Internal error: boom"})");

    // Throwing an int takes the catch-all path; only the status line is checked.
    std::string odd = converse("GET / HTTP/1.1\r\n\r\n", [](HttpRequest&) -> HttpResponse { throw 7; });
    EXPECT_EQ(odd.substr(0, odd.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
}

TEST(ServeConnection, HandlerStatusAndCacheLines) {
    std::string redirect = converse("GET / HTTP/1.1\r\n\r\n", [](HttpRequest&) {
        HttpResponse r;
        r.status = 302;
        r.headers = {{"Location", "/index.html"}};
        return r;
    });
    // The status line carries 302 with the reason "OK". The handler's own headers follow the fixed
    // lines, just before the blank line.
    EXPECT_EQ(redirect.substr(0, redirect.find("\r\n")), "HTTP/1.1 302 OK");
    EXPECT_NE(redirect.find("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                            "Referrer-Policy: no-referrer\r\nLocation: /index.html\r\n\r\n"),
              std::string::npos);

    std::string cached = converse("GET /assets/a.png HTTP/1.1\r\n\r\n", [](HttpRequest&) {
        HttpResponse r;
        r.cacheable = true;
        r.content_type = "image/png";
        r.body = "PNG";
        return r;
    });
    // Setting cacheable swaps no-store for a one-hour max-age, and no-store disappears entirely.
    EXPECT_NE(cached.find("\r\nCache-Control: max-age=3600\r\n"), std::string::npos);
    EXPECT_EQ(cached.find("no-store"), std::string::npos);
    EXPECT_EQ(body_of(cached), "PNG");
}

TEST(ServeConnection, StreamRequestOwnsTheSocket) {
    Socket client, server;
    ASSERT_TRUE(platform::socket_pair(client, server));
    platform::set_socket_timeouts(client, kClientTimeoutMs);

    // The client sends "defgh" only once the handler has started. This proves read_exact takes the
    // buffered "abc" first and then reads the rest from the socket.
    std::promise<void> head_seen;
    std::string buffered_at_start, data, body;
    bool read_ok = false;
    auto handler = [&](HttpRequest& r) {
        buffered_at_start = r.buffered;
        body = r.body;
        head_seen.set_value();
        char buf[8];
        // The 8 bytes are the 3 buffered with the head plus the 5 sent later.
        read_ok = r.read_exact(buf, sizeof(buf));
        data.assign(buf, sizeof(buf));
        // Written straight to the socket. Setting handled stops serve_connection from writing a
        // second response, which is why the reply holds only this one.
        send_raw_json(r, 200, "X-A: 1\r\n", R"({"ok":true})");
        HttpResponse done;
        done.handled = true;
        return done;
    };
    // Predicate true skips both the 413 check and the body read, so the huge declared length is
    // neither refused nor read ahead.
    auto is_stream = [](const HttpRequest& r) { return r.method == "STREAM"; };
    std::thread t([&] { serve_connection(server, "10.0.0.2", false, handler, is_stream); });

    // A large declared length must neither be refused nor read ahead.
    std::string head = "STREAM /api/stream/1 HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc";
    ASSERT_TRUE(send_all(client, head.data(), head.size()));
    head_seen.get_future().wait();
    ASSERT_TRUE(send_all(client, "defgh", 5));
    std::string reply = read_to_end(client);
    platform::socket_close(client);
    t.join();

    EXPECT_EQ(buffered_at_start, "abc");
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(data, "abcdefgh");
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 11\r\n"
              "X-A: 1\r\n"
              "\r\n"
              "{\"ok\":true}");
}

// ---------------------------------------------------------------- server

// A loopback port nobody listens on right now (bounded search).
int free_port() {
    // The clock spreads the first candidate over 41000 to 47993 (41000 + 999 * 7), and the search
    // then steps by 131 up to 65000. Each candidate is probed on all addresses and closed again at
    // once.
    auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int port = 41000 + static_cast<int>(seed % 1000) * 7; port < 65000; port += 131) {
        std::string error;
        Socket s = platform::tcp_listen(port, false, 1, error);
        if (s == platform::kInvalidSocket) continue;
        platform::socket_close(s);
        return port;
    }
    return 0;
}

// On failure it returns text that has no blank line, so body_of gives "" and the assertion shows a
// mismatch.
std::string fetch(int port, const std::string& request) {
    Socket s = platform::tcp_connect("127.0.0.1", port, kClientTimeoutMs);
    if (s == platform::kInvalidSocket) return "connect failed";
    platform::set_socket_timeouts(s, kClientTimeoutMs);
    send_all(s, request.data(), request.size());
    std::string reply = read_to_end(s);
    platform::socket_close(s);
    return reply;
}

TEST(HttpServer, BindRunAndOpenToNetwork) {
    platform::init_sockets();
    int port = free_port();
    ASSERT_NE(port, 0);

    HttpServer server;
    std::string error;
    ASSERT_TRUE(server.bind(port, true, error)) << error;
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(server.is_loopback_only());

    {
        HttpServer second;
        std::string second_error;
        // While the first server holds the port, a second one cannot bind it, on loopback or on
        // all addresses.
        EXPECT_FALSE(second.bind(port, true, second_error));
        EXPECT_EQ(second_error, "Port " + std::to_string(port) + " is in use");
        EXPECT_FALSE(second.bind(port, false, second_error));
    }

    server.run(
        [](HttpRequest& r) {
            JsonValue v = JsonValue::object();
            v["from"] = r.remote_addr;
            v["path"] = r.path;
            return json_response(v, 200);
        },
        never_stream);

    // A client that connects and sends nothing holds only its own thread.
    Socket idle = platform::tcp_connect("127.0.0.1", port, kClientTimeoutMs);
    ASSERT_NE(idle, platform::kInvalidSocket);

    EXPECT_EQ(body_of(fetch(port, "GET /one HTTP/1.1\r\n\r\n")), R"({"from":"127.0.0.1","path":"/one"})");

    // The loopback listener is closed and replaced by one on all addresses, and loopback clients
    // still get through.
    ASSERT_TRUE(server.open_to_network(error)) << error;
    EXPECT_FALSE(server.is_loopback_only());
    EXPECT_EQ(body_of(fetch(port, "GET /two HTTP/1.1\r\n\r\n")), R"({"from":"127.0.0.1","path":"/two"})");
    ASSERT_TRUE(server.open_to_network(error));  // already open: nothing to do
    EXPECT_EQ(body_of(fetch(port, "GET /three HTTP/1.1\r\n\r\n")), R"({"from":"127.0.0.1","path":"/three"})");

    platform::socket_close(idle);
}

TEST(HttpServer, ConcurrentOpenToNetworkKeepsOneListener) {
    int port = free_port();
    ASSERT_NE(port, 0);
    HttpServer server;
    std::string error;
    ASSERT_TRUE(server.bind(port, true, error)) << error;
    server.run([](HttpRequest&) { return ok_response(); }, never_stream);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // rebind_mutex_ serialises the four calls. The first rebinds the listener; the rest find
    // loopback_only_ false and return true, so none fails and a single listener remains to answer.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            std::string e;
            if (!server.open_to_network(e)) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(server.is_loopback_only());
    EXPECT_EQ(body_of(fetch(port, "GET / HTTP/1.1\r\n\r\n")), R"({"ok":true})");
}

// ---------------------------------------------------------------- socket seam

TEST(SocketSeam, ReceiveUntilEndsAtTheDeadlineWhateverTrickles) {
    Socket a, b;
    ASSERT_TRUE(platform::socket_pair(a, b));
    char buf[8];
    // With a byte already waiting, the call returns that one byte at once.
    ASSERT_EQ(platform::socket_send(a, "x", 1), 1);
    EXPECT_EQ(platform::socket_recv_until(b, buf, sizeof(buf), platform::monotonic_ms() + kClientTimeoutMs),
              1);

    // Bytes that keep coming do not move the deadline.
    std::atomic<bool> stop{false};
    // A byte every 20 ms, so data is always arriving before the deadline.
    std::thread trickle([&] {
        while (!stop.load()) {
            platform::socket_send(a, "y", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const int64_t deadline = platform::monotonic_ms() + 300;
    long got = 0;
    while (got >= 0) got = platform::socket_recv_until(b, buf, 1, deadline);
    // Bytes kept coming, yet the call still gave up at the fixed deadline; this is what bounds a
    // slow head in handle_connection.
    EXPECT_GE(platform::monotonic_ms(), deadline);
    stop.store(true);
    trickle.join();

    platform::socket_shutdown_send(a);
    long rest = 1;
    // Drains the bytes the trickle left behind; 0 then marks end of stream, which is distinct from
    // the negative time-out above.
    while (rest > 0)
        rest = platform::socket_recv_until(b, buf, sizeof(buf), platform::monotonic_ms() + kClientTimeoutMs);
    EXPECT_EQ(rest, 0);  // the end of the stream, not a time-out
    platform::socket_close(a);
    platform::socket_close(b);
}

TEST(SocketSeam, CloseWakesBlockedAccept) {
    int port = free_port();
    ASSERT_NE(port, 0);
    std::string error;
    Socket listener = platform::tcp_listen(port, true, 4, error);
    ASSERT_NE(listener, platform::kInvalidSocket) << error;
    // Detached so that a failure leaves one stuck thread, not a hung test.
    auto result = std::make_shared<std::promise<Socket>>();
    auto accepted = result->get_future();
    std::thread([listener, result] {
        std::string ip;
        result->set_value(platform::tcp_accept(listener, ip));
    }).detach();
    // Gives the thread time to block inside accept before the listener is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block
    platform::socket_close(listener);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Closing wakes the blocked accept with an invalid socket. The server's accept loop relies on
    // this when stop or open_to_network closes the listener.
    EXPECT_EQ(accepted.get(), platform::kInvalidSocket);
}

TEST(SocketSeam, ConnectToClosedPortFails) {
    int port = free_port();
    ASSERT_NE(port, 0);
    // free_port closed its probe, so nothing listens there; an unparsable host also yields an
    // invalid socket.
    EXPECT_EQ(platform::tcp_connect("127.0.0.1", port, 2000), platform::kInvalidSocket);
    EXPECT_EQ(platform::tcp_connect("not-an-address", port, 2000), platform::kInvalidSocket);
}

TEST(SocketSeam, UdpRoundTripAndTimeout) {
    int port = free_port();
    ASSERT_NE(port, 0);
    std::string error;
    Socket s = platform::udp_open(port, error);
    ASSERT_NE(s, platform::kInvalidSocket) << error;

    char buf[64];
    std::string ip;
    int from_port = 0;
    auto start = std::chrono::steady_clock::now();
    // With nothing sent, the 50 ms wait returns -1; the check allows 10 ms of slack in the clock.
    EXPECT_EQ(platform::udp_recv_from(s, buf, sizeof(buf), 50, ip, from_port), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    ASSERT_TRUE(platform::udp_send_to(s, "127.0.0.1", port, "ping", 4));
    // The socket sends to itself over loopback, so the sender's port equals its own.
    ASSERT_EQ(platform::udp_recv_from(s, buf, sizeof(buf), 2000, ip, from_port), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(from_port, port);
    platform::socket_close(s);

    // Loopback addresses must never be listed, and every prefix length must be a valid IPv4 value
    // from 0 to 32.
    for (const auto& iface : platform::ipv4_interfaces()) {
        EXPECT_NE(iface.address.rfind("127.", 0), 0u) << iface.name;
        EXPECT_GE(iface.prefix_length, 0);
        EXPECT_LE(iface.prefix_length, 32);
    }
}

}  // namespace
}  // namespace zelto
