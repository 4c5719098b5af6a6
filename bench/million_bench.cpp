// Many small files between two zelto processes on loopback: one folder of
// N files spread over subfolders, sent through the page's API, timed beside
// `tar | socat` of the same folder in the same run. It shows
//   - the time (send click to the receiver's "done") and its ratio to the
//     plain copy,
//   - the peak memory (VmHWM) of sender and receiver, their memory at idle
//     before, once the transfer is finished, and after /api/clear,
//   - the latency of GET /api/state on both nodes, asked as the page asks it,
//     per phase (the scan, the offer until acceptance, the stream),
//   - a resume: the receiver is killed (SIGKILL) half way, started again,
//     and the same folder is sent again; the size of its resume record, how
//     long the offer and the rest take, and whether every byte arrived.
// It prints figures and fails only when a transfer does not complete.
//
//   million_bench [--zelto PATH] [--dir DIR] [--quick] [--files N --file-kb K --folders F]
//                 [--poll-ms MS] [--no-resume] [--no-plain] [--results FILE --tag TEXT --first-round N]
//
// Without --files it runs 1,000,000 files of 1 KiB in 1,000 folders, then
// 100,000 files of 64 KiB in 1,000 folders. --quick runs 20,000 files of
// 1 KiB in 100 folders (the CI size). Everything goes to DIR (/dev/shm) and
// is removed at the end. --results appends the times to FILE as
// bench/run.sh collects them (round, tag, case, method "socat" or "zelto",
// seconds, bytes, files; tab-separated), and the memory, latency and resume
// figures as "#note" lines.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/node_probe.h"
#include "platform/platform.h"
#include "tests/support/node_process.h"
#include "tests/support/transfer_nodes.h"

namespace {

using zelto::JsonValue;
using zelto::bench::Clock;
using zelto::bench::ms_since;
using zelto::bench::proc_status_field;
using zelto::test::TestNode;
namespace fs = std::filesystem;

constexpr char kKey[] = "bench key 1234";

struct CaseSpec {
    uint64_t files = 0;
    uint64_t file_kb = 1;
    uint64_t folders = 1;
    std::string label() const {
        return std::to_string(files) + " files of " + std::to_string(file_kb) + " KiB in " +
               std::to_string(folders) + " folders";
    }
};

double seconds_since(Clock::time_point start) { return ms_since(start) / 1000.0; }

// Where --results sends its lines (nowhere without it).
struct Results {
    std::string file, tag = "loopback";
    int round = 1;
    void add(const std::string& label, const char* method, double seconds, uint64_t bytes,
             uint64_t files) const {
        if (file.empty()) return;
        FILE* out = std::fopen(file.c_str(), "a");
        if (out == nullptr) return;
        std::fprintf(out, "%d\t%s\t%s\t%s\t%.6f\t%llu\t%llu\n", round, tag.c_str(), label.c_str(), method,
                     seconds, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(files));
        std::fclose(out);
    }
    void note(const std::string& text) const {
        if (file.empty()) return;
        FILE* out = std::fopen(file.c_str(), "a");
        if (out == nullptr) return;
        std::fprintf(out, "#note\t%s\n", text.c_str());
        std::fclose(out);
    }
};
Results g_results;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// ---------------------------------------------------------------- the files

// A pool of pseudo-random bytes; each file takes its own slice of it.
std::vector<char> random_pool(size_t size) {
    std::vector<char> pool(size);
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(pool.data() + i, &x, 8);
    }
    return pool;
}

std::string file_rel(const CaseSpec& c, uint64_t i) {
    const uint64_t per_folder = (c.files + c.folders - 1) / c.folders;
    return "d" + std::to_string(i / per_folder) + "/f" + std::to_string(i) + ".bin";
}

bool make_tree(const std::string& root, const CaseSpec& c) {
    const size_t size = static_cast<size_t>(c.file_kb) << 10;
    const std::vector<char> pool = random_pool(size + (1 << 20));
    fs::create_directories(root);
    std::string last_folder;
    for (uint64_t i = 0; i < c.files; ++i) {
        const std::string path = root + "/" + file_rel(c, i);
        const std::string folder = path.substr(0, path.rfind('/'));
        if (folder != last_folder) {
            mkdir(folder.c_str(), 0755);
            last_folder = folder;
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const char* data = pool.data() + (i * 4099) % (1 << 20);
        const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
        close(fd);
        if (!ok) return false;
    }
    return true;
}

struct TreeSum {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

TreeSum sum_tree(const std::string& root) {
    TreeSum sum;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            ++sum.files;
            sum.bytes += it->file_size(ec);
        }
    }
    return sum;
}

