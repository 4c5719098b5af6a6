// The stream sender: one STREAM connection of an accepted outgoing
// transfer, from the request through the frames to the receiver's
// confirmation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "send/file_reader.h"
#include "transfer/stream_format.h"
#include "transfer/transfer.h"

namespace zelto {

// Results of send_stream, as the send run acts on them.
inline constexpr int kStreamDone = 0;        // the receiver has everything
inline constexpr int kStreamRetry = 1;       // a new connection may cure it
inline constexpr int kStreamRefused = 2;     // refused for good; error says why
inline constexpr int kStreamLoginAgain = 3;  // the session token was refused
inline constexpr int kStreamRestart = 4;     // a file changed while it was read:
                                             // connect again at once to send it again

inline constexpr int kStreamConnectMs = 5000;
// Why an attempt ended when the receiver took no byte for the stall limit
// ("The connection stalled: nothing moved for 15 s").
std::string stalled_error();
inline constexpr size_t kConfirmLineLimit = 1024;
// After an early stop: how long and how much to wait for the receiver's
// "ERR" line that may explain it.
inline constexpr int kErrLineWaitMs = 1500;
inline constexpr size_t kErrLineRead = 511;
// Before a restart: how long to wait for the receiver to let go of the
// connection (and of the file it was writing).
inline constexpr int kRestartWaitMs = 5000;
// Non-200 answers are short JSON; more than this is not read.
inline constexpr size_t kRefusalBodyLimit = 65536;
// Cuts the first stream of the process after this many MiB (tests).
inline constexpr char kDropEnvName[] = "ZELTO_TEST_DROP_MB";

// Opens one stream connection for `transfer` and sends from the resume
// point the receiver names. `table_mutex` (the transfer table's lock)
// guards the transfer's changing fields; it is taken for the set-up and once
// per batch of frames, never across network or file work. `error` is set for every result but
// kStreamDone. `reads` is what the file readers of the run's earlier
// connections remembered (the run's own; null: nothing is remembered). Runs
// on the transfer's send thread; starts and always joins one reader thread.
int send_stream(Mutex& table_mutex, Transfer& transfer, SourceReads* reads, std::string& error);

// The resume point of an "X-Zelto-Resume" value: an index beyond the list is
// clamped to its end, and the offset counts only for a file entry at least
// that long. A value that is not "<index> <offset>" resumes from the start.
// `done` is set for the value "done".
ResumePoint resume_point(const std::string& header_value, const ScanList& entries);

}  // namespace zelto
