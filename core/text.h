// Small text helpers shared by every part of the node. They keep no state
// and take no lock; any thread may call them. All texts are UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelto {

// Byte limits used with clean_text for values that arrive from other
// devices or from the page.
inline constexpr size_t kDeviceNameLimit = 48;
inline constexpr size_t kOsWordLimit = 16;
inline constexpr size_t kEncKeyLimit = 256;

// Longest device id normalize_id keeps.
inline constexpr size_t kMaxIdLength = 32;

// The text without spaces, tabs, CR and LF at both ends.
std::string trim(std::string_view text);

// The text with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The value of one hex digit (either case), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Drops control bytes (0..31 and 127), trims, and cuts to at most `limit`
// bytes without splitting a UTF-8 character.
std::string clean_text(std::string_view text, size_t limit);

// Only the ASCII letters and digits, lower-cased, at most kMaxIdLength.
std::string normalize_id(std::string_view text);

// A name every supported file system accepts as one file or folder name:
// reserved characters become "_", trailing spaces and dots go, empty/"."/
// ".." become "_", and reserved device names (CON, COM1, ...) get a "_" in
// front so the same name also works on Windows.
std::string safe_file_name(std::string_view name);

// `name` when `taken` says it is free, else the first free one of
// "name (2)", "name (3)", ... With `before_extension` the number goes before
// the extension, the part from the last dot on ("photo (2).jpg"), unless that
// dot is the first byte (".profile (2)").
std::string unique_name(const std::string& name, bool before_extension,
                        const std::function<bool(const std::string&)>& taken);
// The n-th of those: "name (n)", or "photo (n).jpg" with `before_extension`.
std::string numbered_name(const std::string& name, bool before_extension, uint64_t n);

// A short size for people: "512 B", "1.5 KB", ..., at most "TB".
std::string format_size(uint64_t bytes);

// A count with its word for people: "1 file", "0 files", "2 folders" (the
// word takes an "s" unless the count is exactly 1).
std::string count_noun(uint64_t count, std::string_view word);

}  // namespace zelto
