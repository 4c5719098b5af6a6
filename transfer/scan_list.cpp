/*
 * Stores a long list of scan entries compactly. Each entry becomes a fixed Packed struct, kept in
 * pages of kPageEntries that are never reallocated. Its name is kept in a shared byte block behind
 * a 7-bit length prefix, and its volume pair is kept once in volumes_. An entry inside a folder
 * already pushed stores only its last path part plus the folder's index, found through chain_, the
 * folders open in the current walk. This needs folders pushed before their contents; path()
 * rebuilds full paths by walking parents.
 */
#include "transfer/scan_list.h"

namespace zelto {

// Swapping with empty vectors frees their memory, which clear() alone would keep.
void ScanList::clear() {
    count_ = 0;
    std::vector<std::vector<Packed>>().swap(pages_);
    std::vector<std::vector<char>>().swap(blocks_);
    std::vector<std::pair<uint32_t, std::string>>().swap(chain_);
    std::vector<std::pair<uint64_t, uint64_t>>().swap(volumes_);
    volume_ids_.clear();
}

// The high bits of p.name pick the block and the low kOffsetBits give the offset of the length
// prefix. The length is read 7 bits per byte, lowest first, while the top bit is set: 300 is
// stored as 0xAC 0x02.
std::string_view ScanList::name_of(const Packed& p) const {
    const std::vector<char>& block = blocks_[p.name >> kOffsetBits];
    size_t at = p.name & ((1u << kOffsetBits) - 1);
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<uint8_t>(block[at++]);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return {block.data() + at, length};
}

bool ScanList::store_name(std::string_view name, Packed& p) {
    // Ten bytes hold the 7-bit groups of any 64-bit length.
    char length[10];
    size_t length_bytes = 0;
    for (size_t n = name.size();; n >>= 7) {
        length[length_bytes++] = static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80) break;
    }
    const size_t need = length_bytes + name.size();
    // A name that does not fit in the current block starts a new one; it fails only once
    // kMaxBlocks blocks exist.
    if (blocks_.empty() || blocks_.back().size() + need > kBlockBytes) {
        if (blocks_.size() == kMaxBlocks) return false;
        blocks_.emplace_back();
        // A name longer than a block gets a block of its own size.
        blocks_.back().reserve(need > kBlockBytes ? need : kBlockBytes);
    }
    std::vector<char>& block = blocks_.back();
    // Taken before the insert, so the offset points at the length prefix that name_of reads first.
    p.name = static_cast<uint32_t>(((blocks_.size() - 1) << kOffsetBits) | block.size());
    block.insert(block.end(), length, length + length_bytes);
    block.insert(block.end(), name.begin(), name.end());
    return true;
}

uint32_t ScanList::volume_index(const platform::FileIdentity& identity) {
    // Only the low file part is kept per entry; the volume and high part share one index.
    const std::pair<uint64_t, uint64_t> key{identity.volume, identity.file_high};
    // Nearly every entry is on the volume of the one before it.
    if (!volumes_.empty() && volumes_.back() == key) return static_cast<uint32_t>(volumes_.size() - 1);
    // Returns the existing index for a known pair, or the next free index for a new one.
    const auto [it, added] = volume_ids_.emplace(key, static_cast<uint32_t>(volumes_.size()));
    if (added) volumes_.push_back(key);
    return it->second;
}

bool ScanList::push_back(const ScanEntry& entry) {
    // kNoParent marks "no parent", so the count stays below it, and the root must fit the 16-bit
    // field.
    if (count_ >= kNoParent - 1 || entry.root < 0 || entry.root > UINT16_MAX) return false;
    Packed p{};
    p.size = entry.size;
    p.mtime_ns = entry.mtime_ns;
    p.changed_ns = entry.changed_ns;
    p.file = entry.identity.file;
    p.root = static_cast<uint16_t>(entry.root);
    p.flags = static_cast<uint8_t>((entry.dir ? kDir : 0) | (static_cast<uint8_t>(entry.skip) << kSkipShift));
    p.parent = kNoParent;

    // Its folder is on the chain of the entries before it, in a walk that
    // lists a folder before what it holds.
    std::string_view name = entry.path;
    const size_t slash = entry.path.rfind('/');
    if (slash == std::string::npos) {
        chain_.clear();  // a root: nothing before it holds it
    } else {
        const std::string_view folder(entry.path.data(), slash);
        // Searches the newest folders first, and the folder must also belong to the same root. The
        // chain is cut after the match, which drops folders whose contents the walk has finished.
        // Without a match, the full path is stored and the parent stays kNoParent.
        for (size_t k = chain_.size(); k-- > 0;) {
            if (chain_[k].second == folder && at(chain_[k].first).root == p.root) {
                p.parent = chain_[k].first;
                name = std::string_view(entry.path).substr(slash + 1);
                chain_.resize(k + 1);
                break;
            }
        }
    }
    const uint32_t volume = volume_index(entry.identity);
    p.volume = volume;
    if (!store_name(name, p)) return false;
    if (count_ % kPageEntries == 0) {
        pages_.emplace_back();
        pages_.back().reserve(kPageEntries);
    }
    pages_.back().push_back(p);
    // Only folders join the chain, under their full path, so later entries can match them.
    if (entry.dir) chain_.emplace_back(static_cast<uint32_t>(count_), entry.path);
    ++count_;
    return true;
}

std::string ScanList::path(size_t i) const {
    // Names are gathered from the leaf upward and joined in reverse; from the 65th level up they
    // are put in front of deep, which then ends in '/' ahead of names[63].
    std::string_view names[64];
    size_t depth = 0;
    size_t length = 0;
    const Packed* p = &at(i);
    std::string deep;  // past 64 levels, put together one level at a time
    for (;;) {
        const std::string_view name = name_of(*p);
        if (depth == 64) {
            deep = std::string(name) + "/" + deep;
        } else {
            names[depth++] = name;
            length += name.size() + 1;
        }
        if (p->parent == kNoParent) break;
        p = &at(p->parent);
    }
    std::string out;
    out.reserve(deep.size() + length);
    if (!deep.empty()) out = deep;
    for (size_t k = depth; k-- > 0;) {
        out += names[k];
        if (k != 0) out += '/';
    }
    return out;
}

ScanEntry ScanList::operator[](size_t i) const {
    const Packed& p = at(i);
    ScanEntry e;
    e.root = p.root;
    e.path = path(i);
    e.size = p.size;
    e.dir = (p.flags & kDir) != 0;
    e.identity.volume = volumes_[p.volume].first;
    e.identity.file_high = volumes_[p.volume].second;
    e.identity.file = p.file;
    e.mtime_ns = p.mtime_ns;
    e.changed_ns = p.changed_ns;
    // The skip kind takes two bits above kSkipShift.
    e.skip = static_cast<ScanSkip>((p.flags >> kSkipShift) & 3);
    return e;
}

// An estimate from capacities, counting each map node of volume_ids_ as 64 bytes.
size_t ScanList::memory_bytes() const {
    size_t n =
        pages_.capacity() * sizeof(std::vector<Packed>) + blocks_.capacity() * sizeof(std::vector<char>);
    for (const auto& page : pages_) n += page.capacity() * sizeof(Packed);
    for (const auto& block : blocks_) n += block.capacity();
    return n + volumes_.capacity() * sizeof(volumes_[0]) + volume_ids_.size() * 64;
}

}  // namespace zelto
