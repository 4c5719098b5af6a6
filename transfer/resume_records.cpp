/*
 * Finds, checks and writes the resume records of incoming transfers, one text file per record in a
 * single folder. To answer an offer, headers() lists the folder's record files and reads only
 * their headers, same_offer keeps those naming the same sender and items, and check_record reads
 * each again item by item through a ResumeCheck, whose finish builds a ResumePlan; the candidate
 * with the most bytes already present wins. Once a transfer is accepted, begin registers a Writing
 * entry under mutex_, keyed by transfer id. The event calls append lines to its pending text, and
 * flush_locked makes the file on its first write and appends to it afterwards. Events for a
 * transfer id that begin never registered, or whose entry was erased, are ignored. completed, drop
 * and prune remove records, and prune also removes the partial files they kept.
 */
#include "transfer/resume_records.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/hex.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "transfer/offer_limits.h"
#include "transfer/receive_paths.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

// Record files are named by their id plus this suffix; headers() and prune() look at no other
// file.
constexpr char kRecordSuffix[] = ".txt";
// An id is 8 random bytes written as 16 lowercase hex characters, which is exactly what
// is_record_id accepts.
constexpr size_t kRecordIdBytes = 8;
constexpr int kRecordFileMode = 0600;
// Records are read in pieces of this size.
constexpr size_t kRecordReadBytes = 65536;

// The size() > 1 test keeps a lone separator, so "/" stays "/" while "/data//" becomes "/data".
std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    return path;
}

// Only trailing separators are trimmed before long_path, so "/data/" matches "/data"; no other
// difference in spelling is smoothed over here.
bool same_folder(const std::string& a, const std::string& b) {
    return long_path(without_trailing_separators(a)) == long_path(without_trailing_separators(b));
}

}  // namespace

bool resume_records_enabled() {
    // A static local is set on the first call, so a later change to the environment has no effect;
    // only the exact value "1" disables records.
    static const bool enabled = platform::get_env(kNoResumeEnvName) != "1";
    return enabled;
}

// Roots are compared in order by name and dir only; dest is not compared, and neither is the save
// folder.
bool same_offer(const ResumeRecord& record, const Transfer& offer) {
    if (record.peer_id != offer.peer_id || record.total_bytes != offer.total_bytes ||
        record.total_files != offer.total_files || record.total_dirs != offer.total_dirs ||
        record.roots.size() != offer.roots.size()) {
        return false;
    }
    for (size_t i = 0; i < record.roots.size(); ++i) {
        if (record.roots[i].name != offer.roots[i].name || record.roots[i].dir != offer.roots[i].dir)
            return false;
    }
    return true;
}

// plan_.dests gets one dest per root, in root order, whether or not the check later succeeds.
ResumeCheck::ResumeCheck(const ResumeRecord& header, std::string save_dir, bool on_disk)
    : roots_(header.roots), save_dir_(std::move(save_dir)), on_disk_(on_disk) {
    for (const TransferRoot& root : header.roots) plan_.dests.push_back(root.dest);
    // Taken at its word, a record still needs its first root on the disk.
    if (!on_disk_ && (roots_.empty() || roots_[0].dest.empty() ||
                      !platform::path_exists(long_path(join_path(save_dir_, roots_[0].dest))))) {
        whole_ = false;
    }
}

// Once whole_ is false this refuses every later item, so the usable part is the longest unbroken
// prefix of the record. With on_disk_ each name is resolved through plan_.names at the current
// index, the same order the stream gave them.
bool ResumeCheck::item(const ResumeItem& item) {
    if (!whole_) return false;
    if (!on_disk_) {
        count(item);
        return true;
    }
    std::string path;
    // A skipped item has no path and nothing on disk, so it always counts as there.
    bool there = item.kind == 'S';
    // The items' names are given again in the same order, as the stream gave them.
    if (!there && plan_.names.resolve(save_dir_, roots_, plan_.position.next_index, item.path,
                                      item.kind == 'D', path)) {
        if (item.kind == 'D') {
            platform::FileStat st;
            there = platform::stat_path(long_path(path), st) && st.kind == platform::FileKind::Folder;
        } else {
            uint64_t size = 0;
            // The file must be a regular file of exactly the recorded size: a record of 1000 bytes
            // with 999 on disk ends the usable part before that item.
            there = platform::regular_file_size(long_path(path), size) && size == item.size;
        }
    }
    // A name that resolve refuses also ends up here and ends the usable part.
    if (!there) {
        whole_ = false;
        return false;
    }
    count(item);
    return true;
}

