// Transfer: one outgoing or incoming transfer, shared by every thread that
// works on it through std::shared_ptr. A shared core (who, what, how far,
// when) serves both directions; `out` holds what only a sending transfer
// uses and `in` what only a receiving one does. The lock of the
// TransferTable that holds a transfer guards its changing fields; the notes
// on each group say which are fixed, atomic or owned by one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transfer/received_names.h"
#include "transfer/scan_list.h"

namespace zelto {

// One top-level item of a transfer.
struct TransferRoot {
    std::string name;    // one path component as the sender gives it
    bool dir = false;    // a folder
    std::string source;  // outgoing: the local path the user chose
    std::string dest;    // incoming: the collision-free name chosen at acceptance
};

// Where a transfer stands. status_word gives the word the page and the
// peers see ("pending", "retrying", ...).
enum class TransferStatus : uint8_t {
    Scanning,
    Connecting,
    Auth,
    Waiting,
    Sending,
    Pending,
    Accepted,
    Receiving,
    Retrying,
    Done,
    Declined,
    Failed,
    Canceled,
    Expired,
};

namespace status {
inline constexpr TransferStatus kScanning = TransferStatus::Scanning;
inline constexpr TransferStatus kConnecting = TransferStatus::Connecting;
inline constexpr TransferStatus kAuth = TransferStatus::Auth;
inline constexpr TransferStatus kWaiting = TransferStatus::Waiting;
inline constexpr TransferStatus kSending = TransferStatus::Sending;
inline constexpr TransferStatus kPending = TransferStatus::Pending;
inline constexpr TransferStatus kAccepted = TransferStatus::Accepted;
inline constexpr TransferStatus kReceiving = TransferStatus::Receiving;
inline constexpr TransferStatus kRetrying = TransferStatus::Retrying;
inline constexpr TransferStatus kDone = TransferStatus::Done;
inline constexpr TransferStatus kDeclined = TransferStatus::Declined;
inline constexpr TransferStatus kFailed = TransferStatus::Failed;
inline constexpr TransferStatus kCanceled = TransferStatus::Canceled;
inline constexpr TransferStatus kExpired = TransferStatus::Expired;
}  // namespace status

// The word of a status, as the JSON answers carry it.
const char* status_word(TransferStatus status);
// The status a word names; false for any other text.
bool status_from_word(std::string_view word, TransferStatus& status);

struct Transfer;
// A transfer's status field: read like the enum, written only by
// set_status (which stamps the times) and init_status.
class StatusField {
  public:
    operator TransferStatus() const { return value_; }  // NOLINT: reads like the enum
    TransferStatus get() const { return value_; }
    friend bool operator==(const StatusField& a, TransferStatus b) { return a.value_ == b; }
    // Against a status word, as the JSON answers carry it.
    friend bool operator==(const StatusField& a, std::string_view word) {
        return word == status_word(a.value_);
    }

