#include "transfer/resume_record_format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include "transfer/offer_limits.h"

namespace zelto {
namespace {

constexpr char kMagic[] = "zelto-resume 1";

bool one_line(const std::string& value) {
    return !value.empty() && std::none_of(value.begin(), value.end(),
                                          [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

bool parse_u64(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool parse_i64(const std::string& text, int64_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!parse_u64(negative ? text.substr(1) : text, magnitude)) return false;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        out =
            magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(magnitude);
    }
    return true;
}

// One item line into `record`; false when it is malformed or out of order.
bool parse_item_line(const std::string& line, ResumeRecord& record) {
    const std::vector<std::string> parts = split_tabs(line);
    uint64_t index = 0;
    if (parts.size() < 2 || parts[0].size() != 1 || !parse_u64(parts[1], index)) return false;
    if (index != record.done.size()) return false;
    ResumeItem item;
    item.kind = parts[0][0];
    switch (item.kind) {
        case 'D':
            if (parts.size() != 3 || parts[2].empty()) return false;
            item.path = parts[2];
            break;
        case 'F':
            if (parts.size() != 4 || !parse_u64(parts[2], item.size) || parts[3].empty()) return false;
            item.path = parts[3];
            break;
        case 'S':
            if (parts.size() != 2) return false;
            break;
        case 'P': {
            int64_t mtime = 0;
            if (parts.size() != 5 || !parse_u64(parts[2], record.partial_size) ||
                !parse_i64(parts[3], mtime) || parts[4].empty()) {
                return false;
            }
            record.has_partial = true;
            record.partial_mtime = mtime;
            record.partial_path = parts[4];
            return true;
        }
        default:
            return false;
    }
    if (record.done.size() >= kMaxResumeItems) return false;
    record.done.push_back(std::move(item));
    record.has_partial = false;
    record.partial_path.clear();
    return true;
}

}  // namespace

bool format_resume_header(const ResumeRecord& record, std::string& out) {
    if (!one_line(record.peer_id) || !one_line(record.save_dir) || record.roots.empty()) return false;
    std::string text = std::string(kMagic) + "\n";
    text += "peer\t" + record.peer_id + "\n";
    text += "folder\t" + record.save_dir + "\n";
    text += "totals\t" + std::to_string(record.total_bytes) + "\t" + std::to_string(record.total_files) +
            "\t" + std::to_string(record.total_dirs) + "\n";
    for (const TransferRoot& root : record.roots) {
        if (!one_line(root.name) || !one_line(root.dest)) return false;
        text += std::string("root\t") + (root.dir ? "1" : "0") + "\t" + root.name + "\t" + root.dest + "\n";
    }
    text += "items\n";
    out = std::move(text);
    return true;
}

bool format_resume_item(uint64_t index, const ResumeItem& item, std::string& out) {
    // One line per item received: built in place, without temporaries.
    const auto number = [&out](uint64_t value) {
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    };
    if (item.kind != 'D' && item.kind != 'F' && item.kind != 'S') return false;
    if (item.kind != 'S' && !one_line(item.path)) return false;
    out.clear();
    out.reserve(item.path.size() + 48);
    out.push_back(item.kind);
    out.push_back('\t');
    number(index);
    if (item.kind == 'F') {
        out.push_back('\t');
        number(item.size);
    }
    if (item.kind != 'S') {
        out.push_back('\t');
        out.append(item.path);
    }
    out.push_back('\n');
    return true;
}

bool format_resume_partial(uint64_t index, uint64_t size, int64_t mtime, const std::string& path,
                           std::string& out) {
    if (!one_line(path)) return false;
    out = "P\t" + std::to_string(index) + "\t" + std::to_string(size) + "\t" + std::to_string(mtime) + "\t" +
          path + "\n";
    return true;
}

bool parse_resume_record(const std::string& text, ResumeRecord& out) {
    const std::string first = std::string(kMagic) + "\n";
    if (text.compare(0, first.size(), first) != 0) return false;
    ResumeRecord record;
    size_t pos = first.size();
    bool in_items = false;
    bool have_peer = false, have_folder = false, have_totals = false;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // A last line without its line break was cut short while written.
        if (end == std::string::npos) break;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (in_items) {
            if (!parse_item_line(line, record)) break;
            continue;
        }
        if (line == "items") {
            if (!have_peer || !have_folder || !have_totals || record.roots.empty()) return false;
            in_items = true;
            continue;
        }
        const std::vector<std::string> parts = split_tabs(line);
        if (parts[0] == "peer" && parts.size() == 2 && !parts[1].empty() && !have_peer) {
            record.peer_id = parts[1];
            have_peer = true;
        } else if (parts[0] == "folder" && parts.size() == 2 && !parts[1].empty() && !have_folder) {
            record.save_dir = parts[1];
            have_folder = true;
        } else if (parts[0] == "totals" && parts.size() == 4 && !have_totals &&
                   parse_u64(parts[1], record.total_bytes) && parse_u64(parts[2], record.total_files) &&
                   parse_u64(parts[3], record.total_dirs)) {
            have_totals = true;
        } else if (parts[0] == "root" && parts.size() == 4 && (parts[1] == "0" || parts[1] == "1") &&
                   !parts[2].empty() && !parts[3].empty() && record.roots.size() < kMaxOfferRoots) {
            TransferRoot root;
            root.dir = parts[1] == "1";
            root.name = parts[2];
            root.dest = parts[3];
            record.roots.push_back(std::move(root));
        } else {
            return false;
        }
    }
    if (!in_items) return false;
    out = std::move(record);
    return true;
}

}  // namespace zelto