// Every item advances the index, but only files add bytes. Items F 100, D, S, F 50 give next_index
// 4, done_bytes 150, done_files 2 and skipped 1.
void ResumeCheck::count(const ResumeItem& item) {
    plan_.position.next_index += 1;
    if (item.kind == 'F') {
        plan_.progress.done_bytes += item.size;
        plan_.progress.done_files += 1;
    } else if (item.kind == 'S') {
        plan_.progress.skipped += 1;
    }
}

bool ResumeCheck::finish(const ResumeRecord& partial, ResumePlan& plan) {
    ResumePlan& p = plan_;
    std::string final_path;
    uint64_t held = 0;
    // Without the names of the items before it (on_disk_ false), the partial
    // file is looked for under its own name; one numbered for a namesake is
    // not found.
    if (whole_ && partial.has_partial &&
        p.names.resolve(save_dir_, roots_, p.position.next_index, partial.partial_path, false, final_path) &&
        platform::regular_file_size(long_path(partial_path_of(final_path)), held) && held > 0 &&
        held <= partial.partial_size) {
        // The partial file is taken only when it holds some bytes and no more than its announced
        // size: announced 5000 and held 3000 gives current_bytes 3000, while 0 or 6000 bytes leave
        // the file to start at byte 0.
        p.position.partial_path = partial_path_of(final_path);
        p.position.final_path = final_path;
        p.progress.current = partial.partial_path;
        p.position.file_size = partial.partial_size;
        p.position.file_mtime = partial.partial_mtime;
        p.progress.current_bytes = held;
    }
    // find and plan compare candidates by this sum.
    p.bytes_here = p.progress.done_bytes + p.progress.current_bytes;
    // With no usable item and no partial bytes the record is of no use, for example when its very
    // first item is missing.
    if (p.position.next_index == 0 && p.progress.current_bytes == 0) return false;
    // plan_ is moved out, so each ResumeCheck yields one plan.
    plan = std::move(p);
    return true;
}

// This is the in-memory form of check_record: the whole record is already in `record`, and the
// loop stops at the first missing item.
bool check_resume_record(const ResumeRecord& record, const std::string& save_dir, ResumePlan& plan) {
    ResumeCheck check(record, save_dir);
    for (const ResumeItem& item : record.done) {
        if (!check.item(item)) break;
    }
    return check.finish(record, plan);
}

bool read_resume_record_file(const std::string& path, ResumeRecord& header,
                             const std::function<bool(const ResumeItem&)>& on_item, uint64_t* items_end) {
    const platform::FileHandle file = platform::open_for_reading(path, true, false);
    if (file == platform::kInvalidFile) return false;
    ResumeRecordParser parser;
    ResumeItem item;
    std::string buffer;
    std::vector<char> chunk(kRecordReadBytes);
    uint64_t offset = 0;       // of buffer's first byte in the file
    uint64_t accepted = 0;     // the end of the last line taken
    bool stopped = false;      // on_item had enough, or the record ended
    bool ended_early = false;  // on_item had enough
    bool have_header = false;
    while (!stopped) {
        // Reading resumes just past the bytes already buffered; offset itself moves only past
        // whole lines that were consumed.
        const long n = platform::read_file_at(file, offset + buffer.size(), chunk.data(), chunk.size());
        if (n <= 0) break;  // a last line without its line break was cut short
        buffer.append(chunk.data(), static_cast<size_t>(n));
        size_t pos = 0;
        // Only complete lines are fed; a tail without its '\n' stays in buffer until the next
        // piece completes it.
        for (size_t end; !stopped && (end = buffer.find('\n', pos)) != std::string::npos; pos = end + 1) {
            const ResumeRecordParser::Line got = parser.feed(buffer.substr(pos, end - pos), item);
            // The header is there for on_item from the first item on.
            if (!have_header && parser.header_complete()) {
                header = parser.record();
                have_header = true;
            }
            // On End, accepted stays at the end of the last line taken, so items_end never covers
            // the malformed line.
            if (got == ResumeRecordParser::Line::End) {
                stopped = true;
            } else if (got == ResumeRecordParser::Line::Item && on_item && !on_item(item)) {
                stopped = ended_early = true;
            } else if (got != ResumeRecordParser::Line::Partial) {
                // accepted moves past header and item lines but not past a partial line, nor past
                // an item on_item refused. When begin's callback refuses the item after
                // next_index, accepted marks the end of item next_index.
                accepted = offset + end + 1;
            }
            // Without a taker for the items, the header is all that is wanted.
            if (!on_item && parser.header_complete()) stopped = true;
        }
        // Consumed lines are dropped and offset advanced, keeping buffer's first byte at `offset`
        // in the file.
        buffer.erase(0, pos);
        offset += pos;
    }
    platform::close_file(file);
    if (!parser.header_complete()) return false;
    // The header is copied again because a partial line after the last item may have set
    // has_partial since the first copy.
    header = parser.record();
    // A partial file follows the last item only.
    if (ended_early || !on_item) {
        // The partial file is named only when every item was taken.
        header.has_partial = false;
        header.partial_path.clear();
    }
    if (items_end != nullptr) *items_end = accepted;
    return true;
}

