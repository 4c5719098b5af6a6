// libFuzzer target for everything a request from another device reaches:
// the input is all a client sends on one connection, served by the real
// connection code over a socket pair (end of the head, request head parser,
// size limits, body read) and then by a Node's router and peer handlers
// (info, challenge, login, offers; a STREAM request with the seed's token
// reaches the stream handler's admission). Nothing may crash, every answer
// must be one HTTP answer, and the parsed request must keep its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"
#include "fuzz/checks.h"
#include "fuzz/socket_feed.h"
#include "http/server.h"
#include "node/node.h"
#include "testing/node_tables.h"
#include "testing/test_home.h"

namespace {

using namespace zelto;
using fuzz::check;
using fuzz::is_trimmed;

// A session the seeds use, so that the handlers behind the login are reached.
constexpr char kPeerToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kPeerAddr[] = "192.168.1.9";
// The log is reopened every so many inputs; reopening replaces a log that
// has grown too large.
constexpr unsigned kLogReopenEvery = 4096;

class Fixture {
  public:
    Fixture() : node_(settings(home_.root() + "/in")) { add_session(); }

    HttpResponse handle(HttpRequest& request) {
        check(request.method.find(' ') == std::string::npos);
        for (const auto& [name, value] : request.headers) {
            check(is_trimmed(name) && is_trimmed(value));
            for (char c : name) check(c < 'A' || c > 'Z');
        }
        if (Node::is_stream_request(request)) {
            check(request.body.empty());
        } else {
            check(request.content_length <= kMaxBodyBytes);
            check(request.body.size() == request.content_length);
        }
        return node_.route(request);
    }

    Node& node() { return node_; }

    // Back to the state before the input: no transfers, challenges, failed
    // logins or sessions but the seeds' one. Cleared within the run that
    // made them, since libFuzzer takes a run that ends with more
    // allocations than it began with for a leak and checks, which is slow.
    void reset() {
        static unsigned runs = 0;
        if (++runs % kLogReopenEvery == 0) log_reset_for_tests();
        {
            TransferTable& table = testing::NodeTables::transfers(node_);
            MutexLock lock(table.mutex());
            // Ended first, so that the table's own sweep drops every one.
            for (const TransferPtr& t : table.list_locked()) init_status(*t, status::kCanceled);
            table.remove_finished_locked();
        }
        testing::NodeTables::logins(node_).clear();
        add_session();
    }

  private:
    static Settings settings(const std::string& save_dir) {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Desk";
        s.save_dir = save_dir;
        s.net_ok = true;
        s.onboarded = true;
        return s;
    }

    void add_session() {
        LoginSession session;
        session.token = kPeerToken;
        session.id = "friend01";
        session.name = "Laptop";
        session.os = "linux";
        testing::NodeTables::logins(node_).put_session(session);
    }

    testing::TempHome home_;
    Node node_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ends at exit, which removes its temporary home.
    static Fixture fixture;
    {
        fuzz::SocketFeed feed(data, size);
        serve_connection(
            feed.reader(), kPeerAddr, false, [](HttpRequest& r) { return fixture.handle(r); },
            Node::is_stream_request);
        feed.reader_closed();
        const std::string answer = feed.answer();
        check(answer.empty() || answer.compare(0, 9, "HTTP/1.1 ") == 0);
    }
    fixture.reset();
    return 0;
}
