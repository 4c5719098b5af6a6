// Where received items go: the names of unfinished files, and the folders
// one connection holds open.
#include "transfer/receive_paths.h"

#include <algorithm>
#include <utility>

#include "base/hex.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

// Refuses a component that could leave or stay in its folder ("", ".", "..") or that holds a
// separator, so each part open makes is exactly one new level below its parent.
bool usable_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (is_separator(c)) return false;
    }
    return true;
}

}  // namespace

namespace {

// Where the last separator of `path` is; npos for none. A plain loop: the
// library's find_last_of searches its set once per byte of the path.
size_t last_separator(const std::string& path) {
    // Counts down from the size and reads path[i - 1], so the index never goes below zero; an
    // empty path skips the loop and gives npos.
    for (size_t i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1])) return i - 1;
    }
    return std::string::npos;
}

}  // namespace

// With no separator the whole path comes back, so parent_path("abc") is "abc";
// parent_path("a/b\\c") cuts at the backslash and gives "a/b".
std::string parent_path(const std::string& path) {
    const size_t at = last_separator(path);
    return at == std::string::npos ? path : path.substr(0, at);
}

// The sizeof of the character array counts its closing NUL, hence the - 1.
std::string partial_name(const std::string& final_name) {
    const size_t suffix = sizeof(kPartialSuffix) - 1;
    if (final_name.size() + suffix <= kMaxNameBytes) return final_name + kPartialSuffix;
    // The hash covers the whole final name, so two long names that share the kept prefix still get
    // different partial names.
    const Sha256Digest digest = sha256(final_name.data(), final_name.size());
    const std::string mark = "~" + to_hex(digest.data(), kPartialNameHashBytes);
    // With a suffix of S bytes and a 13-byte mark ("~" plus 12 hex digits), keep is 255 - S - 13.
    // final_name is longer than 255 - S here, so final_name[keep] is always a real byte, the first
    // one dropped.
    size_t keep = kMaxNameBytes - suffix - mark.size();
    // Cut before a continuation byte would split a character.
    while (keep > 0 && (static_cast<unsigned char>(final_name[keep]) & 0xC0) == 0x80) --keep;
    return final_name.substr(0, keep) + mark + kPartialSuffix;
}

// Only the last component is renamed; everything up to and including the last separator stays, so
// "/s/Photos/a.txt" keeps "/s/Photos/".
std::string partial_path_of(const std::string& final_path) {
    const size_t at = last_separator(final_path);
    if (at == std::string::npos) return partial_name(final_path);
    return final_path.substr(0, at + 1) + partial_name(final_path.substr(at + 1));
}

namespace {

// Stops at one character, so a base of "/" stays "/" instead of becoming empty.
std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    return path;
}

}  // namespace

// The base is kept without trailing separators so that open can compare it with the stripped
// target and build the "base/" prefix from it.
ReceiveFolders::ReceiveFolders(std::string base) : base_(without_trailing_separators(std::move(base))) {}

ReceiveFolders::~ReceiveFolders() { reset(); }

// last_path_ is cleared first, so the cached handle is not handed out again once the level it
// names may have been closed; the min makes a level past the end close nothing and leave the chain
// as it is.
void ReceiveFolders::close_from(size_t level) {
    last_path_.clear();
    for (size_t i = level; i < chain_.size(); ++i) platform::close_folder(chain_[i].handle);
    chain_.resize(std::min(level, chain_.size()));
}

// Closing the base too makes the next open create and reopen it and measure base_full_size_ again.
void ReceiveFolders::reset() {
    close_from(0);
    platform::close_folder(base_handle_);
    base_handle_ = platform::kNoFolder;
}

// The path's bytes past the base are added to the base's absolute length; a path shorter than the
// base gives false.
bool ReceiveFolders::fits(const std::string& path) const {
    return path.size() >= base_.size() &&
           base_full_size_ + (path.size() - base_.size()) <= kMaxReceivePathBytes;
}