// ---------------------------------------------------------------- the folder

std::string ResumeRecords::folder() const {
    // An empty folder_ means the fixed folder name inside the home folder.
    return folder_.empty() ? join_path(home_dir(), kResumeFolderName) : folder_;
}

std::string ResumeRecords::record_path(const std::string& record_id) const {
    // The result already passed through long_path, so callers hand it straight to the platform
    // calls.
    return long_path(join_path(folder(), record_id + kRecordSuffix));
}

namespace {

bool is_record_id(const std::string& id) {
    // Uppercase hex or any other length is rejected, so foreign files in the folder are left
    // alone.
    if (id.size() != kRecordIdBytes * 2) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::pair<std::string, ResumeRecord>> ResumeRecords::headers() {
    std::vector<std::pair<std::string, ResumeRecord>> out;
    std::vector<platform::FolderChild> children;
    if (!platform::list_folder(long_path(folder()), children)) return out;
    // sizeof counts the terminating NUL, hence the minus one: 4 for ".txt".
    const size_t suffix = sizeof(kRecordSuffix) - 1;
    for (const platform::FolderChild& child : children) {
        const std::string& name = child.name;
        // name.size() <= suffix also rejects a file named just ".txt".
        if (child.stat.kind != platform::FileKind::File || name.size() <= suffix ||
            name.compare(name.size() - suffix, suffix, kRecordSuffix) != 0) {
            continue;
        }
        const std::string id = name.substr(0, name.size() - suffix);
        if (!is_record_id(id)) continue;
        ResumeRecord header;
        // Without on_item the read stops as soon as the header is complete, so this stays cheap
        // for large records.
        if (!read_resume_record_file(record_path(id), header, nullptr)) {
            // Of no use to anyone (unless it could not be opened): dropped on its own.
            if (platform::path_exists(record_path(id))) platform::remove_file(record_path(id));
            continue;
        }
        out.emplace_back(id, std::move(header));
    }
    return out;
}

// headers() read only the header; the file is read here a second time so its items can go through
// the check one at a time.
bool ResumeRecords::check_record(const std::string& id, const ResumeRecord& header,
                                 const std::string& save_dir, bool on_disk, ResumePlan& plan) {
    ResumeCheck check(header, save_dir, on_disk);
    // The record is read again, its items checked one by one as they come.
    ResumeRecord again;
    if (!read_resume_record_file(record_path(id), again,
                                 [&](const ResumeItem& item) { return check.item(item); }))
        return false;
    // `again` names a partial file only when check.item accepted every item, so finish looks for
    // it only then.
    return check.finish(again, plan);
}

// Each matching record is checked in its own save_dir without touching its items on disk. On equal
// bytes_here the first candidate found stays, in the order list_folder returned.
bool ResumeRecords::find(const Transfer& offer, ResumePlan& plan, std::string& save_dir) {
    if (!resume_records_enabled()) return false;
    bool found = false;
    for (auto& [id, header] : headers()) {
        if (!same_offer(header, offer)) continue;
        ResumePlan candidate;
        if (!check_record(id, header, header.save_dir, false, candidate)) continue;
        // Only a candidate with strictly more bytes already present replaces the one held.
        if (found && candidate.bytes_here <= plan.bytes_here) continue;
        candidate.record_id = id;
        plan = std::move(candidate);
        save_dir = header.save_dir;
        found = true;
    }
    return found;
}

bool ResumeRecords::plan(const Transfer& offer, const std::string& folder, ResumePlan& plan) {
    if (!resume_records_enabled()) return false;
    bool found = false;
    for (auto& [id, header] : headers()) {
        // Here the record must also have been saved into the same folder, and each item is then
        // checked on disk.
        if (!same_offer(header, offer) || !same_folder(header.save_dir, folder)) continue;
        ResumePlan candidate;
        // The record's names, inside the folder as the user typed it now.
        if (!check_record(id, header, folder, true, candidate)) continue;
        if (found && candidate.bytes_here <= plan.bytes_here) continue;
        candidate.record_id = id;
        plan = std::move(candidate);
        found = true;
    }
    return found;
}

// Returns the empty string when no transfer in writing_ has this record.
std::string ResumeRecords::owner(const std::string& record_id) {
    MutexLock lock(mutex_);
    for (const auto& [transfer_id, w] : writing_) {
        if (w.record_id == record_id) return transfer_id;
    }
    return "";
}

void ResumeRecords::begin(const Transfer& accepted, const ResumePlan* plan) {
    if (!resume_records_enabled()) return;
    ResumeRecord header;
    header.peer_id = accepted.peer_id;
    header.save_dir = accepted.in.save_dir;
    header.roots = accepted.roots;
    header.total_bytes = accepted.total_bytes;
    header.total_files = accepted.total_files;
    header.total_dirs = accepted.total_dirs;
    Writing w;
    if (!format_resume_header(header, w.header)) return;  // a name that does not fit a line: no record

    // The record goes on from the checked position: it is cut after the
    // item before it (its header names the same offer and folder), and what
    // lay past it is written again by this transfer.
    uint64_t keep_bytes = 0;
    std::string partial_line;
    if (plan != nullptr) {
        w.record_id = plan->record_id;
        ResumeRecord old;
        uint64_t items = 0;
        uint64_t end = 0;
        // The callback accepts exactly next_index items and refuses the one after, so `end` falls
        // right after item next_index. With next_index 3 and 5 items in the file, items ends at 4
        // and the first three items are kept; with only 2 items, items is 2 and nothing is kept.
        if (plan->position.next_index > 0 &&
            read_resume_record_file(
                record_path(w.record_id), old,
                [&](const ResumeItem&) { return ++items <= plan->position.next_index; }, &end) &&
            items >= plan->position.next_index) {
            keep_bytes = end;
            w.items = plan->position.next_index;
        }
        // The partial line is written back only when the kept part reaches exactly the planned
        // index, so it always follows the last item kept.
        if (w.items == plan->position.next_index && !plan->position.partial_path.empty() &&
            format_resume_partial(plan->position.next_index, plan->position.file_size,
                                  plan->position.file_mtime, plan->progress.current, partial_line)) {
            w.partial = true;
        }
    } else {
        w.record_id = random_hex(kRecordIdBytes);
    }

    // The record file is rewritten with the lock held, as are all record writes.
    MutexLock lock(mutex_);
    // A transfer that continues a record takes it over from an older one.
    for (auto it = writing_.begin(); it != writing_.end();) {
        // An older transfer's entry for the same record is erased, so its later events no longer
        // touch the file.
        it = it->second.record_id == w.record_id ? writing_.erase(it) : std::next(it);
    }
    if (plan != nullptr) {
        const std::string path = record_path(w.record_id);
        // The file is cut to the end of the kept items, and the partial line is appended after
        // them.
        if (keep_bytes > 0) {
            const platform::OutputFile file = platform::open_private_append(path);
            w.created = file != platform::kNoOutputFile && platform::set_output_size(file, keep_bytes) &&
                        (partial_line.empty() ||
                         platform::write_output(file, partial_line.data(), partial_line.size()));
            platform::close_output(file);
        } else {
            // Nothing could be kept, so the file is rewritten as the header plus any partial line,
            // with the item count back at 0.
            w.items = 0;
            w.created = create_private_folder(folder()) &&
                        platform::write_file(path, w.header + partial_line, kRecordFileMode);
        }
        // If the file could not be rewritten, nothing more goes into it and no partial file is
        // claimed.
        w.stopped = !w.created;
        if (w.stopped) w.partial = false;
    }
    // Without a plan, created stays false and the file is made on the first flush; an existing
    // entry with this transfer id is replaced.
    writing_[accepted.id] = std::move(w);
}

ResumeRecords::~ResumeRecords() {
    MutexLock lock(mutex_);
    for (auto& [id, w] : writing_) flush_locked(w);
}

void ResumeRecords::append_locked(Writing& w, const std::string& line, bool is_item, bool is_partial) {
    if (w.stopped) return;
    // At kMaxResumeItems the held lines are written and the record stops growing, so it lists
    // exactly that many items.
    if (is_item && w.items >= kMaxResumeItems) {
        flush_locked(w);
        w.stopped = true;
        return;
    }
    w.pending += line;
    if (is_item) ++w.items;
    // Only the latest line counts: an item line after a partial line sets this back to false.
    w.partial = is_partial;
    const int64_t now = platform::monotonic_ms();
    // A partial file is only kept while its record names it on disk.
    if (is_partial || w.pending.size() >= kResumeFlushBytes || now - w.flushed_ms >= kResumeFlushMs) {
        flush_locked(w);
        w.flushed_ms = now;
    }
}

// A record not yet created is first written whole as its header, which replaces any file of that
// name, before the held lines are appended.
void ResumeRecords::flush_locked(Writing& w) {
    if (w.stopped || w.pending.empty()) return;
    const std::string path = record_path(w.record_id);
    if (!w.created) {
        if (!create_private_folder(folder()) || !platform::write_file(path, w.header, kRecordFileMode)) {
            w.stopped = true;
            w.partial = false;
            return;
        }
        w.created = true;
    }
    const platform::OutputFile file = platform::open_private_append(path);
    const bool ok =
        file != platform::kNoOutputFile && platform::write_output(file, w.pending.data(), w.pending.size());
    platform::close_output(file);
    // The held lines are dropped even when the write failed; stopped then keeps anything later out
    // of a torn file.
    w.pending.clear();
    if (!ok) {
        // What follows a torn line is not read: the record ends here.
        w.stopped = true;
        w.partial = false;
    }
}

// A path that cannot go on one line stops the record, so no later item is written after the gap.
void ResumeRecords::folder_made(const std::string& transfer_id, uint64_t index, const std::string& path) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    std::string line;
    if (it == writing_.end()) return;
    if (!format_resume_item(index, ResumeItem{'D', 0, path}, line)) {
        it->second.stopped = true;
        return;
    }
    append_locked(it->second, line, true, false);
}

void ResumeRecords::file_saved(const std::string& transfer_id, uint64_t index, uint64_t size,
                               const std::string& path) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    std::string line;
    if (it == writing_.end()) return;
    if (!format_resume_item(index, ResumeItem{'F', size, path}, line)) {
        it->second.stopped = true;
        return;
    }
    append_locked(it->second, line, true, false);
}

