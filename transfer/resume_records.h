// Resume records: what an incoming transfer has already written, kept in the
// home folder so that the same files sent again (after either node
// restarted, or after a failed or canceled attempt) continue where the last
// attempt stopped instead of starting over.
//
// Each record is a text file (transfer/resume_record_format.h). Lines are
// appended as items finish (never per data frame, never under the transfer
// table's lock). Records are dropped when their transfer
// completes, after kResumeRecordMaxAgeMs, and beyond kMaxResumeRecords (the
// oldest first), together with the partial file they kept.
//
// Nothing of this goes over the wire: a new transfer that continues a record
// answers the sender's stream with the position the record holds, which any
// sender obeys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "transfer/resume_record_format.h"
#include "transfer/transfer.h"

namespace zelto {

// Set to 1, a node keeps no records and continues none, as nodes without
// resume records do (tests).
inline constexpr char kNoResumeEnvName[] = "ZELTO_TEST_NO_RESUME";
// The folder inside the home folder.
inline constexpr char kResumeFolderName[] = "resume";
inline constexpr size_t kMaxResumeRecords = 64;
inline constexpr int64_t kResumeRecordMaxAgeMs = 7LL * 24 * 3600 * 1000;
// Finished items are written to the record at most this often (and at once
// when a large file begins), so that many small files cost one write a
// while rather than one each; a node killed meanwhile sends those items
// again.
inline constexpr int64_t kResumeFlushMs = 200;
inline constexpr size_t kResumeFlushBytes = 65536;
// The stream error of a resumed file header that does not match the partial file.
inline constexpr char kResumeMismatch[] = "Resume mismatch";

// Whether this process keeps and continues records; read once per process.
bool resume_records_enabled();

// Whether `offer` (an incoming transfer as offered) has the same sender and
// items as `record`.
bool same_offer(const ResumeRecord& record, const Transfer& offer);

// Where an accepted transfer starts when it continues a record.
struct ResumePlan {
    std::string record_id;
    std::vector<std::string> dests;  // one per root
    // Where the stream goes on: the partial file to continue, if any
    // (empty when the next item starts at byte 0), with its "p" in
    // progress.current and its length in progress.current_bytes.
    ReceivePosition position;
    TransferProgress progress;
    uint64_t bytes_here = 0;  // progress.done_bytes + progress.current_bytes
    // The names the items up to here were given, for those that follow.
    ReceivedNames names;
};

// Checks `record` against what `save_dir` holds: the position up to which
// every finished item is still there (files with their sizes, folders as
// folders), and the partial file when it is still there and not longer than
// its file. False when nothing of the record can be used. Every path is
// made from the record's names inside `save_dir`; one that would lead
// elsewhere ends the usable part.
bool check_resume_record(const ResumeRecord& record, const std::string& save_dir, ResumePlan& plan);

// The same check one item at a time, for a record read piece by piece.
// Without `on_disk` the items are taken at the record's word (none is looked
// for on the disk, and no name is given): only the first root and the
// partial file are looked at, as the offer's quick estimate of what an
// earlier attempt left, which the acceptance checks in full.
class ResumeCheck {
  public:
    ResumeCheck(const ResumeRecord& header, std::string save_dir, bool on_disk = true);
    // The next item; false once one is not there (the usable part ends
    // before it, and every later item is refused).
    bool item(const ResumeItem& item);
    // The plan up to the last item that was there, with the partial file
    // `partial` names after the items when they were all there. False when
    // nothing of the record can be used.
    bool finish(const ResumeRecord& partial, ResumePlan& plan);

  private:
    // Counts a usable item into the plan.
    void count(const ResumeItem& item);

    std::vector<TransferRoot> roots_;
    std::string save_dir_;
    bool on_disk_;
    ResumePlan plan_;
    bool whole_ = true;
};

// Reads the record file at `path` piece by piece, never whole: its header
// into `header` (there from the first item on), then each item to
// `on_item` in order until it returns false or the record ends. Without
// `on_item` only the header is read. `header` names a partial file only when
// every item was taken. False when the file cannot be read or its header is
// incomplete or malformed. `items_end` gets the file's length up to the end
// of the last item taken.
bool read_resume_record_file(const std::string& path, ResumeRecord& header,
                             const std::function<bool(const ResumeItem&)>& on_item,
                             uint64_t* items_end = nullptr);

// The node's records in one folder, and the incoming transfers writing them.
// Thread-safe; its lock is a leaf (never held while another is taken), so
// it may be called with the transfer table's lock held, although the calls
// that touch files should not be.
class ResumeRecords {
  public:
    // `folder` empty: the folder kResumeFolderName in the home folder.
    explicit ResumeRecords(std::string folder = "") : folder_(std::move(folder)) {}
    // Writes the lines still held (the node stops).
    ~ResumeRecords();
    ResumeRecords(const ResumeRecords&) = delete;
    ResumeRecords& operator=(const ResumeRecords&) = delete;

