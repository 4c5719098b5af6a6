// A sender that logs in, offers and speaks the stream format itself, with
// paths and frames no honest sender produces. The receiving process must
// write nothing outside the chosen folder, keep what it already completed
// and keep running.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/hex.h"
#include "crypto/transfer_key.h"
#include "platform/platform.h"
#include "tests/support/transfer_nodes.h"
#include "transfer/stream_format.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kPassphrase[] = "shared secret";
constexpr int32_t kIterations = 10000;  // the least an offer may ask for; keeps the test quick
constexpr int64_t kMtime = 1700000000000;

// Sealed frames of one connection, in order.
struct Frames {
    FrameCipher cipher{};
    std::string bytes;
    size_t last = 0;  // where the last frame starts

    void control(uint8_t type, const JsonValue& payload) {
        std::vector<uint8_t> out;
        seal_control_frame(cipher, type, payload, out);
        last = bytes.size();
        bytes.append(reinterpret_cast<const char*>(out.data()), out.size());
    }
    void data(const std::string& content) {
        std::vector<uint8_t> buf(kFrameLengthSize + 1 + content.size() + kFrameTagSize);
        std::memcpy(buf.data() + kFrameLengthSize + 1, content.data(), content.size());
        const size_t n = seal_frame(cipher, kFrameData, buf.data(), content.size());
        last = bytes.size();
        bytes.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    void folder(double i, const std::string& p) {
        JsonValue v = JsonValue::object();
        v["i"] = i;
        v["p"] = p;
        control(kFrameFolder, v);
    }
    void header(double i, const std::string& p, double s, double o = 0) {
        JsonValue v = JsonValue::object();
        v["i"] = i;
        v["p"] = p;
        v["s"] = s;
        v["m"] = static_cast<double>(kMtime);
        v["o"] = o;
        control(kFrameFileHeader, v);
    }
    void file_end(double i) {
        JsonValue v = JsonValue::object();
        v["i"] = i;
        control(kFrameFileEnd, v);
    }
    void end() { control(kFrameEnd, JsonValue::object()); }
};

struct Offer {
    std::string id;  // the receiver's id for it
    std::array<uint8_t, 32> key{};
};

// A device that is not zelto: it logs in with an id of its own and sends
// what it likes.
class HostileSender {
  public:
    explicit HostileSender(int port) : port_(port) {}

    bool login() {
        const Answer challenge = call(port_, "GET", "/api/challenge", "", "");
        JsonValue body = JsonValue::object();
        body["id"] = "hostile01";
        body["name"] = "Mallory";
        body["nonce"] = challenge.json.get("nonce").as_string();
        body["proof"] = "";
        body["os"] = "linux";
        token_ = call(port_, "POST", "/api/login", body.dump(), "").json.get("token").as_string();
        return !token_.empty();
    }

    // Offers `roots` (name, is folder) announcing `bytes`; empty id on refusal.
    Offer offer(const std::vector<std::pair<std::string, bool>>& roots, double bytes,
                Answer* answer = nullptr) {
        Offer o;
        const std::string salt = random_hex(16);
        o.key = derive_transfer_key(kPassphrase, salt, kIterations);
        JsonValue body = JsonValue::object();
        body["from"]["name"] = "Mallory";
        body["from"]["os"] = "linux";
        JsonValue list = JsonValue::array();
        for (const auto& [name, dir] : roots) {
            JsonValue r = JsonValue::object();
            r["name"] = name;
            r["dir"] = dir;
            list.push_back(std::move(r));
        }
        body["roots"] = std::move(list);
        body["bytes"] = bytes;
        body["files"] = 1;
        body["dirs"] = 1;
        body["enc"]["salt"] = salt;
        body["enc"]["check"] = key_check_value(o.key);
        body["enc"]["iterations"] = kIterations;
        const Answer a = call(port_, "POST", "/api/offer", body.dump(), "X-Zelto-Token: " + token_ + "\r\n");
        if (answer) *answer = a;
        o.id = a.json.get("id").as_string();
        return o;
    }