void ResumeRecords::item_skipped(const std::string& transfer_id, uint64_t index) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    std::string line;
    if (it == writing_.end() || !format_resume_item(index, ResumeItem{'S', 0, ""}, line)) return;
    append_locked(it->second, line, true, false);
}

// is_partial makes append_locked flush at once, so the record names the partial file before its
// bytes matter.
void ResumeRecords::partial_begun(const std::string& transfer_id, uint64_t index, uint64_t size,
                                  int64_t mtime, const std::string& path) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    std::string line;
    if (it == writing_.end()) return;
    if (!format_resume_partial(index, size, mtime, path, line)) {
        it->second.stopped = true;
        return;
    }
    append_locked(it->second, line, false, true);
}

// Only the record file goes here; the transfer's partial file is left as it is.
void ResumeRecords::completed(const std::string& transfer_id) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    if (it == writing_.end()) return;
    platform::remove_file(record_path(it->second.record_id));
    writing_.erase(it);
}

void ResumeRecords::drop(const std::string& transfer_id) { completed(transfer_id); }

// The held lines are flushed first, so the answer matches what the file says; it is true only for
// a created record still being written whose last line names the partial file.
bool ResumeRecords::keeps_partial(const std::string& transfer_id) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    if (it == writing_.end()) return false;
    flush_locked(it->second);  // the attempt ends here
    return it->second.created && !it->second.stopped && it->second.partial;
}