  private:
    friend void set_status(Transfer& transfer, TransferStatus new_status, const std::string& error,
                           int64_t now_ms);
    friend void init_status(Transfer& transfer, TransferStatus status);
    TransferStatus value_ = TransferStatus::Scanning;
};

// An incoming offer from a trusted device: its saved key is being tried,
// or it was accepted with it, without asking the user.
enum class AutoAccept : uint8_t { None, Checking, Accepted };

// How far a transfer got, as the page and the history show it. Both
// directions count here.
struct TransferProgress {
    uint64_t done_bytes = 0;     // of the files finished
    uint64_t current_bytes = 0;  // of the file in progress
    uint64_t done_files = 0;
    uint64_t skipped = 0;  // items the stream reported as skipped
    std::string current;   // the "p" of the item in progress
};

// Where the stream of an incoming transfer stands: the item it goes on
// with, and the file being written now, under its partial name until its
// last byte is in (transfer/receive_paths.h). The transfer keeps it, a
// resume plan starts from one, and a stream connection works on a copy.
struct ReceivePosition {
    uint64_t next_index = 0;
    std::string partial_path;  // empty when no file is unfinished
    std::string final_path;
    uint64_t file_size = 0;
    int64_t file_mtime = std::numeric_limits<int64_t>::min();
    // The current file is small (kDirectWriteLimit): after a drop the
    // sender sends it again whole rather than resuming it.
    bool resend_whole = false;
};

// What only an outgoing transfer uses. The send run's thread writes it (its
// stream connection too, one at a time); under the table's lock when others
// read it (the snapshot, a stop).
struct OutgoingPart {
    std::string token;      // the login session with the receiver
    std::string remote_id;  // the receiver's id of the transfer, once the offer was taken
    // The scan: one entry per item, its index the item number in the
    // stream; fixed once the offer went out.
    ScanList entries;
    uint64_t scanned_files = 0;
    uint64_t scanned_bytes = 0;
    uint64_t scan_skipped = 0;
    // The files the stream sent as skipped last time it reached them (not
    // those the scan left out, which scan_skipped counts), by item number,
    // with the reason.
    std::map<uint64_t, const char*> sent_skips;
    int32_t attempts = 0;  // stream connections that did not finish
    // The open stream connection of the send run, so that a stop can shut
    // it down; set and cleared (before it is closed) under the lock.
    platform::Socket stream_socket = platform::kInvalidSocket;
};

// What only an incoming transfer uses; every changing field under the
// table's lock.
struct IncomingPart {
    std::string save_dir;  // chosen at acceptance
    ReceivePosition position;
    // The names given to the items below the roots so far.
    ReceivedNames names;
    // A stream connection owns the transfer: the one whose generation is
    // stream_generation (a newer connection takes over).
    bool receiving_active = false;
    uint64_t stream_generation = 0;
    // Bytes an earlier attempt of the same files left in earlier_dir that
    // this transfer keeps (resume records); 0 when none.
    uint64_t earlier_bytes = 0;
    std::string earlier_dir;
    AutoAccept auto_accept = AutoAccept::None;
};

// Threads share a Transfer through TransferPtr. Every field that changes
// after the transfer entered the table is read and written under the lock
// of the table that holds it (a Transfer does not know its table, so the
// fields carry no GUARDED_BY). The first group is fixed by the time the
// offer goes out or comes in, and read freely.
struct Transfer {
    // Fixed once offered (an outgoing transfer's scan sets the totals, under
    // the lock, before its offer).
    std::string id;
    bool incoming = false;
    std::string peer_id;
    std::string peer_name;
    std::string peer_os;
    std::vector<TransferRoot> roots;
    uint64_t total_bytes = 0;
    uint64_t total_files = 0;
    uint64_t total_dirs = 0;
    std::string salt;
    std::string check;
    int32_t iterations = 0;
    // A short text instead of files (transfer/text_offer.h).
    bool is_text = false;

    // Under the table's lock.
    StatusField status;
    std::string error;
    std::string peer_ip;  // where the peer was last reached
    uint32_t peer_port = 0;
    std::vector<uint8_t> key;  // empty or 32 bytes
    // The key is the pairing secret of a paired device (core/paired_devices.h):
    // outgoing, sent with it; incoming, the offer says so.
    bool paired_key = false;
    TransferProgress progress;
    std::vector<std::string> skipped_list;  // "p (why)", the first few
    // A text transfer's text: outgoing, what to send (wiped when the send
    // run ends); incoming, what arrived, once whole. Never logged nor
    // written to the history. The send run's file reader reads it without
    // the lock: nothing changes it while the run lasts.
    std::string text;
    // Finished and written to the history (transfer/transfer_history.h), or
    // loaded from it at start.
    bool in_history = false;
    int64_t created = 0;        // Unix ms
    int64_t last_activity = 0;  // Unix ms
    int64_t started = 0;        // Unix ms
    int64_t finished = 0;       // Unix ms
    int64_t last_progress = 0;  // Unix ms
    double speed = 0;           // bytes per second, smoothed
    uint64_t sample_bytes = 0;
    int64_t sample_time = 0;  // monotonic ms

    OutgoingPart out;
    IncomingPart in;

    // Atomic: read and set without the lock.
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    // Monotonic ms when a byte last moved on the transfer's stream
    // connection (or one was opened); stamped by its StreamWatch without the
    // lock, read by the snapshot to tell a stalled stream.
    std::shared_ptr<std::atomic<int64_t>> moved_at = std::make_shared<std::atomic<int64_t>>(0);
};

using TransferPtr = std::shared_ptr<Transfer>;

// Finished transfers kept in the table for the page; beyond this the
// earliest finished ones are dropped.
inline constexpr size_t kFinishedTransfersKept = 100;

}  // namespace zelto

namespace zelto {

// True for "done", "declined", "failed", "canceled" and "expired".
bool is_final(TransferStatus status);

// The one way a status changes: moves a transfer to `new_status` unless it
// is already final, and stamps last_activity (and finished for a final
// status) with `now_ms` (Unix ms). Call under the lock that guards the
// transfer.
void set_status(Transfer& transfer, TransferStatus new_status, const std::string& error, int64_t now_ms);
void set_status(Transfer& transfer, TransferStatus new_status, const std::string& error);

// The first status of a transfer not yet shared with other threads; its
// creator stamps `created` and `last_activity` itself.
void init_status(Transfer& transfer, TransferStatus status);

}  // namespace zelto
