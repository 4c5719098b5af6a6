/*
 * Builds three namespaces with iproute2 commands run through the shell, each judged only by its
 * exit status. The constructor chains the commands with && so that the first failure skips the
 * rest and leaves ok_ false. The sender (device s0) and the receiver (device v0) reach each other
 * only through the router namespace, which forwards between its ends rs and rr and carries the
 * optional tbf rate on both. cut() and restore() then swap the router's qdiscs or toggle the
 * receiver's link, and the destructor deletes all three namespaces whether or not setup succeeded.
 */
#include "tests/support/routed_link.h"

#include <unistd.h>

#include <atomic>

#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

// Output and errors are discarded, so expected failures, such as deleting a qdisc that is not
// there, stay out of the test output; only exit status 0 counts as success.
bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1") == 0; }

// The router's devices: towards the sender and towards the receiver.
constexpr char kToSender[] = "rs";
constexpr char kToReceiver[] = "rr";
// A token bucket smaller than any packet: tbf drops every packet that does
// not fit, so nothing passes and nobody is told.
constexpr char kDropAll[] = "tbf rate 8kbit burst 1 latency 1ms";

}  // namespace

RoutedLink::RoutedLink(const std::string& rate) : rate_(rate) {
    // The pid plus a per-process counter keeps names apart within and across test processes, e.g.
    // pid 1000 and serial 2 give zls1000x2, zlr1000x2 and zlv1000x2.
    static std::atomic<int> counter{0};
    const int serial = counter++;
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(serial);
    sender_ns_ = "zls" + tag;
    router_ns_ = "zlr" + tag;
    receiver_ns_ = "zlv" + tag;
    // Two /24s of their own, unlikely to be shared with another test now.
    const int octet =
        static_cast<int>((static_cast<unsigned>(getpid()) * 37u + static_cast<unsigned>(serial)) % 120u) * 2 +
        1;
    prefix_ = "10." + std::to_string(octet) + ".";
    const std::string net1 = prefix_ + "1.", net2 = prefix_ + "2.";

    // Lacking root or the ip tool fails here, and no later command runs.
    bool ok = sh("ip netns add " + sender_ns_) && sh("ip netns add " + router_ns_) &&
              sh("ip netns add " + receiver_ns_);
    for (const std::string* ns : {&sender_ns_, &router_ns_, &receiver_ns_}) {
        ok = ok && sh("ip -n " + *ns + " link set lo up");
    }
    // The veth pairs are made inside the router so that rs and rr stay there while s0 and v0 move
    // out. Forwarding must be on in the router, or packets between the two /24s stop there. The
    // rate limit is applied last.
    ok = ok &&
         sh("ip -n " + router_ns_ + " link add " + kToSender + " type veth peer name s0 netns " +
            sender_ns_) &&
         sh("ip -n " + router_ns_ + " link add " + kToReceiver + " type veth peer name v0 netns " +
            receiver_ns_) &&
         sh("ip -n " + sender_ns_ + " addr add " + net1 + "1/24 dev s0") &&
         sh("ip -n " + router_ns_ + " addr add " + net1 + "254/24 dev " + kToSender) &&
         sh("ip -n " + router_ns_ + " addr add " + net2 + "254/24 dev " + kToReceiver) &&
         sh("ip -n " + receiver_ns_ + " addr add " + net2 + "1/24 dev v0") &&
         sh("ip -n " + sender_ns_ + " link set s0 up") && sh("ip -n " + receiver_ns_ + " link set v0 up") &&
         sh("ip -n " + router_ns_ + " link set " + kToSender + " up") &&
         sh("ip -n " + router_ns_ + " link set " + kToReceiver + " up") &&
         sh("ip -n " + sender_ns_ + " route add default via " + net1 + "254") &&
         sh("ip -n " + receiver_ns_ + " route add default via " + net2 + "254") &&
         router("sysctl -w net.ipv4.ip_forward=1") && plain_qdisc(kToSender) && plain_qdisc(kToReceiver);
    ok_ = ok;
}

RoutedLink::~RoutedLink() {
    // Deleting a namespace deletes its ends of the pairs, and with them the others.
    for (const std::string* ns : {&sender_ns_, &router_ns_, &receiver_ns_}) sh("ip netns del " + *ns);
}

bool RoutedLink::router(const std::string& command) const {
    return sh("ip netns exec " + router_ns_ + " " + command);
}

bool RoutedLink::plain_qdisc(const std::string& dev) const {
    // With no rate there is nothing to keep. The delete may fail when no qdisc is installed and
    // still counts as success, which returns a side to its default qdisc after a drop cut.
    if (rate_.empty()) {
        sh("ip netns exec " + router_ns_ + " tc qdisc del dev " + dev + " root");
        return true;
    }
    // replace installs or overwrites the root qdisc, so the same call first sets the limit and
    // later undoes a drop cut.
    return router("tc qdisc replace dev " + dev + " root tbf rate " + rate_ + " burst 64kb latency 50ms");
}

bool RoutedLink::cut(Cut how) {
    // Only the receiver's end goes down; cut_down_ tells restore() to bring it back.
    if (how == Cut::Down) {
        cut_down_ = true;
        return sh("ip -n " + receiver_ns_ + " link set v0 down");
    }
    // This overwrites any rate limit on both sides; restore() reinstalls it.
    return router(std::string("tc qdisc replace dev ") + kToSender + " root " + kDropAll) &&
           router(std::string("tc qdisc replace dev ") + kToReceiver + " root " + kDropAll);
}

bool RoutedLink::restore() {
    // The qdiscs are reset after either kind of cut, which is harmless after Down, since that left
    // them unchanged.
    bool ok = plain_qdisc(kToSender) && plain_qdisc(kToReceiver);
    if (cut_down_) {
        // The default route went with the link.
        ok = sh("ip -n " + receiver_ns_ + " link set v0 up") &&
             sh("ip -n " + receiver_ns_ + " route replace default via " + prefix_ + "2.254") && ok;
        cut_down_ = false;
    }
    return ok;
}

}  // namespace zelto::test
