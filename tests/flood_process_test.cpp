// Devices that log in and offer without end, against a real zelto process
// without a network password: what they can make it keep is bounded, each
// refusal says why, and the page and honest senders still get through.
// The devices call from several loopback addresses (127.0.0.x), as devices
// on a LAN would from theirs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/login.h"
#include "tests/support/transfer_nodes.h"
#include "transfer/offer_limits.h"

namespace zelto::test {
namespace {

constexpr char kKey[] = "correct horse";

// One request to 127.0.0.1:`port` sent from the loopback address `source`.
Answer call_from(const std::string& source, int port, const std::string& method, const std::string& path,
                 const std::string& body, const std::string& extra) {
    Answer a;
    a.json = JsonValue::object();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return a;
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::string text;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string raw = make_request(method, path, body, extra);
        size_t sent = 0;
        while (sent < raw.size()) {
            const ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[16384];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const ParsedResponse r = parse_response(text);
    a.status = r.status;
    a.body = r.body;
    if (!JsonValue::parse(r.body, a.json) || !a.json.is_object()) a.json = JsonValue::object();
    return a;
}

// A device that is not zelto: it logs in under `id` from `source` and
// offers whatever it is told to.
class Offerer {
  public:
    Offerer(int port, std::string id, std::string source)
        : port_(port), id_(std::move(id)), source_(std::move(source)) {}

    bool login() {
        JsonValue body = JsonValue::object();
        body["id"] = id_;
        body["name"] = "Flood " + id_;
        body["os"] = "linux";
        token_ =
            call_from(source_, port_, "POST", "/api/login", body.dump(), "").json.get("token").as_string();
        return !token_.empty();
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = "") const {
        return call_from(source_, port_, method, path, body, "X-Zelto-Token: " + token_ + "\r\n");
    }

    // An offer of `count` roots, each named with `name_bytes` bytes.
    Answer offer(size_t count, size_t name_bytes) const {
        JsonValue roots = JsonValue::array();
        for (size_t i = 0; i < count; ++i) {
            std::string name = std::to_string(i) + "-";
            name.resize(name_bytes, 'n');
            JsonValue r = JsonValue::object();
            r["name"] = name;
            r["dir"] = false;
            roots.push_back(std::move(r));
        }
        JsonValue body = JsonValue::object();
        body["from"]["name"] = "Flood " + id_;
        body["roots"] = std::move(roots);
        body["bytes"] = 1000;
        body["files"] = static_cast<double>(count);
        body["dirs"] = 0;
        body["enc"]["salt"] = std::string(32, '0');
        body["enc"]["check"] = std::string(64, '0');
        body["enc"]["iterations"] = 10000;
        return call("POST", "/api/offer", body.dump());
    }

    const std::string& token() const { return token_; }

  private:
    int port_;
    std::string id_, source_, token_;
};

size_t waiting_offers(const TestNode& node) {
    size_t n = 0;
    const Answer state = node.call("GET", "/api/state");
    for (const JsonValue& t : state.json.get("transfers").elements()) {
        if (t.get("status").as_string() == "pending") ++n;
    }
    return n;
}

TEST(FloodProcessTest, WaitingOffersAreCappedPerDeviceAndInAll) {
    TestNode receiver;
    ASSERT_TRUE(receiver.start({"Receiver Box", "", "", {}})) << receiver.failure();
    const int port = receiver.port();
    const std::string from_device =
        "You already have 16 requests waiting on this device. Send again once they are answered.";
    const std::string in_all = "This device has too many requests waiting to be answered. Try again later.";

    // The first offer as large as one may be: as many roots and as long
    // names as it may carry.
    Offerer first(port, "flooder1", "127.0.0.1");
    ASSERT_TRUE(first.login());
    std::string first_offer;
    for (size_t i = 0; i < kMaxPendingOffersPerPeer; ++i) {
        const Answer a = i == 0 ? first.offer(kMaxOfferRoots, kRootNameLimit) : first.offer(3, 20);
        ASSERT_EQ(a.status, 200) << a.body;
        if (first_offer.empty()) first_offer = a.json.get("id").as_string();
    }
    for (Offerer same : {Offerer(port, "flooder1", "127.0.0.1"), Offerer(port, "flooder2", "127.0.0.1")}) {
        ASSERT_TRUE(same.login());
        const Answer a = same.offer(1, 10);
        EXPECT_EQ(a.status, 429);
        EXPECT_EQ(a.error(), from_device);
        EXPECT_EQ(a.code(), "ratelimit");
    }

    // Devices at other addresses fill the table to the cap in all.
    for (int d = 2; (d - 1) * kMaxPendingOffersPerPeer < kMaxPendingOffers; ++d) {
        Offerer other(port, "flooder" + std::to_string(d + 1), "127.0.0." + std::to_string(d));
        ASSERT_TRUE(other.login());
        for (size_t i = 0; i < kMaxPendingOffersPerPeer; ++i) ASSERT_EQ(other.offer(3, 20).status, 200);
    }
    Offerer late(port, "latecomer", "127.0.0.9");
    ASSERT_TRUE(late.login());
    Answer a = late.offer(1, 10);
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.error(), in_all);
    EXPECT_EQ(waiting_offers(receiver), kMaxPendingOffers);

    // Offers beyond what one may carry are refused before anything is kept.
    a = late.offer(kMaxOfferRoots + 1, 5);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.error(),
              "Too many items in one transfer (at most 1000). Put them in a folder and send that instead.");
    a = late.offer(1, kRootNameLimit + 1);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.error(), "An item name is too long (at most 255 bytes). Rename it and send again.");

