/*
 * Lays out a stored ZIP archive up front and then hands it out in pieces. The constructor walks
 * the entries once to fix each local header's offset, the central directory's offset and size, and
 * the archive's total length. For each entry it decides from ZipLimits whether ZIP64 fields are
 * needed. local_header and central_directory depend only on that layout. data_descriptor also
 * records the file's CRC, which central_directory later writes, so each file's descriptor must be
 * made before the directory. Every number goes out little-endian through put16, put32 and put64.
 */
#include "share/zip_writer.h"

#include <utility>

namespace zelto {

namespace {

// APPNOTE 4.3.7, 4.3.9, 4.3.12, 4.3.14, 4.3.15, 4.3.16.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;
// Bit 3 says the CRC and sizes follow the data in a descriptor; bit 11 says names are UTF-8.
constexpr uint16_t kFlagDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;
// Versions needed to extract: 20 for a plain stored entry, 45 where ZIP64 fields appear.
constexpr uint16_t kVersionStored = 20;
constexpr uint16_t kVersionZip64 = 45;
// Made by Unix (upper byte 3), so the external attributes carry modes.
constexpr uint16_t kMadeBy = (3u << 8) | kVersionZip64;
// The Unix mode sits in the upper 16 bits of the external attributes: a regular file with 0644, or
// a folder with 0755.
constexpr uint32_t kFileAttributes = 0100644u << 16;
constexpr uint32_t kFolderAttributes = (040755u << 16) | 0x10u;  // and MS-DOS's folder bit
constexpr uint16_t kZip64ExtraId = 0x0001;
// Extended timestamp (the "UT" field): the modification time in Unix seconds.
constexpr uint16_t kTimeExtraId = 0x5455;
// Two bytes of id, two of size and five of data (one flag byte and a 4-byte time).
constexpr std::size_t kTimeExtraBytes = 9;
// Fixed lengths of each record before its variable parts; the constructor adds them up to predict
// the archive's length.
constexpr std::size_t kLocalFixedBytes = 30;
constexpr std::size_t kCentralFixedBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kZip64LocatorBytes = 20;
// All ones in a classic field tells a reader to take the value from the ZIP64 field or record.
constexpr uint32_t kFull32 = 0xFFFFFFFFu;
constexpr uint16_t kFull16 = 0xFFFFu;

void put16(std::string& out, uint64_t v) {
    // Little-endian: put32(out, 0x04034b50) appends the bytes 50 4b 03 04.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}

// Days since 1970-01-01 to a civil date (H. Hinnant's days_from_civil, inverted).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0 is March) and is mapped to 1-12 below; January and February
    // then belong to the next year, hence the increment.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// MS-DOS time and date (APPNOTE 4.4.6), in UTC: the archive cannot know the
// browser's time zone, and the "UT" field carries the exact time anyway.
void dos_time(uint64_t unix_ms, uint16_t& time, uint16_t& date) {
    // unix_ms is unsigned, so secs and the day count are never negative.
    const int64_t secs = static_cast<int64_t>(unix_ms / 1000);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(secs / 86400, y, m, d);
    // Years before 1980 cannot be written in the MS-DOS format and become 1980-01-01 00:00: year
    // offset 0, month 1, day 1.
    if (y < 1980) {
        time = 0;
        date = (0 << 9) | (1 << 5) | 1;
        return;
    }
    // The 7-bit year offset reaches 2107 at most; a later date keeps its month and day with the
    // year clamped.
    if (y > 2107) y = 2107;
    const int64_t in_day = secs % 86400;
    // Hours go in bits 11-15, minutes in 5-10 and halved seconds in 0-4: 13:45:31 gives
    // (13<<11)|(45<<5)|15.
    time = static_cast<uint16_t>(((in_day / 3600) << 11) | (((in_day / 60) % 60) << 5) | ((in_day % 60) / 2));
    date = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

uint32_t unix_seconds32(uint64_t unix_ms) {
    const uint64_t s = unix_ms / 1000;
    // Clamps to the largest signed 32-bit value, so any later time reads as that moment.
    return s > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(s);
}

void put_time_extra(std::string& out, uint64_t mtime_ms) {
    put16(out, kTimeExtraId);
    // Five data bytes follow: the flag byte and the 4-byte time.
    put16(out, 5);
    out.push_back(1);  // the modification time is present
    put32(out, unix_seconds32(mtime_ms));
}

}  // namespace

std::string zip_folder_name(const std::string& path) { return path + "/"; }

ZipWriter::ZipWriter(std::vector<ZipEntry> entries, ZipLimits limits)
    : entries_(std::move(entries)), limits_(limits), crcs_(entries_.size(), 0) {
    uint64_t at = 0;
    offsets_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The offset is stored before local_header_bytes(i) is asked, because zip64(i) reads
        // offsets_[i].
        offsets_.push_back(at);
        at += local_header_bytes(i);
        // A file adds its data and descriptor, while a folder is its header alone. For example, a
        // 5-byte a.txt at offset 0 takes 30+5+9 = 44 header bytes, 5 data bytes and 16 descriptor
        // bytes, so the next entry starts at 65.
        if (!entries_[i].dir) at += entries_[i].size + descriptor_bytes(i);
    }
    directory_offset_ = at;
    for (std::size_t i = 0; i < entries_.size(); ++i) directory_bytes_ += central_record_bytes(i);
    total_ = directory_offset_ + directory_bytes_ + kEndBytes;
    // The ZIP64 end record and locator are counted when the entry count, the directory's offset or
    // its size passes the limits; central_directory makes the same test.
    const bool end64 = entries_.size() > limits_.max_entries || directory_offset_ > limits_.max_32 ||
                       directory_bytes_ > limits_.max_32;
    if (end64) total_ += kZip64EndBytes + kZip64LocatorBytes;
}

// A file whose size or header offset does not fit the classic fields. Its
// local header then carries a ZIP64 field and its descriptor 8-byte sizes.
bool ZipWriter::zip64(std::size_t i) const {
    // Either a large size or a header past max_32 marks the entry, so a small file late in a large
    // archive is marked too.
    return entries_[i].size > limits_.max_32 || offsets_[i] > limits_.max_32;
}

std::size_t ZipWriter::local_header_bytes(std::size_t i) const {
    // offsets_[i] is set before this is asked.
    std::size_t n = kLocalFixedBytes + entries_[i].name.size() + kTimeExtraBytes;
    // Only files take the ZIP64 field in their local header: id and size, then two 8-byte sizes.
    if (!entries_[i].dir && zip64(i)) n += 4 + 16;
    return n;
}

// Signature, CRC and two sizes: 4+4+4+4 bytes, or 4+4+8+8 with ZIP64.
std::size_t ZipWriter::descriptor_bytes(std::size_t i) const { return zip64(i) ? 24 : 16; }

std::size_t ZipWriter::central_record_bytes(std::size_t i) const {
    std::size_t n = kCentralFixedBytes + entries_[i].name.size() + kTimeExtraBytes;
    std::size_t wide = 0;
    if (entries_[i].size > limits_.max_32) wide += 2;  // both sizes
    if (offsets_[i] > limits_.max_32) wide += 1;
    // Each wide field costs 8 bytes, plus 4 for the field's header: a large size at a large offset
    // adds 4 + 8*3 = 28.
    if (wide > 0) n += 4 + 8 * wide;
    return n;
}

std::string ZipWriter::local_header(std::size_t i) const {
    const ZipEntry& e = entries_[i];
    const bool wide = !e.dir && zip64(i);
    uint16_t time = 0, date = 0;
    dos_time(e.mtime_ms, time, date);
    std::string out;
    out.reserve(local_header_bytes(i));
    put32(out, kLocalHeaderSig);
    put16(out, wide ? kVersionZip64 : kVersionStored);
    put16(out, kFlagUtf8 | (e.dir ? 0 : kFlagDescriptor));
    put16(out, 0);  // stored
    put16(out, time);
    put16(out, date);
    // With bit 3 the CRC and sizes are zero here and follow the data; a
    // ZIP64 header sets the sizes to all ones and carries zeros in its
    // field (APPNOTE 4.5.3).
    put32(out, 0);
    put32(out, wide ? kFull32 : 0);
    put32(out, wide ? kFull32 : 0);
    put16(out, e.name.size());
    // The extra length covers the time field and, when wide, the 20-byte ZIP64 field written
    // below.
    put16(out, kTimeExtraBytes + (wide ? 20 : 0));
    out += e.name;
    put_time_extra(out, e.mtime_ms);
    if (wide) {
        put16(out, kZip64ExtraId);
        put16(out, 16);
        put64(out, 0);
        put64(out, 0);
    }
    return out;
}

std::string ZipWriter::data_descriptor(std::size_t i, uint32_t crc) {
    // The CRC is kept for the central directory.
    crcs_[i] = crc;
    std::string out;
    put32(out, kDescriptorSig);
    put32(out, crc);
    if (zip64(i)) {
        put64(out, entries_[i].size);
        put64(out, entries_[i].size);
    } else {
        // put32 keeps the low 32 bits; a size that takes this branch is at most max_32.
        put32(out, entries_[i].size);
        put32(out, entries_[i].size);
    }
    return out;
}

std::string ZipWriter::central_directory() const {
    std::string out;
    // total_ - directory_offset_ is the directory plus the end records, which is exactly what this
    // returns.
    out.reserve(static_cast<std::size_t>(total_ - directory_offset_));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& e = entries_[i];
        const bool wide_size = e.size > limits_.max_32;
        const bool wide_offset = offsets_[i] > limits_.max_32;
        uint16_t time = 0, date = 0;
        dos_time(e.mtime_ms, time, date);
        put32(out, kCentralSig);
        put16(out, kMadeBy);
        // A folder still needs version 45 when only its offset is wide.
        put16(out, (!e.dir && zip64(i)) || wide_offset ? kVersionZip64 : kVersionStored);
        put16(out, kFlagUtf8 | (e.dir ? 0 : kFlagDescriptor));
        put16(out, 0);
        put16(out, time);
        put16(out, date);
        // Stays zero for folders and for any file whose descriptor was never made.
        put32(out, crcs_[i]);
        put32(out, wide_size ? kFull32 : e.size);
        put32(out, wide_size ? kFull32 : e.size);
        put16(out, e.name.size());
        const std::size_t wide = (wide_size ? 2 : 0) + (wide_offset ? 1 : 0);
        put16(out, kTimeExtraBytes + (wide > 0 ? 4 + 8 * wide : 0));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, e.dir ? kFolderAttributes : kFileAttributes);
        put32(out, wide_offset ? kFull32 : offsets_[i]);
        out += e.name;
        put_time_extra(out, e.mtime_ms);
        if (wide > 0) {
            // APPNOTE 4.5.3: only the fields that are all ones, in this order.
            put16(out, kZip64ExtraId);
            put16(out, 8 * wide);
            if (wide_size) {
                put64(out, e.size);
                put64(out, e.size);
            }
            if (wide_offset) put64(out, offsets_[i]);
        }
    }
    const uint64_t count = entries_.size();
    const bool end64 = count > limits_.max_entries || directory_offset_ > limits_.max_32 ||
                       directory_bytes_ > limits_.max_32;
    if (end64) {
        // The ZIP64 end record starts right after the central records, and the locator points
        // there.
        const uint64_t end64_offset = directory_offset_ + directory_bytes_;
        put32(out, kZip64EndSig);
        // The record is 56 bytes; the signature and this 8-byte field are not counted, leaving 44.
        put64(out, kZip64EndBytes - 12);  // the record's size after this field
        put16(out, kMadeBy);
        put16(out, kVersionZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the directory's disk
        put64(out, count);
        put64(out, count);
        put64(out, directory_bytes_);
        put64(out, directory_offset_);
        put32(out, kZip64LocatorSig);
        put32(out, 0);
        put64(out, end64_offset);
        // Total number of disks: one.
        put32(out, 1);  // disks
    }
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    // A count goes to all ones only when it does not fit; otherwise the real value is written,
    // here and in the fields below.
    put16(out, end64 && count > limits_.max_entries ? kFull16 : count);
    put16(out, end64 && count > limits_.max_entries ? kFull16 : count);
    put32(out, end64 && directory_bytes_ > limits_.max_32 ? kFull32 : directory_bytes_);
    put32(out, end64 && directory_offset_ > limits_.max_32 ? kFull32 : directory_offset_);
    put16(out, 0);  // comment
    return out;
}

}  // namespace zelto