    // A record that an offer (not yet shared) could continue in its own
    // folder, estimated quickly (ResumeCheck without on_disk: a record of a
    // million items is not checked item by item while the sender waits for
    // the offer's answer); false when there is none.
    bool find(const Transfer& offer, ResumePlan& plan, std::string& save_dir) EXCLUDES(mutex_);

    // A record that `offer` could continue when saved into `folder`, checked
    // against the disk; false when it must start from zero.
    bool plan(const Transfer& offer, const std::string& folder, ResumePlan& plan) EXCLUDES(mutex_);

    // The id of the transfer that last continued or wrote the record.
    std::string owner(const std::string& record_id) EXCLUDES(mutex_);

    // An accepted transfer (a copy of its fields). With a plan it continues
    // that record, which is rewritten to the planned position at once;
    // without one a record is made when it first writes something.
    void begin(const Transfer& accepted, const ResumePlan* plan) EXCLUDES(mutex_);

    // What a stream connection of `transfer_id` finished or began: a folder
    // made, a file saved, an item skipped, or a large file begun under its
    // partial name.
    void folder_made(const std::string& transfer_id, uint64_t index, const std::string& path)
        EXCLUDES(mutex_);
    void file_saved(const std::string& transfer_id, uint64_t index, uint64_t size, const std::string& path)
        EXCLUDES(mutex_);
    void item_skipped(const std::string& transfer_id, uint64_t index) EXCLUDES(mutex_);
    void partial_begun(const std::string& transfer_id, uint64_t index, uint64_t size, int64_t mtime,
                       const std::string& path) EXCLUDES(mutex_);

    // The transfer completed: its record goes.
    void completed(const std::string& transfer_id) EXCLUDES(mutex_);
    // The transfer's record no longer matches what the sender sends: it goes,
    // and nothing continues it.
    void drop(const std::string& transfer_id) EXCLUDES(mutex_);
    // Whether a failed or canceled transfer's partial file stays for a
    // later attempt: only while its record names it.
    bool keeps_partial(const std::string& transfer_id) EXCLUDES(mutex_);
    // The receiving user canceled: the partial file goes as it always did.
    void release_partial(const std::string& transfer_id) EXCLUDES(mutex_);

    // Drops records past their age and beyond the count (not those of
    // transfers writing now), with the partial files they kept.
    void prune(int64_t now_ms) EXCLUDES(mutex_);

  private:
    struct Writing {
        std::string record_id;
        std::string header;  // written when the record is made
        bool created = false;
        bool stopped = false;  // past kMaxResumeItems, or a line could not be written
        bool partial = false;  // the last line names a partial file
        size_t items = 0;
        std::string pending;     // lines not yet in the file
        int64_t flushed_ms = 0;  // monotonic
    };
    std::string folder() const;
    std::string record_path(const std::string& record_id) const;
    void append_locked(Writing& w, const std::string& line, bool is_item, bool is_partial) REQUIRES(mutex_);
    void flush_locked(Writing& w) REQUIRES(mutex_);
    // The headers of the folder's records (dropping unreadable ones).
    std::vector<std::pair<std::string, ResumeRecord>> headers() EXCLUDES(mutex_);
    // Checks the items of record `id` against `save_dir`.
    bool check_record(const std::string& id, const ResumeRecord& header, const std::string& save_dir,
                      bool on_disk, ResumePlan& plan) EXCLUDES(mutex_);
    // Removes a record and the partial file it kept.
    void remove_record(const std::string& record_id);

    std::string folder_;
    Mutex mutex_;                                                // also held while a record file is written
    std::map<std::string, Writing> writing_ GUARDED_BY(mutex_);  // transfer id -> its record
};

}  // namespace zelto