void ResumeRecords::release_partial(const std::string& transfer_id) {
    MutexLock lock(mutex_);
    auto it = writing_.find(transfer_id);
    if (it == writing_.end()) return;
    // Cleared before the flush, so keeps_partial answers false afterwards.
    it->second.partial = false;
    flush_locked(it->second);
}

void ResumeRecords::remove_record(const std::string& record_id) {
    // The partial file's name depends on the names given before it.
    ResumeRecord record;
    ReceivedNames names;
    uint64_t index = 0;
    std::string path;
    // Each non-skipped item is resolved in stream order, so that the partial file's name is given
    // the same way as when the items were received.
    const auto name_item = [&](const ResumeItem& item) {
        if (item.kind != 'S')
            names.resolve(record.save_dir, record.roots, index, item.path, item.kind == 'D', path);
        ++index;
        return true;
    };
    std::string final_path;
    uint64_t size = 0;
    // The partial file is removed only when the record names one and a regular file of that name
    // exists; the record file is removed in every case.
    if (read_resume_record_file(record_path(record_id), record, name_item) && record.has_partial &&
        names.resolve(record.save_dir, record.roots, index, record.partial_path, false, final_path) &&
        platform::regular_file_size(long_path(partial_path_of(final_path)), size)) {
        platform::remove_file(long_path(partial_path_of(final_path)));
    }
    platform::remove_file(record_path(record_id));
}

