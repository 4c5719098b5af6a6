// The text of a resume record (transfer/resume_records.h keeps them on
// disk). A record names the sending device, the folder saved into, the
// offer's items as the offer describes them (root names and kinds, total
// bytes, files and folders) with the names chosen for them, and then one
// line per item the stream has finished, in stream order, plus a line for a
// large file begun under its partial name. A torn or unreadable line ends
// what the record vouches for, so a record never claims more than was
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer.h"

namespace zelto {

// Items one record lists at most; past them the record stops growing and a
// later attempt continues from there. Records are read a line at a time,
// never whole, so this bounds the file, not the memory.
inline constexpr size_t kMaxResumeItems = 20000000;

// One finished item of a record.
struct ResumeItem {
    char kind = 'F';    // 'D' folder, 'F' file, 'S' skipped
    uint64_t size = 0;  // files
    std::string path;   // the stream's "p" (empty for a skipped item)
};

// A record as read from disk.
struct ResumeRecord {
    std::string peer_id;
    std::string save_dir;
    std::vector<TransferRoot> roots;  // name, dir and dest
    uint64_t total_bytes = 0;
    uint64_t total_files = 0;
    uint64_t total_dirs = 0;
    std::vector<ResumeItem> done;  // items 0 .. done.size() - 1
    // The file at index done.size() when it was begun under its partial name.
    bool has_partial = false;
    uint64_t partial_size = 0;  // the file's announced size
    int64_t partial_mtime = 0;
    std::string partial_path;  // its "p"
};

// The record's text up to its item lines, and one item line. False when a
// value cannot be written on one line (a tab or line break in a name).
bool format_resume_header(const ResumeRecord& record, std::string& out);
bool format_resume_item(uint64_t index, const ResumeItem& item, std::string& out);
bool format_resume_partial(uint64_t index, uint64_t size, int64_t mtime, const std::string& path,
                           std::string& out);
// Reads a record. False when the header is incomplete or malformed (the
// record is of no use); item lines are read up to the first one that is
// malformed, out of order or cut short, and the rest is ignored.
bool parse_resume_record(const std::string& text, ResumeRecord& out);

// Reads a record one line at a time, as parse_resume_record does, so that
// a record of a million items need not be held whole: the header lines
// fill record(), then each item line is handed back in turn.
class ResumeRecordParser {
  public:
    enum class Line {
        Header,   // a header line, or "items" that ends them
        Item,     // `item` holds the next item
        Partial,  // record() names the file begun after the items so far
        End,      // the record ends before this line
    };
    // One whole line, without its line break. After End, every line is End.
    Line feed(const std::string& line, ResumeItem& item);
    // Whether the header was read whole and well formed: only then is the
    // record of any use.
    bool header_complete() const { return in_items_; }
    // The header, and the partial file named after the last item (a later
    // item clears it); `done` stays empty.
    const ResumeRecord& record() const { return record_; }
    uint64_t items() const { return items_; }

  private:
    Line header_line(const std::string& line);
    Line item_line(const std::string& line, ResumeItem& item);

    ResumeRecord record_;
    uint64_t items_ = 0;
    bool magic_ = false;
    bool in_items_ = false;
    bool ended_ = false;
    bool have_peer_ = false, have_folder_ = false, have_totals_ = false;
};

}  // namespace zelto
