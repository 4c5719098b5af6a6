// End-to-end transfer speed between two zelto processes on loopback, beside
// a plain TCP copy of the same bytes (no encryption) as the limit.
//
//   transfer_bench [--zelto PATH] [--dir DIR] [--file-mb N] [--files N] [--file-kb N] [--rounds N]
//                  [--fresh 1] [--source DIR] [--results FILE] [--tag TEXT] [--first-round N]
//                  [--sender-ns NS --receiver-ns NS --receiver-ip IP]
//   transfer_bench --table FILE
//
// Defaults: the zelto binary next to this program, homes and files in
// /dev/shm, one 2048 MiB file and a folder of 20,000 files of 4 KiB, one
// round. The time runs from the receiver's acceptance to its "done"; it
// also shows how long the steps around the stream take: the send until the
// offer shows, the acceptance until the sender starts and until the first
// byte arrives, and the receiver's "done" until the sender's. With the
// namespace options the two nodes (and the plain copy's two ends) run in
// those network namespaces, the receiver reached at IP
// (bench/emulated_link.sh sets such a link up).
//
// --fresh 1 starts a new pair of nodes for every round (a fresh pair's
// first transfer meets new threads and cold memory). --source keeps the
// files to send in DIR (made there once, reused by later runs with the same
// sizes). --results appends one line per measurement to FILE, tab-separated:
// round (counted from --first-round), tag, case, method ("plain" or
// "zelto"), seconds, bytes, files. --table prints such a file as one table
// of ratios (bench/run.sh adds other tools' lines to it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

#include "tests/support/node_process.h"
#include "tests/support/transfer_nodes.h"

