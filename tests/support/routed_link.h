// Two network namespaces, a sender's and a receiver's, joined through a
// third that routes between them, for tests and benchmarks that cut the link:
// either the receiver's own link goes down (its cable is pulled: the router
// loses its carrier on that side), or the router silently drops every packet
// both ways in the middle, as a dead switch or a Wi-Fi that lost its signal
// does, which neither end's own stack sees. Optionally the router also limits the rate both ways,
// so that a transfer lasts long enough to be cut. Needs root and iproute2;
// everything is removed when the object dies.
#pragma once

#include <string>

namespace zelto::test {

class RoutedLink {
  public:
    enum class Cut { Down, Drop };

    // `rate`: a tbf rate ("100mbit") on the router's two sides, or empty for
    // none.
    explicit RoutedLink(const std::string& rate = "");
    ~RoutedLink();
    RoutedLink(const RoutedLink&) = delete;
    RoutedLink& operator=(const RoutedLink&) = delete;

    // False when the namespaces or the links could not be made.
    bool ok() const { return ok_; }
    const std::string& sender_ns() const { return sender_ns_; }
    const std::string& receiver_ns() const { return receiver_ns_; }
    std::string sender_ip() const { return prefix_ + "1.1"; }
    std::string receiver_ip() const { return prefix_ + "2.1"; }

    // Cuts the link the given way until restore(). False when a command failed.
    bool cut(Cut how);
    bool restore();

    static const char* word(Cut how) { return how == Cut::Down ? "down" : "drop"; }

  private:
    bool router(const std::string& command) const;
    // The router's qdisc on one side: the rate limit, or none.
    bool plain_qdisc(const std::string& dev) const;

    std::string sender_ns_, router_ns_, receiver_ns_, prefix_, rate_;
    bool cut_down_ = false;
    bool ok_ = false;
};

}  // namespace zelto::test