platform::FolderHandle ReceiveFolders::open(const std::string& path, platform::FileError* error) {
    using platform::kNoFolder;
    const auto refuse = [&](const char* reason) {
        if (error != nullptr) error->reason = reason;
        return kNoFolder;
    };
    // The base is created and opened lazily, on the first open after construction or reset.
    if (base_handle_ == kNoFolder) {
        if (!create_folders(base_, error)) return kNoFolder;
        const std::string full = long_path(base_);
        base_full_size_ = full.size();
        base_handle_ = platform::open_folder(full, error);
        if (base_handle_ == kNoFolder) return kNoFolder;
    }
    // Files of one folder arrive one after another: the same folder again
    // is the one held already.
    if (!last_path_.empty() && path == last_path_) return last_handle_;
    const std::string target = without_trailing_separators(path);
    if (target == base_) return base_handle_;
    // The prefix ends in a separator, so "/save2/x" is not taken to lie inside "/save".
    const std::string prefix = join_path(base_, "");
    if (target.compare(0, prefix.size(), prefix) != 0) return refuse("Not inside the save folder");
    if (!fits(target)) return refuse(kPathTooLong);

    std::vector<std::string> parts;
    size_t start = prefix.size();
    // Splits at either separator; empty parts from doubled or trailing separators are skipped, and
    // any other unusable part refuses the whole path.
    while (start <= target.size()) {
        size_t end = target.find_first_of("/\\", start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!usable_component(part)) return refuse("Unusable name");
        parts.push_back(std::move(part));
    }
    if (parts.size() > static_cast<size_t>(kMaxFolderDepth)) return refuse("Too many nested folders");

    // Reuse the longest run of held folders this path shares with the last one.
    size_t keep = 0;
    while (keep < chain_.size() && keep < parts.size() && chain_[keep].name == parts[keep]) ++keep;
    while (keep > 0 && chain_[keep - 1].handle == kNoFolder) --keep;
    // The loop above keeps the held levels this path shares with the chain, then backs off past
    // levels already closed, since a closed level cannot be the parent of the next one. Everything
    // below the kept run is closed before new levels are made.
    close_from(keep);
    platform::FolderHandle parent = keep == 0 ? base_handle_ : chain_[keep - 1].handle;
    for (size_t i = keep; i < parts.size(); ++i) {
        const platform::FolderHandle next = platform::make_folder_at(parent, parts[i], error);
        // A failure leaves chain_ holding the levels made so far, with last_path_ cleared, so the
        // next open starts again from what is still held.
        if (next == kNoFolder) return kNoFolder;
        // With 64 held levels, indices 0 to 63 stay open; from index 65 on, each new level closes
        // the one above it, so only the deepest of the levels past 63 stays open.
        if (i > kHeldFolderLevels) {
            // Past the held levels only the deepest folder stays open.
            platform::close_folder(chain_[i - 1].handle);
            chain_[i - 1].handle = kNoFolder;
        }
        chain_.push_back({std::move(parts[i]), next});
        parent = next;
    }
    last_path_ = path;
    last_handle_ = parent;
    return parent;
}

// Every candidate is checked case by case against the names given to earlier roots, the reserved
// names and what exists in the folder (the name itself or its partial file).
std::vector<std::string> choose_destination_names(const std::string& folder,
                                                  const std::vector<TransferRoot>& roots,
                                                  const std::set<std::string>& reserved_lower) {
    std::set<std::string> used;
    std::vector<std::string> names;
    names.reserve(roots.size());
    auto taken = [&](const std::string& candidate) {
        const std::string lower = ascii_lower(candidate);
        if (used.count(lower) != 0 || reserved_lower.count(lower) != 0) return true;
        const std::string path = long_path(join_path(folder, candidate));
        return platform::path_exists(path) || platform::path_exists(partial_path_of(path));
    };
    for (const TransferRoot& root : roots) {
        std::string candidate = unique_name(safe_file_name(root.name), !root.dir, taken);
        // Stored in lower case, so a later root named "PHOTOS" collides with an earlier "Photos".
        used.insert(ascii_lower(candidate));
        names.push_back(std::move(candidate));
    }
    return names;
}

}  // namespace zelto
