#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/text.h"

namespace zelto::cli {
namespace {

constexpr int kMinBarCells = 10;
constexpr int kMaxBarCells = 30;

uint64_t number(const JsonValue& v, const char* name) {
    double d = v.get(name).as_number();
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

int percent(const JsonValue& t) {
    uint64_t total = number(t, "totalBytes");
    uint64_t done = number(t, "doneBytes");
    if (total == 0) return t.get("status").as_string() == "done" ? 100 : 0;
    return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Columns as wide as their widest cell, two spaces apart; the last column
// is not padded.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
        out += line + "\n";
    }
    return out;
}

bool is_stalled(const JsonValue& t) {
    const std::string status = t.get("status").as_string();
    return t.get("stalled").as_bool() && (status == "sending" || status == "receiving");
}

std::string stalled_text(const JsonValue& t) {
    return "Stalled, waiting for " + t.get("peer").get("name").as_string();
}

}  // namespace

std::string shown_status(const JsonValue& t) {
    return is_stalled(t) ? "stalled" : t.get("status").as_string();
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
    return static_cast<int64_t>((static_cast<double>(total - done) + speed - 1) / speed);
}

std::string progress_bar(const JsonValue& t, int columns) {
    const std::string status = t.get("status").as_string();
    const int pct = percent(t);
    std::string figures;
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
            if (status != "sending" && status != "receiving") figures += "  " + status;
        }
    } else {
        figures = "  " + status;
        if (status == "scanning" && number(t, "scannedFiles") > 0) {
            const uint64_t files = number(t, "scannedFiles");
            figures += " (" + std::to_string(files) + (files == 1 ? " file)" : " files)");
        }
    }
    const int width = std::max(columns, 20) - 1;
    int cells = std::clamp(width - static_cast<int>(figures.size()) - 2, kMinBarCells, kMaxBarCells);
    int filled = cells * pct / 100;
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(cells - filled), '.') + "]" + figures;
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
    return line;
}

std::string progress_line(const JsonValue& t) {
    const std::string status = t.get("status").as_string();
    std::string line = status;
    if (number(t, "totalBytes") > 0 || status == "done") {
        line += " " + std::to_string(percent(t)) + "% (" + format_size(number(t, "doneBytes")) + " of " +
                format_size(number(t, "totalBytes"));
        if ((status == "sending" || status == "receiving") && !is_stalled(t)) {
            line += ", " + format_size(static_cast<uint64_t>(std::max(0.0, t.get("speed").as_number()))) + "/s";
        }
        line += ")";
    }
    const std::string error = t.get("error").as_string();
    if (is_stalled(t)) {
        line += ": " + stalled_text(t);
    } else if (status == "retrying") {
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
    e["secondsLeft"] = is_stalled(t) ? -1 : seconds_left(t);
    e["stalled"] = is_stalled(t);
    return e.dump();
}

std::string end_event(const std::string& id, const std::string& status, const std::string& error, int exit_code) {
    JsonValue e = JsonValue::object();
    e["event"] = "end";
    e["id"] = id;
    e["status"] = status;
    e["error"] = error;
    e["exitCode"] = exit_code;
    return e.dump();
}

std::string transfer_summary(const JsonValue& t) {
    const auto& roots = t.get("roots").elements();
    if (roots.size() == 1) return roots[0].get("name").as_string() + (roots[0].get("dir").as_bool() ? "/" : "");
    return std::to_string(roots.size()) + " items";
}

std::string devices_table(const JsonValue& peers) {
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "ADDRESS", "SYSTEM", "NOTES"}};
    for (const JsonValue& p : peers.elements()) {
        std::string notes;
        if (p.get("locked").as_bool()) notes = "locked";
        if (p.get("manual").as_bool()) notes += notes.empty() ? "added" : ", added";
        rows.push_back({p.get("id").as_string(), p.get("name").as_string(), p.get("ip").as_string(),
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
