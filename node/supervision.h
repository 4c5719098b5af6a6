// zelto::Supervision: the node's once-a-second sweep. It expires stale
// peers and login state, ends incoming transfers whose sender went quiet,
// samples transfer rates, bounds the finished transfers kept, forgets keys
// of offers no longer waiting, and keeps the computer awake while
// something runs.
//
// State: only the keep-awake request, owned by the thread that runs
// loop(). Each round takes the PeerTable's and the Logins' locks (one at a
// time), then the TransferTable's; the unfinished files of transfers it
// gives up on go to give_up_partial_file (transfer/resume_hooks.h) after
// that lock is let go, which keeps those a resume record still names.
#pragma once

#include <cstdint>

#include "auth/logins.h"
#include "core/thread_group.h"
#include "discovery/peer_table.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_table.h"

namespace zelto {

class Supervision {
  public:
    // Every reference must outlive this object.
    Supervision(TransferTable& transfers, PeerTable& peers, Logins& logins, ResumeRecords& resume,
                ThreadGroup& threads, const TransferHistory& history)
        : transfers_(transfers),
          peers_(peers),
          logins_(logins),
          resume_(resume),
          threads_(threads),
          history_(history) {}
    Supervision(const Supervision&) = delete;
    Supervision& operator=(const Supervision&) = delete;

    // The supervision thread: a round a second until the ThreadGroup's stop.
    void loop();

    // One sweep at the given clocks (monotonic ms, Unix ms). Returns whether
    // something must keep the computer awake.
    bool round(int64_t mono_ms, int64_t wall_ms);

    // Logs the transfers that ended since the last call without success
    // (declined, failed, canceled, expired, with their reasons), and writes
    // the history again when the finished transfers changed. Called by each
    // round, and by the node's stop once the sweep has ended; never by two
    // threads at once.
    void record_finished();

  private:
    TransferTable& transfers_;
    PeerTable& peers_;
    Logins& logins_;
    ResumeRecords& resume_;
    ThreadGroup& threads_;
    const TransferHistory& history_;
    // The table's removal count when the history was last written.
    uint64_t removals_seen_ = 0;
    bool history_failure_logged_ = false;
};

}  // namespace zelto
