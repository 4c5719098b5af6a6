#include "cli/commands.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/key.h"
#include "cli/node_link.h"
#include "cli/output.h"
#include "core/text.h"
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
// The key must have at least this many bytes (the node says the same).
constexpr size_t kMinKeyBytes = 4;
// Plain progress lines are printed at every step of this many percent.
constexpr int kPlainStepPercent = 10;
// Tries at a receiver's network password before giving up.
constexpr int kPasswordAttempts = 3;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void out_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Prints an error (to standard error; with --json also as a JSON line on
// standard output) and returns `code`.
int fail(const Args& args, int code, const std::string& message) {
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
    if (reply.status == 0) return kExitUnreachable;
    if (reply.status == 404) return kExitNotFound;
    if (reply.code == "key") return kExitWrongKey;
    return kExitFailed;
}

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
    if (matches.size() > 1) {
        code = fail(args, kExitUsage, "several transfers start with " + given + ": give more of the id");
        return false;
    }
    out = *matches[0];
    return true;
}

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
    for (int attempt = 0; attempt < kPasswordAttempts && platform::is_terminal(0); ++attempt) {
        std::string password;
        if (!platform::read_hidden_line("Network password of " + peer_name + ": ", password)) break;
        if (password.empty()) break;
        JsonValue body = JsonValue::object();
        body["peer"] = t.get("peer").get("id").as_string();
        body["password"] = password;
        body["retry"] = id;
        body["key"] = key;
        Reply r = link.call("POST", "/api/peerpass", &body);
        if (r.ok()) return true;
        std::fprintf(stderr, "zelto: %s\n", r.error.c_str());
        if (r.status != 401) break;
    }
    JsonValue body = JsonValue::object();
    body["id"] = id;
    link.call("POST", "/api/cancel", &body);
    code = fail(args, kExitFailed,
                t.get("error").as_string() + " (type it on a terminal, or once in the page: it is remembered)");
    return false;
}

// Shows a transfer's progress until it ends; returns the exit code. `key`
// is the key of an outgoing transfer (for a restart after a password), or
// null.
int follow(const Args& args, const NodeLink& link, const std::string& id, const std::string* key) {
    const bool bar = !args.json && platform::is_terminal(1);
    std::string last_status;
    int last_step = -1;
    std::string last_event;
    bool cancel_sent = false;
    int64_t cancel_deadline = 0;
    bool bar_drawn = false;
    JsonValue t;
    for (;;) {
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
        const std::string status = t.get("status").as_string();
        const bool final = is_final(status);
        if (args.json) {
            std::string event = progress_event(t);
            if (event != last_event) out_line(event);
            last_event = event;
        } else if (bar) {
            std::string line = progress_bar(t, platform::terminal_columns(1));
            std::fputs(("\r" + line + "\x1b[K").c_str(), stdout);
            std::fflush(stdout);
            bar_drawn = true;
        } else {
            const uint64_t total = static_cast<uint64_t>(std::max(0.0, t.get("totalBytes").as_number()));
            const uint64_t done = static_cast<uint64_t>(std::max(0.0, t.get("doneBytes").as_number()));
            const int step = total > 0 ? static_cast<int>(done * 100 / total) / kPlainStepPercent : 0;
            if (shown_status(t) != last_status || (step != last_step && !final)) out_line(progress_line(t));
            last_step = step;
        }
        last_status = shown_status(t);
        if (final) break;
        if (status == "auth" && key && t.get("dir").as_string() == "out" && !platform::interrupted()) {
            if (bar_drawn) std::fputs("\n", stdout);
            bar_drawn = false;
            std::fflush(stdout);
            int code = kExitDone;
            if (!enter_peer_password(args, link, t, *key, code)) return code;
            continue;
        }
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
        const int64_t ms = static_cast<int64_t>(t.get("finished").as_number() - t.get("started").as_number());
        std::string line = std::string(in ? "Received " : "Sent ") + transfer_summary(t) + " (" +
                           format_size(static_cast<uint64_t>(std::max(0.0, t.get("totalBytes").as_number()))) +
                           (in ? ") from " : ") to ") + t.get("peer").get("name").as_string();
        if (t.get("started").as_number() > 0 && ms >= 0) line += " in " + format_duration(ms / 1000);
        if (in) line += ", in " + t.get("saveDir").as_string();
        out_line(line);
    } else {
        std::fprintf(stderr, "zelto: %s%s\n", status.c_str(), error.empty() ? "" : (": " + error).c_str());
    }
    std::fflush(nullptr);
    return code;
}

