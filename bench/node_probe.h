// Watching a zelto process while a benchmark leans on it: its peak memory
// and threads from /proc, its output drained so that it never blocks on a
// full pipe, and the latency of the page's GET /api/state, asked every
// 200 ms from a thread of its own (inside a network namespace when the
// node runs in one). Header-only, for the benchmarks under bench/.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/platform.h"
#include "tests/support/node_process.h"

namespace zelto::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A number field ("VmHWM:", "Threads:") of /proc/<pid>/status; -1 when the
// process or the field is missing.
inline long proc_status_field(int pid, const char* field) {
    std::string status;
    if (!platform::read_file("/proc/" + std::to_string(pid) + "/status", status)) return -1;
    const size_t at = status.find(field);
    return at == std::string::npos ? -1
                                   : std::atol(status.c_str() + at + std::char_traits<char>::length(field));
}

inline uint64_t file_bytes(const std::string& path) {
    uint64_t size = 0;
    return platform::file_size(path, size) ? size : 0;
}

// Enters the named network namespace on the calling thread; true when
// `ns` is empty (nothing to enter) or entering worked.
inline bool enter_netns(const std::string& ns) {
    if (ns.empty()) return true;
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// One GET /api/state as the local page sends it: milliseconds taken and
// the bytes of the answer (0 when none came).
struct StateCall {
    double ms = 0;
    size_t bytes = 0;
};
inline StateCall time_state(int port) {
    const auto start = Clock::now();
    const std::string raw =
        test::raw_http(port, test::make_request("GET", "/api/state", "", "X-Zelto: 1\r\n"), false, 120000);
    StateCall call;
    call.ms = ms_since(start);
    call.bytes = test::parse_response(raw).body.size();
    return call;
}

struct Summary {
    long peak_rss_kb = -1;  // VmHWM at the end
    long max_threads = 0;   // most threads seen at once
    size_t state_calls = 0;
    double state_p50_ms = 0;
    double state_max_ms = 0;
    size_t state_max_bytes = 0;
    size_t output_bytes = 0;  // what the node wrote to standard output (every log line)
};

// Watches `process` from start() until stop(): one thread samples /proc and
// drains the output every 50 ms, another times /api/state every 200 ms.
class NodeWatch {
  public:
    NodeWatch(test::NodeProcess& process, int port, std::string netns = "")
        : process_(process), port_(port), netns_(std::move(netns)) {}
    ~NodeWatch() { stop(); }
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    void start() {
        running_ = true;
        sampler_ = std::thread([this] {
            while (running_) {
                max_threads_ = std::max(max_threads_.load(), proc_status_field(process_.pid(), "Threads:"));
                process_.output();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        poller_ = std::thread([this] {
            if (!enter_netns(netns_)) return;
            while (running_) {
                const StateCall call = time_state(port_);
                {
                    MutexLock lock(mutex_);
                    calls_.push_back(call);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }

    // Stops watching and sums up; the process still runs.
    Summary stop() {
        if (running_.exchange(false)) {
            sampler_.join();
            poller_.join();
        }
        Summary s;
        s.peak_rss_kb = proc_status_field(process_.pid(), "VmHWM:");
        s.max_threads = std::max(max_threads_.load(), proc_status_field(process_.pid(), "Threads:"));
        s.output_bytes = process_.output().size();
        MutexLock lock(mutex_);
        std::vector<double> ms;
        for (const StateCall& c : calls_) {
            ms.push_back(c.ms);
            s.state_max_bytes = std::max(s.state_max_bytes, c.bytes);
        }
        s.state_calls = ms.size();
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            s.state_p50_ms = ms[ms.size() / 2];
            s.state_max_ms = ms.back();
        }
        return s;
    }

  private:
    test::NodeProcess& process_;
    int port_;
    std::string netns_;
    std::atomic<bool> running_{false};
    std::atomic<long> max_threads_{0};
    std::thread sampler_, poller_;
    Mutex mutex_;
    std::vector<StateCall> calls_ GUARDED_BY(mutex_);
};

// One line of figures under a scenario's name.
inline void print_summary(const std::string& name, const Summary& s, uint64_t log_before, uint64_t log_after,
                          const std::string& notes) {
    std::printf(
        "%-8s peak RSS %8.1f MB  threads %5ld  log %7.3f -> %7.3f MB (stdout %8.3f MB)  "
        "/api/state p50 %8.1f ms max %9.1f ms (%zu calls, largest %.2f MB)  %s\n",
        name.c_str(), static_cast<double>(s.peak_rss_kb) / 1024.0, s.max_threads,
        static_cast<double>(log_before) / 1048576.0, static_cast<double>(log_after) / 1048576.0,
        static_cast<double>(s.output_bytes) / 1048576.0, s.state_p50_ms, s.state_max_ms, s.state_calls,
        static_cast<double>(s.state_max_bytes) / 1048576.0, notes.c_str());
    std::fflush(stdout);
}

}  // namespace zelto::bench
