// Hostile neighbours replayed against a real zelto process, one fresh
// process per scenario, with its peak memory, threads, log growth and the
// page's /api/state latency while it lasts:
//
//   idle     nothing happens for a few seconds (the figures to compare with)
//   offers   one device without a password to pass offers 3,000 times, each
//            with 1,000 roots of 255-byte names
//   logins   100,000 logins from loopback
//   beacons  discovery beacons with a new id each, as fast as they go for
//            15 s, sent to the node's discovery port inside a network
//            namespace of the benchmark's own (needs root)
//
//   flood_bench [--zelto PATH] [--scenario NAME] [--offers N] [--logins N] [--seconds S]
//
// Point --zelto at another build to compare two versions.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/node_probe.h"
#include "tests/support/node_process.h"
#include "tests/support/transfer_nodes.h"

namespace {

using zelto::JsonValue;
using zelto::bench::Clock;
using zelto::bench::NodeWatch;
using zelto::bench::Summary;
using zelto::test::NodeProcess;
using zelto::test::TempDir;
using zelto::test::TestNode;
namespace fs = std::filesystem;

// Beacons are sent to this UDP port on the namespace's loopback.
constexpr int kDiscoveryPort = 47800;
constexpr int kIdleSeconds = 3;
// Each offer lists 1,000 roots, each with a 255-byte name.
constexpr size_t kOfferRoots = 1000;
constexpr size_t kOfferNameBytes = 255;
// Logins are split across four client threads that pull indexes from one shared counter.
constexpr int kLoginThreads = 4;

// Defaults for the scenarios; main overrides them from --offers, --logins and --seconds.
struct Options {
    int offers = 3000;
    int logins = 100000;
    int seconds = 15;
};

struct Scenario {
    const char* name;
    std::function<bool(const Options&)> run;  // false when it could not run here
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool start_node(TestNode& node) {
    // The node starts with a fixed display name; on failure the node's own reason is printed and
    // the scenario gives up.
    if (node.start({"Bench Box", "", "", {}})) return true;
    std::fprintf(stderr, "zelto did not start: %s\n", node.failure().c_str());
    return false;
}

// Posts a login as a new device with the given id and returns the token from the reply; callers
// treat an empty token as a login that did not succeed.
std::string login_token(int port, const std::string& id) {
    JsonValue body = JsonValue::object();
    body["id"] = id;
    body["name"] = "Neighbour";
    body["os"] = "linux";
    return zelto::test::call(port, "POST", "/api/login", body.dump(), "").json.get("token").as_string();
}

// ------------------------------------------------------------------ idle

bool run_idle(const Options&) {
    TestNode node;
    if (!start_node(node)) return false;
    // The log size is read before and after, so the summary shows how much the node wrote during
    // the scenario.
    const std::string log = node.home() + "/zelto.log";
    const uint64_t before = zelto::bench::file_bytes(log);
    NodeWatch watch(node.process(), node.port());
    watch.start();
    // Sampling runs for kIdleSeconds (3 s) with no traffic, giving the baseline for the other
    // scenarios.
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const Summary s = watch.stop();
    zelto::bench::print_summary("idle", s, before, zelto::bench::file_bytes(log), "");
    return true;
}

// ---------------------------------------------------------------- offers

bool run_offers(const Options& options) {
    TestNode node;
    if (!start_node(node)) return false;
    const std::string log = node.home() + "/zelto.log";
    const uint64_t before = zelto::bench::file_bytes(log);
    // Offers need a logged-in device, so one login comes first; without a token the scenario
    // cannot run.
    const std::string token = login_token(node.port(), "neighbour1");
    if (token.empty()) return false;

    JsonValue roots = JsonValue::array();
    for (size_t i = 0; i < kOfferRoots; ++i) {
        // Names start with the index and a dash and are padded with 'n' to 255 bytes, so root 7
        // becomes "7-" followed by 253 'n's, and every name is distinct.
        std::string name = std::to_string(i) + "-";
        name.resize(kOfferNameBytes, 'n');
        JsonValue r = JsonValue::object();
        r["name"] = name;
        r["dir"] = false;
        roots.push_back(std::move(r));
    }
    JsonValue offer = JsonValue::object();
    offer["from"]["name"] = "Neighbour";
    offer["roots"] = std::move(roots);
    offer["bytes"] = 1000;
    offer["files"] = static_cast<double>(kOfferRoots);
    offer["dirs"] = 0;
    offer["enc"]["salt"] = std::string(32, '0');
    offer["enc"]["check"] = std::string(64, '0');
    offer["enc"]["iterations"] = 10000;
    // Serialised once; every request sends this same body.
    const std::string body = offer.dump();

    NodeWatch watch(node.process(), node.port());
    watch.start();
    const auto start = Clock::now();
    int stored = 0, refused = 0, failed = 0;
    std::string refusal;
    for (int i = 0; i < options.offers; ++i) {
        const zelto::test::Answer a =
            zelto::test::call(node.port(), "POST", "/api/offer", body, "X-Zelto-Token: " + token + "\r\n");
        if (a.status == 200) {
            ++stored;
        } else if (a.status >= 400 && a.status < 500) {
            ++refused;
            refusal = std::to_string(a.status) + " " + a.error();
        } else {
            ++failed;
        }
    }
    const double took = seconds_since(start);
    // The state call is timed after the flood but before sampling stops, to show how the accepted
    // offers weigh on the page.
    const zelto::bench::StateCall after = zelto::bench::time_state(node.port());
    const Summary s = watch.stop();
    char notes[512];
    std::snprintf(
        notes, sizeof notes,
        "| %d offers in %.1f s: %d kept, %d refused (%s), %d failed; /api/state after: %.1f ms, %.2f MB",
        options.offers, took, stored, refused, refusal.c_str(), failed, after.ms,
        static_cast<double>(after.bytes) / 1048576.0);
    zelto::bench::print_summary("offers", s, before, zelto::bench::file_bytes(log), notes);
    return true;
}

// ---------------------------------------------------------------- logins

bool run_logins(const Options& options) {
    TestNode node;
    if (!start_node(node)) return false;
    const std::string log = node.home() + "/zelto.log";
    const uint64_t before = zelto::bench::file_bytes(log);
    NodeWatch watch(node.process(), node.port());
    watch.start();
    // VmRSS is read from the node's process status in kB before and after; the difference divided
    // by 1024 gives MB, so 51,200 kB of growth prints +50.0 MB.
    const long rss_before = zelto::bench::proc_status_field(node.process().pid(), "VmRSS:");
    const auto start = Clock::now();
    std::atomic<int> next{0}, ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoginThreads; ++t) {
        threads.emplace_back([&] {
            // next++ is an atomic fetch-and-add, so each index goes to exactly one thread and
            // every login uses a distinct id until the count is reached.
            for (int i = next++; i < options.logins; i = next++) {
                if (!login_token(node.port(), "neighbour" + std::to_string(i)).empty()) ++ok;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double took = seconds_since(start);
    const long rss_after = zelto::bench::proc_status_field(node.process().pid(), "VmRSS:");
    const Summary s = watch.stop();
    char notes[256];
    std::snprintf(notes, sizeof notes, "| %d logins in %.1f s, %d answered; RSS %+.1f MB", options.logins,
                  took, ok.load(), static_cast<double>(rss_after - rss_before) / 1024.0);
    zelto::bench::print_summary("logins", s, before, zelto::bench::file_bytes(log), notes);
    return true;
}

// --------------------------------------------------------------- beacons

// A network namespace with nothing but loopback, removed with the object.
class Namespace {
  public:
    // The name includes this process id, so two benchmark runs at once get different namespaces.
    Namespace() : name_("zhb" + std::to_string(getpid())) {
        // made_ is true only when the namespace was added and its loopback brought up; the
        // destructor deletes the namespace only in that case.
        made_ = zelto::test::run_command("ip netns add " + name_ + " 2>/dev/null") == 0 &&
                zelto::test::run_command("ip -n " + name_ + " link set lo up") == 0;
    }
    ~Namespace() {
        if (made_) zelto::test::run_command("ip netns del " + name_ + " 2>/dev/null");
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    bool made_ = false;
};

bool run_beacons(const Options& options) {
    // Making a namespace and running the node inside it need root, so without root the scenario
    // reports a skip.
    if (geteuid() != 0) {
        std::printf("beacons  skipped: network namespaces need root\n");
        return false;
    }
    Namespace ns;
    if (!ns.made()) {
        std::printf("beacons  skipped: no network namespace could be made\n");
        return false;
    }
    TempDir home;
    const std::string& h = home.path();
    // A config file is written into a fresh temporary home, and HOME points there too, so the node
    // reads nothing from the user's own directory.
    std::ofstream(h + "/config.txt") << "id=0123456789abcdef\r\nname=Bench Box\r\nsave_dir=" << h
                                     << "/received\r\nport=47801\r\nnet_ok=1\r\nonboarded=1\r\n";
    NodeProcess node;
    node.set_netns(ns.name());
    // The node runs inside the namespace; a zero port from wait_for_port counts as a failed start.
    if (!node.start({"--headless", "--home", h}, {{"HOME", h}}) || node.wait_for_port() == 0) {
        std::fprintf(stderr, "zelto did not start: %s\n", node.output().c_str());
        return false;
    }
    const std::string log = h + "/zelto.log";
    const uint64_t before = zelto::bench::file_bytes(log);
    // The watcher also gets the namespace name, since the node listens on the namespace's
    // loopback, not the host's.
    NodeWatch watch(node, node.port(), ns.name());
    watch.start();

    uint64_t sent = 0;
    std::thread flood([&] {
        // The namespace is entered on this thread before the socket is made, so the beacons go out
        // on the node's loopback; if entering fails, no beacons are sent.
        if (!zelto::bench::enter_netns(ns.name())) return;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDiscoveryPort);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const auto end = Clock::now() + std::chrono::seconds(options.seconds);
        char text[64];
        // The clock is checked once per batch of 256 sends rather than once per send.
        while (Clock::now() < end) {
            for (int i = 0; i < 256; ++i) {
                // Each beacon carries the current count, zero-padded to 15 digits, so 42 gives
                // b000000000000042 and every beacon has a new id.
                const int n = std::snprintf(text, sizeof text, "ZELTO1 B b%015llu 47801 0 linux Neighbour",
                                            static_cast<unsigned long long>(sent));
                if (sendto(fd, text, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >
                    0) {
                    ++sent;
                }
            }
        }
        close(fd);
    });
    flood.join();
    size_t peers = 0;
    std::string raw;
    // The state request also runs on a thread inside the namespace, after the flood has ended, to
    // count the peers the node kept.
    std::thread ask([&] {
        if (!zelto::bench::enter_netns(ns.name())) return;
        raw = zelto::test::raw_http(
            node.port(), zelto::test::make_request("GET", "/api/state", "", "X-Zelto: 1\r\n"), false, 120000);
    });
    ask.join();
    JsonValue state;
    if (JsonValue::parse(zelto::test::parse_response(raw).body, state))
        peers = state.get("peers").elements().size();
    const Summary s = watch.stop();
    char notes[256];
    std::snprintf(notes, sizeof notes, "| %llu beacons in %d s; %zu peers in the table",
                  static_cast<unsigned long long>(sent), options.seconds, peers);
    zelto::bench::print_summary("beacons", s, before, zelto::bench::file_bytes(log), notes);
    // Stopped here, while the namespace the node runs in still exists.
    node.terminate();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string only;
    // By default the zelto binary is looked for next to this benchmark's own executable.
    std::string zelto_path = (fs::path(argv[0]).parent_path() / "zelto").string();
    // Arguments are read as flag-value pairs; a flag with no value at the end is ignored, and an
    // unknown flag prints the usage and exits with 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--zelto") {
            zelto_path = value;
        } else if (flag == "--scenario") {
            only = value;
        } else if (flag == "--offers") {
            // atoi gives 0 for text that is not a number.
            options.offers = std::atoi(value.c_str());
        } else if (flag == "--logins") {
            options.logins = std::atoi(value.c_str());
        } else if (flag == "--seconds") {
            options.seconds = std::atoi(value.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: flood_bench [--zelto PATH] [--scenario NAME] [--offers N] [--logins N] "
                         "[--seconds S]\n");
            return 2;
        }
    }
    zelto::test::set_zelto_binary(zelto_path);
    std::printf("zelto: %s\n", zelto_path.c_str());

    const std::vector<Scenario> scenarios = {
        {"idle", run_idle},
        {"offers", run_offers},
        {"logins", run_logins},
        {"beacons", run_beacons},
    };
    bool found = false;
    for (const Scenario& s : scenarios) {
        // Without --scenario every scenario runs in order; with it, only the one whose name
        // matches.
        if (!only.empty() && only != s.name) continue;
        found = true;
        s.run(options);
    }
    // An unmatched name exits with 2, and nothing has run.
    if (!found) {
        std::fprintf(stderr, "no scenario named %s\n", only.c_str());
        return 2;
    }
    return 0;
}
