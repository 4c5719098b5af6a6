// The entries of an outgoing transfer's scan.
//
// A folder of a million files is a million entries for the whole transfer:
// ScanList keeps each one in 48 bytes plus its name, instead of a full path
// string per entry. An entry holds the index of its folder's entry and its
// own name; the path is put together when it is asked for. Entries live in
// fixed pages and names in fixed blocks, so the list never reallocates
// (and never holds twice its size) while it grows.
//
// State: its own, not locked: the transfer table's lock guards the list a
// Transfer holds while it is filled; once the scan is done it is read only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zelto {

// Why the scan left an item out. The item keeps its place in the entries,
// so that the receiver is told about it in the stream.
enum class ScanSkip : uint8_t { None, Link, NotAFile };

// One file or folder of an outgoing transfer; its index in the list is its
// item number in the stream.
struct ScanEntry {
    int32_t root = 0;   // index into the transfer's roots
    std::string path;   // root name, then "/"-separated components
    uint64_t size = 0;  // bytes; 0 for a folder
    bool dir = false;
    // Files: the file the scan saw, and its version then (the reader sends
    // only that file, and notices when its content changes; the time it
    // announces is the one of the file it opens).
    platform::FileIdentity identity{};
    int64_t mtime_ns = 0;
    int64_t changed_ns = 0;
    // Set for a link or special file the scan left out: no file, no folder.
    ScanSkip skip = ScanSkip::None;

    bool is_file() const { return !dir && skip == ScanSkip::None; }
};

class ScanList {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Empties the list and lets its memory go.
    void clear();

    // Appends an entry. Its path is stored as a name below the entry of
    // its folder when that folder is on the way to the entry appended last
    // (the order of a depth-first walk), else whole. False, with nothing
    // appended, when the list is full (about four billion entries or 4 GiB
    // of names, or a root index past 65535).
    bool push_back(const ScanEntry& entry);

    // Entry `i` (i < size()) as a whole, its path put together.
    ScanEntry operator[](size_t i) const;
    ScanEntry back() const { return (*this)[count_ - 1]; }
    // Parts of entry `i` without putting its path together.
    std::string path(size_t i) const;
    uint64_t file_size(size_t i) const { return at(i).size; }
    bool is_dir(size_t i) const { return (at(i).flags & kDir) != 0; }
    ScanSkip skip(size_t i) const { return static_cast<ScanSkip>((at(i).flags >> kSkipShift) & 3); }
    bool is_file(size_t i) const { return !is_dir(i) && skip(i) == ScanSkip::None; }

    // Bytes held (for the benchmarks and tests).
    size_t memory_bytes() const;

    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ScanEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ScanEntry;
        const_iterator(const ScanList* list, size_t i) : list_(list), i_(i) {}
        ScanEntry operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

      private:
        const ScanList* list_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

  private:
    static constexpr uint32_t kNoParent = UINT32_MAX;
    static constexpr uint8_t kDir = 1;
    static constexpr int kSkipShift = 1;
    static constexpr size_t kPageEntries = 4096;
    static constexpr size_t kBlockBytes = 1 << 20;

    struct Packed {
        uint64_t size;
        int64_t mtime_ns;
        int64_t changed_ns;
        uint64_t file;  // identity.file
        // Where the name is: the block of names_ (high bits) and the place
        // in it (kOffsetBits) of its length (a varint) and bytes.
        uint32_t name;
        uint32_t parent;  // the entry of its folder, or kNoParent (the name is the path)
        uint32_t volume;  // index into volumes_ (identity.volume, identity.file_high)
        uint16_t root;
        uint8_t flags;  // kDir, the ScanSkip
        uint8_t spare;
    };
    static_assert(sizeof(Packed) == 48);
    static constexpr int kOffsetBits = 20;  // kBlockBytes
    static constexpr size_t kMaxBlocks = size_t{1} << (32 - kOffsetBits);

    const Packed& at(size_t i) const { return pages_[i / kPageEntries][i % kPageEntries]; }
    // The name of entry `p`.
    std::string_view name_of(const Packed& p) const;
    bool store_name(std::string_view name, Packed& p);
    uint32_t volume_index(const platform::FileIdentity& identity);

    size_t count_ = 0;
    std::vector<std::vector<Packed>> pages_;
    std::vector<std::vector<char>> blocks_;
    // The folder entries on the way to the entry appended last: index, path.
    std::vector<std::pair<uint32_t, std::string>> chain_;
    std::vector<std::pair<uint64_t, uint64_t>> volumes_;  // (volume, file_high) by index
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> volume_ids_;
};

}  // namespace zelto
