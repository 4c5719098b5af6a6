// zelto::Discovery: finding other devices and keeping track of them. The
// discovery thread sends a probe at start and a beacon every two seconds to
// every broadcast target and handles what other nodes send; the prober
// checks the devices added by hand; the endpoints /api/info, /api/addpeer
// and /api/forgetpeer answer the page and other devices.
//
// Owns: the UDP socket (opened once, before the discovery thread starts;
// closed by close_socket() after the threads are joined), the adapter
// cache, the reply budget and the "Found" line budget (used by the
// discovery thread alone, so without a lock) and DiscoveryHealth (its own
// leaf lock). Reaches the PeerTable and the SettingsStore through their
// public calls, each taking its own leaf lock; it holds no lock of its own
// while it calls them, nor across network work.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/adapters.h"
#include "discovery/discovery_health.h"
#include "discovery/flood_limits.h"
#include "discovery/peer_table.h"
#include "http/response.h"
#include "json/json.h"
#include "platform/platform.h"

namespace zelto {

class Discovery {
  public:
    // `bound_port` is the node's HTTP port, read when a beacon or /api/info
    // is written (0 until the server is bound). Threads start on `threads`
    // and end with its stop.
    Discovery(SettingsStore& settings, PeerTable& peers, ThreadGroup& threads, const int& bound_port)
        : settings_(settings), peers_(peers), threads_(threads), bound_port_(bound_port) {}
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Starts the prober and, with `network_on`, the discovery thread.
    void start(bool network_on);
    // Opens the UDP socket and starts the discovery thread (when network
    // access is turned on); later calls do nothing.
    void open_to_network();
    // Closes the UDP socket; only once the threads have been joined.
    void close_socket();

    // One datagram from `from_ip`:`from_port`. On the discovery thread, or
    // in tests on a Discovery whose thread does not run.
    void handle_datagram(const std::string& text, const std::string& from_ip, int from_port);
    // This device's beacon as it goes out now.
    std::string build_beacon() const;

    // The discovery state for the page. `server_open`: the HTTP server
    // listens beyond loopback; discovery reads "off" until its thread has
    // been started too.
    DiscoveryHealth::Report health(bool server_open, int64_t now_ms, int64_t now_unix_ms);

    // GET /api/info (open to every caller): who this device is, and
    // whether it pairs by a code (set_pairs, before the node starts).
    HttpResponse handle_info(const JsonValue& body);
    void set_pairs(bool pairs) { pairs_ = pairs; }
    // POST /api/addpeer {"ip", "temporary"}: asks the address for its
    // /api/info and adds the device, kept in the settings unless
    // "temporary" (then in the table for this run only). Takes seconds when
    // nobody answers.
    HttpResponse handle_addpeer(const JsonValue& body);
    // POST /api/forgetpeer: drops a saved device from the settings and the
    // table.
    HttpResponse handle_forgetpeer(const JsonValue& body);

  private:
    bool pairs_ = false;  // written once before the server starts
    void discovery_loop();
    void probe_loop();
    void broadcast_datagram(const std::string& text);

    SettingsStore& settings_;
    PeerTable& peers_;
    ThreadGroup& threads_;
    const int& bound_port_;

    DiscoveryHealth health_;                              // its own lock, a leaf
    std::atomic<bool> started_{false};                    // open_to_network() has run
    platform::Socket socket_ = platform::kInvalidSocket;  // see above

    // Owned by the discovery thread.
    std::vector<AdapterAddress> adapter_cache_;
    int64_t adapter_cache_ms_ = 0;
    TokenBucket reply_budget_{kReplyBurst, kRepliesPerSecond};
    LineBudget found_lines_{kFoundLinesPerWindow, kFoundWindowMs};
};

}  // namespace zelto