    // One stream connection: the request, the resume answer (returned in
    // `head`), the frames that `build` makes, then everything the receiver
    // writes until it closes.
    std::string stream(const Offer& o, const std::function<void(Frames&)>& build, std::string* head = nullptr,
                       const std::array<uint8_t, 32>* key = nullptr, const std::string& nonce_text = "") {
        Frames frames;
        frames.cipher.key = key ? *key : o.key;
        const std::string nonce = nonce_text.empty() ? random_hex(8) : nonce_text;
        const std::vector<uint8_t> prefix = from_hex(nonce);
        std::memcpy(frames.cipher.nonce_prefix.data(), prefix.data(), prefix.size());
        build(frames);

        platform::Socket s = platform::tcp_connect("127.0.0.1", port_, 3000);
        if (s == platform::kInvalidSocket) return "no connection";
        platform::set_socket_timeouts(s, 10000);
        const std::string request =
            stream_request_head(o.id, "127.0.0.1", static_cast<uint32_t>(port_), token_, nonce);
        send_everything(s, request);
        std::string answer;
        char buf[4096];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const long n = platform::socket_recv(s, buf, 1);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
        if (head) *head = answer;
        std::string rest;
        // Frames follow only a 200; otherwise the rest is the answer's body.
        if (answer.rfind("HTTP/1.1 200", 0) == 0) {
            send_everything(s, frames.bytes);
            platform::socket_shutdown_send(s);
        }
        while (true) {
            const long n = platform::socket_recv(s, buf, sizeof buf);
            if (n <= 0) break;
            rest.append(buf, static_cast<size_t>(n));
        }
        platform::socket_close(s);
        return rest;
    }

  private:
    static void send_everything(platform::Socket s, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const long n = platform::socket_send(s, data.data() + sent, data.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    int port_;
    std::string token_;
};

// A whole file sent honestly as item 1 of the folder root "Root", so that a
// later attack has something to lose.
void good_prefix(Frames& f) {
    f.folder(0, "Root");
    f.header(1, "Root/good.txt", 5);
    f.data("hello");
    f.file_end(1);
}

struct HostileCase {
    const char* name;
    std::function<void(Frames&)> attack;  // frames after the good prefix, from index 2
    const char* reply;                    // the line the receiver must answer
};

const std::string kDecrypt =
    "ERR Decryption failed: the encryption key does not match, or the data was altered in transit\n";

// Flips one bit at `at` in the last frame (negative: from its end).
std::function<void(Frames&)> altered(long at) {
    return [at](Frames& f) {
        f.header(2, "Root/x.bin", 10);
        f.data("0123456789");
        const size_t pos =
            at >= 0 ? f.last + static_cast<size_t>(at) : f.bytes.size() - static_cast<size_t>(-at);
        f.bytes[pos] = static_cast<char>(f.bytes[pos] ^ 0x01);
    };
}

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"DotDotInside", [](Frames& f) { f.header(2, "Root/../evil.txt", 3); }, "ERR Unsafe path\n"},
        {"DotDotFirst", [](Frames& f) { f.header(2, "../evil.txt", 3); }, "ERR Unsafe path\n"},
        {"DeepDotDotFolder", [](Frames& f) { f.folder(2, "Root/../../../x"); }, "ERR Unsafe path\n"},
        {"EmptyComponent", [](Frames& f) { f.header(2, "Root//evil.txt", 3); }, "ERR Unsafe path\n"},
        {"DotComponent", [](Frames& f) { f.folder(2, "Root/./x"); }, "ERR Unsafe path\n"},
        {"TrailingSlash", [](Frames& f) { f.folder(2, "Root/x/"); }, "ERR Unsafe path\n"},
        {"UnknownRoot", [](Frames& f) { f.header(2, "Other/evil.txt", 3); }, "ERR Unsafe path\n"},
        {"AbsolutePath", [](Frames& f) { f.header(2, "/tmp/zelto-evil.txt", 3); }, "ERR Unsafe path\n"},
        {"BackslashRoot", [](Frames& f) { f.folder(2, "Root\\..\\..\\x"); }, "ERR Unsafe path\n"},
        // Backslashes inside a component only make an odd name inside Root.
        {"BackslashInside",
         [](Frames& f) {
             f.header(2, "Root/..\\..\\evil.txt", 3);
             f.data("abc");
             f.file_end(2);
             f.end();
         },
         "OK\n"},
        {"HeaderBeyondTotal", [](Frames& f) { f.header(2, "Root/x.bin", 1000); },
         "ERR The sender sent more than it announced\n"},
        {"DataBeyondSize",
         [](Frames& f) {
             f.header(2, "Root/x.bin", 4);
             f.data("0123456789");
         },
         "ERR Unexpected data\n"},
        {"HeaderRepeatedWhileOpen",
         [](Frames& f) {
             f.header(2, "Root/x.bin", 10);
             f.data("0123456789");
             f.header(2, "Root/x.bin", 10);
         },
         "ERR Out of order\n"},
        {"NegativeIndex", [](Frames& f) { f.folder(-1, "Root/x"); }, "ERR Out of order\n"},
        {"HugeIndex", [](Frames& f) { f.folder(1e300, "Root/x"); }, "ERR Out of order\n"},
        {"NegativeSize",
         [](Frames& f) {
             f.header(2, "Root/x.bin", -5);
             f.data("0123456789");
         },
         "ERR Unexpected data\n"},
        {"HugeOffset", [](Frames& f) { f.header(2, "Root/x.bin", 10, 1e300); }, "ERR Resume mismatch\n"},
        {"AlteredType", altered(4), kDecrypt.c_str()},
        {"AlteredPayload", altered(7), kDecrypt.c_str()},
        {"AlteredTag", altered(-1), kDecrypt.c_str()},
    };
    return cases;
}

class HostileSenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        save_ = sandbox_.path() + "/a/b/save";
        outside_ = sandbox_.path() + "/outside";
        write_test_file(outside_ + "/target.txt", 8, 1, kMtime);
        // Each case offers the same root again from the same device: without
        // resume records every one starts from zero in a folder of its own.
        ASSERT_TRUE(receiver_.start({"Receiver Box", "", save_, {{"ZELTO_TEST_NO_RESUME", "1"}}}))
            << receiver_.failure();
        sender_ = std::make_unique<HostileSender>(receiver_.port());
        ASSERT_TRUE(sender_->login());
    }

    // Offers the roots and accepts the offer on the receiver.
    Offer accepted(const std::vector<std::pair<std::string, bool>>& roots, double bytes) {
        Offer o = sender_->offer(roots, bytes);
        EXPECT_FALSE(o.id.empty());
        EXPECT_EQ(receiver_.accept(o.id, kPassphrase, save_).status, 200);
        return o;
    }

    // Every item of the sandbox lies in the save folder, except the
    // untouched outside file.
    void expect_nothing_outside() {
        const auto outside_before = "file 8 bytes, mtime " + std::to_string(kMtime);
        for (const auto& [path, what] : describe_tree(sandbox_.path())) {
            if (path == "a" || path == "a/b" || path == "a/b/save" || path.rfind("a/b/save/", 0) == 0)
                continue;
            if (path == "outside") continue;
            if (path == "outside/target.txt") {
                EXPECT_EQ(what.rfind(outside_before, 0), 0u) << what;
                continue;
            }
            ADD_FAILURE() << "written outside the save folder: " << path;
        }
    }

    TempDir sandbox_;
    std::string save_, outside_;
    TestNode receiver_;
    std::unique_ptr<HostileSender> sender_;
};

TEST_F(HostileSenderTest, StaysInsideTheFolderAndKeepsWhatIsDone) {
    int n = 0;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        const std::string folder = save_ + "/Root" + (n == 0 ? "" : " (" + std::to_string(n + 1) + ")");
        ++n;
        const Offer o = accepted({{"Root", true}}, 20);
        std::string head;
        const std::string reply = sender_->stream(
            o,
            [&](Frames& f) {
                good_prefix(f);
                c.attack(f);
            },
            &head);
        EXPECT_NE(head.find("X-Zelto-Resume: 0 0\r\n"), std::string::npos) << head;
        EXPECT_EQ(reply, c.reply);

        const JsonValue t = receiver_.wait_status(o.id, {"retrying"});
        if (std::string(c.reply) == "OK\n") {
            EXPECT_EQ(t.get("status").as_string(), "done");
            EXPECT_EQ(read_whole_file(folder + "/.._.._evil.txt"), "abc");
        } else {
            EXPECT_EQ(t.get("status").as_string(), "failed");
            EXPECT_EQ("ERR " + t.get("error").as_string() + "\n", c.reply);
        }
        // The completed file stays, with its time; the one in progress goes.
        EXPECT_EQ(read_whole_file(folder + "/good.txt"), "hello");
        platform::FileStat st;
        EXPECT_TRUE(platform::stat_path(folder + "/good.txt", st));
        EXPECT_EQ(st.mtime_ms, static_cast<uint64_t>(kMtime));
        EXPECT_FALSE(fs::exists(folder + "/x.bin"));
    }
    expect_nothing_outside();
    EXPECT_EQ(receiver_.process().wait_exit(0), -1) << "the receiver stopped";
    EXPECT_EQ(receiver_.call("GET", "/api/info").status, 200);
}

