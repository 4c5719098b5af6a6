// A send run: one attempt of an outgoing transfer, from the scan of its
// sources through the offer and the receiver's answer to the stream and its
// retries. Beside it, the decisions of a run that depend on nothing but
// their inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "auth/peer_credentials.h"
#include "core/notify.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/peer.h"
#include "discovery/peer_table.h"
#include "json/json.h"
#include "send/file_reader.h"
#include "transfer/transfer.h"
#include "transfer/transfer_table.h"

namespace zelto {

inline constexpr int kOfferTimeoutMs = 8000;
inline constexpr int kMaxOfferCalls = 2;
inline constexpr int kPollPauseMs = 800;
inline constexpr int kPollTimeoutMs = 4000;
inline constexpr int kMaxFailedPolls = 40;
inline constexpr int kCancelOfferTimeoutMs = 3000;
// Tries of the withdrawal of a canceled offer, kRetryPauseMs apart, while
// the receiver cannot be reached.
inline constexpr int kWithdrawAttempts = 10;
inline constexpr int kRetryPauseMs = 3000;
inline constexpr int64_t kMaxMinutesWithoutProgress = 10;
inline constexpr int64_t kMaxTimeWithoutProgressMs = kMaxMinutesWithoutProgress * 60000;

// The offer body: "from", "roots", "bytes", "files", "dirs", "enc", in this
// order. Reads the transfer's roots, totals and key parameters.
JsonValue build_offer(const Transfer& transfer, const std::string& device_name, const std::string& os_word);

// What the receiver's answer to the offer means for the transfer.
struct OfferAnswer {
    bool accepted = false;                           // go on and stream
    TransferStatus status = TransferStatus::Failed;  // otherwise: the status to set
    std::string error;                               // and its text
};
OfferAnswer read_offer_answer(const JsonValue& answer, const std::string& peer_name);

// True when retries must stop: no progress for longer than the limit.
bool progress_stalled(int64_t now_ms, int64_t last_progress_ms);

// The pause before the next stream attempt: attempts start at most one
// retry pause apart, so an attempt that already took that long (a connect
// that waited for an answer, a stalled connection) is followed at once.
// Waiting longer would only add to the time a link that came back stays
// unused.
int64_t retry_pause_ms(int64_t attempt_start_ms, int64_t now_ms);

// Waits up to `ms` (0: not at all) unless `cancel` is or becomes set; false
// when it is. A cancel ends the wait at once when its setter signals the
// table's cancel_changed_locked() under the table's lock. Takes that lock.
bool pause_unless_canceled(TransferTable& transfers, const std::atomic<bool>& cancel, int64_t ms);

// The parts of the node a send run works with; each keeps its own lock.
struct SendServices {
    TransferTable& transfers;
    PeerTable& peers;
    PeerCredentials& credentials;
    SettingsStore& settings;
    ThreadGroup& threads;    // for stopping(): a stopping node withdraws nothing
    const NotifyFn& notify;  // may be empty
};

// One run of an outgoing transfer on its own thread. The transfer's
// changing fields are written under the table's lock, taken for short steps
// only; login, offer, polls and the stream happen without it. The
// passphrase and the transfer key are needed only while the run lasts and
// are wiped however it ends (see ~SendRun).
class SendRun {
  public:
    SendRun(const SendServices& services, TransferPtr transfer, std::string passphrase);
    ~SendRun();
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    // Runs the phases in order until one ends the run: the transfer is then
    // final, waits for a password ("auth"), or the node is stopping.
    void run();

  private:
    // The phases, in order. Each returns false when the run must end: the
    // status then says why (unless the transfer was canceled).
    // Scans every root into the entries and totals ("scanning").
    bool scan();
    // Derives the key, looks the peer up ("connecting").
    bool prepare();
    // Delivers the offer, logging in first when no token is held
    // ("waiting" once delivered).
    bool deliver_offer();
    // Polls the offer until the receiver answers; true when it accepted.
    bool await_answer();
    // Streams until the receiver has everything, retrying after each lost
    // connection ("sending", "retrying", then "done").
    void stream_with_retries();

    // Between attempts: the peer's current address, and a fresh login when
    // the receiver refused the token.
    void refresh_peer();
    // Asks the receiver how the transfer stands there; true (the status set
    // here to match) when the receiver ended it: canceled, declined, expired
    // or failed. False when it goes on there or the receiver does not answer.
    bool ended_by_receiver(int timeout_ms);
    void login_again();
    // "done": the log line and the notification.
    void finish_sent();
    // Tells the receiver the offer is withdrawn; the answer is ignored.
    void withdraw_offer();
    // A run that ended the transfer (or left it waiting for a password, when
    // the next run scans again) lets go of the entries and what the reader
    // remembered: the page shows counts, roots and the skipped list only.
    void release_entries();
    bool pause(int64_t ms) { return pause_unless_canceled(services_.transfers, cancel_, ms); }
    // Sets the transfer's status under the table's lock.
    void set(TransferStatus status, const std::string& error);

    const SendServices services_;
    const TransferPtr transfer_ptr_;
    Transfer& transfer_;
    std::string passphrase_;
    const std::atomic<bool>& cancel_;
    // Owned by the run's thread.
    Peer peer_;
    std::string token_;
    std::string remote_id_;
    // What the file readers of the run's stream connections remember per
    // entry, from one connection to the next.
    SourceReads source_reads_;
};

}  // namespace zelto