    // An honest sender from the first address gets through once an offer of
    // that address is answered, and the next one is told why it is not.
    TestNode sender;
    ASSERT_TRUE(sender.start({"Sender Box", "", "", {}})) << sender.failure();
    ASSERT_TRUE(sender.add_peer(port));
    TempDir source;
    write_test_file(source.path() + "/note.txt", 10, 1);
    EXPECT_EQ(
        receiver.call("POST", "/api/respond", R"({"id":")" + first_offer + R"(","accept":false})").status,
        200);
    const std::string through = sender.send(receiver.id(), kKey, {source.path() + "/note.txt"});
    EXPECT_EQ(sender.wait_status(through, {"waiting"}).get("status").as_string(), "waiting");
    const std::string refused = sender.send(receiver.id(), kKey, {source.path() + "/note.txt"});
    const JsonValue t = sender.wait_status(refused, {"failed"});
    EXPECT_EQ(t.get("status").as_string(), "failed");
    EXPECT_EQ(t.get("error").as_string(), from_device);

    // Withdrawn offers make room, and the page still sees the lot.
    EXPECT_EQ(first.call("POST", "/api/offer/" + first_offer + "/cancel", "{}").status, 200);
    const Answer state = receiver.call("GET", "/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.json.get("transfers").elements().size(), kMaxPendingOffers + 1);
    EXPECT_EQ(receiver.process().wait_exit(0), -1) << "the receiver stopped";
}

// Logins beyond the cap push out the sessions used least recently; a device
// that keeps using its token keeps it.
TEST(FloodProcessTest, LoginSessionsAreCapped) {
    TestNode node;
    ASSERT_TRUE(node.start({"Receiver Box", "", "", {}})) << node.failure();
    Offerer busy(node.port(), "busydev1", "127.0.0.1");
    Offerer idle(node.port(), "idledev1", "127.0.0.1");
    ASSERT_TRUE(busy.login());
    ASSERT_TRUE(idle.login());
    // Sessions are ordered by the millisecond of their last use.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A session that works is answered 404 here; one that is gone, 401.
    auto works = [](const Offerer& o) { return o.call("GET", "/api/offer/0000000000000000").status; };
    for (size_t i = 0; i < kMaxLoginSessions; ++i) {
        Offerer other(node.port(), "other" + std::to_string(1000 + i), "127.0.0.2");
        ASSERT_TRUE(other.login()) << i;
        if (i % 32 == 0 || i + 4 == kMaxLoginSessions) {
            EXPECT_EQ(works(busy), 404) << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_EQ(works(busy), 404);
    const Answer gone = idle.call("GET", "/api/offer/0000000000000000");
    EXPECT_EQ(gone.status, 401);
    EXPECT_EQ(gone.error(), "Login required");
    ASSERT_TRUE(idle.login());
    EXPECT_EQ(works(idle), 404);
}

}  // namespace
}  // namespace zelto::test
