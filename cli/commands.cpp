/*
 * Carries out the client commands by talking to the user's running node over its local HTTP API
 * through NodeLink. Each run_ function connects, reads the /api/state snapshot, resolves the named
 * transfer or device in it and posts the request; only run_send starts a node when none is found.
 * send, and accept without --no-wait, then hand over to follow, which polls the snapshot until the
 * transfer ends and turns its ending into an exit code. Errors go through fail, which writes
 * standard error and, with --json, also a JSON line on standard output, so scripts get one
 * machine-readable result.
 */
#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/key.h"
#include "cli/node_link.h"
#include "cli/output.h"
#include "core/settings.h"
#include "core/text.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto::cli {
namespace {

// The page polls the snapshot every 450 ms while a transfer runs; the
// client a little faster, since a script waits on it.
constexpr int kFollowPollMs = 250;
// A node started for one command hears the devices nearby within a few
// beacons; a name is looked for this long before giving up.
constexpr int kDiscoveryWaitMs = 12000;
// After Ctrl-C the transfer is canceled; its end is awaited this long.
constexpr int kCancelWaitMs = 10000;
// Plain progress lines are printed at every step of this many percent.
constexpr int kPlainStepPercent = 10;
// Tries at a receiver's network password before giving up.
constexpr int kPasswordAttempts = 3;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Each line is flushed at once, so a script reading the pipe sees progress as it happens.
void out_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Prints an error (to standard error; with --json also as a JSON line on
// standard output) and returns `code`.
int fail(const Args& args, int code, const std::string& message) {
    // Pending standard output is flushed first, so the error line comes after everything already
    // printed.
    std::fflush(stdout);
    std::fprintf(stderr, "zelto: %s\n", message.c_str());
    std::fflush(stderr);
    if (args.json) {
        JsonValue e = JsonValue::object();
        e["error"] = message;
        e["exitCode"] = code;
        out_line(e.dump());
    }
    return code;
}

// The exit code for a failed call.
int code_for_reply(const Reply& reply) {
    // A status of 0 is treated as the node not answering at all, a reply coded "key" as a wrong
    // key, and any other failure as generic.
    if (reply.status == 0) return kExitUnreachable;
    if (reply.status == 404) return kExitNotFound;
    if (reply.code == "key") return kExitWrongKey;
    return kExitFailed;
}

// Only looks for a running node and never starts one; the error tells how to start it.
bool connect(const Args& args, const std::string& home, NodeLink& link, int& code) {
    std::string error;
    if (link.find(home, error)) return true;
    code = fail(args, kExitUnreachable, error + " (start it with 'zelto' or 'zelto --headless')");
    return false;
}

bool get_state(const Args& args, const NodeLink& link, JsonValue& state, int& code) {
    Reply r = link.call("GET", "/api/state");
    if (!r.ok()) {
        code = fail(args, code_for_reply(r), r.error);
        return false;
    }
    state = r.json;
    return true;
}

// Returns a pointer into list, valid only while that snapshot lives.
const JsonValue* find_by_id(const JsonValue& list, const std::string& id) {
    for (const JsonValue& item : list.elements()) {
        if (item.get("id").as_string() == id) return &item;
    }
    return nullptr;
}

// The transfer whose id is `given` or starts with it; `incoming_only` leaves
// out the outgoing ones.
bool resolve_transfer(const Args& args, const JsonValue& state, const std::string& given, bool incoming_only,
                      JsonValue& out, int& code) {
    // An exact id wins outright and ends the search. With ids "3fa01" and "3fa0" listed in that
    // order, given "3fa0" first collects "3fa01" as a prefix match, then replaces the list with
    // the exact one. An empty given matches nothing by prefix.
    std::vector<const JsonValue*> matches;
    for (const JsonValue& t : state.get("transfers").elements()) {
        if (incoming_only && t.get("dir").as_string() != "in") continue;
        const std::string id = t.get("id").as_string();
        if (id == given) {
            matches = {&t};
            break;
        }
        if (!given.empty() && id.compare(0, given.size(), given) == 0) matches.push_back(&t);
    }
    if (matches.empty()) {
        code = fail(args, kExitNotFound,
                    std::string("no ") + (incoming_only ? "incoming " : "") + "transfer " + given +
                        " (see 'zelto transfers')");
        return false;
    }
    // Two or more prefix matches are a usage error rather than a guess.
    if (matches.size() > 1) {
        code = fail(args, kExitUsage, "several transfers start with " + given + ": give more of the id");
        return false;
    }
    out = *matches[0];
    return true;
}

// The five statuses after which a transfer no longer changes; "auth" and "waiting" are not among
// them.
bool is_final(const std::string& status) {
    return status == "done" || status == "declined" || status == "failed" || status == "canceled" ||
           status == "expired";
}

// An outgoing transfer stopped in "auth": the receiver has a network
// password. On a terminal the user types it (hidden) and the node logs in
// and restarts the transfer with `key`; without one the transfer is canceled
// rather than left waiting. True when the transfer was restarted.
bool enter_peer_password(const Args& args, const NodeLink& link, const JsonValue& t, const std::string& key,
                         int& code) {
    const std::string id = t.get("id").as_string();
    const std::string peer_name = t.get("peer").get("name").as_string();
    // Asks only while standard input is a terminal, at most kPasswordAttempts times; an empty line
    // or a failed read stops asking.
    for (int attempt = 0; attempt < kPasswordAttempts && platform::is_terminal(0); ++attempt) {
        std::string password;
        if (!platform::read_hidden_line("Network password of " + peer_name + ": ", password)) break;
        if (password.empty()) break;
        JsonValue body = JsonValue::object();
        body["peer"] = t.get("peer").get("id").as_string();
        body["password"] = password;
        // retry names the stopped transfer, and key is sent along with it for the restart.
        body["retry"] = id;
        body["key"] = key;
        Reply r = link.call("POST", "/api/peerpass", &body);
        if (r.ok()) return true;
        std::fprintf(stderr, "zelto: %s\n", r.error.c_str());
        // Only a 401 reply is retried; any other failure ends the loop.
        if (r.status != 401) break;
    }
    // Every path that does not restart the transfer cancels it, so it is not left stopped in auth.
    JsonValue body = JsonValue::object();
    body["id"] = id;
    link.call("POST", "/api/cancel", &body);
    code =
        fail(args, kExitFailed,
             t.get("error").as_string() + " (type it on a terminal, or once in the page: it is remembered)");
    return false;
}

// Shows a transfer's progress until it ends; returns the exit code. `key`
// is the key of an outgoing transfer (for a restart after a password), or
// null.
int follow(const Args& args, const NodeLink& link, const std::string& id, const std::string* key) {
    // The bar is drawn only on a terminal and never with --json, which prints events instead.
    const bool bar = !args.json && platform::is_terminal(1);
    std::string last_status;
    int last_step = -1;
    std::string last_event;
    std::string last_remote_id;
    bool cancel_sent = false;
    int64_t cancel_deadline = 0;
    bool bar_drawn = false;
    JsonValue t;
    for (;;) {
        // The cancel is posted once; polling continues so that the transfer's actual ending is
        // seen, for up to kCancelWaitMs.
        if (platform::interrupted() && !cancel_sent) {
            JsonValue body = JsonValue::object();
            body["id"] = id;
            link.call("POST", "/api/cancel", &body);
            cancel_sent = true;
            cancel_deadline = platform::monotonic_ms() + kCancelWaitMs;
        }
        Reply r = link.call("GET", "/api/state");
        if (!r.ok()) {
            if (bar_drawn) std::fputs("\n", stdout);
            return fail(args, kExitUnreachable, r.error);
        }
        const JsonValue* found = find_by_id(r.json.get("transfers"), id);
        if (!found) {
            if (bar_drawn) std::fputs("\n", stdout);
            return fail(args, kExitFailed, "the transfer " + id + " is no longer listed");
        }
        t = *found;
        // Normalizes a final status in the local copy, so the output and the exit code both see
        // "canceled" rather than a "failed" that mentions a cancel.
        if (is_final(t.get("status").as_string())) {
            t["status"] = ending_status(t.get("status").as_string(), t.get("error").as_string());
        }
        const std::string status = t.get("status").as_string();
        const bool final = is_final(status);
        const std::string remote_id = t.get("remoteId").as_string();
        // Printed when the receiver's id first appears or changes, not on every poll; the accept
        // hint is added only while the status is waiting.
        if (!remote_id.empty() && remote_id != last_remote_id && !args.json) {
            // The receiving user's id for it, so that they need not list
            // their transfers to accept it.
            if (bar_drawn) std::fputs("\r\x1b[K", stdout);
            const std::string peer = t.get("peer").get("name").as_string();
            out_line("On " + peer + " it is " + remote_id +
                     (status == "waiting" ? " (there: zelto accept " + remote_id + ")" : ""));
        }
        last_remote_id = remote_id;
        if (args.json) {
            // Repeated events are dropped, so a JSON consumer gets a line only when something
            // changed.
            std::string event = progress_event(t);
            if (event != last_event) out_line(event);
            last_event = event;
        } else if (bar) {
            std::string line = progress_bar(t, platform::terminal_columns(1));
            // "\r" returns to the line start, and "\x1b[K" clears whatever a previous, longer line
            // left.
            std::fputs(("\r" + line + "\x1b[K").c_str(), stdout);
            std::fflush(stdout);
            bar_drawn = true;
        } else {
            const uint64_t total = static_cast<uint64_t>(std::max(0.0, t.get("totalBytes").as_number()));
            const uint64_t done = static_cast<uint64_t>(std::max(0.0, t.get("doneBytes").as_number()));
            // Progress is cut into tenths: 4.5 MB done of 10 MB is 45%, step 4. A line is printed
            // when the step or the shown status changes, but a final transfer prints no step line.
            const int step = total > 0 ? static_cast<int>(done * 100 / total) / kPlainStepPercent : 0;
            if (shown_status(t) != last_status || (step != last_step && !final)) out_line(progress_line(t));
            last_step = step;
        }
        last_status = shown_status(t);
        if (final) break;
        // Only an outgoing transfer with a known key can be restarted after a password; the loop
        // then continues without pausing, so the restarted state is read at once.
        if (status == "auth" && key && t.get("dir").as_string() == "out" && !platform::interrupted()) {
            if (bar_drawn) std::fputs("\n", stdout);
            bar_drawn = false;
            std::fflush(stdout);
            int code = kExitDone;
            if (!enter_peer_password(args, link, t, *key, code)) return code;
            continue;
        }
        // If the canceled transfer has not ended by the deadline, the client gives up and exits as
        // canceled.
        if (cancel_sent && platform::monotonic_ms() > cancel_deadline) {
            if (bar_drawn) std::fputs("\n", stdout);
            return fail(args, kExitCanceled, "canceled; the transfer did not stop in time");
        }
        pause_ms(kFollowPollMs);
    }
    if (bar_drawn) std::fputs("\n", stdout);
    const std::string status = t.get("status").as_string();
    const std::string error = t.get("error").as_string();
    // A transfer that ended before the cancel reached it keeps its ending.
    const int code = cancel_sent && status != "done" ? kExitCanceled : exit_code_for(status, error);
    if (args.json) {
        out_line(end_event(id, status, error, code));
    } else if (code == kExitDone) {
        const bool in = t.get("dir").as_string() == "in";
        // The duration is finished minus started in milliseconds, shown in whole seconds and only
        // when a start time was recorded.
        const int64_t ms = static_cast<int64_t>(t.get("finished").as_number() - t.get("started").as_number());
        std::string line = std::string(in ? "Received " : "Sent ") + transfer_summary(t) + " (" +
                           transfer_contents(t) + (in ? ") from " : ") to ") +
                           t.get("peer").get("name").as_string();
        if (t.get("started").as_number() > 0 && ms >= 0) line += " in " + format_duration(ms / 1000);
        if (in) line += ", in " + t.get("saveDir").as_string();
        out_line(line);
    } else {
        // Any ending but done is reported on standard error as the status, followed by its error
        // when there is one.
        std::fprintf(stderr, "zelto: %s%s\n", status.c_str(), error.empty() ? "" : (": " + error).c_str());
    }
    std::fflush(nullptr);
    return code;
}

// The device a send goes to, as the snapshot names it.
struct Device {
    std::string id;
    std::string name;
    std::string address;  // IP:PORT
};

Device device_of(const JsonValue& peer) {
    return {peer.get("id").as_string(), peer.get("name").as_string(), peer_address(peer)};
}

// "Laptop (5e1f02aa9b3c4d21, 192.168.1.20:47801)"
std::string describe(const Device& d) { return d.name + " (" + d.id + ", " + d.address + ")"; }

// Joins the devices with ", " for the messages that list ambiguous matches.
std::string list_devices(const std::vector<const JsonValue*>& peers) {
    std::string text;
    for (const JsonValue* p : peers) text += (text.empty() ? "" : ", ") + describe(device_of(*p));
    return text;
}

// The device an address names: a known device there (the one at that
// port, or the only one at that IP), else whoever answers at it, added for
// this run only so that nothing is saved behind the user's back.
bool resolve_address(const Args& args, const NodeLink& link, const JsonValue& state, Device& out, int& code) {
    const std::string& given = args.to;
    // Without ':' the whole text is the host and port stays 0, which matches any port.
    const size_t colon = given.find(':');
    const std::string host = given.substr(0, colon);
    int port = 0;
    if (colon != std::string::npos) {
        const std::string digits = given.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            (port = std::atoi(digits.c_str())) < 1 || port > kMaxPort) {
            code =
                fail(args, kExitUsage, "bad port in --to " + given + ": give IP or IP:PORT, PORT 1 to 65535");
            return false;
        }
    }
    // A known peer matches when its IP equals the host and either no port was given or its port
    // equals the one given.
    std::vector<const JsonValue*> here;
    for (const JsonValue& p : state.get("peers").elements()) {
        if (p.get("ip").as_string() == host &&
            (port == 0 || static_cast<int>(p.get("port").as_number()) == port)) {
            here.push_back(&p);
        }
    }
    if (here.size() == 1) {
        out = device_of(*here[0]);
        return true;
    }
    if (here.size() > 1) {
        code = fail(args, kExitUsage,
                    "several devices at " + host + ": " + list_devices(here) + "; add the port");
        return false;
    }
    // With no known device there, the node is asked to contact the address and add it as a
    // temporary peer.
    JsonValue body = JsonValue::object();
    body["ip"] = given;
    body["temporary"] = true;
    Reply r = link.call("POST", "/api/addpeer", &body);
    if (!r.ok()) {
        // A status of 0 is reported as the node being unreachable; any other failure as not found.
        code = fail(args, r.status == 0 ? kExitUnreachable : kExitNotFound, r.error);
        return false;
    }
    out = {r.json.get("id").as_string(), r.json.get("name").as_string(), given};
    // The address as the node now lists it, with the port it used.
    const Reply after = link.call("GET", "/api/state");
    if (const JsonValue* p = find_by_id(after.json.get("peers"), out.id)) out.address = peer_address(*p);
    return true;
}

// Finds the device the user named: by address (above), else by id, by name
// or by the start of one name (any case), waiting for discovery a while
// when the node has just started.
bool resolve_device(const Args& args, const NodeLink& link, bool just_started, Device& out, int& code) {
    const std::string& given = args.to;
    // When the node was already running, the deadline is now, so the search runs only once.
    const int64_t deadline = platform::monotonic_ms() + (just_started ? kDiscoveryWaitMs : 0);
    const std::string wanted = ascii_lower(given);
    for (;;) {
        JsonValue state;
        if (!get_state(args, link, state, code)) return false;
        // An address goes to resolve_address in one pass, without waiting for discovery.
        if (is_address(given)) return resolve_address(args, link, state, out, code);
        std::vector<const JsonValue*> named, starting;
        for (const JsonValue& p : state.get("peers").elements()) {
            // Ids are compared with the lowercased text, so an id typed in upper case still
            // matches a lowercase id.
            if (p.get("id").as_string() == wanted) {
                out = device_of(p);
                return true;
            }
            const std::string name = ascii_lower(p.get("name").as_string());
            if (name == wanted) named.push_back(&p);
            // Names are compared without regard to case, and an exact name counts both as named
            // and as starting.
            if (name.compare(0, wanted.size(), wanted) == 0) starting.push_back(&p);
        }
        if (named.size() > 1) {
            code = fail(args, kExitUsage,
                        "several devices are named " + given + ": " + list_devices(named) +
                            "; give the id or the address");
            return false;
        }
        if (named.empty() && starting.size() > 1) {
            code = fail(args, kExitUsage,
                        "several devices' names start with " + given + ": " + list_devices(starting) +
                            "; give more of the name, or the id");
            return false;
        }
        // An exact name wins over longer names that start with it: with "Pc" and "PC-2" known,
        // "pc" names one and starts two, and Pc is picked.
        if (named.size() == 1 || starting.size() == 1) {
            out = device_of(named.empty() ? *starting[0] : *named[0]);
            return true;
        }
        // With network access off no device will appear, so there is nothing to wait for.
        const bool network = state.get("setup").get("network").as_bool();
        if (!network || platform::monotonic_ms() >= deadline || platform::interrupted()) {
            std::string message = "no device " + given + " nearby";
            message += network ? " (see 'zelto devices', or give its address)"
                               : ": this Zelto has network access off, so it finds no devices; give the "
                                 "device's address";
            code = fail(args, kExitNotFound, message);
            return false;
        }
        pause_ms(kFollowPollMs);
    }
}

int send_with(const Args& args, NodeLink& link, const std::vector<std::string>& paths) {
    int code = kExitDone;
    Device device;
    // link.started() tells whether this run started the node, which makes resolve_device wait for
    // discovery.
    if (!resolve_device(args, link, link.started(), device, code)) return code;
    if (!args.json) out_line("To " + describe(device));
    JsonValue state;
    // A fresh snapshot supplies the node's own encryption key, me.encKey, which is handed to
    // obtain_key.
    if (!get_state(args, link, state, code)) return code;
    std::string key, error;
    code = obtain_key(args, "Encryption key for " + device.name, state.get("me").get("encKey").as_string(),
                      key, error);
    if (code != kExitDone) return fail(args, code, error);
    // The key length is checked in the client before any request is posted.
    if (key.size() < kMinKeyBytes)
        return fail(args, kExitUsage,
                    "the key needs at least " + std::to_string(kMinKeyBytes) + " characters");
    JsonValue body = JsonValue::object();
    body["peer"] = device.id;
    JsonValue list = JsonValue::array();
    for (const std::string& p : paths) list.push_back(p);
    body["paths"] = list;
    body["key"] = key;
    // A Ctrl-C during the device search or the key prompt stops here, before a transfer exists.
    if (platform::interrupted()) return fail(args, kExitCanceled, "canceled");
    Reply r = link.call("POST", "/api/send", &body);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    const std::string id = r.json.get("id").as_string();
    if (args.json) {
        out_line(start_event(id, device.id, device.name, device.address));
    } else {
        out_line("Transfer " + id);
    }
    // Passing the key lets follow restart the transfer after a receiver's network password.
    return follow(args, link, id, &key);
}

}  // namespace

