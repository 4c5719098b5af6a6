// Test support: a real zelto process started with its own home folder, and a
// raw HTTP client for talking to it over loopback.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelto::test {

// A temporary folder removed with everything in it when the object dies.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The zelto binary that NodeProcess starts: the one built beside the tests
// unless a caller (a benchmark, say) names another.
void set_zelto_binary(const std::string& path);
const std::string& zelto_binary();

// Whether the nodes are the Windows edition under wine: set when the
// environment names its program in ZELTO_TEST_WINDOWS_EXE, and zelto_binary()
// is then tests/windows/wine_zelto.sh, which starts it.
bool windows_nodes();
// A Linux path as the started program reads it: its Z: form for a Windows
// node ("/tmp/x" is "Z:\tmp\x"), else as it is.
std::string node_path(const std::string& path);
// Output of a Windows node with its line ends as here ("\r\n" to "\n").
std::string plain_lines(std::string text);
// The port to make local calls to the node on `port` through: `port` itself,
// or for a Windows node that of a Windows process that passes the calls on
// (tests/windows/local_caller.cpp: the node answers its own user only, and
// tells the user from the calling process, which the test program is not).
int local_call_port(int port);

// A port base that is unlikely to collide with other tests running at the
// same time: zelto binds the first free port of the ten from here.
int pick_port_base();

// Listeners on a block of free ports in a row (on all addresses), so that
// zelto must look past them. Other programs and tests may own ports of any
// block, so blocks from pick_port_base are tried until one is wholly free;
// the block is held until released or destroyed, so nobody takes it meanwhile.
class HeldPorts {
  public:
    explicit HeldPorts(int count);
    ~HeldPorts();
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    // Whether the whole block is held (false when no free block was found).
    bool held() const { return !sockets_.empty(); }
    int base() const { return base_; }
    // Closes the listeners on base() + offset and the ports after it.
    void release_from(int offset);

  private:
    int base_ = 0;
    std::vector<int> sockets_;  // one per port from base_, -1 once released
};

class NodeProcess {
  public:
    NodeProcess() = default;
    ~NodeProcess();  // kills the process if it still runs
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Starts the zelto binary with `args` and extra environment variables
    // (XDG folders point into the home by default). Returns false when it
    // could not be started.
    bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
    // The same with another program than zelto_binary() (argv[0] of `argv`).
    bool start_program(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env = {});

    // Runs the next start() inside a network namespace (through
    // "ip netns exec"), so that its traffic stays there.
    void set_netns(const std::string& netns) { netns_ = netns; }

    // Waits (bounded) until the page address is printed; returns the port or 0.
    int wait_for_port(int timeout_ms = 10000);

    // Waits (bounded) for the process to end; returns its exit code, or -1 on
    // time-out or when it died from a signal.
    int wait_exit(int timeout_ms = 10000);

    // Sends SIGTERM and waits for the exit code.
    int terminate();

    // Everything the process wrote to standard output and error so far.
    std::string output();

    int port() const { return port_; }
    int pid() const { return pid_; }

  private:
    std::string netns_;
    int pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    bool exited_ = false;
    int exit_code_ = -1;
    std::string output_;
    void drain_output(int timeout_ms);
};

// Sends `raw` to 127.0.0.1:`port` and returns everything received until the
// server closes (or `timeout_ms` passes). `half_close` shuts down the sending
// side after writing.
std::string raw_http(int port, const std::string& raw, bool half_close = false, int timeout_ms = 10000);

struct ParsedResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};
// Splits a response text; status 0 when there is no status line.
ParsedResponse parse_response(const std::string& text);

// A complete request with Host and Content-Length, plus `extra` header lines
// (each ending in CR LF).
std::string make_request(const std::string& method, const std::string& target, const std::string& body = "",
                         const std::string& extra = "", const std::string& host = "127.0.0.1");

// Runs `work` on a thread that has entered the named network namespace, so
// that the sockets it makes live there; with an empty name, right here.
// False when the namespace could not be entered (nothing ran).
bool run_in_netns(const std::string& ns, const std::function<void()>& work);

// Runs a shell command (tests only), returning its exit status.
int run_command(const std::string& command);

// The whole content of a file; empty when it cannot be read.
std::string read_text(const std::string& path);

}  // namespace zelto::test
