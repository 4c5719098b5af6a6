/*
 * Test-support code for launching the zelto binary as a child process and checking it from
 * outside. NodeProcess forks the child with stdout and stderr on one non-blocking pipe, gathers
 * that output, reads the announced port from it and reaps the exit code; drain_output feeds
 * output(), wait_for_port and wait_exit alike. Around it sit temp folders, random 10-port blocks,
 * held listening ports, a raw HTTP client and response parser, shell and file helpers, and a
 * runner for work inside a network namespace. When ZELTO_TEST_WINDOWS_EXE is set, paths, line ends
 * and local calls are adapted for a wine-run node.
 */
#include "tests/support/node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/platform.h"

#ifndef ZELTO_BINARY
#define ZELTO_BINARY "zelto"
#endif

#ifndef ZELTO_WINE_WRAPPER
#define ZELTO_WINE_WRAPPER "wine_zelto.sh"
#endif

namespace {
std::string& binary_path() {
    // Chosen once, on first use; because a reference is returned, set_zelto_binary can replace it
    // later for every following start.
    static std::string path = zelto::test::windows_nodes() ? ZELTO_WINE_WRAPPER : ZELTO_BINARY;
    return path;
}
}  // namespace

namespace zelto::test {

bool windows_nodes() {
    // Read once per process; an unset or empty variable both mean Linux nodes.
    static const bool windows = [] {
        const char* exe = std::getenv("ZELTO_TEST_WINDOWS_EXE");
        return exe != nullptr && *exe != '\0';
    }();
    return windows;
}

std::string node_path(const std::string& path) {
    // Only absolute paths change, e.g. "/tmp/a/b" becomes "Z:\tmp\a\b"; relative and empty paths
    // pass through untouched.
    if (!windows_nodes() || path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::string plain_lines(std::string text) {
    if (!windows_nodes()) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the \r of each \r\n pair only; a lone \r stays, so "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

int local_call_port(int port) {
    // In Windows mode each node port gets one relay process, started on first call and cached
    // under the mutex for the rest of the run; its listening port is returned. After five failed
    // attempts the node port itself is returned.
    if (!windows_nodes() || port <= 0) return port;
    static std::mutex mutex;
    static std::map<int, std::pair<int, std::unique_ptr<NodeProcess>>> callers;  // by node port
    std::lock_guard<std::mutex> lock(mutex);
    auto it = callers.find(port);
    if (it != callers.end()) return it->second.first;
    const std::string exe = std::getenv("ZELTO_TEST_WINDOWS_EXE");
    const std::string caller = exe.substr(0, exe.find_last_of('/') + 1) + "local_caller.exe";
    constexpr int kAttempts = 5;
    constexpr int kReadyMs = 20000;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The last port of a fresh random 10-port block, e.g. base 20370 gives 20379.
        const int listen_port = pick_port_base() + 9;
        auto process = std::make_unique<NodeProcess>();
        if (!process->start_program(
                {"/usr/lib/wine/wine64", caller, std::to_string(listen_port), std::to_string(port)})) {
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
        // Waits up to 20 s for "ready", leaving early if the relay exits; wait_exit(50) also
        // drains output and paces the loop.
        while (std::chrono::steady_clock::now() < deadline &&
               process->output().find("ready") == std::string::npos && process->wait_exit(50) == -1) {
        }
        // Timed out or exited without "ready": the unique_ptr destructor kills and reaps the
        // process and the next attempt picks another port.
        if (process->output().find("ready") == std::string::npos) continue;
        callers[port] = {listen_port, std::move(process)};
        return listen_port;
    }
    return port;
}

void set_zelto_binary(const std::string& path) { binary_path() = path; }
const std::string& zelto_binary() { return binary_path(); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor
    // removes nothing.
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int pick_port_base() {
    static std::mt19937 rng(
        static_cast<unsigned>(getpid()) * 7919u +
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Bases run from 20000 to 39990 in steps of ten, e.g. rng() % 2000 == 37 gives 20370, so the
    // base and the nine ports after it form one block.
    return 20000 + static_cast<int>(rng() % 2000) * 10;
}

HeldPorts::HeldPorts(int count) {
    platform::init_sockets();
    constexpr int kBlocksTried = 20;
    // Up to 20 random blocks are tried; in each, ports are bound in order and the first failure
    // abandons that block.
    for (int attempt = 0; attempt < kBlocksTried && static_cast<int>(sockets_.size()) < count; ++attempt) {
        // Closes whatever a previous partial block still holds before trying the next one.
        release_from(0);
        sockets_.clear();
        base_ = pick_port_base();
        for (int p = base_; p < base_ + count; ++p) {
            std::string error;
            const platform::Socket s = platform::tcp_listen(p, false, 4, error);
            if (s == platform::kInvalidSocket) break;
            sockets_.push_back(s);
        }
    }
    // All or nothing: a partial block is given back and sockets_ is left empty.
    if (static_cast<int>(sockets_.size()) < count) {
        release_from(0);
        sockets_.clear();
    }
}

HeldPorts::~HeldPorts() { release_from(0); }

void HeldPorts::release_from(int offset) {
    for (size_t i = static_cast<size_t>(offset); i < sockets_.size(); ++i) {
        // Entries become kInvalidSocket instead of being erased, so the indexes stay fixed and
        // later calls and the destructor skip sockets already closed.
        if (sockets_[i] != platform::kInvalidSocket) platform::socket_close(sockets_[i]);
        sockets_[i] = platform::kInvalidSocket;
    }
}

NodeProcess::~NodeProcess() {
    // A child still running is killed and reaped, so no zombie stays behind when the object dies.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

bool NodeProcess::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {zelto_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_program(argv, env);
}

bool NodeProcess::start_program(const std::vector<std::string>& program_argv,
                                const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Both streams share the pipe, so output() shows stdout and stderr interleaved as written.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // Clears variables that would send the node to a display or to another config or data
        // folder; the caller's env is applied on top afterwards.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("ZELTO_HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("ZELTO_WEB_DIR");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> argv_text;
        // With a namespace set, the program runs through "ip netns exec <name>".
        if (!netns_.empty()) argv_text = {"ip", "netns", "exec", netns_};
        argv_text.insert(argv_text.end(), program_argv.begin(), program_argv.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; wait_exit then reports 127.
        _exit(127);
    }
    // The parent drops the write end so reads see end-of-file once the child and its descendants
    // close theirs.
    close(fds[1]);
    out_fd_ = fds[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    pid_ = pid;
    return true;
}

// Waits up to timeout_ms for data, then reads until the pipe is empty or closed; plain_lines runs
// over the whole buffer, so a \r\n split across two reads is still joined.
void NodeProcess::drain_output(int timeout_ms) {
    if (out_fd_ < 0) return;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    while (true) {
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<size_t>(n));
    }
    output_ = plain_lines(std::move(output_));
}

std::string NodeProcess::output() {
    drain_output(0);
    return output_;
}

int NodeProcess::wait_for_port(int timeout_ms) {
    const std::string marker = "http://127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        drain_output(50);
        size_t at = output_.find(marker);
        if (at != std::string::npos) {
            port_ = std::atoi(output_.c_str() + at + marker.size());
            if (port_ > 0) return port_;
        }
        // A child that has exited without printing the marker ends the wait at once with 0.
        if (wait_exit(0) != -1 || exited_) return 0;
    }
    return 0;
}

int NodeProcess::wait_exit(int timeout_ms) {
    if (exited_) return exit_code_;
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A death by signal is reported as -1, the same value as a timeout.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            drain_output(0);
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Draining between polls keeps a full pipe from blocking the child while it is waited on.
        drain_output(20);
    }
}

int NodeProcess::terminate() {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
    return wait_exit();
}

std::string raw_http(int port, const std::string& raw, bool half_close, int timeout_ms) {
    platform::init_sockets();
    platform::Socket s = platform::tcp_connect("127.0.0.1", port, 3000);
    if (s == platform::kInvalidSocket) return "";
    platform::set_socket_timeouts(s, timeout_ms);
    size_t sent = 0;
    while (sent < raw.size()) {
        long n = platform::socket_send(s, raw.data() + sent, raw.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // Half-closing lets the server see the end of the request before it answers.
    if (half_close) platform::socket_shutdown_send(s);
    std::string out;
    char buf[16384];
    while (true) {
        long n = platform::socket_recv(s, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    platform::socket_close(s);
    return out;
}

ParsedResponse parse_response(const std::string& text) {
    ParsedResponse r;
    size_t head_end = text.find("\r\n\r\n");
    // Anything that is not an HTTP/1.1 response with a complete head yields a default
    // ParsedResponse.
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) return r;
    r.status = std::atoi(text.c_str() + 9);
    // Skips the status line; names are lowercased and leading spaces trimmed from values, e.g.
    // "Content-Type:  text/plain" gives headers["content-type"] == "text/plain". A repeated header
    // keeps its last value.
    size_t pos = text.find("\r\n") + 2;
    while (pos < head_end) {
        size_t eol = text.find("\r\n", pos);
        std::string line = text.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = line.find_first_not_of(' ', colon + 1);
            r.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        pos = eol + 2;
    }
    // The body is everything after the head; Content-Length is not consulted.
    r.body = text.substr(head_end + 4);
    return r;
}

std::string make_request(const std::string& method, const std::string& target, const std::string& body,
                         const std::string& extra, const std::string& host) {
    // Each header in extra must end with its own \r\n; e.g. ("GET", "/", "", "", "h") gives "GET /
    // HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n".
    return method + " " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Returns the raw std::system status, which is 0 only on success, so callers compare against 0.
int run_command(const std::string& command) { return std::system(command.c_str()); }

std::string read_text(const std::string& path) {
    // A missing file reads as "".
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool run_in_netns(const std::string& ns, const std::function<void()>& work) {
    // An empty name runs work on the calling thread; otherwise a new thread joins the namespace,
    // so the caller's own namespace is left as it was.
    if (ns.empty()) {
        work();
        return true;
    }
    bool entered = false;
    std::thread t([&] {
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) work();
    });
    t.join();
    return entered;
}

}  // namespace zelto::test
