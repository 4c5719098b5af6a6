// The command-line client driven as a user would from a shell: real nodes
// on loopback, "zelto send/devices/transfers/accept/decline/cancel" run as
// processes, their output parsed and their exit codes checked; a pseudo-
// terminal for the hidden key prompt and the progress bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "auth/login.h"
#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

// Each test starts one or two TestNode instances on loopback and runs the client binary in one of
// two ways: run_cli, which uses pipes and no controlling terminal and is bounded by kCliTimeoutMs,
// or PtyRun, which uses a pseudo-terminal. It then checks the exit code against the constants
// below, along with the standard output and error text or the JSON lines that CliResult parses. A
// send is usually started with run_cli_async. That lets the test thread wait on the receiver for
// the offer and act on it, through a second client process or the node's HTTP API, before it
// collects the sender's result with get(). Every child has its home and display variables removed,
// so the node it reaches is chosen only by the --home argument that as_sender and as_receiver
// prepend. Two tests check that kKey never shows up in the node logs or on the terminal.
constexpr char kKey[] = "correct horse";
// Upper bound for one client process. Half of it is used as the wait for an offer when the client
// must first start a node or prompt for a key.
constexpr int kCliTimeoutMs = 60000;

// Exit codes of the client (its --help lists them).
constexpr int kDone = 0, kFailed = 1, kUsage = 2, kNotFound = 3, kDeclined = 4, kCanceled = 5, kWrongKey = 6,
              kUnreachable = 7;

// Monotonic milliseconds, so deadlines are unaffected by wall-clock changes; only the difference
// between two calls means anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Outcome of one client run; run_cli fills out and err only after passing them through
// plain_lines.
struct CliResult {
    int code = -1;  // -1: killed after the time-out, or ended by a signal
    std::string out, err;
    // Each line of standard output is parsed on its own, and only lines that parse are kept, so
    // plain text mixed into --json output is skipped. An empty output gives an empty vector.
    std::vector<JsonValue> json_lines() const {
        std::vector<JsonValue> lines;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            JsonValue v;
            if (JsonValue::parse(line, v)) lines.push_back(v);
        }
        return lines;
    }
    // The last parseable line, which for --json output is the final event or error object. When no
    // line parsed it returns an empty object rather than failing, so the tests can call get() on
    // it directly.
    JsonValue last_json() const {
        auto lines = json_lines();
        return lines.empty() ? JsonValue::object() : lines.back();
    }
};

