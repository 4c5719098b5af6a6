// Where the receiving handlers meet the resume records: an offer learns
// what an earlier attempt left, an accepted transfer takes that position
// over, and a stream connection notes what it finished.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/thread_annotations.h"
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
                          uint64_t size, int64_t mtime, const std::string& path, bool direct_write);
// Whether a failed or canceled transfer keeps its partial file.
bool keeps_partial_for_resume(ResumeRecords& resume, const std::string& id, const std::string& error);

}  // namespace zelto