std::string ending_status(const std::string& status, const std::string& error) {
    // A receiver's cancel reaches the sender as a failure with its reason
    // ("Canceled by the receiver"), an unanswered offer as a decline ("No
    // answer from NAME"), from nodes that do not say "canceled" and
    // "expired" themselves.
    if (status == "failed" && ascii_lower(error).find("cancel") != std::string::npos) return "canceled";
    // Compares the first nine characters, the length of "No answer".
    if (status == "declined" && error.compare(0, 9, "No answer") == 0) return "expired";
    return status;
}

// Declined and expired share one exit code; every status other than done, declined, expired and
// canceled counts as failed.
int exit_code_for(const std::string& status, const std::string& error) {
    const std::string ending = ending_status(status, error);
    if (ending == "done") return kExitDone;
    if (ending == "declined" || ending == "expired") return kExitDeclined;
    if (ending == "canceled") return kExitCanceled;
    return kExitFailed;
}

bool is_address(const std::string& device) {
    const std::string host = device.substr(0, device.find(':'));
    int parts = 0;
    size_t digits = 0;
    for (char c : host) {
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

int run_send(const Args& args, const std::string& home) {
    std::vector<std::string> paths;
    for (const std::string& operand : args.operands) {
        // Paths are made absolute and checked here, so a missing file fails before any node is
        // started, and the node receives absolute paths.
        const std::string path = platform::absolute_path(operand);
        platform::FileStat st;
        if (!platform::stat_path(path, st)) return fail(args, kExitFailed, "cannot read " + operand);
        paths.push_back(path);
    }
    NodeLink link;
    std::string error;
    if (!link.find(home, error)) {
        // Without a running node, one is started for this transfer.
        if (!args.json) std::fprintf(stderr, "Starting Zelto without a window for this transfer...\n");
        if (!link.start(home, error)) return fail(args, kExitUnreachable, error);
    }
    const int code = send_with(args, link, paths);
    // stop is called whether the node was found or started here.
    link.stop();
    return code;
}

int run_devices(const Args& args, const std::string& home) {
    NodeLink link;
    int code = kExitDone;
    JsonValue state;
    if (!connect(args, home, link, code) || !get_state(args, link, state, code)) return code;
    if (args.json) {
        JsonValue out = JsonValue::object();
        out["devices"] = state.get("peers");
        out_line(out.dump());
    } else if (state.get("peers").elements().empty()) {
        // Without peers, the message says whether network access being off is the reason.
        out_line(state.get("setup").get("network").as_bool()
                     ? "No devices nearby."
                     : "No devices nearby: network access is off (turn it on in the page).");
    } else {
        std::fputs(devices_table(state.get("peers")).c_str(), stdout);
    }
    return kExitDone;
}

int run_transfers(const Args& args, const std::string& home) {
    NodeLink link;
    int code = kExitDone;
    JsonValue state;
    if (!connect(args, home, link, code) || !get_state(args, link, state, code)) return code;
    if (args.json) {
        JsonValue out = JsonValue::object();
        out["transfers"] = state.get("transfers");
        out_line(out.dump());
    } else if (state.get("transfers").elements().empty()) {
        out_line("No transfers.");
    } else {
        std::fputs(transfers_table(state.get("transfers")).c_str(), stdout);
    }
    return kExitDone;
}

int run_accept(const Args& args, const std::string& home) {
    NodeLink link;
    int code = kExitDone;
    JsonValue state, t;
    if (!connect(args, home, link, code) || !get_state(args, link, state, code) ||
        !resolve_transfer(args, state, args.operands[0], true, t, code)) {
        return code;
    }
    const std::string id = t.get("id").as_string();
    const std::string status = t.get("status").as_string();
    // Only a pending request can be accepted; one already answered, ended or expired fails with
    // its status.
    if (status != "pending")
        return fail(args, kExitFailed, "this request is no longer waiting (" + status + ")");
    std::string key, error;
    code =
        obtain_key(args, "Key for " + transfer_summary(t) + " from " + t.get("peer").get("name").as_string(),
                   state.get("me").get("encKey").as_string(), key, error);
    if (code != kExitDone) return fail(args, code, error);

    JsonValue check = JsonValue::object();
    check["id"] = id;
    check["key"] = key;
    // The key is checked before answering, so no answer is sent with a wrong key.
    Reply r = link.call("POST", "/api/checkkey", &check);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    if (!r.json.get("ok").as_bool()) {
        return fail(args, kExitWrongKey, "That key doesn't match. Ask the sender for their encryption key.");
    }
    // Like the page: an earlier attempt of the same files continues only in its own folder.
    const std::string earlier = t.get("earlierDir").as_string();
    // --into wins, then the folder of an earlier attempt at the same files, then the node's
    // default save folder.
    const std::string folder = args.has_into      ? platform::absolute_path(args.into)
                               : !earlier.empty() ? earlier
                                                  : state.get("me").get("saveDir").as_string();
    JsonValue answer = JsonValue::object();
    answer["id"] = id;
    answer["accept"] = true;
    answer["saveDir"] = folder;
    answer["key"] = key;
    r = link.call("POST", "/api/respond", &answer);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    // With --no-wait the command returns once the node has taken the answer; otherwise it follows
    // the transfer with no key, since only outgoing transfers are restarted after a password.
    if (args.no_wait) {
        if (args.json) {
            JsonValue out = JsonValue::object();
            out["ok"] = true;
            out["id"] = id;
            out["saveDir"] = folder;
            out_line(out.dump());
        } else {
            out_line("Accepted " + id + " into " + folder);
        }
        return kExitDone;
    }
    return follow(args, link, id, nullptr);
}

int run_decline(const Args& args, const std::string& home) {
    NodeLink link;
    int code = kExitDone;
    JsonValue state, t;
    // decline considers only incoming transfers, as accept does.
    if (!connect(args, home, link, code) || !get_state(args, link, state, code) ||
        !resolve_transfer(args, state, args.operands[0], true, t, code)) {
        return code;
    }
    const std::string id = t.get("id").as_string();
    JsonValue body = JsonValue::object();
    body["id"] = id;
    body["accept"] = false;
    Reply r = link.call("POST", "/api/respond", &body);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    if (args.json) {
        JsonValue out = JsonValue::object();
        out["ok"] = true;
        out["id"] = id;
        out_line(out.dump());
    } else {
        out_line("Declined " + id);
    }
    return kExitDone;
}

int run_cancel(const Args& args, const std::string& home) {
    NodeLink link;
    int code = kExitDone;
    JsonValue state, t;
    if (!connect(args, home, link, code) || !get_state(args, link, state, code) ||
        !resolve_transfer(args, state, args.operands[0], false, t, code)) {
        return code;
    }
    const std::string id = t.get("id").as_string();
    JsonValue body = JsonValue::object();
    body["id"] = id;
    Reply r = link.call("POST", "/api/cancel", &body);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    // The status comes from the snapshot read before the cancel; a transfer that was already final
    // is reported with that status instead of canceled, and the command still succeeds.
    const std::string before = t.get("status").as_string();
    if (args.json) {
        JsonValue out = JsonValue::object();
        out["ok"] = true;
        out["id"] = id;
        out["status"] = is_final(before) ? before : "canceled";
        out_line(out.dump());
    } else if (is_final(before)) {
        out_line("Transfer " + id + " had already ended (" + before + ")");
    } else {
        out_line("Canceled " + id);
    }
    return kExitDone;
}

}  // namespace zelto::cli