// Removes variables that could point the child at another home folder or at a display, so the node
// it talks to depends only on --home.
void unset_home_environment() {
    unsetenv("ZELTO_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

// Runs `zelto ARGS...` with `input` on standard input, without a terminal,
// and collects what it prints (bounded by kCliTimeoutMs).
CliResult run_cli(const std::vector<std::string>& args, const std::string& input = "") {
    // The parent writes the child's standard input and reads its standard output and error through
    // these three pipes.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec, so that a client started at the same time on another
    // thread does not hold these pipes open.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: the client cannot prompt
        // The pipe ends are placed on descriptors 0, 1 and 2 before all six originals are closed;
        // dup2 leaves close-on-exec off on the new descriptor, so these three survive execv.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        unset_home_environment();
        // argv[0] is the binary path, followed by the test's arguments; the strings in text
        // outlive the call because execv returns only on failure.
        std::vector<std::string> text = {zelto_binary()};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the atexit handlers and stdio buffers copied
        // from the test process, and 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    // The parent closes the child's ends, so end-of-file on the output pipes comes as soon as
    // every copy held by the child side is closed.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // All input is written before any output is read, and closing the write end then gives the
    // client end-of-file on standard input.
    if (!input.empty()) {
        ssize_t ignored = write(in_pipe[1], input.data(), input.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    CliResult result;
    const int64_t deadline = now_ms() + kCliTimeoutMs;
    // Both output pipes are polled together, so a child that fills one pipe while the test is
    // waiting on the other cannot stall.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && now_ms() < deadline) {
        // On a time-out or an interrupted poll, loop back and check the deadline again.
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is accepted so that a closed pipe is still read once, which returns 0 and
            // marks the stream finished; entries with a negative fd are ignored by poll.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // End of file or a read error closes that stream. The loop ends once both streams are
            // closed, which normally means the child has exited.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    int status = 0;
    // If a stream is still open, the deadline passed; the child is killed so that waitpid cannot
    // block indefinitely.
    if (open_fds > 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // A run that hit the deadline reports -1 even if the child exited just before the kill, and so
    // does a child ended by a signal. For example, a normal exit with status 4 yields kDeclined.
    result.code = open_fds == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = plain_lines(std::move(result.out));
    result.err = plain_lines(std::move(result.err));
    return result;
}

// Runs the client on a std::async thread so the test can act on the receiver while the sender
// waits. args and input are captured by value because the caller's temporaries are gone before the
// thread uses them, and get() blocks until the client returns.
std::future<CliResult> run_cli_async(const std::vector<std::string>& args, const std::string& input = "") {
    return std::async(std::launch::async, [args, input] { return run_cli(args, input); });
}

// Writes the key plus a newline into key.txt under dir and returns that path, for use with
// --key-file.
std::string write_key_file(const std::string& dir, const std::string& key) {
    const std::string path = dir + "/key.txt";
    std::ofstream(path) << key << "\n";
    return path;
}

// Options with only a display name set; the tests find devices with --to by this name.
TestNode::Options named(const std::string& name) {
    TestNode::Options options;
    options.name = name;
    return options;
}

// Fixture with one temporary source folder and two nodes. source_ is declared first, so it is
// built before the nodes and destroyed after them.
class CliProcessTest : public ::testing::Test {
  protected:
    // The receiver starts first so that it is listening when the sender is given its port. A
    // failing ASSERT here returns only from this helper.
    void start_pair() {
        ASSERT_TRUE(receiver_.start(named("Receiver Box"))) << receiver_.failure();
        ASSERT_TRUE(sender_.start(named("Sender Box"))) << sender_.failure();
        ASSERT_TRUE(sender_.add_peer(receiver_.port()));
    }
    // Puts the global --home option before the command; for example, {"transfers"} becomes
    // {"--home", <sender home>, "transfers"}.
    std::vector<std::string> as_sender(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--home", sender_.home()});
        return args;
    }
    std::vector<std::string> as_receiver(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--home", receiver_.home()});
        return args;
    }
    std::string src(const std::string& rel) const { return source_.path() + "/" + rel; }

    TempDir source_;
    TestNode receiver_, sender_;
};

TEST_F(CliProcessTest, SendByNameThenAcceptFromTheShellWithJson) {
    start_pair();
    write_test_file(src("Photos/a.bin"), 200 * 1024, 1, 1700000000000);
    write_test_file(src("notes.txt"), 1000, 2, 1700000000000);
    const std::string key_file = write_key_file(source_.path(), kKey);

    // "receiver BOX" differs in case from the node's name, so this send depends on
    // case-insensitive name matching.
    auto send = run_cli_async(as_sender(
        {"send", src("Photos"), src("notes.txt"), "--to", "receiver BOX", "--key-file", key_file, "--json"}));
    // Blocks until the offer reaches the receiver; an empty id means it never arrived.
    const std::string in_id = receiver_.wait_incoming();
    ASSERT_FALSE(in_id.empty());

    CliResult list = run_cli(as_receiver({"transfers", "--json"}));
    EXPECT_EQ(list.code, kDone) << list.err;
    const JsonValue listed = list.last_json().get("transfers");
    ASSERT_FALSE(listed.elements().empty()) << list.out;
    const JsonValue& first = listed.elements()[0];
    EXPECT_EQ(first.get("id").as_string(), in_id);
    EXPECT_EQ(first.get("status").as_string(), "pending");
    EXPECT_EQ(first.get("peer").get("name").as_string(), "Sender Box");
    CliResult table = run_cli(as_receiver({"transfers"}));
    // The plain table separates columns with two spaces; this offer's row shows its id, the
    // direction "in" and its status.
    EXPECT_NE(table.out.find(in_id + "  in   pending"), std::string::npos) << table.out;

    // A wrong key is refused and the offer keeps waiting.
    CliResult wrong = run_cli(as_receiver({"accept", in_id, "--key", "-", "--json"}), "not the key\n");
    // A refused key has its own exit code, and the --json output repeats it as exitCode.
    EXPECT_EQ(wrong.code, kWrongKey) << wrong.err;
    EXPECT_EQ(wrong.last_json().get("exitCode").as_number(), kWrongKey);
    EXPECT_EQ(receiver_.transfer(in_id).get("status").as_string(), "pending");

    // A prefix of the id is enough; the key comes from standard input.
    const std::string into = receiver_.home() + "/cli-in";
    // Only the first six characters of the id are passed.
    CliResult accept =
        run_cli(as_receiver({"accept", in_id.substr(0, 6), "--key", "-", "--into", into, "--json"}),
                std::string(kKey) + "\n");
    EXPECT_EQ(accept.code, kDone) << accept.err << accept.out;
    JsonValue end = accept.last_json();
    EXPECT_EQ(end.get("event").as_string(), "end");
    EXPECT_EQ(end.get("status").as_string(), "done");

    // The sender returns only after the receiver has accepted, so its result is collected last.
    CliResult sent = send.get();
    EXPECT_EQ(sent.code, kDone) << sent.err << sent.out;
    auto events = sent.json_lines();
    ASSERT_GE(events.size(), 2u) << sent.out;
    EXPECT_EQ(events.front().get("event").as_string(), "start");
    EXPECT_EQ(events.front().get("peer").get("name").as_string(), "Receiver Box");
    // Every event between the first and the last must be progress; with exactly two events the
    // loop body never runs.
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].get("event").as_string(), "progress");
    EXPECT_EQ(events.back().get("event").as_string(), "end");
    EXPECT_EQ(events.back().get("exitCode").as_number(), 0);
    // The sent folder arrives as a subfolder named Photos under the --into folder.
    EXPECT_EQ(compare_trees(src("Photos"), into + "/Photos"), "");
    EXPECT_EQ(read_whole_file(into + "/notes.txt"), read_whole_file(src("notes.txt")));

    // Neither log holds the key.
    EXPECT_EQ(sender_.log_text().find(kKey), std::string::npos);
    EXPECT_EQ(receiver_.log_text().find(kKey), std::string::npos);
}

// Three offers of the same file, ended by a decline, by a receiver-side cancel and by a
// sender-side cancel, each checked against the sender's exit code.
TEST_F(CliProcessTest, DeclineAndCancelOnTheReceiverEndTheSenderWithTheirCodes) {
    start_pair();
    write_test_file(src("a.bin"), 4096, 3);

    // By id, declined: the sender exits with "declined" and plain lines.
    auto send = run_cli_async(as_sender({"send", src("a.bin"), "--to", receiver_.id(), "--key", kKey}));
    std::string in_id = receiver_.wait_incoming();
    ASSERT_FALSE(in_id.empty());
    // Without --json, decline prints a single confirmation line naming the id.
    CliResult decline = run_cli(as_receiver({"decline", in_id}));
    EXPECT_EQ(decline.code, kDone) << decline.err;
    EXPECT_EQ(decline.out, "Declined " + in_id + "\n");
    CliResult sent = send.get();
    // A decline makes the sender exit with kDeclined and report it on standard error.
    EXPECT_EQ(sent.code, kDeclined) << sent.err << sent.out;
    EXPECT_NE(sent.out.find("Transfer "), std::string::npos) << sent.out;
    EXPECT_NE(sent.err.find("declined"), std::string::npos) << sent.err;
    EXPECT_EQ(run_cli(as_receiver({"decline", in_id})).code, kFailed);  // no longer waiting

    // By address, canceled by the receiver.
    send =
        run_cli_async(as_sender({"send", src("a.bin"), "--to",
                                 "127.0.0.1:" + std::to_string(receiver_.port()), "--key", kKey, "--json"}));
    in_id = receiver_.wait_incoming();
    ASSERT_FALSE(in_id.empty());
    CliResult cancel = run_cli(as_receiver({"cancel", in_id, "--json"}));
    EXPECT_EQ(cancel.code, kDone) << cancel.err;
    EXPECT_EQ(cancel.last_json().get("status").as_string(), "canceled");
    sent = send.get();
    EXPECT_EQ(sent.code, kCanceled) << sent.err << sent.out;
    EXPECT_EQ(sent.last_json().get("exitCode").as_number(), kCanceled);
    EXPECT_EQ(sent.last_json().get("status").as_string(), "canceled");  // not "failed"

    // Canceled by the sender, from another shell.
    send = run_cli_async(as_sender({"send", src("a.bin"), "--to", "Receiver Box", "--key", kKey}));
    in_id = receiver_.wait_incoming();
    ASSERT_FALSE(in_id.empty());
    // The sender's own transfer id differs from the receiver's in_id, so it is read from the
    // sender's list; the test takes the first entry as the offer still waiting.
    CliResult out_list = run_cli(as_sender({"transfers", "--json"}));
    const JsonValue out_listed = out_list.last_json().get("transfers");
    ASSERT_FALSE(out_listed.elements().empty()) << out_list.out;
    const std::string out_id = out_listed.elements()[0].get("id").as_string();
    EXPECT_EQ(run_cli(as_sender({"cancel", out_id})).code, kDone);
    EXPECT_EQ(send.get().code, kCanceled);
    // wait_status blocks until the receiver's record reaches one of the given states.
    EXPECT_EQ(receiver_.wait_status(in_id, {"canceled"}).get("status").as_string(), "canceled");
}

TEST_F(CliProcessTest, ErrorsHaveTheirOwnExitCodes) {
    start_pair();
    write_test_file(src("a.bin"), 10, 4);
    // One error case: the arguments, the expected exit code, and a substring that standard error
    // must contain.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string in_err;
    };
    // Port 1 on loopback is used as an address where no node answers, which gives kNotFound. Keys
    // shorter than four characters are a usage error. The last case points --home at a folder with
    // no running node, which gives kUnreachable.
    const std::vector<Case> cases = {
        {as_sender({"send", src("a.bin"), "--to", "nobody here", "--key", kKey}), kNotFound,
         "no device nobody here"},
        {as_sender({"send", src("a.bin"), "--to", "127.0.0.1:1", "--key", kKey}), kNotFound,
         "No Zelto app answered"},
        {as_sender({"send", src("a.bin"), "--to", "127.0.0.1:4x", "--key", kKey}), kUsage,
         "bad port in --to"},
        {as_sender({"send", src("missing.bin"), "--to", "Receiver Box", "--key", kKey}), kFailed,
         "cannot read"},
        {as_sender({"send", src("a.bin"), "--to", "Receiver Box"}), kUsage, "no key"},
        {as_sender({"send", src("a.bin"), "--to", "Receiver Box", "--key", "abc"}), kUsage, "at least 4"},
        {as_sender({"send", src("a.bin")}), kUsage, "--to DEVICE"},
        {as_sender({"accept", "ffff"}), kNotFound, "no incoming transfer ffff"},
        {as_sender({"cancel", "ffff", "--json"}), kNotFound, "no transfer ffff"},
        {as_sender({"devices", "--bogus"}), kUsage, "(see 'zelto help devices')"},
        {{"--home", source_.path() + "/nobody", "devices"}, kUnreachable, "not running"},
    };
    for (const Case& c : cases) {
        CliResult r = run_cli(c.args);
        std::string shown;
        // The joined arguments are printed with any failure so that the failing case can be
        // identified.
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << shown << "\n" << r.err;
    }
    // Nothing was offered by any of them.
    EXPECT_TRUE(receiver_.call("GET", "/api/state").json.get("transfers").elements().empty());

    // With the errors done, the sender's devices listing shows the receiver added by start_pair.
    CliResult devices = run_cli(as_sender({"devices", "--json"}));
    EXPECT_EQ(devices.code, kDone);
    const JsonValue listed = devices.last_json().get("devices");
    ASSERT_FALSE(listed.elements().empty()) << devices.out;
    const JsonValue& peer = listed.elements()[0];
    EXPECT_EQ(peer.get("id").as_string(), receiver_.id());
    EXPECT_EQ(peer.get("name").as_string(), "Receiver Box");
    CliResult table = run_cli(as_sender({"devices"}));
    // Table columns: id, name and address, separated by two spaces.
    EXPECT_NE(table.out.find(receiver_.id() + "  Receiver Box  127.0.0.1"), std::string::npos) << table.out;

    // help runs without --home or any node.
    CliResult help = run_cli({"help", "send"});
    EXPECT_EQ(help.code, kDone);
    for (const char* part : {"Usage: zelto send", "--key-file FILE", "Exit status:", "Examples:"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // "send --help" must print exactly the same text as "help send".
    EXPECT_EQ(run_cli({"send", "--help"}).out, help.out);
}

// An offer nobody answers ends "expired" for the sender, with its exit code
// (the receiver's timers run 100 times faster: ten minutes are six seconds).
TEST_F(CliProcessTest, AnOfferNobodyAnswersEndsExpired) {
    TestNode::Options fast = named("Receiver Box");
    // Both nodes are started with this scale factor, because the option set is reused for the
    // sender.
    fast.env["ZELTO_TEST_TIME_SCALE"] = "100";
    ASSERT_TRUE(receiver_.start(fast)) << receiver_.failure();
    fast.name = "Sender Box";
    ASSERT_TRUE(sender_.start(fast)) << sender_.failure();
    ASSERT_TRUE(sender_.add_peer(receiver_.port()));
    write_test_file(src("a.bin"), 1000, 13);
    CliResult sent = run_cli(as_sender({"send", src("a.bin"), "--to", "Receiver Box", "--key", kKey}));
    // An expired offer uses the same exit code as a decline.
    EXPECT_EQ(sent.code, kDeclined) << sent.err << sent.out;
    EXPECT_EQ(sent.err, "zelto: expired: No answer from Receiver Box\n");
    // "expired" must begin a line of standard output that follows earlier output.
    EXPECT_NE(sent.out.find("\nexpired"), std::string::npos) << sent.out;
}

// A mistyped command or option never starts a node: it is named on one
// line, with the command meant when one is near, exit 2, and the home
// folder stays untouched. With a node running the same holds.
TEST_F(CliProcessTest, TyposAreRefusedBeforeAnythingStarts) {
    // A --home path that no case creates; its absence at the end shows that none of the typos
    // touched a home folder.
    const std::string fresh = source_.path() + "/never-made";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"trasnfers"}, "zelto: unknown command 'trasnfers'; did you mean transfers? (see 'zelto --help')\n"},
        {{"--bogus-flag"}, "zelto: unknown option '--bogus-flag' (see 'zelto --help')\n"},
        {{"--port", "abc"},
         "zelto: bad port 'abc' for --port: give a number from 1 to 65535 (see 'zelto --help')\n"},
        {{"--port", "99999"},
         "zelto: bad port '99999' for --port: give a number from 1 to 65535 (see 'zelto --help')\n"},
        {{"--headless", "--port"}, "zelto: option '--port' needs a value (see 'zelto --help')\n"},
        {{"devices", "--port", "5"},
         "zelto: 'devices' takes no option '--port' (see 'zelto help devices')\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--home", fresh};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = run_cli(args);
        // Every typo exits with kUsage, writes exactly one line to standard error and writes
        // nothing to standard output.
        EXPECT_EQ(r.code, kUsage) << c.err << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));

    // The same refusals are checked again while a node runs at the receiver's home.
    ASSERT_TRUE(receiver_.start(named("Receiver Box"))) << receiver_.failure();
    CliResult typo = run_cli(as_receiver({"frobnicate"}));
    EXPECT_EQ(typo.code, kUsage);
    EXPECT_EQ(typo.err, "zelto: unknown command 'frobnicate' (see 'zelto --help')\n");
    EXPECT_EQ(typo.out, "");
    // With --json the error is one JSON object on standard output too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"devcies", "--json"},
                                                 {"--json", "transfers", "extra"},
                                                 {"--json", "--bogus"}}) {
        CliResult r = run_cli(as_receiver(args));
        EXPECT_EQ(r.code, kUsage) << args[0];
        ASSERT_EQ(r.json_lines().size(), 1u) << r.out;
        // The only newline is the last character, so the error object is a single line with
        // nothing after it.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_FALSE(r.last_json().get("error").as_string().empty()) << r.out;
        EXPECT_EQ(r.last_json().get("exitCode").as_number(), kUsage);
    }
    // A near miss gets the same suggestion in the JSON error as in the plain one, whereas
    // "frobnicate" gets none.
    EXPECT_NE(run_cli(as_receiver({"devcies", "--json"}))
                  .last_json()
                  .get("error")
                  .as_string()
                  .find("did you mean devices?"),
              std::string::npos);
    // A correct command still succeeds afterwards against the running node.
    EXPECT_EQ(run_cli(as_receiver({"transfers"})).code, kDone);
}

