// Shared pieces of the receiving-side tests: the receiving side of a node
// (testing/receiving_side.h) with a temporary home and a logged-in peer,
// and a hand-written stream client.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "http/response.h"
#include "http/server.h"
#include "platform/platform.h"
#include "testing/receiving_side.h"
#include "testing/stream_frames.h"
#include "testing/test_home.h"
#include "testing/test_requests.h"
#include "transfer/stream_format.h"

namespace zelto::test {

namespace fs = std::filesystem;

inline constexpr char kPeerToken[] = "peer-token";
inline constexpr char kPeerId[] = "friend01";
inline constexpr char kPeerAddr[] = "10.0.0.5";

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

inline std::string read_to_end(platform::Socket s) {
    std::string out;
    char buf[65536];
    for (int i = 0; i < 100000; ++i) {
        long n = platform::socket_recv(s, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class ReceiveFixture : public ::testing::Test {
  protected:
    ReceiveFixture() : side_(initial_settings()) {
        MutexLock lock(side_.transfers.mutex());
        add_session_locked(kPeerToken, kPeerId, "Laptop");
    }

    Settings initial_settings() {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Desk";
        s.save_dir = home_.root() + "/in";
        fs::create_directories(s.save_dir);
        return s;
    }

    void add_session_locked(const std::string& token, const std::string& id, const std::string& name) {
        LoginSession s;
        s.token = token;
        s.id = id;
        s.name = name;
        s.os = "linux";
        side_.logins.put_session(s);
    }

    HttpResponse peer(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& token = kPeerToken) {
        HttpRequest r;
        r.method = method;
        r.path = path;
        r.remote_addr = kPeerAddr;
        r.headers = {{"host", "10.0.0.9:47801"}, {"x-zelto-token", token}};
        r.body = body;
        return side_.route(r);
    }

    HttpResponse local(const std::string& path, const std::string& body) {
        HttpRequest r = testing::local_request("POST", path, body);
        return side_.route(r);
    }

    TransferPtr find(const std::string& id) {
        MutexLock lock(side_.transfers.mutex());
        return side_.transfers.find_locked(id);
    }

    // Runs `fn` on the transfer under the transfer table's lock.
    template <typename Fn>
    void with(const TransferPtr& t, Fn fn) {
        MutexLock lock(side_.transfers.mutex());
        fn(*t);
    }

    std::string save_dir() const { return home_.root() + "/in"; }

    testing::TempHome home_;
    testing::ReceivingSide side_;
};

// A sender written by hand: the STREAM request head, then sealed frames.
class StreamClient : public testing::StreamFrames<StreamClient> {
  public:
    explicit StreamClient(const std::vector<uint8_t>& key, std::string nonce_hex = "0001020304050607") {
        std::memcpy(cipher_.key.data(), key.data(), 32);
        const auto prefix = from_hex(nonce_hex);
        if (prefix.size() == 8) std::memcpy(cipher_.nonce_prefix.data(), prefix.data(), 8);
        nonce_hex_ = std::move(nonce_hex);
    }

    std::string head(const std::string& id, const std::string& token = kPeerToken) const {
        return stream_request_head(id, "10.0.0.9", 47801, token, nonce_hex_);
    }

    void control(uint8_t type, const JsonValue& payload) {
        std::vector<uint8_t> frame;
        seal_control_frame(cipher_, type, payload, frame);
        bytes_.append(frame.begin(), frame.end());
    }
    // Any payload bytes under any type.
    void frame(uint8_t type, std::string_view payload) {
        std::vector<uint8_t> f(kFrameLengthSize + 1 + payload.size() + kFrameTagSize);
        std::memcpy(f.data() + 5, payload.data(), payload.size());
        seal_frame(cipher_, type, f.data(), payload.size());
        bytes_.append(f.begin(), f.end());
    }
    void data(std::string_view payload) { frame(kFrameData, payload); }
    void raw(const std::string& bytes) { bytes_ += bytes; }

    std::string& bytes() { return bytes_; }

  private:
    FrameCipher cipher_{};
    std::string nonce_hex_;
    std::string bytes_;
};

// Serves one connection of `side` on a socket pair: sends `head` and then
// `frames` from the client end, and returns everything the receiving side wrote.
// `between` runs after the node's answer head arrived and before the frames
// go out.
template <typename Between>
std::string converse(testing::ReceivingSide& side, const std::string& head, const std::string& frames,
                     Between between) {
    platform::Socket client = platform::kInvalidSocket, server = platform::kInvalidSocket;
    if (!platform::socket_pair(client, server)) return "socket_pair failed";
    platform::set_socket_timeouts(client, 20000);
    std::thread t([&] {
        serve_connection(
            server, kPeerAddr, false, [&](HttpRequest& r) { return side.route(r); },
            testing::ReceivingSide::is_stream_request);
    });
    send_all(client, head.data(), head.size());
    // The answer head ends with an empty body; read up to its blank line.
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos && platform::socket_recv(client, &c, 1) == 1)
        reply += c;
    between();
    send_all(client, frames.data(), frames.size());  // may fail once the node stops reading
    platform::socket_shutdown_send(client);
    reply += read_to_end(client);
    platform::socket_close(client);
    t.join();
    return reply;
}

inline std::string converse(testing::ReceivingSide& side, const std::string& head,
                            const std::string& frames) {
    return converse(side, head, frames, [] {});
}

// The line the node wrote after its answer head.
inline std::string tail_of(const std::string& reply) {
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? reply : reply.substr(at + 4);
}

}  // namespace zelto::test
