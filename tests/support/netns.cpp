/*
 * Builds and removes a network namespace linked to the current one by a veth pair, by running ip
 * commands in a shell. The constructor records in ok_ whether every step worked, the destructor
 * deletes the link and namespace, and enter moves only the calling thread into the namespace for
 * run_inside.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

// Output is discarded; true only on exit status 0.
bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1") == 0; }

}  // namespace

NetnsLink::NetnsLink(int outside_addresses) {
    // Together with the pid, the counter gives every object its own names, even across test
    // processes running in parallel.
    static std::atomic<int> counter{0};
    const int serial = counter++;
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(serial);
    ns_ = "zl" + tag;
    veth_ = "zl" + tag;
    // Keeping the last 13 characters leaves room for the "a"/"b" suffix within the 15-character
    // Linux interface-name limit.
    if (veth_.size() > 13) veth_ = veth_.substr(veth_.size() - 13);
    // A /24 of its own, unlikely to be shared with another test running now.
    const int octet =
        static_cast<int>((static_cast<unsigned>(getpid()) * 31u + static_cast<unsigned>(serial)) % 250u) + 1;
    // E.g. pid 1000 and serial 0: 31000 % 250 is 0, so octet 1 and prefix "10.219.1.".
    prefix_ = "10.219." + std::to_string(octet) + ".";

    ns_made_ = sh("ip netns add " + ns_);
    if (!ns_made_) return;
    bool ok = sh("ip -n " + ns_ + " link set lo up") &&
              sh("ip link add " + veth_ + "a type veth peer name " + veth_ + "b") &&
              sh("ip link set " + veth_ + "b netns " + ns_) &&
              sh("ip -n " + ns_ + " addr add " + inside_ip() + "/24 dev " + veth_ + "b") &&
              sh("ip -n " + ns_ + " link set " + veth_ + "b up");
    for (int i = 0; ok && i < outside_addresses; ++i) {
        ok = sh("ip addr add " + outside_ip(i) + "/24 dev " + veth_ + "a");
    }
    // ok_ is true only when every step before it succeeded.
    ok_ = ok && sh("ip link set " + veth_ + "a up");
}

NetnsLink::~NetnsLink() {
    // Deleting the namespace deletes its end of the pair, and with it ours.
    sh("ip link del " + veth_ + "a");
    if (ns_made_) sh("ip netns del " + ns_);
}

bool NetnsLink::enter() const {
    // "ip netns add" leaves the namespace as a file under /var/run/netns, and setns on it moves
    // only the calling thread.
    int fd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

}  // namespace zelto::test
