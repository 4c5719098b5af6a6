/*
 * Writes and reads resume records as text with tab-separated fields. A record holds a magic line,
 * one line each for peer, folder and totals, one line per root, then "items", followed by one
 * appended line per finished item and "P" lines for a file in progress. Formatting refuses any
 * field that is empty or contains a tab or line break, since it would split fields or lines.
 * ResumeRecordParser takes one line at a time and stops for good at the first bad line;
 * parse_resume_record feeds it a whole text and keeps the items read up to that point, provided
 * the header was complete.
 */
#include "transfer/resume_record_format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include "transfer/offer_limits.h"

namespace zelto {
namespace {

// Must be the first line of every record; any other first line ends parsing at once.
constexpr char kMagic[] = "zelto-resume 1";

// A field is valid only when non-empty and free of tab, CR and LF.
bool one_line(const std::string& value) {
    return !value.empty() && std::none_of(value.begin(), value.end(),
                                          [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
}

// Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "", "b". A line without a tab
// gives one part, so parts[0] always exists.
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

// Accepts only 1 to 20 decimal digits, with no sign or spaces. The test before each step keeps v *
// 10 + digit within uint64: "18446744073709551615" passes, "18446744073709551616" fails at its
// last digit.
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

// A leading '-' is stripped and the rest read as unsigned. Negatives may reach INT64_MAX + 1,
// which maps straight to INT64_MIN because negating it as int64 would overflow; "-" alone fails
// because its empty rest fails parse_u64.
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

}  // namespace

bool format_resume_header(const ResumeRecord& record, std::string& out) {
    // Fails without touching out when peer or folder is not a single clean line, there are no
    // roots, or any root's name or dest is not; out is assigned only once the whole text is built.
    if (!one_line(record.peer_id) || !one_line(record.save_dir) || record.roots.empty()) return false;
    std::string text = std::string(kMagic) + "\n";
    text += "peer\t" + record.peer_id + "\n";
    text += "folder\t" + record.save_dir + "\n";
    text += "totals\t" + std::to_string(record.total_bytes) + "\t" + std::to_string(record.total_files) +
            "\t" + std::to_string(record.total_dirs) + "\n";
    for (const TransferRoot& root : record.roots) {
        if (!one_line(root.name) || !one_line(root.dest)) return false;
        // The flag is 1 for a folder and 0 for a file, followed by name and dest, the same order
        // header_line reads.
        text += std::string("root\t") + (root.dir ? "1" : "0") + "\t" + root.name + "\t" + root.dest + "\n";
    }
    text += "items\n";
    out = std::move(text);
    return true;
}

bool format_resume_item(uint64_t index, const ResumeItem& item, std::string& out) {
    // One line per item received: built in place, without temporaries.
    const auto number = [&out](uint64_t value) {
        // Twenty characters hold the largest uint64 value, so to_chars always fits.
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    };
    // Only kinds D, F and S are written, S without a path: "D\t3\tpath", "F\t4\t1024\tpath",
    // "S\t5".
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
    // A partial line holds P, index, size, mtime and path; the path must be a single clean line.
    if (!one_line(path)) return false;
    out = "P\t" + std::to_string(index) + "\t" + std::to_string(size) + "\t" + std::to_string(mtime) + "\t" +
          path + "\n";
    return true;
}

ResumeRecordParser::Line ResumeRecordParser::feed(const std::string& line, ResumeItem& item) {
    // Once End has been returned, every later line gives End too.
    if (ended_) return Line::End;
    const Line got = in_items_ ? item_line(line, item) : header_line(line);
    ended_ = got == Line::End;
    return got;
}

ResumeRecordParser::Line ResumeRecordParser::header_line(const std::string& line) {
    if (!magic_) {
        // The first line must match the magic text exactly.
        magic_ = line == kMagic;
        return magic_ ? Line::Header : Line::End;
    }
    if (line == "items") {
        // "items" closes the header only after peer, folder, totals and at least one root were
        // seen; otherwise parsing ends.
        if (!have_peer_ || !have_folder_ || !have_totals_ || record_.roots.empty()) return Line::End;
        in_items_ = true;
        return Line::Header;
    }
    const std::vector<std::string> parts = split_tabs(line);
    // Peer, folder and totals are each taken once; a repeat, an unknown key or a wrong field count
    // ends parsing. Root lines may repeat up to kMaxOfferRoots.
    if (parts[0] == "peer" && parts.size() == 2 && !parts[1].empty() && !have_peer_) {
        record_.peer_id = parts[1];
        have_peer_ = true;
    } else if (parts[0] == "folder" && parts.size() == 2 && !parts[1].empty() && !have_folder_) {
        record_.save_dir = parts[1];
        have_folder_ = true;
    } else if (parts[0] == "totals" && parts.size() == 4 && !have_totals_ &&
               parse_u64(parts[1], record_.total_bytes) && parse_u64(parts[2], record_.total_files) &&
               parse_u64(parts[3], record_.total_dirs)) {
        have_totals_ = true;
    } else if (parts[0] == "root" && parts.size() == 4 && (parts[1] == "0" || parts[1] == "1") &&
               !parts[2].empty() && !parts[3].empty() && record_.roots.size() < kMaxOfferRoots) {
        TransferRoot root;
        root.dir = parts[1] == "1";
        root.name = parts[2];
        root.dest = parts[3];
        record_.roots.push_back(std::move(root));
    } else {
        return Line::End;
    }
    return Line::Header;
}

// One item line; End when it is malformed or out of order.
ResumeRecordParser::Line ResumeRecordParser::item_line(const std::string& line, ResumeItem& item) {
    const std::vector<std::string> parts = split_tabs(line);
    uint64_t index = 0;
    if (parts.size() < 2 || parts[0].size() != 1 || !parse_u64(parts[1], index)) return Line::End;
    // The index must equal the count of items so far, so items run 0, 1, 2 with no gaps: after two
    // items only index 2 is accepted.
    if (index != items_) return Line::End;
    item = ResumeItem{};
    item.kind = parts[0][0];
    switch (item.kind) {
        case 'D':
            if (parts.size() != 3 || parts[2].empty()) return Line::End;
            item.path = parts[2];
            break;
        case 'F':
            if (parts.size() != 4 || !parse_u64(parts[2], item.size) || parts[3].empty()) return Line::End;
            item.path = parts[3];
            break;
        case 'S':
            if (parts.size() != 2) return Line::End;
            break;
        // A P line carries the next item's index but does not count as an item, and a later P line
        // replaces an earlier one.
        case 'P': {
            int64_t mtime = 0;
            uint64_t size = 0;
            if (parts.size() != 5 || !parse_u64(parts[2], size) || !parse_i64(parts[3], mtime) ||
                parts[4].empty()) {
                return Line::End;
            }
            record_.has_partial = true;
            record_.partial_size = size;
            record_.partial_mtime = mtime;
            record_.partial_path = parts[4];
            return Line::Partial;
        }
        default:
            return Line::End;
    }
    // Parsing ends once kMaxResumeItems items have been read.
    if (items_ >= kMaxResumeItems) return Line::End;
    ++items_;
    // A finished item clears any partial noted before it, so only a P line after the last item
    // stands.
    record_.has_partial = false;
    record_.partial_path.clear();
    return Line::Item;
}

bool parse_resume_record(const std::string& text, ResumeRecord& out) {
    ResumeRecordParser parser;
    std::vector<ResumeItem> done;
    ResumeItem item;
    size_t pos = 0;
    // Complete lines are fed in order; a final line without its line break is ignored, and the
    // first End stops the loop.
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // A last line without its line break was cut short while written.
        if (end == std::string::npos) break;
        const ResumeRecordParser::Line got = parser.feed(text.substr(pos, end - pos), item);
        pos = end + 1;
        if (got == ResumeRecordParser::Line::End) break;
        // item is moved out only for Item lines; a Partial line has already gone into the parser's
        // record.
        if (got == ResumeRecordParser::Line::Item) done.push_back(std::move(item));
    }
    // The text is refused only when the parser reports the header incomplete; the item lines after
    // it are optional.
    if (!parser.header_complete()) return false;
    out = parser.record();
    out.done = std::move(done);
    return true;
}

}  // namespace zelto
