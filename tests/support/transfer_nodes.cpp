/*
 * Drives real zelto processes for transfer tests. Each TestNode writes a settings file into its
 * own temporary home, starts the binary through NodeProcess, and talks to its local HTTP API,
 * optionally from inside a network namespace. Waits poll GET /api/state every 20 ms against a
 * steady-clock deadline. File helpers write deterministic content and describe trees by kind,
 * size, mtime and hash, so that two trees compare as text. TcpRelay opens one target connection
 * per accepted client and runs two pump threads per pair; both threads share a Link that either of
 * them, or cut_all(), can close.
 */
#include "tests/support/transfer_nodes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace zelto::test {

namespace fs = std::filesystem;

const char kLocalHeaders[] = "X-Zelto: 1\r\n";

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The steady clock keeps deadlines unaffected by changes to the wall clock.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 64-bit FNV-1a: enough to tell two test files apart.
uint64_t content_hash(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) {
        // The byte is XORed in before the multiply, which is the FNV-1a order.
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Answer call(int port, const std::string& method, const std::string& path, const std::string& body,
            const std::string& extra) {
    // local_call_port routes a Windows node's calls through its forwarding process. A body that is
    // not a JSON object is replaced by an empty object, so callers can read json without checking
    // the parse.
    ParsedResponse r =
        parse_response(raw_http(local_call_port(port), make_request(method, path, body, extra)));
    Answer a;
    a.status = r.status;
    a.body = r.body;
    if (!JsonValue::parse(r.body, a.json) || !a.json.is_object()) a.json = JsonValue::object();
    return a;
}

bool is_final_status(const std::string& status) {
    return status == "done" || status == "declined" || status == "failed" || status == "canceled" ||
           status == "expired";
}

bool TestNode::start(const Options& options) {
    options_ = options;
    // The port base is picked once and written into the settings, so restart() comes back on the
    // same base. The id joins it with a hash of the home path, e.g. base 41000 and a hash ending
    // in 12345 give t41000n12345.
    save_dir_ = options.save_dir.empty() ? home_.path() + "/save" : options.save_dir;
    port_base_ = pick_port_base();
    // A fixed id keeps the device the same across a restart.
    id_ = "t" + std::to_string(port_base_) + "n" +
          std::to_string(std::hash<std::string>{}(home_.path()) % 100000);
    std::ofstream config(home_.path() + "/config.txt", std::ios::binary);
    // net_ok is 1 only for a node in a namespace, and save_dir is written in the path form the
    // node reads.
    config << "id=" << id_ << "\r\nname=" << options.name << "\r\nauth_key=" << options.auth_key
           << "\r\nsave_dir=" << node_path(save_dir_) << "\r\nport=" << port_base_
           << "\r\nnet_ok=" << (netns_.empty() ? 0 : 1) << "\r\nonboarded=1\r\n";
    config.close();
    return launch();
}

bool TestNode::launch() {
    std::map<std::string, std::string> env = options_.env;
    // emplace leaves alone a HOME the caller already put in options.env.
    env.emplace("HOME", home_.path());
    process_->set_netns(netns_);
    std::vector<std::string> args = {"--home", home_.path()};
    // --headless goes first unless a window was asked for; the caller's args come last.
    if (!options_.window) args.insert(args.begin(), "--headless");
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    if (!process_->start(args, env)) return false;
    // GTK and its session bus come up before the node starts.
    port_ = process_->wait_for_port(options_.window ? 120000 : 10000);
    return port_ > 0;
}

bool TestNode::restart() {
    const int old_port = port_;
    process_->terminate();
    // A fresh NodeProcess replaces the old one before relaunch. Success also requires the same
    // port as before.
    process_ = std::make_unique<NodeProcess>();
    return launch() && port_ == old_port;
}

std::string TestNode::log_text() const { return read_whole_file(home_.path() + "/zelto.log"); }

Answer TestNode::call(const std::string& method, const std::string& path, const std::string& body) const {
    Answer answer;
    // The request runs on a thread inside the node's namespace so that the loopback connection
    // reaches it there. If the namespace cannot be entered, the default Answer with status 0 comes
    // back.
    run_in_netns(netns_, [&] { answer = zelto::test::call(port_, method, path, body); });
    return answer;
}

bool TestNode::add_peer(int peer_port, const std::string& ip) {
    JsonValue body = JsonValue::object();
    body["ip"] = ip + ":" + std::to_string(peer_port);
    return call("POST", "/api/addpeer", body.dump()).status == 200;
}

JsonValue TestNode::transfer(const std::string& id) const {
    Answer state = call("GET", "/api/state");
    // Each call takes a fresh snapshot; with no entry matching the id, a null JsonValue is
    // returned.
    for (const JsonValue& t : state.json.get("transfers").elements()) {
        if (t.get("id").as_string() == id) return t;
    }
    return JsonValue();
}

std::string TestNode::wait_incoming(int timeout_ms) const {
    const int64_t deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        Answer state = call("GET", "/api/state");
        // The snapshot lists the newest transfer first.
        for (const JsonValue& t : state.json.get("transfers").elements()) {
            // The first match is the newest pending incoming transfer.
            if (t.get("dir").as_string() == "in" && t.get("status").as_string() == "pending") {
                return t.get("id").as_string();
            }
        }
        sleep_ms(20);
    }
    return "";
}

