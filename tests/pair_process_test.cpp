// Pairing between real zelto processes: one asks to pair, the other shows a
// code, the first types it; then files go both ways with no key typed and
// arrive byte for byte. Wrong codes end the request after three tries and
// hold the asking address back; an expired code, an unpaired device and a
// node without pairing are refused plainly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

constexpr int kWaitMs = 60000;  // key derivations are slow in sanitizer builds

JsonValue pairing_of(const TestNode& node) { return node.call("GET", "/api/state").json.get("pairing"); }

// The code `node` shows for a request from `from_id`, waiting (bounded) for it.
std::string shown_code(const TestNode& node, const std::string& from_id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const JsonValue pairing = pairing_of(node);
        for (const JsonValue& in : pairing.get("incoming").elements()) {
            if (in.get("peerId").as_string() == from_id) return in.get("code").as_string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

Answer post(const TestNode& node, const char* path,
            std::initializer_list<std::pair<const char*, std::string>> members) {
    JsonValue body = JsonValue::object();
    for (const auto& [key, value] : members) body[key] = value;
    return node.call("POST", path, body.dump());
}

bool lists_paired(const TestNode& node, const std::string& id) {
    const JsonValue pairing = pairing_of(node);
    for (const JsonValue& p : pairing.get("paired").elements()) {
        if (p.get("id").as_string() == id) return true;
    }
    return false;
}

// `zelto ARGS...` with a pipe on standard input that stays open until
// close_input(), so that a code can be typed once it is shown.
class CliRun {
  public:
    explicit CliRun(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();  // no terminal: the client reads the code as a line
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            unsetenv("ZELTO_HOME");
            std::vector<std::string> text = {zelto_binary()};
            text.insert(text.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~CliRun() {
        close_input();
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    void type(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Waits (bounded) for the exit; the exit code, or -1.
    int finish(std::string& printed) {
        close_input();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        pollfd fd{output_, POLLIN, 0};
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(output_, buf, sizeof buf);
            if (n <= 0) break;
            printed.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            done_ = true;
            return -1;
        }
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    bool done_ = false;
};

std::string wrong_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

class PairProcessTest : public ::testing::Test {
  protected:
    void start_nodes(std::map<std::string, std::string> b_env = {}) {
        ASSERT_TRUE(a_.start({"Asking Box", "", "", {}})) << a_.failure();
        ASSERT_TRUE(b_.start({"Shown Box", "", "", b_env})) << b_.failure();
        ASSERT_TRUE(a_.add_peer(b_.port()));
        ASSERT_TRUE(b_.add_peer(a_.port()));
    }
    void pair_nodes() {
        const Answer asked = post(a_, "/api/pair", {{"peer", b_.id()}});
        ASSERT_EQ(asked.status, 200) << asked.body;
        const std::string code = shown_code(b_, a_.id());
        ASSERT_EQ(code.size(), 6u);
        const Answer typed = post(a_, "/api/paircode", {{"peer", b_.id()}, {"code", code}});
        ASSERT_EQ(typed.status, 200) << typed.body;
    }
    // Sends one new file from `from` to `to` with no key, accepts it with
    // none and checks the bytes that arrived.
    void send_without_key(TestNode& from, TestNode& to, const std::string& name) {
        const std::string file = source_.path() + "/" + name;
        write_test_file(file, 300 * 1024, static_cast<uint32_t>(name.size()));
        Answer sent;
        const std::string out_id = from.send(to.id(), "", {file}, &sent);
        ASSERT_FALSE(out_id.empty()) << sent.body;
        const std::string in_id = to.wait_incoming(kWaitMs);
        ASSERT_FALSE(in_id.empty());
        EXPECT_TRUE(to.transfer(in_id).get("paired").as_bool());
        const Answer accepted = to.accept(in_id, "");
        ASSERT_EQ(accepted.status, 200) << accepted.body;
        EXPECT_EQ(to.wait_status(in_id, {"done"}, kWaitMs).get("status").as_string(), "done");
        EXPECT_EQ(read_whole_file(to.save_dir() + "/" + name), read_whole_file(file));
    }

    TestNode a_, b_;
    TempDir source_;
};

TEST_F(PairProcessTest, PairedNodesSendBothWaysWithoutAKeyAndKeepNoSecretInClear) {
    start_nodes();
    EXPECT_TRUE(a_.call("GET", "/api/info").json.get("pairs").as_bool());
    pair_nodes();
    EXPECT_TRUE(lists_paired(a_, b_.id()));
    EXPECT_TRUE(lists_paired(b_, a_.id()));
    EXPECT_TRUE(pairing_of(b_).get("incoming").elements().empty());
    EXPECT_NE(read_whole_file(a_.home() + "/config.txt").find("paired_devices=" + b_.id() + "/"),
              std::string::npos);

    send_without_key(a_, b_, "to-b.bin");
    send_without_key(b_, a_, "to-a.bin");

    // Both sides keep the pairing across a restart.
    ASSERT_TRUE(b_.restart()) << b_.failure();
    EXPECT_TRUE(lists_paired(b_, a_.id()));
    send_without_key(a_, b_, "after-restart.bin");

    // Unpaired on the receiving side only: the offer still comes, but no
    // secret stands in for the key there any more.
    ASSERT_EQ(post(b_, "/api/unpair", {{"id", a_.id()}}).status, 200);
    ASSERT_FALSE(a_.send(b_.id(), "", {source_.path() + "/to-b.bin"}).empty());
    const std::string stale = b_.wait_incoming(kWaitMs);
    ASSERT_FALSE(stale.empty());
    const Answer refused_here = b_.accept(stale, "");
    EXPECT_EQ(refused_here.status, 400) << refused_here.body;
    EXPECT_EQ(refused_here.code(), "key");

    // Unpaired, a send without a key is refused again.
    ASSERT_EQ(post(a_, "/api/unpair", {{"id", b_.id()}}).status, 200);
    EXPECT_FALSE(lists_paired(a_, b_.id()));
    Answer refused;
    EXPECT_TRUE(a_.send(b_.id(), "", {source_.path() + "/to-b.bin"}, &refused).empty());
    EXPECT_EQ(refused.status, 400) << refused.body;
}

TEST_F(PairProcessTest, ThreeWrongCodesEndTheRequestAndHoldTheAskerBack) {
    start_nodes();
    ASSERT_EQ(post(a_, "/api/pair", {{"peer", b_.id()}}).status, 200);
    const std::string code = shown_code(b_, a_.id());
    ASSERT_FALSE(code.empty());
    for (int left = 2; left >= 0; --left) {
        const Answer typed = post(a_, "/api/paircode", {{"peer", b_.id()}, {"code", wrong_code(code)}});
        EXPECT_EQ(typed.status, 403) << typed.body;
        EXPECT_EQ(typed.json.get("triesLeft").as_number(-1), left) << typed.body;
    }
    // The right code comes too late: the request is over on both sides.
    const Answer late = post(a_, "/api/paircode", {{"peer", b_.id()}, {"code", code}});
    EXPECT_EQ(late.status, 410) << late.body;
    EXPECT_TRUE(pairing_of(b_).get("incoming").elements().empty());
    EXPECT_FALSE(lists_paired(a_, b_.id()));
    EXPECT_FALSE(lists_paired(b_, a_.id()));
    // And the asking address waits before it may ask again.
    const Answer again = post(a_, "/api/pair", {{"peer", b_.id()}});
    EXPECT_NE(again.status, 200);
    EXPECT_NE(again.error().find("Too many"), std::string::npos) << again.body;
    // Typing garbage is refused before anything crosses the network.
    EXPECT_EQ(post(a_, "/api/paircode", {{"peer", b_.id()}, {"code", "12a456"}}).status, 400);
}

TEST_F(PairProcessTest, AnExpiredCodeIsRefused) {
    start_nodes({{"ZELTO_TEST_TIME_SCALE", "100"}});  // the code lives 1.2 s
    ASSERT_EQ(post(a_, "/api/pair", {{"peer", b_.id()}}).status, 200);
    const std::string code = shown_code(b_, a_.id());
    ASSERT_FALSE(code.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(pairing_of(b_).get("incoming").elements().empty());
    const Answer typed = post(a_, "/api/paircode", {{"peer", b_.id()}, {"code", code}});
    EXPECT_EQ(typed.status, 410) << typed.body;
    EXPECT_FALSE(lists_paired(b_, a_.id()));
}

TEST_F(PairProcessTest, TheCommandLinePairsAfterAWrongCodeThenSendsAndAcceptsWithoutAKey) {
    start_nodes();
    CliRun pair({"pair", b_.name(), "--home", a_.home()});
    const std::string code = shown_code(b_, a_.id());
    ASSERT_EQ(code.size(), 6u);
    pair.type(wrong_code(code));
    pair.type(code);
    std::string printed;
    ASSERT_EQ(pair.finish(printed), 0) << printed;
    EXPECT_NE(printed.find("Wrong code. 2 tries left."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Paired with Shown Box"), std::string::npos) << printed;
    EXPECT_TRUE(lists_paired(b_, a_.id()));

    CliRun pairs({"pairs", "--json", "--home", b_.home()});
    printed.clear();
    ASSERT_EQ(pairs.finish(printed), 0);
    JsonValue listed;
    ASSERT_TRUE(JsonValue::parse(printed, listed)) << printed;
    ASSERT_EQ(listed.get("paired").elements().size(), 1u);
    EXPECT_EQ(listed.get("paired").elements()[0].get("name").as_string(), "Asking Box");

    // No --key and no terminal: without the pairing both would refuse.
    const std::string file = source_.path() + "/cli.bin";
    write_test_file(file, 256 * 1024, 3);
    CliRun send({"send", file, "--to", b_.id(), "--home", a_.home()});
    const std::string in_id = b_.wait_incoming(kWaitMs);
    ASSERT_FALSE(in_id.empty());
    CliRun accept({"accept", in_id, "--home", b_.home()});
    std::string accepted, sent;
    EXPECT_EQ(accept.finish(accepted), 0) << accepted;
    EXPECT_EQ(send.finish(sent), 0) << sent;
    EXPECT_NE(sent.find("Paired: no key needed"), std::string::npos) << sent;
    EXPECT_EQ(read_whole_file(b_.save_dir() + "/cli.bin"), read_whole_file(file));
}

TEST_F(PairProcessTest, ANodeWithoutPairingIsToldApartAndKeepsTypedKeys) {
    start_nodes({{"ZELTO_TEST_NO_PAIR", "1"}});
    EXPECT_FALSE(b_.call("GET", "/api/info").json.get("pairs").as_bool());
    const Answer asked = post(a_, "/api/pair", {{"peer", b_.id()}});
    EXPECT_EQ(asked.status, 409) << asked.body;
    EXPECT_NE(asked.error().find("can't pair"), std::string::npos) << asked.body;
    // Typed keys work as before.
    const std::string file = source_.path() + "/typed.bin";
    write_test_file(file, 1000, 7);
    ASSERT_FALSE(a_.send(b_.id(), "a typed key", {file}).empty());
    const std::string in_id = b_.wait_incoming(kWaitMs);
    ASSERT_EQ(b_.accept(in_id, "a typed key").status, 200);
    EXPECT_EQ(b_.wait_status(in_id, {"done"}, kWaitMs).get("status").as_string(), "done");
}

}  // namespace
}  // namespace zelto::test
