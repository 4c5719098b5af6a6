// zelto::TransferHistory: the finished transfers (done, declined, failed,
// canceled, expired) kept across restarts of the node, in history.json in
// the home folder. The node loads it once at start, before the transfer
// table is shared; the supervision sweep writes it again, from copies taken
// under the table's lock, whenever the finished transfers changed (one
// finished, or "Clear finished" removed them), so the page never waits for
// the file.
//
// The file holds what the Transfers view shows, and for outgoing transfers
// the local paths they were sent from ("Send again"); never a key or a
// token.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "transfer/transfer.h"

namespace zelto {

inline constexpr char kHistoryFileName[] = "history.json";
// A history file larger than this is not read (the node starts without it).
inline constexpr size_t kMaxHistoryFileBytes = 16u << 20;

// The JSON form of one finished transfer in the file.
JsonValue history_entry(const Transfer& t);
// The transfer an entry describes, or null when it is not a finished
// transfer this node could have made (any member of the wrong kind, an
// unknown or unfinished status, no id).
TransferPtr transfer_from_history(const JsonValue& entry);

class TransferHistory {
  public:
    // `path` empty: kHistoryFileName in the home folder.
    explicit TransferHistory(std::string path = "") : path_(std::move(path)) {}
    TransferHistory(const TransferHistory&) = delete;
    TransferHistory& operator=(const TransferHistory&) = delete;

    // The transfers of the file, oldest first, at most `limit` (the newest);
    // empty when there is no file or it cannot be used (a line in the log
    // then says why).
    std::vector<TransferPtr> load(size_t limit) const;

    // Replaces the file with `entries` (history_entry forms, oldest first).
    // False with the reason when it cannot be written.
    bool save(const std::vector<JsonValue>& entries, std::string& error) const;

    std::string path() const;

  private:
    std::string path_;
};

}  // namespace zelto
