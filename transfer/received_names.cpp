#include "transfer/received_names.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "transfer/transfer.h"

namespace zelto {
namespace {

bool usable_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (is_separator(c)) return false;
    }
    return true;
}

// The lower-case form of a two-byte UTF-8 letter (U+0080..U+07FF) of Latin-1,
// Latin Extended-A, Greek or Cyrillic; other code points stay.
unsigned lower_code_point(unsigned cp) {
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
        (cp >= 0x410 && cp <= 0x42F)) {
        return cp + 0x20;
    }
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    const bool even_upper = (cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177);
    const bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if ((even_upper && cp % 2 == 0) || (odd_upper && cp % 2 == 1)) return cp + 1;
    return cp;
}

// Folds letter case the way a case-blind file system compares names: ASCII
// and the common two-byte letters beyond it. Folding more than the file
// system does costs only a number in a name; folding less would lose a file.
std::string fold_case(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + ('a' - 'A'));
            continue;
        }
        if ((c & 0xE0) != 0xC0 || i + 1 >= out.size()) continue;
        const auto next = static_cast<unsigned char>(out[i + 1]);
        if ((next & 0xC0) != 0x80) continue;
        const unsigned cp = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
        const unsigned lower = lower_code_point(cp);
        out[i] = static_cast<char>(0xC0 | (lower >> 6));
        out[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
        ++i;
    }
    return out;
}

}  // namespace

ReceivedNames::ReceivedNames() : ignore_case_(platform::file_names_ignore_case()) {}

ReceivedNames::ReceivedNames(bool ignore_case) : ignore_case_(ignore_case) {}

std::string ReceivedNames::key(const std::string& name) const {
    return ignore_case_ ? fold_case(name) : name;
}

uint64_t ReceivedNames::key_hash(const std::string& key) {
    // FNV-1a, 64 bits.
    uint64_t h = 14695981039346656037ull;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string ReceivedNames::give(Level& parent, const std::string& raw, bool folder, Given& given) const {
    const std::string clean = safe_file_name(raw);
    std::string name = clean;
    given.clean_key = key(name);
    const auto known = parent.next_number.find(given.clean_key);
    given.before = known == parent.next_number.end() ? 0 : known->second;
    uint64_t hash = key_hash(given.clean_key);
    if (parent.taken.count(hash) != 0) {
        uint64_t& n = parent.next_number[given.clean_key];
        if (n < 2) n = 2;
        do {
            name = numbered_name(clean, !folder, n++);
            hash = key_hash(key(name));
        } while (parent.taken.count(hash) != 0);
    }
    parent.taken.insert(hash);
    given.key_hash = hash;
    return name;
}

bool ReceivedNames::resolve(const std::string& save_dir, const std::vector<TransferRoot>& roots,
                            uint64_t index, const std::string& p, bool folder, std::string& out) {
    if (have_last_ && index == last_index_ && p == last_p_) {
        out = last_path_;
        return true;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        parts.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The last root of that name, as the names were chosen at acceptance.
    size_t root = SIZE_MAX;
    for (size_t i = 0; i < roots.size(); ++i) {
        if (roots[i].name == parts.front()) root = i;
    }
    // The chosen name is ours, but it is the one component not passed
    // through safe_file_name here, so it is checked as strictly.
    if (root == SIZE_MAX || !usable_component(roots[root].dest)) return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
    }

    if (root != root_ || chain_.empty()) {
        chain_.clear();
        chain_.push_back(Level{parts.front(), roots[root].dest, {}, {}});
        root_ = root;
    }
    std::string path = join_path(save_dir, roots[root].dest);
    size_t level = 0;
    uint64_t given_key = 0;
    for (size_t d = 1; d < parts.size(); ++d) {
        const bool last = d + 1 == parts.size();
        if (!last && d < chain_.size() && chain_[d].raw == parts[d]) {
            append_path(path, chain_[d].local);
            continue;
        }
        // A folder the walk has left is never visited again.
        chain_.resize(d);
        Given given;
        std::string local = give(chain_[d - 1], parts[d], folder || !last, given);
        append_path(path, local);
        if (last && !folder) {
            level = d;
            given_key = given.key_hash;
            last_clean_key_ = std::move(given.clean_key);
            last_number_before_ = given.before;
        }
        if (!last || folder) chain_.push_back(Level{parts[d], std::move(local), {}, {}});
    }
    have_last_ = true;
    last_index_ = index;
    last_p_ = p;
    last_path_ = path;
    last_level_ = level;
    last_key_ = given_key;
    out = std::move(path);
    return true;
}

void ReceivedNames::forget(uint64_t index) {
    if (!have_last_ || last_index_ != index) return;
    if (last_level_ > 0 && last_level_ <= chain_.size()) {
        // As if the name had never been given, so that the names after it
        // are those a resume record's items give again.
        Level& parent = chain_[last_level_ - 1];
        parent.taken.erase(last_key_);
        if (last_number_before_ == 0) {
            parent.next_number.erase(last_clean_key_);
        } else {
            parent.next_number[last_clean_key_] = last_number_before_;
        }
    }
    have_last_ = false;
}

}  // namespace zelto