// Finds the device the user named: an address is asked directly (as "Add by
// IP" does), a name or id is looked up among the devices nearby, waiting
// for discovery for a node that has just started.
bool resolve_device(const Args& args, const NodeLink& link, bool just_started, std::string& peer_id,
                    std::string& peer_name, int& code) {
    const std::string& device = args.to;
    if (is_address(device)) {
        JsonValue body = JsonValue::object();
        body["ip"] = device;
        Reply r = link.call("POST", "/api/addpeer", &body);
        if (!r.ok()) {
            code = fail(args, r.status == 0 ? kExitUnreachable : kExitNotFound, r.error);
            return false;
        }
        peer_id = r.json.get("id").as_string();
        peer_name = r.json.get("name").as_string();
        return true;
    }
    const int64_t deadline = platform::monotonic_ms() + (just_started ? kDiscoveryWaitMs : 0);
    const std::string wanted = ascii_lower(device);
    for (;;) {
        JsonValue state;
        if (!get_state(args, link, state, code)) return false;
        std::vector<const JsonValue*> by_name;
        for (const JsonValue& p : state.get("peers").elements()) {
            if (p.get("id").as_string() == device) {
                peer_id = device;
                peer_name = p.get("name").as_string();
                return true;
            }
            if (ascii_lower(p.get("name").as_string()) == wanted) by_name.push_back(&p);
        }
        if (by_name.size() == 1) {
            peer_id = by_name[0]->get("id").as_string();
            peer_name = by_name[0]->get("name").as_string();
            return true;
        }
        if (by_name.size() > 1) {
            std::string ids;
            for (const JsonValue* p : by_name) ids += " " + p->get("id").as_string();
            code = fail(args, kExitUsage, "several devices are named " + device + "; give the id:" + ids);
            return false;
        }
        const bool network = state.get("setup").get("network").as_bool();
        if (!network || platform::monotonic_ms() >= deadline || platform::interrupted()) {
            std::string message = "no device " + device + " nearby";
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
    std::string peer_id, peer_name;
    if (!resolve_device(args, link, link.started(), peer_id, peer_name, code)) return code;
    JsonValue state;
    if (!get_state(args, link, state, code)) return code;
    std::string key, error;
    code = obtain_key(args, "Encryption key for " + peer_name, state.get("me").get("encKey").as_string(), key,
                      error);
    if (code != kExitDone) return fail(args, code, error);
    if (key.size() < kMinKeyBytes) return fail(args, kExitUsage, "the key needs at least 4 characters");
    JsonValue body = JsonValue::object();
    body["peer"] = peer_id;
    JsonValue list = JsonValue::array();
    for (const std::string& p : paths) list.push_back(p);
    body["paths"] = list;
    body["key"] = key;
    if (platform::interrupted()) return fail(args, kExitCanceled, "canceled");
    Reply r = link.call("POST", "/api/send", &body);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    const std::string id = r.json.get("id").as_string();
    if (!args.json && !platform::is_terminal(1)) out_line("Transfer " + id + " to " + peer_name);
    return follow(args, link, id, &key);
}

}  // namespace

int exit_code_for(const std::string& status, const std::string& error) {
    if (status == "done") return kExitDone;
    if (status == "declined" || status == "expired") return kExitDeclined;
    if (status == "canceled") return kExitCanceled;
    // The other side's cancel reaches a running stream as a failure with
    // its reason ("Canceled by the receiver").
    if (status == "failed" && error.compare(0, 8, "Canceled") == 0) return kExitCanceled;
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
        const std::string path = platform::absolute_path(operand);
        platform::FileStat st;
        if (!platform::stat_path(path, st)) return fail(args, kExitFailed, "cannot read " + operand);
        paths.push_back(path);
    }
    NodeLink link;
    std::string error;
    if (!link.find(home, error)) {
        if (!args.json) std::fprintf(stderr, "Starting Zelto without a window for this transfer...\n");
        if (!link.start(home, error)) return fail(args, kExitUnreachable, error);
    }
    const int code = send_with(args, link, paths);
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
    if (status != "pending") return fail(args, kExitFailed, "this request is no longer waiting (" + status + ")");
    std::string key, error;
    code = obtain_key(args,
                      "Key for " + transfer_summary(t) + " from " + t.get("peer").get("name").as_string(),
                      state.get("me").get("encKey").as_string(), key, error);
    if (code != kExitDone) return fail(args, code, error);

    JsonValue check = JsonValue::object();
    check["id"] = id;
    check["key"] = key;
    Reply r = link.call("POST", "/api/checkkey", &check);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
    if (!r.json.get("ok").as_bool()) {
        return fail(args, kExitWrongKey, "That key doesn't match. Ask the sender for their encryption key.");
    }
    // Like the page: an earlier attempt of the same files continues only in its own folder.
    const std::string earlier = t.get("earlierDir").as_string();
    const std::string folder = args.has_into     ? platform::absolute_path(args.into)
                               : !earlier.empty() ? earlier
                                                  : state.get("me").get("saveDir").as_string();
    JsonValue answer = JsonValue::object();
    answer["id"] = id;
    answer["accept"] = true;
    answer["saveDir"] = folder;
    answer["key"] = key;
    r = link.call("POST", "/api/respond", &answer);
    if (!r.ok()) return fail(args, code_for_reply(r), r.error);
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
