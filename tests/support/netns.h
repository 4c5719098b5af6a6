// A network namespace joined to this one by a veth pair, for tests and
// benchmarks that need callers whose address is not loopback: a node runs
// inside (NodeProcess::set_netns(name())), callers connect from this side's
// addresses. Traffic stays on the pair. Needs root; everything is removed
// when the object dies.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace zelto::test {

class NetnsLink {
  public:
    // `outside_addresses`: how many addresses this side of the pair gets
    // (callers can bind to each).
    explicit NetnsLink(int outside_addresses = 1);
    ~NetnsLink();
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;

    // False when the namespace or the link could not be made (not root, no
    // iproute2).
    bool ok() const { return ok_; }
    const std::string& name() const { return ns_; }
    // The namespace's address on the pair.
    std::string inside_ip() const { return prefix_ + "254"; }
    // This side's addresses, 0 .. outside_addresses - 1.
    std::string outside_ip(int i) const { return prefix_ + std::to_string(i + 1); }

    // Runs `work` on a thread inside the namespace (sockets it opens live
    // there, also after it returns) and waits for it. False when the
    // namespace could not be entered.
    template <typename Work>
    bool run_inside(Work work) const {
        bool entered = false;
        std::thread t([&] {
            entered = enter();
            if (entered) work();
        });
        t.join();
        return entered;
    }

  private:
    bool enter() const;  // moves the calling thread into the namespace
    std::string ns_, veth_, prefix_;
    bool ns_made_ = false;
    bool ok_ = false;
};

}  // namespace zelto::test