JsonValue TestNode::wait_status(const std::string& id, const std::vector<std::string>& statuses,
                                int timeout_ms) const {
    const int64_t deadline = now_ms() + timeout_ms;
    JsonValue last;
    while (now_ms() < deadline) {
        JsonValue t = transfer(id);
        // A transfer not yet listed is polled again. A final status returns at once, so a wait for
        // a status that never comes does not sit out the time-out after a failure.
        if (!t.is_null()) {
            last = t;
            const std::string status = t.get("status").as_string();
            if (std::find(statuses.begin(), statuses.end(), status) != statuses.end() ||
                is_final_status(status)) {
                return t;
            }
        }
        sleep_ms(20);
    }
    // On time-out, the caller gets the last entry seen and must check its status.
    return last;
}

std::string TestNode::send(const std::string& peer_id, const std::string& key,
                           const std::vector<std::string>& paths, Answer* answer) const {
    JsonValue body = JsonValue::object();
    body["peer"] = peer_id;
    body["key"] = key;
    JsonValue list = JsonValue::array();
    // Paths are converted because the node, not the test, opens them.
    for (const std::string& p : paths) list.push_back(node_path(p));
    body["paths"] = std::move(list);
    Answer a = call("POST", "/api/send", body.dump());
    if (answer) *answer = a;
    // Any status other than 200 gives an empty id.
    return a.status == 200 ? a.json.get("id").as_string() : "";
}

Answer TestNode::accept(const std::string& id, const std::string& key, const std::string& folder) const {
    JsonValue body = JsonValue::object();
    body["id"] = id;
    body["accept"] = true;
    body["saveDir"] = node_path(folder.empty() ? save_dir_ : folder);
    body["key"] = key;
    return call("POST", "/api/respond", body.dump());
}

void write_test_file(const std::string& path, uint64_t size, uint32_t seed, int64_t mtime_ms) {
    fs::create_directories(fs::path(path).parent_path());
    std::string data(size, '\0');
    // The +1 keeps seed 0 from giving a zero state, which the xorshift steps would keep at zero.
    uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
    // Each byte is the low byte of one xorshift step, so the same size and seed always give the
    // same content.
    for (uint64_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Other values are milliseconds since the Unix epoch, converted through system_clock to the
    // file clock.
    if (mtime_ms != 0) {
        const auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(mtime_ms));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
    }
}

std::string read_whole_file(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool make_folder(const std::string& path) {
    std::error_code ec;
    // An existing folder also gives true; the error code keeps failures from throwing.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

std::map<std::string, std::string> describe_tree(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Iteration stops quietly at the first error, so a missing root gives an empty map.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string full = it->path().string();
        // Drops root and the separator after it, e.g. root /t/src and /t/src/a/b give a/b; root
        // must not end in a slash.
        const std::string rel = full.substr(root.size() + 1);
        // symlink_status reports a link as a link whatever it points to.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            out[rel] = "link";
        } else if (fs::is_directory(st)) {
            out[rel] = "folder";
        } else {
            platform::FileStat info;
            platform::stat_path(full, info);
            // The hash reads every file whole.
            out[rel] = "file " + std::to_string(info.size) + " bytes, mtime " +
                       std::to_string(info.mtime_ms) + ", hash " +
                       std::to_string(content_hash(read_whole_file(full)));
        }
    }
    return out;
}

std::string compare_trees(const std::string& source, const std::string& received) {
    const auto a = describe_tree(source);
    const auto b = describe_tree(received);
    std::string diff;
    // Both maps are sorted by path, so missing and changed entries come in path order, followed by
    // extras, e.g. "missing: a/b".
    for (const auto& [path, what] : a) {
        auto it = b.find(path);
        if (it == b.end()) {
            diff += "missing: " + path + "\n";
        } else if (it->second != what) {
            diff += path + ": sent " + what + ", received " + it->second + "\n";
        }
    }
    for (const auto& [path, what] : b) {
        if (!a.count(path)) diff += "extra: " + path + " (" + what + ")\n";
    }
    return diff;
}

// ---------------------------------------------------------------- relay

