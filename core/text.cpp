/*
 * Stateless byte-level text helpers. They trim text, drop control bytes and cut at a UTF-8
 * boundary. They also normalize ids, make received names usable as file names, and format sizes,
 * counts and numbered copies. Only ASCII letters are case-mapped; every other byte passes through.
 * unique_name builds on numbered_name. safe_file_name relies on the reserved-name table holding
 * only stems of three or four letters.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelto {
namespace {

constexpr std::string_view kTrimChars = " \t\r\n";
constexpr std::string_view kReservedFileChars = "<>:\"/\\|?*";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDeleteByte = 0x7f;

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
// The lambda runs at compile time. A name of another length would fail the build, because
// safe_file_name skips stems of any other length.
static_assert(
    [] {
        for (std::string_view name : kReservedDeviceNames) {
            if (name.size() != 3 && name.size() != 4) return false;
        }
        return true;
    }(),
    "safe_file_name checks only stems of three or four letters");

constexpr double kSizeStep = 1024.0;
constexpr int kMaxSizeSteps = 4;
constexpr std::array<const char*, kMaxSizeSteps + 1> kSizeUnits = {"B", "KB", "MB", "GB", "TB"};

constexpr bool is_control(unsigned char c) { return c < kFirstPrintable || c == kDeleteByte; }

bool is_utf8_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string trim(std::string_view text) {
    size_t begin = text.find_first_not_of(kTrimChars);
    if (begin == std::string_view::npos) return {};
    // A non-trim byte exists, so end is at least begin. "  ab " gives begin 2 and end 3, so the
    // result is "ab".
    size_t end = text.find_last_not_of(kTrimChars);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string clean_text(std::string_view text, size_t limit) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (!is_control(static_cast<unsigned char>(c))) kept.push_back(c);
    }
    // Control bytes are already gone, so of the trim characters only spaces remain to trim.
    std::string out = trim(kept);
    if (out.size() > limit) {
        size_t cut = limit;
        // Back off to the start of a character so none is split.
        while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(out[cut]))) --cut;
        out.resize(cut);
    }
    return out;
}

std::string normalize_id(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The length is checked before each byte, so at most 32 are kept and the rest are ignored.
        if (out.size() >= kMaxIdLength) break;
        if (is_ascii_alnum(c)) out.push_back(lower_char(c));
    }
    return out;
}

std::string safe_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 1);
    // One table look-up per byte: this runs for every name received.
    static constexpr std::array<bool, 256> kBad = [] {
        std::array<bool, 256> bad{};
        for (unsigned c = 0; c < 256; ++c) bad[c] = is_control(static_cast<unsigned char>(c));
        for (char c : kReservedFileChars) bad[static_cast<unsigned char>(c)] = true;
        return bad;
    }();
    for (char c : name) out.push_back(kBad[static_cast<unsigned char>(c)] ? '_' : c);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.empty() || out == "." || out == "..") return "_";

    // Device names are three or four letters long: most stems are not.
    const size_t stem_size = std::min(out.find('.'), out.size());
    if (stem_size != 3 && stem_size != 4) return out;
    std::string stem = out.substr(0, stem_size);
    for (char& c : stem) c = ascii_upper(c);
    for (std::string_view reserved : kReservedDeviceNames) {
        if (stem == reserved) return "_" + out;
    }
    return out;
}

std::string count_noun(uint64_t count, std::string_view word) {
    std::string out = std::to_string(count) + " ";
    out += word;
    if (count != 1) out += 's';
    return out;
}

std::string format_size(uint64_t bytes) {
    double value = static_cast<double>(bytes);
    int steps = 0;
    // The loop stops at TB. 1536 gives "1.5 KB", and 1023 stays "1023 B" with no decimals.
    while (value >= kSizeStep && steps < kMaxSizeSteps) {
        value /= kSizeStep;
        ++steps;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, steps == 0 ? "%.0f %s" : "%.1f %s", value, kSizeUnits[steps]);
    return buf;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_char(c);
    return out;
}

std::string numbered_name(const std::string& name, bool before_extension, uint64_t n) {
    const size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    // A dot at byte 0 does not count as an extension start, so ".profile" becomes ".profile (2)".
    if (before_extension && dot != std::string::npos && dot != 0)
        return name.substr(0, dot) + suffix + name.substr(dot);
    return name + suffix;
}

std::string unique_name(const std::string& name, bool before_extension,
                        const std::function<bool(const std::string&)>& taken) {
    std::string candidate = name;
    // The name itself is tried first, then "(2)", "(3)" and so on. Each candidate is built from
    // the original name, not from the previous candidate.
    for (uint64_t n = 2; taken(candidate); ++n) candidate = numbered_name(name, before_extension, n);
    return candidate;
}

}  // namespace zelto