TEST_F(CliProcessTest, SendStartsItsOwnNodeWhenNoneRunsAndStopsItAfterwards) {
    ASSERT_TRUE(receiver_.start(named("Receiver Box"))) << receiver_.failure();
    TempDir home;
    {
        // Line endings are CRLF and the port comes from pick_port_base; the inner scope closes the
        // stream so the file is complete before any client reads it.
        std::ofstream config(home.path() + "/config.txt", std::ios::binary);
        config << "id=cli0sender0id\r\nname=Quiet Server\r\nport=" << pick_port_base()
               << "\r\nonboarded=1\r\n";
    }
    write_test_file(src("a.bin"), 64 * 1024, 5);
    // Before the send, no node answers for this home.
    EXPECT_EQ(run_cli({"--home", home.path(), "transfers"}).code, kUnreachable);

    auto send = run_cli_async({"--home", home.path(), "send", src("a.bin"), "--to",
                               "127.0.0.1:" + std::to_string(receiver_.port()), "--key", "-"},
                              std::string(kKey) + "\n");
    // The client must start a node before it can offer, which takes longer than a plain send.
    const std::string in_id = receiver_.wait_incoming(kCliTimeoutMs / 2);
    ASSERT_FALSE(in_id.empty());
    // The receiver sees the name from this config.txt, so the offer came from the node that send
    // started.
    EXPECT_EQ(receiver_.transfer(in_id).get("peer").get("name").as_string(), "Quiet Server");
    // Meanwhile the started node answers the other commands.
    CliResult during = run_cli({"--home", home.path(), "transfers", "--json"});
    EXPECT_EQ(during.code, kDone) << during.err;
    EXPECT_EQ(receiver_.accept(in_id, kKey).status, 200);
    CliResult sent = send.get();
    EXPECT_EQ(sent.code, kDone) << sent.err << sent.out;
    EXPECT_NE(sent.err.find("Starting Zelto without a window"), std::string::npos) << sent.err;
    EXPECT_NE(sent.out.find("Sent a.bin (64.0 KB) to Receiver Box"), std::string::npos) << sent.out;
    // The node it started is gone with it.
    EXPECT_EQ(run_cli({"--home", home.path(), "transfers"}).code, kUnreachable);
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/a.bin"), read_whole_file(src("a.bin")));
}