struct TcpRelay::Link {
    // Both pumps hold the Link through shared_ptr, and links_ holds it too, so the sockets close
    // only when the last holder lets go.
    platform::Socket client = platform::kInvalidSocket;
    platform::Socket server = platform::kInvalidSocket;
    std::atomic<uint64_t> upstream_bytes{0};
    std::atomic<bool> closed{false};
    // Cuts both connections the way a failing network does: the ends see a
    // reset at once, not a peer that stops reading (which would leave a
    // writer blocked until its time-out). Shutting down wakes the pumps; the
    // reset comes when the socket is replaced by an unconnected one under the
    // same number, so that no pump can reach a reused descriptor.
    void close_both() {
        // Only the first caller does the work; calls from the other pump or from cut_all return at
        // once.
        if (closed.exchange(true)) return;
        for (platform::Socket s : {client, server}) {
            // Linger on with zero time makes the close send a reset instead of a normal end.
            const linger abort_on_close{1, 0};
            ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
            ::shutdown(s, SHUT_RDWR);
            // dup2 closes the connected socket under the same number, which keeps naming a valid
            // socket for the pumps and for ~Link.
            const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (placeholder >= 0) {
                ::dup2(placeholder, s);
                ::close(placeholder);
            }
        }
    }
    ~Link() {
        platform::socket_close(client);
        platform::socket_close(server);
    }
};

TcpRelay::~TcpRelay() {
    // Clearing hold_after_ frees pumps stalled in the hold loop. The acceptor is joined before
    // cut_all, so that no link is added after the cut. The threads are moved out under the lock
    // and joined without it.
    stopping_ = true;
    hold_after_ = 0;
    platform::socket_close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    cut_all();
    std::vector<std::thread> pumps;
    {
        MutexLock lock(mutex_);
        pumps.swap(pumps_);
    }
    for (std::thread& t : pumps) t.join();
    MutexLock lock(mutex_);
    links_.clear();
}

bool TcpRelay::start(int target_port) {
    platform::init_sockets();
    target_port_ = target_port;
    // Up to 20 tries, each on the last port (base + 9) of a fresh block; false when none could be
    // listened on.
    for (int attempt = 0; attempt < 20 && listener_ == platform::kInvalidSocket; ++attempt) {
        const int port = pick_port_base() + 9;
        std::string error;
        listener_ = platform::tcp_listen(port, true, 16, error);
        if (listener_ != platform::kInvalidSocket) port_ = port;
    }
    if (listener_ == platform::kInvalidSocket) return false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void TcpRelay::accept_loop() {
    while (!stopping_) {
        std::string peer_ip;
        platform::Socket client = platform::tcp_accept(listener_, peer_ip);
        // A failed accept ends the loop for good.
        if (client == platform::kInvalidSocket) return;
        auto link = std::make_shared<Link>();
        link->client = client;
        // A client whose target cannot be reached within 3000 ms is closed, and the loop moves on.
        link->server = platform::tcp_connect("127.0.0.1", target_port_, 3000);
        if (link->server == platform::kInvalidSocket) {
            platform::socket_close(client);
            continue;
        }
        MutexLock lock(mutex_);
        links_.push_back(link);
        // One pump per direction, both sharing the Link.
        pumps_.emplace_back([this, link] { pump(link, true); });
        pumps_.emplace_back([this, link] { pump(link, false); });
    }
}

// Forwards one direction until a side ends, a send fails or the link closes. Whichever pump leaves
// first closes both sockets, so the other direction stops too.
void TcpRelay::pump(std::shared_ptr<Link> link, bool upstream) {
    const platform::Socket from = upstream ? link->client : link->server;
    const platform::Socket to = upstream ? link->server : link->client;
    std::vector<char> buf(64 * 1024);
    while (!link->closed) {
        const long n = platform::socket_recv(from, buf.data(), buf.size());
        if (n <= 0) break;
        if (upstream) {
            // Only upstream bytes count, per link. The exchange lets just the first connection
            // past the limit be cut. With cut_once_after(1000), a chunk taking the total from 900
            // to 1500 is dropped unforwarded and the link closed; later links pass freely.
            const uint64_t total = link->upstream_bytes += static_cast<uint64_t>(n);
            const uint64_t limit = cut_after_;
            if (limit != 0 && total > limit && !cut_done_.exchange(true)) break;
            // A stalled connection keeps its bytes here until released or
            // until the relay stops.
            while (hold_after_ != 0 && total > hold_after_ && !link->closed && !stopping_) sleep_ms(5);
        }
        long sent = 0;
        // Partial sends continue from the offset; a failed send ends the pump.
        while (sent < n && !link->closed) {
            const long m = platform::socket_send(to, buf.data() + sent, static_cast<size_t>(n - sent));
            if (m <= 0) break;
            sent += m;
        }
        if (sent < n) break;
    }
    link->close_both();
}

void TcpRelay::cut_all() {
    MutexLock lock(mutex_);
    // The closed Links stay in links_ until the relay is destroyed.
    for (auto& link : links_) link->close_both();
}

}  // namespace zelto::test
