// How fast a transfer recovers from a cut link: two zelto processes in
// network namespaces joined through a routing namespace (tests/support/
// routed_link.h), one large file sent over a rate-limited link and the link
// cut in the middle, once per cut length and kind. Prints, per cut, when each
// side noticed (its status turned "retrying", or the snapshot said
// "stalled"), how long after the link's return data flowed again (the
// receiver's byte count grew), and whether the file arrived identical.
// Asserts nothing. Needs root.
//
//   outage_bench [--zelto PATH] [--dir DIR] [--cuts 10,120,300] [--kinds down,drop]
//                [--file-mb N] [--rate R]
//
// Defaults: the zelto binary next to this program, files in /dev/shm, cuts of
// 10, 120 and 300 s, both kinds ("down": the receiver's link goes down;
// "drop": the router between them drops every packet silently), a file of
// 384 MiB over 100 Mbit/s each way.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/node_process.h"
#include "tests/support/routed_link.h"
#include "tests/support/transfer_nodes.h"

namespace {

using zelto::JsonValue;
using zelto::test::RoutedLink;
using zelto::test::TempDir;
using zelto::test::TestNode;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passed both to send and to accept in every run.
constexpr char kKey[] = "outage bench key";
// The cut comes once this much has arrived.
constexpr uint64_t kCutAfterBytes = 24ull << 20;
// Poll interval while waiting for the cut and during it; after the link returns, polling runs five
// times as often (10 ms) to time the resumption more finely.
constexpr int kPollMs = 50;
// Upper bound on waiting for data to flow after the link returns; when it is reached, flows_again
// stays -1.
constexpr double kFlowWaitSeconds = 900;

// Uses the monotonic steady clock, so changes to the wall clock do not shift any timing.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Writes size bytes of pseudo-random data 1 MiB (131072 eight-byte words) at a time, the last
// piece cut short; 384 MiB takes exactly 384 full writes. The start state is fixed, so every run
// writes the same bytes.
void make_file(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9e3779b97f4a7c15ull;
    while (size > 0) {
        // The generator state carries over between blocks, so the sequence continues instead of
        // restarting per block.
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

// Compares the files in 1 MiB chunks and returns false at the first chunk that differs in length
// or bytes.
bool same_content(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    // Both streams must reach end of file together; a file that failed to open never reaches eof,
    // so the result is false.
    return fa.eof() && fb.eof();
}

// Splits on commas and drops empty pieces, so "10,,120," gives "10" and "120".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

// A count that is not positive, NaN included (d > 0 is false for it), becomes 0, so the cast never
// sees a negative value.
uint64_t done_bytes(const JsonValue& t) {
    const double d = t.get("doneBytes").as_number();
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

// When a side first showed something, in seconds from the cut (also after
// the link returned); negative while it has not.
struct Noticed {
    double stalled = -1;
    double retrying = -1;
    // Keeps only the first moment each sign shows; a side that stalls twice keeps its first time.
    void see(const JsonValue& t, double at) {
        if (stalled < 0 && t.get("stalled").as_bool()) stalled = at;
        if (retrying < 0 && t.get("status").as_string() == "retrying") retrying = at;
    }
};

// A negative time (never seen) prints as "-", others with one decimal, e.g. 2.34 gives "2.3 s".
std::string seconds_text(double s) {
    if (s < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// Timing fields stay -1 when a run ends before reaching them; result holds either the comparison
// or the failure text.
struct Outcome {
    Noticed sender, receiver;
    double flows_again = -1;  // seconds after the link returned
    double total = -1;        // seconds from acceptance to the receiver's "done"
    std::string result;
};

// One cut on an already paired sender and receiver: offer and accept, wait for kCutAfterBytes, cut
// and watch both sides, restore and wait for flow, wait for both to finish, compare, then clear
// both nodes for the next cut.
Outcome run_cut(RoutedLink& link, RoutedLink::Cut kind, int cut_seconds, TestNode& sender, TestNode& receiver,
                const std::string& file) {
    Outcome out;
    const std::string out_id = sender.send(receiver.id(), kKey, {file});
    const std::string in_id = receiver.wait_incoming(60000);
    // An empty id on either side means no offer; the early returns leave every timing at -1.
    if (out_id.empty() || in_id.empty()) {
        out.result = "the offer did not arrive";
        return out;
    }
    const auto accepted = Clock::now();
    if (receiver.accept(in_id, kKey).status != 200) {
        out.result = "accepting failed";
        return out;
    }
    // Ends at kCutAfterBytes or after 120 s, whichever comes first; at 100 Mbit/s the 25,165,824
    // bytes take about 2 s.
    while (done_bytes(receiver.transfer(in_id)) < kCutAfterBytes && seconds_since(accepted) < 120)
        sleep_ms(kPollMs);

    link.cut(kind);
    const auto cut_at = Clock::now();
    while (seconds_since(cut_at) < cut_seconds) {
        const double at = seconds_since(cut_at);
        out.sender.see(sender.transfer(out_id), at);
        out.receiver.see(receiver.transfer(in_id), at);
        sleep_ms(kPollMs);
    }
    // Read while the link is still cut, so any byte counted after the restore shows that data
    // moved again.
    const uint64_t before = done_bytes(receiver.transfer(in_id));
    link.restore();
    const auto back_at = Clock::now();
    while (seconds_since(back_at) < kFlowWaitSeconds) {
        const JsonValue r = receiver.transfer(in_id);
        // Still measured from the cut, so a side that only noticed after the return shows a time
        // above cut_seconds.
        out.receiver.see(r, seconds_since(cut_at));
        out.sender.see(sender.transfer(out_id), seconds_since(cut_at));
        // "done" also counts, since a transfer that finished before the return can no longer grow
        // its count.
        if (done_bytes(r) > before || r.get("status").as_string() == "done") {
            out.flows_again = seconds_since(back_at);
            break;
        }
        // Any other final status ends the wait with flows_again left at -1.
        if (zelto::test::is_final_status(r.get("status").as_string())) break;
        sleep_ms(kPollMs / 5);
    }
    // Up to 900 s for the receiver, then up to 120 s for the sender; total is taken after both
    // waits, so it includes the sender's.
    const JsonValue r = receiver.wait_status(in_id, {"done"}, 900000);
    const JsonValue s = sender.wait_status(out_id, {"done"}, 120000);
    out.total = seconds_since(accepted);
    // The received copy is looked for in the receiver's save folder under the sent file's name.
    const std::string received = receiver.save_dir() + "/" + fs::path(file).filename().string();
    if (r.get("status").as_string() != "done" || s.get("status").as_string() != "done") {
        out.result = "receiver " + r.get("status").as_string() + " (" + r.get("error").as_string() +
                     "), sender " + s.get("status").as_string() + " (" + s.get("error").as_string() + ")";
    } else {
        out.result = same_content(file, received) ? "identical" : "NOT identical";
    }
    // Clearing both nodes and recreating an empty save folder lets the same pair and the same file
    // name serve the next cut.
    sender.call("POST", "/api/clear", "{}");
    receiver.call("POST", "/api/clear", "{}");
    fs::remove_all(receiver.save_dir());
    fs::create_directories(receiver.save_dir());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/dev/shm";
    std::string rate = "100mbit";
    uint64_t file_mb = 384;
    std::vector<std::string> cuts = {"10", "120", "300"};
    std::vector<std::string> kinds = {"down", "drop"};
    // The default binary is "zelto" beside this program's own path.
    std::string zelto_path = (fs::path(argv[0]).parent_path() / "zelto").string();
    // Flags are read as flag-value pairs; an unknown flag exits with 2 before anything starts.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--zelto") {
            zelto_path = value;
        } else if (flag == "--dir") {
            dir = value;
        } else if (flag == "--cuts") {
            cuts = split(value);
        } else if (flag == "--kinds") {
            kinds = split(value);
        } else if (flag == "--file-mb") {
            // A value that is not a number reads as 0.
            file_mb = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--rate") {
            rate = value;
        } else {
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
    // Sockets are set up and TMPDIR is set before the scratch folder and the nodes below are
    // created.
    zelto::platform::set_env("TMPDIR", dir);

    RoutedLink link(rate);
    // ok() false means the namespaces could not be made, so nothing else can run.
    if (!link.ok()) {
        std::fprintf(stderr, "could not make the namespaces (root and iproute2 are needed)\n");
        return 1;
    }
    TempDir scratch;
    const std::string file = scratch.path() + "/big.bin";
    // file_mb << 20 turns MiB into bytes: 384 gives 402,653,184.
    make_file(file, file_mb << 20);

    // One pair serves every cut; each node is bound to its namespace before it starts.
    TestNode receiver, sender;
    receiver.set_netns(link.receiver_ns());
    sender.set_netns(link.sender_ns());
    if (!receiver.start({"Outage Receiver", "", "", {}}) || !sender.start({"Outage Sender", "", "", {}})) {
        std::fprintf(stderr, "could not start zelto: %s%s\n", receiver.failure().c_str(),
                     sender.failure().c_str());
        return 1;
    }
    // The sender learns the receiver's port at the receiver's routed address.
    if (!sender.add_peer(receiver.port(), link.receiver_ip())) {
        std::fprintf(stderr, "could not add the receiver\n");
        return 1;
    }
    std::printf("%s, one file of %llu MiB over %s, cut once %llu MiB have arrived\n", zelto_path.c_str(),
                static_cast<unsigned long long>(file_mb), rate.c_str(),
                static_cast<unsigned long long>(kCutAfterBytes >> 20));
    // Each side's 22-wide header spans the row's two columns of 10 and 11 plus the space between
    // them.
    std::printf("%-6s %-5s | %-22s | %-22s | %-16s %-8s %s\n", "cut", "kind", "sender: stalled, retry",
                "receiver: stalled, retry", "flows again after", "total", "result");
    std::fflush(stdout);
    for (const std::string& kind_word : kinds) {
        // Any word other than "down" gives Drop.
        const RoutedLink::Cut kind = kind_word == "down" ? RoutedLink::Cut::Down : RoutedLink::Cut::Drop;
        for (const std::string& cut : cuts) {
            // atoi turns a cut that is not a number into 0 s, so the link is restored right after
            // the cut.
            const int seconds = std::atoi(cut.c_str());
            const Outcome o = run_cut(link, kind, seconds, sender, receiver, file);
            std::printf("%-6s %-5s | %-10s %-11s | %-10s %-11s | %-16s %-8s %s\n", (cut + " s").c_str(),
                        RoutedLink::word(kind), seconds_text(o.sender.stalled).c_str(),
                        seconds_text(o.sender.retrying).c_str(), seconds_text(o.receiver.stalled).c_str(),
                        seconds_text(o.receiver.retrying).c_str(), seconds_text(o.flows_again).c_str(),
                        seconds_text(o.total).c_str(), o.result.c_str());
            // Flushed after every row so results show while later cuts still run.
            std::fflush(stdout);
        }
    }
    return 0;
}