// Whether every file arrived with the right size, and a sample of them
// with the right bytes.
bool tree_matches(const std::string& source, const std::string& received, const CaseSpec& c) {
    const TreeSum got = sum_tree(received);
    if (got.files != c.files || got.bytes != c.files * (c.file_kb << 10)) {
        std::printf("  received %llu files, %llu bytes\n", static_cast<unsigned long long>(got.files),
                    static_cast<unsigned long long>(got.bytes));
        return false;
    }
    for (uint64_t i = 0; i < c.files; i += std::max<uint64_t>(1, c.files / 500)) {
        std::string a, b;
        if (!zelto::platform::read_file(source + "/" + file_rel(c, i), a) ||
            !zelto::platform::read_file(received + "/" + file_rel(c, i), b) || a != b)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- tar | socat

// The plain copy: tar into socat on one side, socat into tar on the other.
// Seconds, or -1 when socat is missing or the copy failed.
double tar_socat(const std::string& parent, const std::string& name, const std::string& to) {
    if (std::system("command -v socat >/dev/null 2>&1") != 0) return -1;
    fs::create_directories(to);
    const int port = zelto::test::pick_port_base() + 9;
    const std::string p = std::to_string(port);
    const std::string command = "sh -c '(socat -u TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr - | tar -C " +
                                to + " -xf -) & tar -C " + parent + " -cf - " + name +
                                " | socat -u - TCP:127.0.0.1:" + p + ",retry=100,interval=0.02; wait'";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double took = seconds_since(start);
    return rc == 0 ? took : -1;
}

// ---------------------------------------------------------------- watching

enum Phase { kIdle = 0, kScan, kOffer, kStream, kAfter, kPhases };
const char* const kPhaseNames[kPhases] = {"idle", "scan", "offer", "stream", "after"};

// Asks GET /api/state of one node every `poll_ms`, as the page does, and
// files each latency under the phase the run was in when it was asked.
class StatePoller {
  public:
    StatePoller(int port, const std::atomic<int>& phase, int poll_ms)
        : port_(port), phase_(phase), poll_ms_(poll_ms) {}
    ~StatePoller() { stop(); }
    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                const int phase = phase_.load();
                const zelto::bench::StateCall call = zelto::bench::time_state(port_);
                {
                    zelto::MutexLock lock(mutex_);
                    ms_[phase].push_back(call.ms);
                    largest_ = std::max(largest_, call.bytes);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms_));
            }
        });
    }
    void stop() {
        if (running_.exchange(false)) thread_.join();
    }
    // "p50 / p99 / max (calls)" for one phase.
    std::string figures(int phase) {
        zelto::MutexLock lock(mutex_);
        std::vector<double> v = ms_[phase];
        if (v.empty()) return "          -";
        std::sort(v.begin(), v.end());
        const auto at = [&](double q) {
            return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
        };
        char text[96];
        std::snprintf(text, sizeof text, "%6.1f %6.1f %7.1f (%zu)", at(0.5), at(0.99), v.back(), v.size());
        return text;
    }
    size_t largest() {
        zelto::MutexLock lock(mutex_);
        return largest_;
    }
    double p99(int phase) {
        zelto::MutexLock lock(mutex_);
        std::vector<double> v = ms_[phase];
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(0.99 * v.size()))];
    }

  private:
    int port_;
    const std::atomic<int>& phase_;
    int poll_ms_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    zelto::Mutex mutex_;
    std::vector<double> ms_[kPhases] GUARDED_BY(mutex_);
    size_t largest_ GUARDED_BY(mutex_) = 0;
};

