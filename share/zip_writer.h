// ZipWriter: a ZIP archive written front to back while its files are read,
// for a folder a browser downloads. Files are stored as they are (no
// compression), so the archive's exact length is known before its first
// byte goes out and the browser can show the progress. Each file's CRC-32
// is learnt only while it streams: its local header carries general purpose
// bit 3 and a data descriptor follows its data (APPNOTE 6.3.10, 4.3.9).
// Names are UTF-8 (bit 11). Sizes and offsets past 32 bits, and more
// entries than 16 bits hold, go into ZIP64 records (APPNOTE 4.3.14-4.3.15,
// 4.5.3).
//
// Use: for each entry in order, local_header(i), its `size` bytes of data,
// then data_descriptor(i, crc) (folders have neither data nor descriptor);
// then central_directory(). The pieces add up to total_bytes().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto {

struct ZipEntry {
    std::string name;       // "/"-separated, relative; a folder's ends in "/"
    uint64_t size = 0;      // bytes of a file; 0 for a folder
    uint64_t mtime_ms = 0;  // last modification, Unix ms
    bool dir = false;
};

// Where the 32- and 16-bit fields of the classic records stop and ZIP64
// takes over. Tests lower them to reach the ZIP64 records with small files.
struct ZipLimits {
    uint64_t max_32 = 0xFFFFFFFEu;   // a larger size or offset goes to ZIP64
    uint64_t max_entries = 0xFFFEu;  // more entries need the ZIP64 end record
};

class ZipWriter {
  public:
    explicit ZipWriter(std::vector<ZipEntry> entries, ZipLimits limits = {});

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The archive's length in bytes.
    uint64_t total_bytes() const { return total_; }

    std::string local_header(std::size_t i) const;
    // After entry i's data; `crc` is the CRC-32 of that data.
    std::string data_descriptor(std::size_t i, uint32_t crc);
    // After the last entry.
    std::string central_directory() const;

  private:
    bool zip64(std::size_t i) const;
    std::size_t local_header_bytes(std::size_t i) const;
    std::size_t descriptor_bytes(std::size_t i) const;
    std::size_t central_record_bytes(std::size_t i) const;

    std::vector<ZipEntry> entries_;
    ZipLimits limits_;
    std::vector<uint64_t> offsets_;  // of each local header
    std::vector<uint32_t> crcs_;
    uint64_t directory_offset_ = 0;
    uint64_t directory_bytes_ = 0;
    uint64_t total_ = 0;
};

// A folder entry's name for `path` ("a/b" -> "a/b/").
std::string zip_folder_name(const std::string& path);

}  // namespace zelto
