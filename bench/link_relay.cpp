// A slow, lossy link between two network namespaces, for benchmarks: the
// relay holds a TUN device in each namespace and carries every packet from
// one to the other after a fixed delay, dropping some and letting some
// overtake the others. A rate limit is left to a tbf qdisc on the devices.
//
//   link_relay --ns-a NS --ns-b NS [--dev NAME] [--delay-us N] [--loss P] [--reorder P] [--seconds N]
//
// The devices must exist already (ip tuntap add dev NAME mode tun), one in
// each namespace under the same name. --loss and --reorder are fractions
// (0.005 = 0.5 %); a reordered packet goes out at once instead of after the
// delay, as netem's "reorder" does. The relay stops after --seconds
// (default 3600) or on SIGINT/SIGTERM, and prints what it carried.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSlotBytes = 2048;  // one packet of a 1500-byte MTU, with room
constexpr size_t kSlots = 16384;     // packets in flight per direction

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

// Opens the existing TUN device `dev` of namespace `ns`, on a thread that
// enters the namespace (the device is looked up there).
int open_tun(const std::string& ns, const std::string& dev) {
    int fd = -1;
    std::thread t([&] {
        const int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
            std::perror(("namespace " + ns).c_str());
            return;
        }
        close(nsfd);
        fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, dev.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
            std::perror(("TUNSETIFF " + dev + " in " + ns).c_str());
            close(fd);
            fd = -1;
        }
    });
    t.join();
    return fd;
}

struct Stats {
    uint64_t packets = 0;
    uint64_t dropped = 0;
    uint64_t reordered = 0;
    uint64_t overflow = 0;
};

// Carries packets from `in` to `out` until stopped.
void carry(int in, int out, std::chrono::microseconds delay, double loss, double reorder, uint32_t seed,
           Stats& stats) {
    struct Slot {
        Clock::time_point due;
        size_t len = 0;
    };
    std::vector<Slot> slots(kSlots);
    std::vector<char> data(kSlots * kSlotBytes);
    size_t head = 0, count = 0;  // a FIFO: every delayed packet has the same delay
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    char scratch[kSlotBytes];

    while (!g_stop.load()) {
        // Out with everything that is due.
        const auto now = Clock::now();
        while (count > 0 && slots[head].due <= now) {
            if (write(out, &data[head * kSlotBytes], slots[head].len) < 0 && errno != EAGAIN) {
                std::perror("write");
            }
            head = (head + 1) % kSlots;
            --count;
        }
        // Wait for a packet, or until the next one is due.
        timespec wait{0, 50000000};  // at most 50 ms, to notice a stop
        if (count > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(slots[head].due - now);
            wait.tv_sec = 0;
            wait.tv_nsec = std::max<long>(0, static_cast<long>(left.count()));
        }
        pollfd p{in, POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) <= 0) continue;
        // In with everything that is waiting.
        for (;;) {
            char* slot = count < kSlots ? &data[((head + count) % kSlots) * kSlotBytes] : scratch;
            const ssize_t n = read(in, slot, kSlotBytes);
            if (n <= 0) break;
            ++stats.packets;
            if (loss > 0 && uniform(rng) < loss) {
                ++stats.dropped;
                continue;
            }
            if (reorder > 0 && uniform(rng) < reorder) {
                ++stats.reordered;
                if (write(out, slot, static_cast<size_t>(n)) < 0 && errno != EAGAIN) std::perror("write");
                continue;
            }
            if (count == kSlots) {
                ++stats.overflow;
                continue;
            }
            Slot& s = slots[(head + count) % kSlots];
            s.due = Clock::now() + delay;
            s.len = static_cast<size_t>(n);
            ++count;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string ns_a, ns_b, dev = "zlink";
    long delay_us = 1000;
    double loss = 0, reorder = 0;
    long seconds = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--ns-a")
            ns_a = value;
        else if (flag == "--ns-b")
            ns_b = value;
        else if (flag == "--dev")
            dev = value;
        else if (flag == "--delay-us")
            delay_us = std::atol(value);
        else if (flag == "--loss")
            loss = std::atof(value);
        else if (flag == "--reorder")
            reorder = std::atof(value);
        else if (flag == "--seconds")
            seconds = std::atol(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (ns_a.empty() || ns_b.empty()) {
        std::fprintf(stderr,
                     "usage: link_relay --ns-a NS --ns-b NS [--dev NAME] [--delay-us N] [--loss P] "
                     "[--reorder P] [--seconds N]\n");
        return 2;
    }
    const int a = open_tun(ns_a, dev);
    const int b = open_tun(ns_b, dev);
    if (a < 0 || b < 0) return 1;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    Stats ab, ba;
    const auto delay = std::chrono::microseconds(delay_us);
    std::thread forward([&] { carry(a, b, delay, loss, reorder, 1, ab); });
    std::thread backward([&] { carry(b, a, delay, loss, reorder, 2, ba); });
    std::printf("relay up: %s <-> %s, %ld us each way, loss %.3f, reorder %.3f\n", ns_a.c_str(), ns_b.c_str(),
                delay_us, loss, reorder);
    std::fflush(stdout);
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!g_stop.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_stop = true;
    forward.join();
    backward.join();
    std::printf("a->b: %llu packets, %llu dropped, %llu reordered, %llu over the queue\n",
                static_cast<unsigned long long>(ab.packets), static_cast<unsigned long long>(ab.dropped),
                static_cast<unsigned long long>(ab.reordered), static_cast<unsigned long long>(ab.overflow));
    std::printf("b->a: %llu packets, %llu dropped, %llu reordered, %llu over the queue\n",
                static_cast<unsigned long long>(ba.packets), static_cast<unsigned long long>(ba.dropped),
                static_cast<unsigned long long>(ba.reordered), static_cast<unsigned long long>(ba.overflow));
    close(a);
    close(b);
    return 0;
}