namespace {

using zelto::JsonValue;
using zelto::test::TempDir;
using zelto::test::TestNode;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench key 1234";
constexpr size_t kCopyBuffer = 1 << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double wall_ms() { return static_cast<double>(zelto::platform::unix_ms()); }

// Where the two ends run: network namespaces joined by some link, or (all
// empty) this namespace over loopback.
struct Link {
    std::string sender_ns;
    std::string receiver_ns;
    std::string receiver_ip = "127.0.0.1";
};

// Fills a file with `size` pseudo-random bytes, written in 8 MiB pieces.
void make_file(const std::string& path, uint64_t size, uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(std::min<uint64_t>(1 << 20, (size + 7) / 8));
    uint64_t x = 0x9e3779b97f4a7c15ull ^ (seed * 0xbf58476d1ce4e5b9ull + 1);
    while (size > 0) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const uint64_t n = std::min<uint64_t>(size, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

bool same_content(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(kCopyBuffer), bb(kCopyBuffer);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

long peak_rss_kb(int pid) {
    std::string status;
    if (!zelto::platform::read_file("/proc/" + std::to_string(pid) + "/status", status)) return -1;
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// ---------------------------------------------------------------- plain copy

bool send_all_bytes(zelto::platform::Socket s, const char* data, size_t len) {
    while (len > 0) {
        const long n = zelto::platform::socket_send(s, data, len);
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool recv_all_bytes(zelto::platform::Socket s, char* data, size_t len) {
    while (len > 0) {
        const long n = zelto::platform::socket_recv(s, data, len);
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `files` (relative to `from`) into `to` over one TCP connection, as
// `tar | nc` would: per file a small header (name length, size, name), then
// its bytes. Returns the seconds from connecting to the last file closed on
// the receiving side. The two ends live in the given network namespaces
// (empty: this one, over loopback).
double plain_copy(const std::string& from, const std::vector<std::string>& files, const std::string& to,
                  const Link& link) {
    using namespace zelto::platform;
    std::string error;
    Socket listener = kInvalidSocket;
    int port = 0;
    zelto::test::run_in_netns(link.receiver_ns, [&] {
        for (int attempt = 0; attempt < 20 && listener == kInvalidSocket; ++attempt) {
            port = zelto::test::pick_port_base() + 8;
            listener = tcp_listen(port, link.receiver_ns.empty(), 1, error);
        }
    });
    if (listener == kInvalidSocket) return -1;

    std::thread receiver([&] {
        std::string ip;
        Socket s = tcp_accept(listener, ip);
        std::vector<char> buf(kCopyBuffer);
        for (;;) {
            uint32_t name_len = 0;
            uint64_t size = 0;
            if (!recv_all_bytes(s, reinterpret_cast<char*>(&name_len), 4)) break;
            recv_all_bytes(s, reinterpret_cast<char*>(&size), 8);
            std::string name(name_len, '\0');
            recv_all_bytes(s, name.data(), name_len);
            const std::string path = to + "/" + name;
            fs::create_directories(fs::path(path).parent_path());
            OutputFile out = open_for_write(path, 0);
            while (size > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
                if (!recv_all_bytes(s, buf.data(), n)) break;
                write_output(out, buf.data(), n);
                size -= n;
            }
            close_output(out);
        }
        socket_close(s);
    });

    const auto start = Clock::now();
    Socket s = kInvalidSocket;
    zelto::test::run_in_netns(link.sender_ns, [&] { s = tcp_connect(link.receiver_ip, port, 3000); });
    std::vector<char> buf(kCopyBuffer);
    for (const std::string& name : files) {
        FileHandle in = open_for_reading(from + "/" + name, true, true);
        FileStat st;
        stat_file(in, st);
        const uint32_t name_len = static_cast<uint32_t>(name.size());
        std::string head(reinterpret_cast<const char*>(&name_len), 4);
        head.append(reinterpret_cast<const char*>(&st.size), 8);
        head += name;
        send_all_bytes(s, head.data(), head.size());
        uint64_t offset = 0;
        for (;;) {
            const long n = read_file_at(in, offset, buf.data(), buf.size());
            if (n <= 0) break;
            send_all_bytes(s, buf.data(), static_cast<size_t>(n));
            offset += static_cast<uint64_t>(n);
        }
        close_file(in);
    }
    socket_shutdown_send(s);
    receiver.join();
    const double elapsed = seconds_since(start);
    socket_close(s);
    socket_close(listener);
    return elapsed;
}

struct Case {
    std::string label;
    std::string root;                // the path sent
    std::vector<std::string> files;  // relative to the source folder
    uint64_t bytes = 0;
};

void print_rate(const char* what, double seconds, const Case& c, double plain) {
    const double mb = static_cast<double>(c.bytes) / 1e6;
    const double n = static_cast<double>(c.files.size());
    std::printf("  %-28s %8.2f s %9.1f MB/s %9.0f files/s", what, seconds, mb / seconds, n / seconds);
    if (plain > 0) std::printf("  %5.2fx the plain copy", plain / seconds);
    std::printf("\n");
}

// Where the figures go besides the printed report.
struct Results {
    std::string file;  // empty: none
    std::string tag;
    int round = 1;

    void add(const Case& c, const char* method, double seconds) const {
        if (file.empty() || seconds <= 0) return;
        std::ofstream out(file, std::ios::app);
        out << round << '\t' << tag << '\t' << c.label << '\t' << method << '\t' << seconds << '\t' << c.bytes
            << '\t' << c.files.size() << '\n';
    }
};

// ---------------------------------------------------------------- the table

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

// Prints the figures of a results file (lines as Results::add writes them;
// lines "#load<TAB>L" give the load average at a round's start, "#note<TAB>T"
// a line printed below the table) as one table: per case and method the
// rounds, the median rate and the ratio to the plain copy of the same round,
// min, median and max. The plain copy is socat's where it ran, else the
// bench's own.
int print_table(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    struct Method {
        std::string name;
        std::map<int, double> seconds;  // by round
        uint64_t bytes = 0, files = 0;
    };
    struct Group {
        std::string label;
        std::vector<Method> methods;
    };
    std::vector<Group> groups;
    std::vector<double> loads;
    std::vector<std::string> notes;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split_tabs(line);
        if (f.size() == 2 && f[0] == "#load") loads.push_back(std::atof(f[1].c_str()));
        if (f.size() == 2 && f[0] == "#note") notes.push_back(f[1]);
        if (f.size() != 7 || line[0] == '#') continue;
        const std::string label = f[1].empty() ? f[2] : f[1] + ", " + f[2];
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.label == label; });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{label, {}});
        auto m = std::find_if(g->methods.begin(), g->methods.end(),
                              [&](const Method& x) { return x.name == f[3]; });
        if (m == g->methods.end()) m = g->methods.insert(g->methods.end(), Method{f[3], {}, 0, 0});
        m->seconds[std::atoi(f[0].c_str())] = std::atof(f[4].c_str());
        m->bytes = std::strtoull(f[5].c_str(), nullptr, 10);
        m->files = std::strtoull(f[6].c_str(), nullptr, 10);
    }
    std::printf("\n%-40s %-7s %6s %10s %10s   %-16s\n", "case", "method", "rounds", "MB/s", "files/s",
                "x plain copy: min / median / max");
    for (const Group& g : groups) {
        auto ref = std::find_if(g.methods.begin(), g.methods.end(),
                                [](const Method& m) { return m.name == "socat"; });
        if (ref == g.methods.end())
            ref = std::find_if(g.methods.begin(), g.methods.end(),
                               [](const Method& m) { return m.name == "plain"; });
        bool first = true;
        for (const Method& m : g.methods) {
            std::vector<double> times, ratios;
            for (const auto& [round, seconds] : m.seconds) {
                times.push_back(seconds);
                if (ref == g.methods.end()) continue;
                const auto r = ref->seconds.find(round);
                if (r != ref->seconds.end()) ratios.push_back(r->second / seconds);
            }
            // The median time gives the median rate.
            const double seconds = spread_of(times).median;
            std::printf("%-40s %-7s %6zu %10.1f", first ? g.label.c_str() : "", m.name.c_str(),
                        m.seconds.size(), static_cast<double>(m.bytes) / 1e6 / seconds);
            if (m.files > 1)
                std::printf(" %10.0f", static_cast<double>(m.files) / seconds);
            else
                std::printf(" %10s", "");
            if (!ratios.empty()) {
                const Spread s = spread_of(ratios);
                std::printf("   %5.2f / %5.2f / %5.2f", s.min, s.median, s.max);
                if (&m == &*ref) std::printf("  (the plain copy)");
            }
            std::printf("\n");
            first = false;
        }
    }
    if (!loads.empty()) {
        const Spread s = spread_of(loads);
        std::printf("load average (1 min) at the rounds' starts: min %.1f, median %.1f, max %.1f; %u CPUs\n",
                    s.min, s.median, s.max, std::thread::hardware_concurrency());
    }
    for (const std::string& note : notes) std::printf("%s\n", note.c_str());
    return 0;
}

void run_case(const Case& c, const std::string& source, TestNode& sender, TestNode& receiver,
              const std::string& scratch, const Link& link, const Results& results) {
    // The limit: the same bytes over a plain socket.
    const std::string copy_dir = scratch + "/plain";
    const double plain = plain_copy(source, c.files, copy_dir, link);
    fs::remove_all(copy_dir);
    results.add(c, "plain", plain);

    const double clicked = wall_ms();
    const std::string out_id = sender.send(receiver.id(), kKey, {c.root});
    const std::string in_id = receiver.wait_incoming(600000);
    if (out_id.empty() || in_id.empty()) {
        std::printf("%s: the offer did not arrive\n", c.label.c_str());
        return;
    }
    // As the page does while the user types: the key is checked first, so
    // that accepting does not derive it again.
    JsonValue check = JsonValue::object();
    check["id"] = in_id;
    check["key"] = kKey;
    receiver.call("POST", "/api/checkkey", check.dump());

    const double accepted = wall_ms();
    if (receiver.accept(in_id, kKey).status != 200) {
        std::printf("%s: accepting failed\n", c.label.c_str());
        return;
    }
    std::string status;
    const auto start = Clock::now();
    while (seconds_since(start) < 3600) {
        status = receiver.transfer(in_id).get("status").as_string();
        if (zelto::test::is_final_status(status)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const JsonValue sent = sender.wait_status(out_id, {"done"}, 60000);
    const JsonValue got = receiver.transfer(in_id);
    // Every moment below is a node's own Unix-ms stamp, on the same clock
    // as `clicked` and `accepted`.
    const double offered = got.get("created").as_number();
    const double first_byte = got.get("started").as_number();
    const double received = got.get("finished").as_number();
    const double sender_knew = sent.get("started").as_number();
    const double sender_done = sent.get("finished").as_number();
    const double took = (received - accepted) / 1000.0;
    const double streamed = (received - first_byte) / 1000.0;

    bool identical = status == "done" && sent.get("status").as_string() == "done";
    for (size_t i = 0; identical && i < c.files.size(); i += std::max<size_t>(1, c.files.size() / 200)) {
        identical = same_content(source + "/" + c.files[i], receiver.save_dir() + "/" + c.files[i]);
    }
    std::printf("%s\n", c.label.c_str());
    print_rate("plain TCP copy:", plain, c, 0);
    print_rate("zelto, acceptance to done:", took, c, plain);
    print_rate("zelto, stream only:", streamed, c, plain);
    std::printf("  send to offer shown:         %8.0f ms (scan, key, login, offer)\n", offered - clicked);
    std::printf("  acceptance to sender's start:%8.0f ms\n", sender_knew - accepted);
    std::printf("  acceptance to first byte:    %8.0f ms\n", first_byte - accepted);
    std::printf("  receiver done to sender done:%8.0f ms\n", sender_done - received);
    std::printf("  result: %s\n", identical ? "identical" : ("NOT identical (" + status + ")").c_str());
    std::fflush(stdout);
    if (identical) results.add(c, "zelto", took);
    fs::remove_all(receiver.save_dir());
    fs::create_directories(receiver.save_dir());
}

// Starts a pair of nodes, the sender knowing the receiver; false when
// either did not come up.
bool start_pair(std::unique_ptr<TestNode>& sender, std::unique_ptr<TestNode>& receiver, const Link& link) {
    receiver = std::make_unique<TestNode>();
    sender = std::make_unique<TestNode>();
    receiver->set_netns(link.receiver_ns);
    sender->set_netns(link.sender_ns);
    if (!receiver->start({"Bench Receiver", "", "", {}}) || !sender->start({"Bench Sender", "", "", {}})) {
        std::fprintf(stderr, "could not start zelto: %s%s\n", receiver->failure().c_str(),
                     sender->failure().c_str());
        return false;
    }
    if (!sender->add_peer(receiver->port(), link.receiver_ip)) {
        std::fprintf(stderr, "could not add the receiver\n");
        return false;
    }
    return true;
}

void print_peak_rss(TestNode& sender, TestNode& receiver) {
    std::printf("peak RSS: sender %ld KiB, receiver %ld KiB\n", peak_rss_kb(sender.process().pid()),
                peak_rss_kb(receiver.process().pid()));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/dev/shm";
    uint64_t file_mb = 2048;
    uint64_t files = 20000;
    uint64_t file_kb = 4;
    int rounds = 1;
    bool fresh = false;
    std::string source_dir;
    Results results;
    int first_round = 1;
    Link link;
    std::string zelto_path = (fs::path(argv[0]).parent_path() / "zelto").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--zelto")
            zelto_path = value;
        else if (flag == "--dir")
            dir = value;
        else if (flag == "--file-mb")
            file_mb = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--files")
            files = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--file-kb")
            file_kb = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--rounds")
            rounds = std::atoi(value.c_str());
        else if (flag == "--fresh")
            fresh = value != "0";
        else if (flag == "--source")
            source_dir = value;
        else if (flag == "--results")
            results.file = value;
        else if (flag == "--tag")
            results.tag = value;
        else if (flag == "--first-round")
            first_round = std::atoi(value.c_str());
        else if (flag == "--table")
            return print_table(value);
        else if (flag == "--sender-ns")
            link.sender_ns = value;
        else if (flag == "--receiver-ns")
            link.receiver_ns = value;
        else if (flag == "--receiver-ip")
            link.receiver_ip = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
        return 2;
    }
    if (!fs::exists(zelto_path)) {
        std::fprintf(stderr, "no zelto binary at %s (use --zelto PATH)\n", zelto_path.c_str());
        return 2;
    }
    zelto::test::set_zelto_binary(zelto_path);
    zelto::platform::init_sockets();
    // Homes, sources and received files all go to `dir`.
    zelto::platform::set_env("TMPDIR", dir);

    TempDir scratch;
    const std::string source = source_dir.empty() ? scratch.path() + "/src" : source_dir;
    fs::create_directories(source);
    // A finished set of sources leaves a mark, so that a later run reuses it
    // and one cut short is made again.
    auto made = [&](const std::string& name) { return fs::exists(source + "/.made-" + name); };
    auto mark = [&](const std::string& name) { std::ofstream(source + "/.made-" + name) << "made\n"; };
    std::vector<Case> cases;
    if (file_mb > 0) {
        const std::string name = "big-" + std::to_string(file_mb) + ".bin";
        Case big{
            "one file of " + std::to_string(file_mb) + " MiB", source + "/" + name, {name}, file_mb << 20};
        if (!made(name)) {
            make_file(big.root, big.bytes, 1);
            mark(name);
        }
        cases.push_back(big);
    }
    if (files > 0) {
        const std::string name = "many-" + std::to_string(files) + "x" + std::to_string(file_kb);
        Case many{std::to_string(files) + " files of " + std::to_string(file_kb) + " KiB",
                  source + "/" + name,
                  {},
                  0};
        const bool reuse = made(name);
        for (uint64_t i = 0; i < files; ++i) {
            // 100 files per folder, as a photo library might hold them.
            const std::string rel = name + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
            if (!reuse) {
                fs::create_directories(fs::path(source + "/" + rel).parent_path());
                make_file(source + "/" + rel, file_kb << 10, i + 2);
            }
            many.files.push_back(rel);
            many.bytes += file_kb << 10;
        }
        if (!reuse) mark(name);
        cases.push_back(many);
    }

    std::unique_ptr<TestNode> sender, receiver;
    for (int round = 1; round <= rounds; ++round) {
        results.round = first_round + round - 1;
        if (rounds > 1) std::printf("---- round %d of %d%s\n", round, rounds, fresh ? ", a fresh pair" : "");
        if (!sender || fresh) {
            if (sender) print_peak_rss(*sender, *receiver);
            sender.reset();
            receiver.reset();
            if (!start_pair(sender, receiver, link)) return 1;
        }
        for (const Case& c : cases) run_case(c, source, *sender, *receiver, scratch.path(), link, results);
    }
    if (sender) print_peak_rss(*sender, *receiver);
    return 0;
}