// A child on a pseudo-terminal, as in an interactive shell.
class PtyRun {
  public:
    // forkpty gives the child a new session whose controlling terminal is the pseudo-terminal,
    // sized 100 columns by 30 rows. The parent keeps the master side in master_ for reading output
    // and typing input.
    bool start(const std::vector<std::string>& args) {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            unset_home_environment();
            std::vector<std::string> text = {zelto_binary()};
            text.insert(text.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }
    // code_ stays -2 until finish() has reaped the child, so only an unreaped child is killed and
    // waited for here; the master is closed either way.
    ~PtyRun() {
        if (pid_ > 0 && code_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // Reads until `text` shows up (bounded); true when it did.
    bool wait_for(const std::string& text, int timeout_ms = 30000) {
        // The loop stops early when read_some reports end of output, and the final find still sees
        // anything that last read brought in.
        const int64_t deadline = now_ms() + timeout_ms;
        while (output_.find(text) == std::string::npos && now_ms() < deadline) {
            if (!read_some(100)) break;
        }
        return output_.find(text) != std::string::npos;
    }
    // The bytes reach the child as if typed. The terminal turns "\x03" into an interrupt for the
    // child, and typed text comes back in output() unless the child has turned echo off.
    void type(const std::string& text) {
        ssize_t ignored = write(master_, text.data(), text.size());
        (void)ignored;
    }
    // Reads to the end and returns the exit code (-1 on time-out).
    int finish(int timeout_ms = kCliTimeoutMs) {
        const int64_t deadline = now_ms() + timeout_ms;
        // Drains output until end of file or the deadline. On Linux, reading the master fails once
        // the child's side is closed, which read_some treats as the end.
        while (now_ms() < deadline && read_some(100)) {
        }
        int status = 0;
        // Checks for the exit without blocking, so the same deadline bounds the wait; past the
        // deadline the child is killed and -1 is returned.
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (now_ms() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            code_ = -1;
            return code_;
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }
    const std::string& output() const { return output_; }

  private:
    // False at the end of the output (the child closed the terminal).
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        // A poll time-out or error returns true ("maybe more later"), so callers rely on their own
        // deadlines to stop.
        if (poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    // -2 means finish() has not reaped the child yet, -1 means a time-out or a signal, and any
    // other value is the exit status.
    int code_ = -2;
    std::string output_;
};

// --to finds the device a user means and says which one it took; the
// receiving user reads the id to accept from the sender's output.
TEST_F(CliProcessTest, ToFindsTheDeviceByPrefixOrAddressAndTellsTheReceiversId) {
    start_pair();
    TestNode other;
    ASSERT_TRUE(other.start(named("Receiver Two"))) << other.failure();
    ASSERT_TRUE(sender_.add_peer(other.port()));
    write_test_file(src("a.bin"), 3000, 11);
    const std::string receiver_address = "127.0.0.1:" + std::to_string(receiver_.port());
    // The first line the sender prints on the terminal, ending in CRLF because the terminal
    // translates each newline.
    const std::string picked = "To Receiver Box (" + receiver_.id() + ", " + receiver_address + ")\r\n";

    CliResult table = run_cli(as_sender({"devices"}));
    EXPECT_NE(table.out.find("Receiver Box  " + receiver_address + "  linux   saved\n"), std::string::npos)
        << table.out;
    const JsonValue listed = run_cli(as_sender({"devices", "--json"})).last_json();
    // Both receivers are listed, because the sender was told about each one's port.
    ASSERT_EQ(listed.get("devices").elements().size(), 2u);
    for (const JsonValue& p : listed.get("devices").elements()) {
        // Each device is listed with its own node's port, matched by id.
        EXPECT_EQ(p.get("port").as_number(),
                  p.get("id").as_string() == other.id() ? other.port() : receiver_.port());
    }

    // A prefix two names share is refused with both named; a unique one, in
    // any case, picks its device. The receiver accepts by the id the
    // sender printed, without listing first.
    CliResult both = run_cli(as_sender({"send", src("a.bin"), "--to", "receiver", "--key", kKey}));
    // "receiver" is a prefix of both names, so the send is refused as a usage error that names
    // both devices with their ids.
    EXPECT_EQ(both.code, kUsage) << both.err;
    EXPECT_NE(both.err.find("Receiver Box (" + receiver_.id()), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("Receiver Two (" + other.id()), std::string::npos) << both.err;

    PtyRun pty;
    // "RECEIVER B" matches only Receiver Box, and in a different case.
    ASSERT_TRUE(pty.start(as_sender({"send", src("a.bin"), "--to", "RECEIVER B", "--key", kKey})));
    const std::string hint = "(there: zelto accept ";
    ASSERT_TRUE(pty.wait_for(hint)) << pty.output();
    // Waits for the end of the hint line so that the id inside it is complete before it is cut
    // out.
    ASSERT_TRUE(pty.wait_for(")\r\n")) << pty.output();
    const std::string shown = pty.output();
    EXPECT_EQ(shown.find(picked), 0u) << shown;
    // The id runs from just after the hint to the next ")"; for example, "(there: zelto accept
    // 1a2b3c)" gives "1a2b3c".
    const size_t at = shown.find(hint) + hint.size();
    const std::string in_id = shown.substr(at, shown.find(')', at) - at);
    EXPECT_NE(shown.find("On Receiver Box it is " + in_id + " " + hint), std::string::npos) << shown;
    CliResult accept = run_cli(as_receiver({"accept", in_id, "--key", kKey}));
    EXPECT_EQ(accept.code, kDone) << accept.err;
    // The terminal send ends with kDone once the receiver has accepted using the printed id.
    EXPECT_EQ(pty.finish(), kDone) << pty.output();
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/a.bin"), read_whole_file(src("a.bin")));

    // Two devices listen on 127.0.0.1: the address alone names neither.
    CliResult no_port = run_cli(as_sender({"send", src("a.bin"), "--to", "127.0.0.1", "--key", kKey}));
    EXPECT_EQ(no_port.code, kUsage) << no_port.err;
    // The error lists the candidates and asks for the port.
    EXPECT_NE(no_port.err.find("several devices at 127.0.0.1: "), std::string::npos) << no_port.err;
    EXPECT_NE(no_port.err.find("; add the port"), std::string::npos) << no_port.err;
}

// A send to an address no device of the list has goes there without
// saving the device: the sender's saved devices stay as they were.
TEST_F(CliProcessTest, ASendByAddressSavesNoDevice) {
    ASSERT_TRUE(receiver_.start(named("Receiver Box"))) << receiver_.failure();
    ASSERT_TRUE(sender_.start(named("Sender Box"))) << sender_.failure();
    write_test_file(src("a.bin"), 3000, 12);
    // A snapshot of the sender's config, compared after each send to show that no device was
    // saved.
    const std::string config_before = read_whole_file(sender_.home() + "/config.txt");
    const std::string address = "127.0.0.1:" + std::to_string(receiver_.port());

    auto send = run_cli_async(as_sender({"send", src("a.bin"), "--to", address, "--key", kKey, "--json"}));
    const std::string in_id = receiver_.wait_incoming();
    ASSERT_FALSE(in_id.empty());
    EXPECT_EQ(receiver_.accept(in_id, kKey).status, 200);
    CliResult sent = send.get();
    EXPECT_EQ(sent.code, kDone) << sent.err;
    const auto events = sent.json_lines();
    ASSERT_GE(events.size(), 2u) << sent.out;
    EXPECT_EQ(events[0].get("event").as_string(), "start");
    EXPECT_EQ(events[0].get("peer").get("id").as_string(), receiver_.id());
    EXPECT_EQ(events[0].get("peer").get("address").as_string(), address);
    bool told = false;
    // Some event must carry a remoteId equal to the receiver's id for this offer.
    for (const JsonValue& e : events) told = told || e.get("remoteId").as_string() == in_id;
    EXPECT_TRUE(told) << sent.out;

    EXPECT_EQ(read_whole_file(sender_.home() + "/config.txt"), config_before);
    // The receiver appears in the sender's state only as a single unsaved peer.
    const JsonValue peers = sender_.call("GET", "/api/state").json.get("peers");
    ASSERT_EQ(peers.elements().size(), 1u);
    EXPECT_FALSE(peers.elements()[0].get("saved").as_bool());
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/a.bin"), read_whole_file(src("a.bin")));

    // Now known, the address without its port finds it at its own port.
    send = run_cli_async(as_sender({"send", src("a.bin"), "--to", "127.0.0.1", "--key", kKey}));
    const std::string second = receiver_.wait_incoming();
    ASSERT_FALSE(second.empty());
    // Declines the second offer through the node's HTTP API.
    receiver_.call("POST", "/api/respond", "{\"id\":\"" + second + "\",\"accept\":false}");
    sent = send.get();
    EXPECT_EQ(sent.code, kDeclined) << sent.err;
    // Without a terminal the first line ends in a bare newline, unlike the CRLF line seen on the
    // pseudo-terminal; it still names the receiver's full address.
    EXPECT_EQ(sent.out.find("To Receiver Box (" + receiver_.id() + ", " + address + ")\n"), 0u) << sent.out;
    EXPECT_EQ(read_whole_file(sender_.home() + "/config.txt"), config_before);
}

TEST_F(CliProcessTest, OnATerminalTheKeyIsAskedWithoutEchoAndAProgressBarRuns) {
    // Big enough that the bar is usually drawn while bytes move.
    ASSERT_TRUE(receiver_.start(named("Receiver Box"))) << receiver_.failure();
    ASSERT_TRUE(sender_.start(named("Sender Box"))) << sender_.failure();
    ASSERT_TRUE(sender_.add_peer(receiver_.port()));
    // 24 * 1024 * 1024 bytes.
    write_test_file(src("big.bin"), 24 * 1024 * 1024, 6);

    PtyRun pty;
    ASSERT_TRUE(pty.start(as_sender({"send", src("big.bin"), "--to", "Receiver Box"})));
    // No --key is given, so on a terminal the client prompts for it.
    ASSERT_TRUE(pty.wait_for("Encryption key for Receiver Box")) << pty.output();
    pty.type(std::string(kKey) + "\n");
    const std::string in_id = receiver_.wait_incoming(kCliTimeoutMs / 2);
    ASSERT_FALSE(in_id.empty()) << pty.output();
    EXPECT_EQ(receiver_.accept(in_id, kKey).status, 200);
    EXPECT_EQ(pty.finish(), kDone) << pty.output();
    const std::string& shown = pty.output();
    // The typed key must not come back through the terminal, which shows echo was off while it was
    // read.
    EXPECT_EQ(shown.find(kKey), std::string::npos) << "the key was echoed: " << shown;
    // "\r[" marks a progress bar being redrawn from the start of the line.
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    // 24 * 1024 * 1024 bytes are shown as 24.0 MB, so sizes are printed in units of 1024, as with
    // the 64.0 KB earlier.
    EXPECT_NE(shown.find("Sent big.bin (24.0 MB) to Receiver Box"), std::string::npos) << shown;
    EXPECT_EQ(receiver_.wait_status(in_id, {"done"}).get("status").as_string(), "done");

    // Ctrl-C while the offer waits withdraws it.
    PtyRun interrupted;
    ASSERT_TRUE(
        interrupted.start(as_sender({"send", src("big.bin"), "--to", "Receiver Box", "--key", kKey})));
    ASSERT_TRUE(interrupted.wait_for("waiting")) << interrupted.output();
    const std::string second = receiver_.wait_incoming();
    ASSERT_FALSE(second.empty());
    // The interrupt character, sent while the sender is still waiting for an answer.
    interrupted.type("\x03");
    EXPECT_EQ(interrupted.finish(), kCanceled) << interrupted.output();
    EXPECT_EQ(receiver_.wait_status(second, {"canceled"}).get("error").as_string(), "Canceled by the sender");
}

TEST_F(CliProcessTest, APasswordProtectedReceiverAsksForItsPasswordOnATerminalOnly) {
    TestNode::Options locked = named("Locked Box");
    // The receiver is given the verifier that password_verifier computes from "sesame", which the
    // sender must then supply.
    locked.auth_key = password_verifier("sesame");
    ASSERT_TRUE(receiver_.start(locked)) << receiver_.failure();
    ASSERT_TRUE(sender_.start(named("Sender Box"))) << sender_.failure();
    ASSERT_TRUE(sender_.add_peer(receiver_.port()));
    write_test_file(src("a.bin"), 5000, 8);

    // Without a terminal nobody can type it: the transfer is canceled.
    CliResult script = run_cli(as_sender({"send", src("a.bin"), "--to", "Locked Box", "--key", kKey}));
    EXPECT_EQ(script.code, kFailed) << script.err;
    EXPECT_NE(script.err.find("password protected"), std::string::npos) << script.err;
    const JsonValue listed = sender_.call("GET", "/api/state").json.get("transfers");
    ASSERT_FALSE(listed.elements().empty());
    // The client exits with kFailed, while the sender node's own record of the attempt ends as
    // canceled.
    EXPECT_EQ(listed.elements()[0].get("status").as_string(), "canceled");

    // On a terminal: a wrong password is asked again, the right one restarts
    // the transfer with the same key.
    PtyRun pty;
    ASSERT_TRUE(pty.start(as_sender({"send", src("a.bin"), "--to", "Locked Box", "--key", kKey})));
    ASSERT_TRUE(pty.wait_for("Network password of Locked Box: ")) << pty.output();
    pty.type("wrong\n");
    ASSERT_TRUE(pty.wait_for("Wrong password for Locked Box")) << pty.output();
    // After a wrong password, the prompt must come straight back on the next line.
    ASSERT_TRUE(pty.wait_for("Wrong password for Locked Box\r\nNetwork password of Locked Box: "))
        << pty.output();
    pty.type("sesame\n");
    const std::string in_id = receiver_.wait_incoming(kCliTimeoutMs / 2);
    ASSERT_FALSE(in_id.empty()) << pty.output();
    EXPECT_EQ(receiver_.accept(in_id, kKey).status, 200);
    EXPECT_EQ(pty.finish(), kDone) << pty.output();
    // The password typed at the prompt is not echoed either.
    EXPECT_EQ(pty.output().find("sesame"), std::string::npos) << pty.output();
    EXPECT_EQ(read_whole_file(receiver_.save_dir() + "/a.bin"), read_whole_file(src("a.bin")));
}

// Figures, not checks: how long an offer takes to reach the receiver
// through the client (a new process that finds the node, resolves the
// device and polls) and through the page's call alone.
TEST_F(CliProcessTest, TimeToOfferThroughTheClientAndThroughTheApi) {
    start_pair();
    write_test_file(src("a.bin"), 1000, 7);
    // First figure: an offer made through the node's send call, timed until the receiver sees it.
    int64_t t0 = now_ms();
    std::string out_id = sender_.send(receiver_.id(), kKey, {src("a.bin")});
    std::string in_id = receiver_.wait_incoming();
    const int64_t api_ms = now_ms() - t0;
    ASSERT_FALSE(in_id.empty());
    // Declines the first offer so that the next wait_incoming returns the client's offer.
    receiver_.call("POST", "/api/respond", "{\"id\":\"" + in_id + "\",\"accept\":false}");

    t0 = now_ms();
    auto send = run_cli_async(as_sender({"send", src("a.bin"), "--to", "Receiver Box", "--key", kKey}));
    in_id = receiver_.wait_incoming();
    const int64_t cli_ms = now_ms() - t0;
    ASSERT_FALSE(in_id.empty());
    receiver_.call("POST", "/api/respond", "{\"id\":\"" + in_id + "\",\"accept\":false}");
    EXPECT_EQ(send.get().code, kDeclined);
    // Only printed; neither time is checked against a limit.
    std::printf(
        "[ figures  ] offer at the receiver: %lld ms through the page's API, %lld ms through 'zelto send'\n",
        static_cast<long long>(api_ms), static_cast<long long>(cli_ms));
}

}  // namespace
}  // namespace zelto::test
