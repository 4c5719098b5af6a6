// End-to-end transfer speed between two zelto processes on loopback, beside
// a plain TCP copy of the same bytes (no encryption) as the limit.
//
//   transfer_bench [--zelto PATH] [--dir DIR] [--file-mb N] [--files N] [--file-kb N]
//
// Defaults: the zelto binary next to this program, homes and files in
// /dev/shm, one 2048 MiB file and a folder of 20,000 files of 4 KiB. The
// time runs from the receiver's acceptance to its "done", polled every 20 ms.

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

// Copies `files` (relative to `from`) into `to` over one loopback TCP
// connection: per file a small header (name length, size, name), then its
// bytes. Returns the seconds from the first byte read to the last file
// closed on the receiving side.
double plain_copy(const std::string& from, const std::vector<std::string>& files, const std::string& to) {
    using namespace zelto::platform;
    std::string error;
    Socket listener = kInvalidSocket;
    int port = 0;
    for (int attempt = 0; attempt < 20 && listener == kInvalidSocket; ++attempt) {
        port = zelto::test::pick_port_base() + 8;
        listener = tcp_listen(port, true, 1, error);
    }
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
    Socket s = tcp_connect("127.0.0.1", port, 3000);
    std::vector<char> buf(kCopyBuffer);
    for (const std::string& name : files) {
        FileHandle in = open_for_reading(from + "/" + name, true);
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

void run_case(const Case& c, const std::string& source, TestNode& sender, TestNode& receiver,
              const std::string& scratch) {
    // The limit: the same bytes over a plain socket.
    const std::string copy_dir = scratch + "/plain";
    const double plain = plain_copy(source, c.files, copy_dir);
    fs::remove_all(copy_dir);

    const std::string out_id = sender.send(receiver.id(), kKey, {c.root});
    const std::string in_id = receiver.wait_incoming(60000);
    if (out_id.empty() || in_id.empty()) {
        std::printf("%s: the offer did not arrive\n", c.label.c_str());
        return;
    }
    const auto start = Clock::now();
    if (receiver.accept(in_id, kKey).status != 200) {
        std::printf("%s: accepting failed\n", c.label.c_str());
        return;
    }
    std::string status;
    while (seconds_since(start) < 3600) {
        status = receiver.transfer(in_id).get("status").as_string();
        if (zelto::test::is_final_status(status)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double took = seconds_since(start);
    const JsonValue sent = sender.wait_status(out_id, {"done"}, 60000);
    // The receiver's own clock: first stream connection to the end frame,
    // without the sender's wait for its next poll of the answer.
    const JsonValue got = receiver.transfer(in_id);
    const double streamed = (got.get("finished").as_number() - got.get("started").as_number()) / 1000.0;

    bool identical = status == "done" && sent.get("status").as_string() == "done";
    for (size_t i = 0; identical && i < c.files.size(); i += std::max<size_t>(1, c.files.size() / 200)) {
        identical = same_content(source + "/" + c.files[i], receiver.save_dir() + "/" + c.files[i]);
    }
    const double mb = static_cast<double>(c.bytes) / 1e6;
    const double n = static_cast<double>(c.files.size());
    std::printf(
        "%s\n  zelto, acceptance to done: %8.2f s %9.1f MB/s %9.0f files/s\n"
        "  zelto, stream only:        %8.2f s %9.1f MB/s %9.0f files/s\n"
        "  plain TCP copy:            %8.2f s %9.1f MB/s %9.0f files/s\n  result: %s\n",
        c.label.c_str(), took, mb / took, n / took, streamed, mb / streamed, n / streamed, plain, mb / plain,
        n / plain, identical ? "identical" : ("NOT identical (" + status + ")").c_str());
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
    if (!receiver.start({"Bench Receiver", "", "", {}}) || !sender.start({"Bench Sender", "", "", {}})) {
        std::fprintf(stderr, "could not start zelto: %s\n", receiver.failure().c_str());
        return 1;
    }
    if (!sender.add_peer(receiver.port())) {
        std::fprintf(stderr, "could not add the receiver\n");
        return 1;
    }
    for (const Case& c : cases) run_case(c, source, sender, receiver, scratch.path());
    std::printf("peak RSS: sender %ld KiB, receiver %ld KiB\n", peak_rss_kb(sender.process().pid()),
                peak_rss_kb(receiver.process().pid()));
    return 0;
}