// The highest VmRSS and RssAnon (what the process itself allocated, beside
// the pages of the libraries it maps) of processes, seen every 50 ms.
class RssSampler {
  public:
    explicit RssSampler(std::vector<int> pids)
        : pids_(std::move(pids)), peak_(pids_.size()), peak_anon_(pids_.size()) {
        for (auto& p : peak_) p = 0;
        for (auto& p : peak_anon_) p = 0;
        thread_ = std::thread([this] {
            while (running_) {
                for (size_t i = 0; i < pids_.size(); ++i) {
                    peak_[i] = std::max(peak_[i].load(), proc_status_field(pids_[i], "VmRSS:"));
                    peak_anon_[i] = std::max(peak_anon_[i].load(), proc_status_field(pids_[i], "RssAnon:"));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~RssSampler() {
        running_ = false;
        thread_.join();
    }
    long peak(size_t i) const { return peak_[i]; }
    long peak_anon(size_t i) const { return peak_anon_[i]; }

  private:
    std::vector<int> pids_;
    std::vector<std::atomic<long>> peak_, peak_anon_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

long rss_kb(TestNode& node) { return proc_status_field(node.process().pid(), "VmRSS:"); }
long anon_kb(TestNode& node) { return proc_status_field(node.process().pid(), "RssAnon:"); }
long hwm_kb(TestNode& node) { return proc_status_field(node.process().pid(), "VmHWM:"); }

// Polls the snapshot until transfer `id` has a final status, or `until`
// says to stop; the last entry seen.
JsonValue wait_final(const TestNode& node, const std::string& id, double timeout_s,
                     const std::function<bool(const JsonValue&)>& until = nullptr) {
    const auto start = Clock::now();
    JsonValue t;
    while (seconds_since(start) < timeout_s) {
        t = node.transfer(id);
        if (zelto::test::is_final_status(t.get("status").as_string())) break;
        if (until && until(t)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return t;
}

// Sends `root` from `sender` to `receiver` and accepts it; the phase moves
// on as the sender's transfer leaves its scan and as the receiver accepts.
// The ids of the two transfers, empty on failure.
struct Sent {
    std::string out_id, in_id;
    double offer_ms = 0;   // the click to the offer shown on the receiver
    double accept_ms = 0;  // what the acceptance call took
};
Sent send_and_accept(TestNode& sender, TestNode& receiver, const std::string& root, std::atomic<int>& phase) {
    Sent s;
    const auto clicked = Clock::now();
    phase = kScan;
    s.out_id = sender.send(receiver.id(), kKey, {root});
    if (s.out_id.empty()) return s;
    while (seconds_since(clicked) < 600) {
        if (sender.transfer(s.out_id).get("status").as_string() != "scanning") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    phase = kOffer;
    s.in_id = receiver.wait_incoming(600000);
    s.offer_ms = ms_since(clicked);
    if (s.in_id.empty()) return s;
    JsonValue check = JsonValue::object();
    check["id"] = s.in_id;
    check["key"] = kKey;
    receiver.call("POST", "/api/checkkey", check.dump());
    const auto accepting = Clock::now();
    if (receiver.accept(s.in_id, kKey).status != 200) s.in_id.clear();
    s.accept_ms = ms_since(accepting);
    phase = kStream;
    return s;
}

uint64_t folder_bytes(const std::string& folder) {
    uint64_t sum = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) sum += it->file_size(ec);
    return sum;
}

bool run_case(const CaseSpec& c, const std::string& scratch, int poll_ms, bool resume, bool plain) {
    std::printf("%s\n", c.label().c_str());
    std::fflush(stdout);
    const std::string parent = scratch + "/src";
    const std::string root = parent + "/many";
    auto made = Clock::now();
    if (!make_tree(root, c)) {
        std::printf("  could not write the files\n");
        return false;
    }
    std::printf("  files written in %.1f s\n", seconds_since(made));

    double plain_s = -1;
    if (plain) {
        plain_s = tar_socat(parent, "many", scratch + "/plain");
        fs::remove_all(scratch + "/plain");
        if (plain_s < 0)
            std::printf("  tar | socat: not run (socat missing or failed)\n");
        else
            std::printf("  tar | socat:            %8.2f s %9.0f files/s\n", plain_s,
                        static_cast<double>(c.files) / plain_s);
        if (plain_s > 0) g_results.add(c.label(), "socat", plain_s, c.files * (c.file_kb << 10), c.files);
    }

    // A third node that does nothing: its /api/state latency is what this
    // machine's load alone gives.
    TestNode receiver, sender, idle;
    if (!receiver.start({"Bench Receiver", "", "", {}}) || !sender.start({"Bench Sender", "", "", {}}) ||
        !idle.start({"Bench Idle", "", "", {}}) || !sender.add_peer(receiver.port())) {
        std::printf("  could not start zelto: %s%s\n", receiver.failure().c_str(), sender.failure().c_str());
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle_s = rss_kb(sender), idle_r = rss_kb(receiver);
    const long idle_anon_s = anon_kb(sender), idle_anon_r = anon_kb(receiver);

    std::atomic<int> phase{kIdle};
    StatePoller poll_s(sender.port(), phase, poll_ms), poll_r(receiver.port(), phase, poll_ms),
        poll_i(idle.port(), phase, poll_ms);
    poll_s.start();
    poll_r.start();
    poll_i.start();
    bool ok = true;
    {
        RssSampler rss({sender.process().pid(), receiver.process().pid()});
        const auto start = Clock::now();
        const Sent s = send_and_accept(sender, receiver, root, phase);
        if (s.in_id.empty()) {
            std::printf("  the offer did not arrive or was not accepted\n");
            return false;
        }
        const JsonValue got = wait_final(receiver, s.in_id, 7200);
        const double took = seconds_since(start);
        const JsonValue sent = sender.wait_status(s.out_id, {"done"}, 60000);
        phase = kAfter;
        ok = got.get("status").as_string() == "done" && sent.get("status").as_string() == "done";
        const double streamed = (got.get("finished").as_number() - got.get("started").as_number()) / 1000.0;
        std::printf("  zelto, click to done:   %8.2f s %9.0f files/s", took,
                    static_cast<double>(c.files) / took);
        if (plain_s > 0) std::printf("  %5.2fx tar | socat", plain_s / took);
        std::printf("\n  (click to offer shown %.0f ms, acceptance %.0f ms, stream %.2f s)\n", s.offer_ms,
                    s.accept_ms, streamed);
        std::printf("  peak RSS: sender %.1f MB (anon %.1f), receiver %.1f MB (anon %.1f)\n",
                    mb(hwm_kb(sender)), mb(rss.peak_anon(0)), mb(hwm_kb(receiver)), mb(rss.peak_anon(1)));
        if (ok) g_results.add(c.label(), "zelto", took, c.files * (c.file_kb << 10), c.files);
        g_results.note(format("%s: peak RSS sender %.1f MB (anon %.1f), receiver %.1f MB (anon %.1f)",
                              c.label().c_str(), mb(hwm_kb(sender)), mb(rss.peak_anon(0)),
                              mb(hwm_kb(receiver)), mb(rss.peak_anon(1))));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after_s = rss_kb(sender), after_r = rss_kb(receiver);
    const long after_anon_s = anon_kb(sender), after_anon_r = anon_kb(receiver);
    sender.call("POST", "/api/clear", "{}");
    receiver.call("POST", "/api/clear", "{}");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf(
        "  RSS idle / finished / cleared: sender %.1f / %.1f / %.1f MB, receiver %.1f / %.1f / %.1f MB\n",
        mb(idle_s), mb(after_s), mb(rss_kb(sender)), mb(idle_r), mb(after_r), mb(rss_kb(receiver)));
    std::printf(
        "  anon idle / finished / cleared: sender %.1f / %.1f / %.1f MB, receiver %.1f / %.1f / %.1f MB\n",
        mb(idle_anon_s), mb(after_anon_s), mb(anon_kb(sender)), mb(idle_anon_r), mb(after_anon_r),
        mb(anon_kb(receiver)));
    poll_s.stop();
    poll_r.stop();
    poll_i.stop();
    std::printf("  /api/state ms every %d ms  p50    p99     max (calls)\n", poll_ms);
    for (int p = kScan; p <= kStream; ++p) {
        std::printf("    sender   %-7s %s\n", kPhaseNames[p], poll_s.figures(p).c_str());
        std::printf("    receiver %-7s %s\n", kPhaseNames[p], poll_r.figures(p).c_str());
        std::printf("    idle     %-7s %s\n", kPhaseNames[p], poll_i.figures(p).c_str());
    }
    std::printf("    largest answer: sender %zu bytes, receiver %zu bytes\n", poll_s.largest(),
                poll_r.largest());
    g_results.note(format(
        "%s: RSS finished - idle: sender %+.1f MB, receiver %+.1f MB; /api/state p99 ms "
        "(scan, stream): sender %.0f, %.0f; receiver %.0f, %.0f; an idle node %.0f, %.0f",
        c.label().c_str(), mb(after_s - idle_s), mb(after_r - idle_r), poll_s.p99(kScan), poll_s.p99(kStream),
        poll_r.p99(kScan), poll_r.p99(kStream), poll_i.p99(kScan), poll_i.p99(kStream)));
    const std::string received = receiver.save_dir() + "/many";
    const bool identical = ok && tree_matches(root, received, c);
    std::printf("  result: %s\n", identical ? "every file arrived, sampled bytes identical" : "NOT complete");
    std::fflush(stdout);
    fs::remove_all(receiver.save_dir());
    fs::create_directories(receiver.save_dir());
    if (!identical) return false;

    if (resume) {
        // Killed half way, started again, the same folder sent again.
        std::atomic<int> phase2{kIdle};
        const Sent s = send_and_accept(sender, receiver, root, phase2);
        if (s.in_id.empty()) {
            std::printf("  resume: the offer did not arrive\n");
            return false;
        }
        const JsonValue half = wait_final(receiver, s.in_id, 7200, [&](const JsonValue& t) {
            return t.get("doneFiles").as_number() >= static_cast<double>(c.files / 2);
        });
        kill(receiver.process().pid(), SIGKILL);
        const uint64_t record = folder_bytes(receiver.home() + "/resume");
        const double at_kill = half.get("doneFiles").as_number();
        const auto restarted = Clock::now();
        if (!receiver.restart()) {
            std::printf("  resume: the receiver did not start again\n");
            return false;
        }
        const double restart_ms = ms_since(restarted);
        // The sender hears that the receiver lost the transfer; the user sends again.
        wait_final(sender, s.out_id, 120);
        sender.call("POST", "/api/cancel", "{\"id\":\"" + s.out_id + "\"}");
        const auto again = Clock::now();
        const Sent s2 = send_and_accept(sender, receiver, root, phase2);
        if (s2.in_id.empty()) {
            std::printf(
                "  resume: the second offer did not arrive or was not accepted (offer %.0f ms, acceptance "
                "%.0f ms): sender %s\n",
                s2.offer_ms, s2.accept_ms, sender.transfer(s2.out_id).dump().c_str());
            return false;
        }
        const double earlier = receiver.transfer(s2.in_id).get("earlierBytes").as_number();
        const JsonValue got = wait_final(receiver, s2.in_id, 7200);
        const double took = seconds_since(again);
        const bool done = got.get("status").as_string() == "done" && tree_matches(root, received, c);
        std::printf(
            "  resume: killed at %.0f files, record %.1f MB; restart %.0f ms; again: offer shown %.0f ms, "
            "acceptance %.0f ms, %.0f bytes kept; done in %.2f s; receiver peak RSS %.1f MB; %s\n",
            at_kill, static_cast<double>(record) / 1048576.0, restart_ms, s2.offer_ms, s2.accept_ms, earlier,
            took, mb(hwm_kb(receiver)),
            done ? "every file arrived, sampled bytes identical" : "NOT complete");
        std::fflush(stdout);
        g_results.note(
            format("%s: after a kill -9 of the receiver at %.0f files (record %.1f MB), sent again: "
                   "%.2f s to done, %s",
                   c.label().c_str(), at_kill, static_cast<double>(record) / 1048576.0, took,
                   done ? "every file there" : "NOT complete"));
        fs::remove_all(receiver.save_dir());
        if (!done) return false;
    }
    fs::remove_all(parent);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/dev/shm";
    std::string zelto_path = (fs::path(argv[0]).parent_path() / "zelto").string();
    std::vector<CaseSpec> cases;
    CaseSpec custom;
    bool have_custom = false, have_folders = false, quick = false, resume = true, plain = true;
    int poll_ms = 450;  // the page's pace while a transfer runs
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--zelto") {
            zelto_path = value();
        } else if (flag == "--dir") {
            dir = value();
        } else if (flag == "--quick") {
            quick = true;
        } else if (flag == "--files") {
            custom.files = std::strtoull(value().c_str(), nullptr, 10);
            have_custom = true;
        } else if (flag == "--file-kb") {
            custom.file_kb = std::strtoull(value().c_str(), nullptr, 10);
        } else if (flag == "--folders") {
            custom.folders = std::max<uint64_t>(1, std::strtoull(value().c_str(), nullptr, 10));
            have_folders = true;
        } else if (flag == "--poll-ms") {
            poll_ms = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--no-resume") {
            resume = false;
        } else if (flag == "--results") {
            g_results.file = value();
        } else if (flag == "--tag") {
            g_results.tag = value();
        } else if (flag == "--first-round") {
            g_results.round = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--no-plain") {
            plain = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (have_custom) {
        if (!have_folders) custom.folders = std::max<uint64_t>(1, custom.files / 1000);
        cases.push_back(custom);
    } else if (quick) {
        cases.push_back({20000, 1, 100});
    } else {
        cases.push_back({1000000, 1, 1000});
        cases.push_back({100000, 64, 1000});
    }
    if (!fs::exists(zelto_path)) {
        std::fprintf(stderr, "no zelto binary at %s (use --zelto PATH)\n", zelto_path.c_str());
        return 2;
    }
    zelto::test::set_zelto_binary(zelto_path);
    zelto::platform::init_sockets();
    zelto::platform::set_env("TMPDIR", dir);
    bool ok = true;
    for (const CaseSpec& c : cases) {
        zelto::test::TempDir scratch;
        ok = run_case(c, scratch.path(), poll_ms, resume, plain) && ok;
    }
    return ok ? 0 : 1;
}
