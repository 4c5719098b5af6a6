/*
 * Formats node snapshot objects into terminal and log text. number and percent read byte counts,
 * and is_stalled decides when speed and time left give way to the peer's name. The progress bar,
 * the plain line and the JSON events all build on these same helpers, so they agree on status,
 * share and time left. Both tables go through table, which aligns cells by display width and trims
 * trailing blanks.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/display_width.h"
#include "core/text.h"

namespace zelto::cli {
namespace {

constexpr int kMinBarCells = 10;
constexpr int kMaxBarCells = 30;

uint64_t number(const JsonValue& v, const char* name) {
    double d = v.get(name).as_number();
    // Any value not above 0 becomes 0, so the arithmetic below never sees a negative byte count.
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

int percent(const JsonValue& t) {
    uint64_t total = number(t, "totalBytes");
    uint64_t done = number(t, "doneBytes");
    // With no total, only a finished transfer counts as 100%. Otherwise the share is rounded down
    // and capped at 100: 512 of 1024 gives 50.
    if (total == 0) return t.get("status").as_string() == "done" ? 100 : 0;
    return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

// Columns as wide as their widest cell on a terminal (display width, not
// bytes), two spaces apart; no line ends in blanks.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Widths grow to the longest row, so rows of different lengths still share column
        // positions.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // Every cell but a row's last is padded to its column width plus two spaces; the last
            // is left as it is.
            line += i + 1 < row.size() ? pad_to_width(row[i], widths[i] + 2) : row[i];
        }
        // On an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is cleared.
        line.erase(line.find_last_not_of(' ') + 1);  // an empty last cell leaves no blanks
        out += line + "\n";
    }
    return out;
}

bool is_stalled(const JsonValue& t) {
    const std::string status = t.get("status").as_string();
    // Only a moving status can be stalled; a retrying transfer with "stalled" set still shows as
    // retrying.
    return t.get("stalled").as_bool() && (status == "sending" || status == "receiving");
}

std::string stalled_text(const JsonValue& t) {
    return "Stalled, waiting for " + t.get("peer").get("name").as_string();
}

}  // namespace

std::string shown_status(const JsonValue& t) {
    return is_stalled(t) ? "stalled" : t.get("status").as_string();
}

std::string count_text(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string format_duration(int64_t seconds) {
    if (seconds < 0) return "--:--";
    char buf[32];
    if (seconds >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return buf;
}

int64_t seconds_left(const JsonValue& t) {
    uint64_t total = number(t, "totalBytes");
    uint64_t done = number(t, "doneBytes");
    double speed = t.get("speed").as_number();
    if (total == 0 || speed < 1) return -1;
    if (done >= total) return 0;
    // Rounded up: 50 MB left at 10 MB/s is 5 seconds, and 1 byte left at 1000 B/s is 1 second.
    return static_cast<int64_t>((static_cast<double>(total - done) + speed - 1) / speed);
}

std::string progress_bar(const JsonValue& t, int columns) {
    const std::string status = t.get("status").as_string();
    const int pct = percent(t);
    std::string figures;
    // Figures appear once bytes are expected to move or any byte has moved. A retrying transfer
    // with 10 bytes done shows them, while a waiting one with none shows only its status.
    if (status == "sending" || status == "receiving" || status == "done" || number(t, "doneBytes") > 0) {
        figures = "  " + std::to_string(pct) + "%  " + format_size(number(t, "doneBytes")) + " of " +
                  format_size(number(t, "totalBytes"));
        if (status == "done") {
            figures += "  done";
        } else if (is_stalled(t)) {
            figures += "  " + stalled_text(t);
        } else if (status == "retrying") {
            figures += "  Reconnecting";
        } else {
            figures += "  " + format_size(static_cast<uint64_t>(std::max(0.0, t.get("speed").as_number()))) +
                       "/s  " + format_duration(seconds_left(t)) + " left";
            // Any other status that reaches this branch, such as a failed transfer with bytes
            // done, is named after the time left.
            if (status != "sending" && status != "receiving") figures += "  " + status;
        }
    } else {
        figures = "  " + status;
        if (status == "scanning" && number(t, "scannedFiles") > 0) {
            figures += " (" + count_text(number(t, "scannedFiles"), "file") + ")";
        }
    }
    // Terminals narrower than 20 columns are treated as 20, and one column is kept free for the
    // cursor.
    const int width = std::max(columns, 20) - 1;
    // The bar takes what the figures leave, from 10 to 30 cells. At 80 columns, the width is 79,
    // and 48 bytes of figures give 79 - 48 - 2 = 29 cells, 14 of them filled at 50%.
    int cells = std::clamp(width - static_cast<int>(figures.size()) - 2, kMinBarCells, kMaxBarCells);
    int filled = cells * pct / 100;
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(cells - filled), '.') + "]" + figures;
    // When even 10 cells and the figures do not fit, the end of the figures is cut so the line
    // stays within the width.
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
    return line;
}

std::string progress_line(const JsonValue& t) {
    const std::string status = t.get("status").as_string();
    std::string line = status;
    if (number(t, "totalBytes") > 0 || status == "done") {
        line += " " + std::to_string(percent(t)) + "% (" + format_size(number(t, "doneBytes")) + " of " +
                format_size(number(t, "totalBytes"));
        // Speed is shown only while bytes move; a stalled or finished transfer keeps just its byte
        // counts.
        if ((status == "sending" || status == "receiving") && !is_stalled(t)) {
            line +=
                ", " + format_size(static_cast<uint64_t>(std::max(0.0, t.get("speed").as_number()))) + "/s";
        }
        line += ")";
    }
    const std::string error = t.get("error").as_string();
    if (is_stalled(t)) {
        line += ": " + stalled_text(t);
    } else if (status == "retrying") {
        // The reason, if there is one, follows "Reconnecting" in parentheses.
        line += ": Reconnecting" + (error.empty() ? std::string() : " (" + error + ")");
    } else if (!error.empty()) {
        line += ": " + error;
    }
    return line;
}

std::string progress_event(const JsonValue& t) {
    JsonValue e = JsonValue::object();
    e["event"] = "progress";
    e["id"] = t.get("id").as_string();
    e["status"] = t.get("status").as_string();
    e["doneBytes"] = number(t, "doneBytes");
    e["totalBytes"] = number(t, "totalBytes");
    e["speed"] = t.get("speed").as_number();
    // A stalled transfer reports -1, unknown, instead of a time computed from a speed that no
    // longer holds.
    e["secondsLeft"] = is_stalled(t) ? -1 : seconds_left(t);
    e["stalled"] = is_stalled(t);
    const std::string remote_id = t.get("remoteId").as_string();
    if (!remote_id.empty()) e["remoteId"] = remote_id;
    return e.dump();
}

std::string start_event(const std::string& id, const std::string& peer_id, const std::string& peer_name,
                        const std::string& peer_address) {
    JsonValue e = JsonValue::object();
    e["event"] = "start";
    e["id"] = id;
    // The peer fields are written through this reference into e's nested "peer" member.
    JsonValue& peer = e["peer"];
    peer["id"] = peer_id;
    peer["name"] = peer_name;
    peer["address"] = peer_address;
    return e.dump();
}

std::string end_event(const std::string& id, const std::string& status, const std::string& error,
                      int exit_code) {
    JsonValue e = JsonValue::object();
    e["event"] = "end";
    e["id"] = id;
    e["status"] = status;
    e["error"] = error;
    e["exitCode"] = exit_code;
    return e.dump();
}

std::string text_preview(const std::string& text) {
    constexpr size_t kPreviewBytes = 40;
    const std::string line = text.substr(0, text.find('\n'));
    std::string shown = clean_text(line, kPreviewBytes);
    // The length is compared with the whole text, so "..." follows whenever anything is left out:
    // a second line, the cut to kPreviewBytes, or bytes that clean_text drops.
    if (shown.size() < text.size()) shown += "...";
    return shown;
}

std::string terminal_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 128 up are kept, so UTF-8 letters pass. ESC, carriage return, the other bytes
        // below 32 and DEL are dropped.
        if (c == '\n' || c == '\t' || (u >= 32 && u != 127)) out.push_back(c);
    }
    return out;
}

std::string transfer_summary(const JsonValue& t) {
    if (t.get("isText").as_bool()) {
        const JsonValue& text = t.get("text");
        // A text transfer whose "text" is absent or not a string is summed up as just "text".
        return text.kind() == JsonKind::String ? "text \"" + text_preview(text.as_string()) + "\"" : "text";
    }
    const auto& roots = t.get("roots").elements();
    if (roots.size() == 1)
        return roots[0].get("name").as_string() + (roots[0].get("dir").as_bool() ? "/" : "");
    // With no roots this reads "0 items".
    return count_text(roots.size(), "item");
}

std::string transfer_contents(const JsonValue& t) {
    const auto& roots = t.get("roots").elements();
    const std::string size = format_size(number(t, "totalBytes"));
    // Only a single root that is a file shows its size alone; one folder still lists its file
    // count, such as "1 file, 2.0 KB".
    if (roots.size() == 1 && !roots[0].get("dir").as_bool()) return size;
    return count_text(number(t, "totalFiles"), "file") + ", " + size;
}

std::string peer_address(const JsonValue& peer) {
    const std::string ip = peer.get("ip").as_string();
    const int port = static_cast<int>(peer.get("port").as_number());
    // A port of 0 or less, or no port, leaves the IP alone.
    return port > 0 ? ip + ":" + std::to_string(port) : ip;
}

std::string devices_table(const JsonValue& peers) {
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "ADDRESS", "SYSTEM", "NOTES"}};
    for (const JsonValue& p : peers.elements()) {
        std::string notes;
        const auto note = [&](bool on, const char* word) {
            // Notes appear in the order locked, saved, away, joined by ", ".
            if (on) notes += (notes.empty() ? "" : ", ") + std::string(word);
        };
        note(p.get("locked").as_bool(), "locked");
        note(p.get("saved").as_bool(), "saved");
        note(p.get("away").as_bool(), "away");
        rows.push_back({p.get("id").as_string(), p.get("name").as_string(), peer_address(p),
                        p.get("os").as_string(), notes});
    }
    return table(rows);
}

std::string transfers_table(const JsonValue& transfers) {
    std::vector<std::vector<std::string>> rows = {{"ID", "DIR", "STATUS", "DONE", "SIZE", "DEVICE", "WHAT"}};
    for (const JsonValue& t : transfers.elements()) {
        rows.push_back({t.get("id").as_string(), t.get("dir").as_string(), t.get("status").as_string(),
                        std::to_string(percent(t)) + "%", format_size(number(t, "totalBytes")),
                        t.get("peer").get("name").as_string(), transfer_summary(t)});
    }
    return table(rows);
}

}  // namespace zelto::cli