TEST_F(HostileSenderTest, WrongKeyIsADecryptionFailure) {
    const Offer o = accepted({{"Root", true}}, 20);
    std::array<uint8_t, 32> other = o.key;
    other[0] ^= 1;
    // Only frames the receiver reads are sent, so its answer is not lost to
    // a reset for unread data.
    EXPECT_EQ(sender_->stream(
                  o, [](Frames& f) { f.folder(0, "Root"); }, nullptr, &other),
              kDecrypt);
    EXPECT_EQ(receiver_.transfer(o.id).get("status").as_string(), "failed");
    EXPECT_FALSE(fs::exists(save_ + "/Root"));
    expect_nothing_outside();
}

// A refused nonce leaves the transfer waiting for a proper connection, which
// then completes it.
TEST_F(HostileSenderTest, BadNonceLeavesTheTransferRetrying) {
    const Offer o = accepted({{"Root", true}}, 20);
    std::string head;
    EXPECT_EQ(sender_->stream(o, good_prefix, &head, nullptr, "0123456789abcde"), R"({"error":"Bad nonce"})");
    EXPECT_EQ(head.rfind("HTTP/1.1 400", 0), 0u) << head;
    EXPECT_EQ(receiver_.transfer(o.id).get("status").as_string(), "retrying");

    const std::string reply = sender_->stream(o, [](Frames& f) {
        good_prefix(f);
        f.end();
    });
    EXPECT_EQ(reply, "OK\n");
    EXPECT_EQ(receiver_.transfer(o.id).get("status").as_string(), "done");
    EXPECT_EQ(read_whole_file(save_ + "/Root/good.txt"), "hello");
}

TEST_F(HostileSenderTest, RefusesBadRootNames) {
    for (const char* name : {"..", ".", "", "a/b", "a\\b"}) {
        Answer answer;
        EXPECT_TRUE(sender_->offer({{"ok", false}, {name, true}}, 1, &answer).id.empty()) << name;
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_EQ(answer.error(), "Bad item name") << name;
    }
    EXPECT_EQ(receiver_.call("GET", "/api/state").json.get("transfers").elements().size(), 0u);
}

// A link planted where a received item is written is refused, never
// written through, whether it is a folder or a file.
TEST_F(HostileSenderTest, DoesNotWriteThroughLinks) {
    const Offer folder = accepted({{"Root", true}}, 20);
    fs::create_directory_symlink(outside_, save_ + "/Root");
    EXPECT_EQ(
        sender_->stream(folder, [](Frames& f) { f.folder(0, "Root"); }).rfind("ERR Can't create folder ", 0),
        0u);

    // A file goes to its partial file first, small or large: a link there is refused.
    const Offer file = accepted({{"x.txt", false}}, 20);
    fs::create_symlink(outside_ + "/target.txt", save_ + "/x.txt.zeltopart");
    const std::string reply = sender_->stream(file, [](Frames& f) { f.header(0, "x.txt", 5); });
    EXPECT_EQ(reply.rfind("ERR Can't write ", 0), 0u) << reply;

    const Offer big = accepted({{"y.bin", false}}, 2e6);
    fs::create_symlink(outside_ + "/target.txt", save_ + "/y.bin.zeltopart");
    EXPECT_EQ(
        sender_->stream(big, [](Frames& f) { f.header(0, "y.bin", 1.5e6); }).rfind("ERR Can't write ", 0),
        0u);
    expect_nothing_outside();
    EXPECT_EQ(read_whole_file(outside_ + "/target.txt").size(), 8u);
}

}  // namespace
}  // namespace zelto::test