void ResumeRecords::prune(int64_t now_ms) {
    if (!resume_records_enabled()) return;
    std::vector<platform::FolderChild> children;
    if (!platform::list_folder(long_path(folder()), children)) return;
    std::map<std::string, uint64_t> age;  // record id -> modification time
    const size_t suffix = sizeof(kRecordSuffix) - 1;
    for (const platform::FolderChild& child : children) {
        const std::string& name = child.name;
        if (child.stat.kind != platform::FileKind::File || name.size() <= suffix) continue;
        const std::string id = name.substr(0, name.size() - suffix);
        if (is_record_id(id) && name.compare(id.size(), suffix, kRecordSuffix) == 0)
            age[id] = child.stat.mtime_ms;
    }
    std::vector<std::pair<uint64_t, std::string>> kept;  // time, id
    std::vector<std::string> gone;
    {
        MutexLock lock(mutex_);
        for (const auto& [id, mtime] : age) {
            bool in_use = false;
            for (const auto& [transfer_id, w] : writing_) in_use = in_use || w.record_id == id;
            // A record past the maximum age goes even when a transfer is still writing it.
            if (now_ms - static_cast<int64_t>(mtime) > kResumeRecordMaxAgeMs) {
                gone.push_back(id);
            } else if (!in_use) {
                kept.emplace_back(mtime, id);
            }
        }
    }
    std::sort(kept.begin(), kept.end());
    // Whatever is neither expired nor kept is in use. The oldest kept records go until kept plus
    // in use is at most kMaxResumeRecords: 67 kept and 3 in use removes the 6 oldest, leaving 61 +
    // 3 = 64.
    size_t in_use = age.size() - gone.size() - kept.size();
    for (size_t i = 0; i < kept.size() && kept.size() - i + in_use > kMaxResumeRecords; ++i) {
        gone.push_back(kept[i].second);
    }
    // Files are removed without the lock held; afterwards every entry writing that record is
    // erased, so later events of its transfer are ignored.
    for (const std::string& id : gone) {
        remove_record(id);
        MutexLock lock(mutex_);
        for (auto it = writing_.begin(); it != writing_.end();) {
            it = it->second.record_id == id ? writing_.erase(it) : std::next(it);
        }
    }
}

}  // namespace zelto
