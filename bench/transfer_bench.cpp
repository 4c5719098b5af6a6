// End-to-end transfer speed between two zelto processes on loopback, beside
// a plain TCP copy of the same bytes (no encryption) as the limit.
//
//   transfer_bench [--zelto PATH] [--dir DIR] [--file-mb N] [--files N] [--file-kb N] [--rounds N]
//                  [--sender-ns NS --receiver-ns NS --receiver-ip IP]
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

void run_case(const Case& c, const std::string& source, TestNode& sender, TestNode& receiver,
              const std::string& scratch, const Link& link) {
    // The limit: the same bytes over a plain socket.
    const std::string copy_dir = scratch + "/plain";
    const double plain = plain_copy(source, c.files, copy_dir, link);
    fs::remove_all(copy_dir);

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
    fs::remove_all(receiver.save_dir());
    fs::create_directories(receiver.save_dir());
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/dev/shm";
    uint64_t file_mb = 2048;
    uint64_t files = 20000;
    uint64_t file_kb = 4;
    int rounds = 1;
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
    if (!fs::exists(zelto_path)) {
        std::fprintf(stderr, "no zelto binary at %s (use --zelto PATH)\n", zelto_path.c_str());
        return 2;
    }
    zelto::test::set_zelto_binary(zelto_path);
    zelto::platform::init_sockets();
    // Homes, sources and received files all go to `dir`.
    zelto::platform::set_env("TMPDIR", dir);

    TempDir scratch;
    const std::string source = scratch.path() + "/src";
    std::vector<Case> cases;
    if (file_mb > 0) {
        Case big{"one file of " + std::to_string(file_mb) + " MiB",
                 source + "/big.bin",
                 {"big.bin"},
                 file_mb << 20};
        fs::create_directories(source);
        make_file(big.root, big.bytes, 1);
        cases.push_back(big);
    }
    if (files > 0) {
        Case many{
            std::to_string(files) + " files of " + std::to_string(file_kb) + " KiB", source + "/many", {}, 0};
        for (uint64_t i = 0; i < files; ++i) {
            // 100 files per folder, as a photo library might hold them.
            const std::string rel = "many/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
            fs::create_directories(fs::path(source + "/" + rel).parent_path());
            make_file(source + "/" + rel, file_kb << 10, i + 2);
            many.files.push_back(rel);
            many.bytes += file_kb << 10;
        }
        cases.push_back(many);
    }

    TestNode receiver, sender;
    receiver.set_netns(link.receiver_ns);
    sender.set_netns(link.sender_ns);
    if (!receiver.start({"Bench Receiver", "", "", {}}) || !sender.start({"Bench Sender", "", "", {}})) {
        std::fprintf(stderr, "could not start zelto: %s%s\n", receiver.failure().c_str(),
                     sender.failure().c_str());
        return 1;
    }
    if (!sender.add_peer(receiver.port(), link.receiver_ip)) {
        std::fprintf(stderr, "could not add the receiver\n");
        return 1;
    }
    for (int round = 1; round <= rounds; ++round) {
        if (rounds > 1) std::printf("---- round %d of %d\n", round, rounds);
        for (const Case& c : cases) run_case(c, source, sender, receiver, scratch.path(), link);
    }
    std::printf("peak RSS: sender %ld KiB, receiver %ld KiB\n", peak_rss_kb(sender.process().pid()),
                peak_rss_kb(receiver.process().pid()));
    return 0;
}
