// Transfer: one outgoing or incoming transfer, shared by every thread that
// works on it through std::shared_ptr. Fields that still change are read and
// written under the Node mutex; see the notes on each group.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zelto {

// One top-level item of a transfer.
struct TransferRoot {
    std::string name;    // one path component as the sender gives it
    bool dir = false;    // a folder
    std::string source;  // outgoing: the local path the user chose
    std::string dest;    // incoming: the collision-free name chosen at acceptance
};

// One file or folder of an outgoing transfer; its index in `entries` is its
// item number in the stream.
struct ScanEntry {
    int32_t root = 0;    // index into the transfer's roots
    std::string path;    // root name, then "/"-separated components
    uint64_t size = 0;   // bytes; 0 for a folder
    uint64_t mtime = 0;  // Unix ms; 0 for a folder
    bool dir = false;
};

// Status words, as the page and the peers see them.
namespace status {
inline constexpr char kScanning[] = "scanning";
inline constexpr char kConnecting[] = "connecting";
inline constexpr char kAuth[] = "auth";
inline constexpr char kWaiting[] = "waiting";
inline constexpr char kSending[] = "sending";
inline constexpr char kPending[] = "pending";
inline constexpr char kAccepted[] = "accepted";
inline constexpr char kReceiving[] = "receiving";
inline constexpr char kRetrying[] = "retrying";
inline constexpr char kDone[] = "done";
inline constexpr char kDeclined[] = "declined";
inline constexpr char kFailed[] = "failed";
inline constexpr char kCanceled[] = "canceled";
inline constexpr char kExpired[] = "expired";
}  // namespace status

struct Transfer {
    std::string id;
    bool incoming = false;
    std::string status;
    std::string error;
    std::string peer_id;
    std::string peer_name;
    std::string peer_os;
    std::string peer_ip;
    uint32_t peer_port = 0;
    std::string remote_id;
    std::string token;
    std::vector<TransferRoot> roots;
    std::vector<ScanEntry> entries;
    uint64_t total_bytes = 0;
    uint64_t total_files = 0;
    uint64_t total_dirs = 0;
    uint64_t done_bytes = 0;
    uint64_t current_bytes = 0;
    uint64_t done_files = 0;
    uint64_t skipped = 0;
    uint64_t scanned_files = 0;
    uint64_t scanned_bytes = 0;
    uint64_t scan_skipped = 0;
    std::string current;
    std::vector<std::string> skipped_list;
    std::string salt;
    std::string check;
    int32_t iterations = 0;
    std::vector<uint8_t> key;  // empty or 32 bytes
    std::string save_dir;
    std::string partial_path;
    std::string final_path;
    uint64_t next_index = 0;
    uint64_t file_size = 0;
    int64_t file_mtime = std::numeric_limits<int64_t>::min();
    bool direct_write = false;
    bool receiving_active = false;
    uint64_t stream_generation = 0;
    // Outgoing: the open stream connection of the send run, so that a stop
    // can shut it down; set and cleared (before it is closed) under the lock.
    platform::Socket stream_socket = platform::kInvalidSocket;
    int32_t attempts = 0;
    int64_t created = 0;        // Unix ms
    int64_t last_activity = 0;  // Unix ms
    int64_t started = 0;        // Unix ms
    int64_t finished = 0;       // Unix ms
    int64_t last_progress = 0;  // Unix ms
    double speed = 0;           // bytes per second, smoothed
    uint64_t sample_bytes = 0;
    int64_t sample_time = 0;    // monotonic ms
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

using TransferPtr = std::shared_ptr<Transfer>;

// Finished transfers kept in the table for the page; beyond this the
// earliest finished ones are dropped.
inline constexpr size_t kFinishedTransfersKept = 60;

}  // namespace zelto

namespace zelto {

// True for "done", "declined", "failed", "canceled" and "expired".
bool is_final(std::string_view status);

// Moves a transfer to `new_status` unless it is already final, stamping
// last_activity (and finished for a final status) with the wall clock.
// Call with the Node mutex held.
void set_status(Transfer& transfer, const std::string& new_status, const std::string& error);

}  // namespace zelto
