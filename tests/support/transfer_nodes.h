// Test support for transfers between real zelto processes: nodes with their
// own home and save folder driven through the local API, bounded waits on
// the state snapshot, file-tree comparison and a TCP relay that can hold or
// cut the connections it carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {

// Header lines that make a request local ("Host: 127.0.0.1" comes from
// make_request).
extern const char kLocalHeaders[];

struct Answer {
    int status = 0;
    std::string body;
    JsonValue json;  // an empty object when the body is not JSON
    std::string error() const { return json.get("error").as_string(); }
    std::string code() const { return json.get("code").as_string(); }
};

// One request to 127.0.0.1:`port`; `extra` are further header lines.
Answer call(int port, const std::string& method, const std::string& path, const std::string& body = "",
            const std::string& extra = kLocalHeaders);

// A zelto process with a home folder of its own; received files go to
// home/save unless `save_dir` says otherwise.
class TestNode {
  public:
    struct Options {
        std::string name;
        std::string auth_key;  // password verifier; empty for an open node
        std::string save_dir;  // default: <home>/save
        std::map<std::string, std::string> env;
        bool window = false;                 // run with the desktop window (env must name a display)
        std::vector<std::string> args = {};  // further command-line options
    };

    // Before start: runs the node in this network namespace, open to the
    // network, and asks its page API from inside it.
    void set_netns(const std::string& ns) { netns_ = ns; }

    // Writes the settings file and starts the process; false (with the
    // process output in failure()) when it did not come up.
    bool start(const Options& options);
    // Stops the process and starts it again with the same home, id and port.
    bool restart();
    int stop() { return process_->terminate(); }

    int port() const { return port_; }
    const std::string& id() const { return id_; }
    const std::string& name() const { return options_.name; }
    const std::string& home() const { return home_.path(); }
    const std::string& save_dir() const { return save_dir_; }
    NodeProcess& process() { return *process_; }
    std::string failure() { return process_->output(); }
    std::string log_text() const;

    Answer call(const std::string& method, const std::string& path, const std::string& body = "") const;

    // Adds a device by address ("127.0.0.1:<port>", or `ip`); true on 200.
    bool add_peer(int peer_port, const std::string& ip = "127.0.0.1");

    // The snapshot entry of transfer `id`, or null.
    JsonValue transfer(const std::string& id) const;
    // The id of the newest incoming transfer still waiting for an answer,
    // waiting (bounded) for one.
    std::string wait_incoming(int timeout_ms = 10000) const;
    // Polls the snapshot every 20 ms until transfer `id` has one of
    // `statuses` (any final status also ends the wait); returns the last
    // entry seen (null when it never appeared).
    JsonValue wait_status(const std::string& id, const std::vector<std::string>& statuses,
                          int timeout_ms = 20000) const;

    // POST /api/send; returns the new id or empty (answer in `answer`).
    std::string send(const std::string& peer_id, const std::string& key,
                     const std::vector<std::string>& paths, Answer* answer = nullptr) const;
    // POST /api/send of a text; returns the new id or empty.
    std::string send_text(const std::string& peer_id, const std::string& key, const std::string& text,
                          Answer* answer = nullptr) const;
    // POST /api/respond accepting into `folder` (the save folder when empty).
    Answer accept(const std::string& id, const std::string& key, const std::string& folder = "") const;

  private:
    TempDir home_;
    Options options_;
    std::unique_ptr<NodeProcess> process_ = std::make_unique<NodeProcess>();
    std::string netns_;
    std::string id_;
    std::string save_dir_;
    int port_base_ = 0;
    int port_ = 0;
    bool launch();
};

bool is_final_status(const std::string& status);

// Writes `size` bytes derived from `seed` to `path` (parents created) and
// sets its modification time to `mtime_ms` when that is not 0.
void write_test_file(const std::string& path, uint64_t size, uint32_t seed, int64_t mtime_ms = 0);
std::string read_whole_file(const std::string& path);
bool make_folder(const std::string& path);

// Every item under `root` as "relative path" -> description (kind, size,
// modification ms and a content hash), without following links.
std::map<std::string, std::string> describe_tree(const std::string& root);

// Differences between the tree at `source` and the received one at
// `received`; empty when every file is byte-identical with the same
// modification time and every folder (empty ones too) exists.
std::string compare_trees(const std::string& source, const std::string& received);

// A TCP relay on 127.0.0.1 in front of another local port. It can stall a
// connection once it has carried a number of bytes towards the target (the
// connection stays open, nothing more is forwarded until released), cut
// every live connection, or cut the first connection that carries more than
// a number of bytes towards the target.
class TcpRelay {
  public:
    ~TcpRelay();
    bool start(int target_port);
    int port() const { return port_; }
    // Stalls each connection that has carried more than `bytes` upstream;
    // 0 releases them.
    void hold_after(uint64_t bytes) { hold_after_ = bytes; }
    void cut_all() EXCLUDES(mutex_);
    // The first connection whose upstream byte count passes `bytes` is cut,
    // once.
    void cut_once_after(uint64_t bytes) { cut_after_ = bytes; }
    bool cut_happened() const { return cut_done_; }

  private:
    struct Link;
    void accept_loop();
    void pump(std::shared_ptr<Link> link, bool upstream);
    int listener_ = -1;
    int port_ = 0;
    int target_port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> hold_after_{0};
    std::atomic<uint64_t> cut_after_{0};
    std::atomic<bool> cut_done_{false};
    std::thread acceptor_;
    Mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_ GUARDED_BY(mutex_);
    std::vector<std::thread> pumps_ GUARDED_BY(mutex_);
};

}  // namespace zelto::test
