// libFuzzer target for the server's side of a connection: the input is
// everything a client sends, served by the real connection code over a
// socket pair (end of the head, request head parser, size limits, body read,
// the stream hand-over). Whatever arrives must be answered or dropped
// without a crash, and the parsed request must keep its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/socket_feed.h"
#include "http/server.h"
#include "json/json.h"

namespace {

using namespace zelto;

bool is_trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    return text.empty() || (kSpace.find(text.front()) == std::string_view::npos &&
                            kSpace.find(text.back()) == std::string_view::npos);
}

void check(bool ok) {
    if (!ok) std::abort();
}

HttpResponse handle(HttpRequest& request, bool stream) {
    check(request.method.find(' ') == std::string::npos);
    for (const auto& [name, value] : request.headers) {
        check(is_trimmed(name) && is_trimmed(value));
        for (char c : name) check(c < 'A' || c > 'Z');
    }
    if (stream) {
        // A stream handler reads the rest itself, starting with what the
        // server already buffered.
        check(request.body.empty());
        char piece[4096];
        while (request.read_exact(piece, sizeof(piece))) {
        }
    } else {
        check(request.content_length <= kMaxBodyBytes);
        check(request.body.size() == request.content_length);
    }
    JsonValue answer = JsonValue::object();
    answer["method"] = request.method;
    answer["path"] = request.path;
    answer["query"] = request.query;
    JsonValue& params = answer["params"];
    params = JsonValue::object();
    for (const auto& [name, value] : request.params) params[name] = value;
    answer["host"] = request.header("host");
    return json_response(answer, 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SocketFeed feed(data, size);
    serve_connection(
        feed.reader(), "192.168.1.9", [](HttpRequest& r) { return handle(r, r.method == "STREAM"); },
        [](const HttpRequest& r) { return r.method == "STREAM"; });
    feed.reader_closed();
    const std::string answer = feed.answer();
    check(answer.empty() || answer.compare(0, 9, "HTTP/1.1 ") == 0);
    return 0;
}
