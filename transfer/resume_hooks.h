// Where the receiving handlers meet the resume records: an offer learns
// what an earlier attempt left, an accepted transfer takes that position
// over, and a stream connection notes what it finished.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/thread_annotations.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto {

// Offer: what an earlier attempt of the same files left (the offer is not
// yet in the table).
void look_for_earlier_attempt(ResumeRecords& resume, Transfer& offer);
// Accept: takes the plan's names and position over; false when another
// transfer holds them (the transfer then starts from zero).
bool adopt_resume_plan_locked(TransferTable& transfers, ResumeRecords& resume, Transfer& t,
                              const ResumePlan& plan, const std::set<std::string>& reserved)
    REQUIRES(transfers.mutex());
// After the accept, without the lock.
void begin_resume_record(ResumeRecords& resume, const Transfer& accepted, const ResumePlan* plan);
// After a control frame was handled, without the lock.
void note_resume_progress(ResumeRecords& resume, const std::string& id, uint8_t frame_type, uint64_t index,
                          uint64_t size, int64_t mtime, const std::string& path, bool resend_whole);
// Why an incoming transfer lets go of its unfinished file.
enum class GiveUp {
    Stopped,           // failed, withdrawn by the sender, or given up on by supervision
    ReceiverCanceled,  // the receiving user canceled it here
    SenderChanged,     // the sender sends something else than the record describes
};

// Takes the unfinished file's path out of `t` (called with the lock that
// guards it; empty when there is none), for give_up_partial_file once that
// lock is let go.
std::string take_partial_locked(Transfer& t);

// The one owner of a given-up partial file: every way an incoming transfer
// ends without its file in progress comes here. The file stays while a
// resume record names it, so that the same files sent again continue it;
// the receiving user's own cancel and a changed source release the record's
// claim first, and the file goes. Call without the transfer table's lock.
// True when a file was removed (its bytes no longer count as received).
bool give_up_partial_file(ResumeRecords& resume, const std::string& transfer_id,
                          const std::string& partial_path, GiveUp why);

}  // namespace zelto
