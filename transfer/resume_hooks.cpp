/*
 * Connects the receiving flow to ResumeRecords at each stage. At offer time an earlier attempt's
 * bytes and folder are noted; at accept a fitting plan's names, position and progress are adopted
 * under the table lock, failing an older transfer from the same record if there is one. After the
 * accept a record is begun from a copy of the fixed fields, and stream frames update it. A
 * given-up unfinished file goes through one function that decides whether it is removed. The
 * _locked functions need the table's mutex; begin_resume_record and give_up_partial_file run
 * without it.
 */
#include "transfer/resume_hooks.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "transfer/stream_format.h"

namespace zelto {

void look_for_earlier_attempt(ResumeRecords& resume, Transfer& offer) {
    ResumePlan plan;
    std::string folder;
    // Without a fitting record the offer is left untouched.
    if (!resume.find(offer, plan, folder)) return;
    offer.in.earlier_bytes = plan.bytes_here;
    offer.in.earlier_dir = folder;
}

bool adopt_resume_plan_locked(TransferTable& transfers, ResumeRecords& resume, Transfer& t,
                              const ResumePlan& plan, const std::set<std::string>& reserved) {
    // A plan for a different number of roots cannot be mapped onto them by index.
    if (plan.dests.size() != t.roots.size()) return false;
    const std::string owner = resume.owner(plan.record_id);
    // The record's owner counts as an older transfer only when it is another transfer still in the
    // table, unfinished and incoming.
    TransferPtr older = owner.empty() || owner == t.id ? nullptr : transfers.find_locked(owner);
    if (older && (is_final(older->status) || !older->incoming)) older = nullptr;
    if (older && older->in.receiving_active) return false;  // its sender is still there
    // Each planned name reserved by another unfinished transfer into this folder must belong to
    // the older transfer; a name held by any other transfer refuses the plan.
    for (const std::string& dest : plan.dests) {
        const std::string lower = ascii_lower(dest);
        if (reserved.count(lower) == 0) continue;
        // Only the older transfer that wrote the record may hold the name.
        bool its_own = false;
        if (older) {
            for (const TransferRoot& r : older->roots) its_own = its_own || ascii_lower(r.dest) == lower;
        }
        if (!its_own) return false;
    }
    if (older) {
        // The same device sent the same files again (it restarted, say): the
        // older transfer would only wait for a sender that is gone.
        older->cancel_flag->exchange(true);
        older->in.position.partial_path.clear();  // the newer transfer continues it
        older->progress.current_bytes = 0;
        set_status(*older, status::kFailed, "Continued by a newer transfer from the same device");
        transfers.offer_changed_locked();
    }
    // Names are adopted by index, and position, progress and names continue where the record left
    // off.
    for (size_t i = 0; i < t.roots.size(); ++i) t.roots[i].dest = plan.dests[i];
    t.in.position = plan.position;
    t.progress = plan.progress;
    t.in.earlier_bytes = plan.bytes_here;
    t.in.names = plan.names;
    return true;
}

void begin_resume_record(ResumeRecords& resume, const Transfer& accepted, const ResumePlan* plan) {
    // Copies only the fields a record keeps, so begin is given no key or status; prune is then
    // given the current time.
    Transfer copy;  // the fields a record keeps
    copy.id = accepted.id;
    copy.peer_id = accepted.peer_id;
    copy.in.save_dir = accepted.in.save_dir;
    copy.roots = accepted.roots;
    copy.total_bytes = accepted.total_bytes;
    copy.total_files = accepted.total_files;
    copy.total_dirs = accepted.total_dirs;
    resume.begin(copy, plan);
    resume.prune(platform::unix_ms());
    if (plan != nullptr) {
        log_line("Continuing an earlier attempt from " + accepted.peer_name + ": item " +
                 std::to_string(plan->position.next_index) + ", byte " +
                 std::to_string(plan->progress.current_bytes) + " (" + format_size(plan->bytes_here) +
                 " already here)");
    }
}

void note_resume_progress(ResumeRecords& resume, const std::string& id, uint8_t frame_type, uint64_t index,
                          uint64_t size, int64_t mtime, const std::string& path, bool resend_whole) {
    // Maps each control frame to a record update; frames of any other type change nothing. A file
    // header opens a partial entry unless the file is sent whole again.
    switch (frame_type) {
        case kFrameFolder:
            resume.folder_made(id, index, path);
            break;
        case kFrameFileHeader:
            if (!resend_whole) resume.partial_begun(id, index, size, mtime, path);
            break;
        case kFrameFileEnd:
            resume.file_saved(id, index, size, path);
            break;
        case kFrameSkipped:
            resume.item_skipped(id, index);
            break;
        case kFrameEnd:
            resume.completed(id);
            break;
        default:
            break;
    }
}

std::string take_partial_locked(Transfer& t) {
    // Moves the path out and clears it, so the transfer no longer claims the file; a second call
    // yields an empty path.
    std::string path = std::move(t.in.position.partial_path);
    t.in.position.partial_path.clear();
    return path;
}

bool give_up_partial_file(ResumeRecords& resume, const std::string& transfer_id,
                          const std::string& partial_path, GiveUp why) {
    // SenderChanged drops the whole record and ReceiverCanceled releases only its claim on the
    // partial file; Stopped leaves the record so that a resend can continue the file.
    switch (why) {
        case GiveUp::SenderChanged:
            resume.drop(transfer_id);
            break;
        case GiveUp::ReceiverCanceled:
            resume.release_partial(transfer_id);
            break;
        case GiveUp::Stopped:
            break;
    }
    // Nothing is removed when there is no path or the record still keeps the file; otherwise
    // removal is requested and true is returned.
    if (partial_path.empty() || resume.keeps_partial(transfer_id)) return false;
    platform::remove_file(long_path(partial_path));
    return true;
}

}  // namespace zelto
