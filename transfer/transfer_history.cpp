// The finished transfers kept across restarts.
#include "transfer/transfer_history.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/platform.h"

namespace zelto {

namespace {

// Written into each saved file as its "version" member; load() does not read this member back.
constexpr int kFileVersion = 1;
constexpr int kHistoryFileMode = 0600;  // file names and paths are the user's own
// Limits passed to clean_text for each field read back from the file. Ids, names, the OS word and
// errors get short limits, while source and save paths get kPathLimit.
constexpr size_t kIdLimit = 64;
constexpr size_t kNameLimit = 255;
constexpr size_t kPeerNameLimit = 48;
constexpr size_t kOsLimit = 16;
constexpr size_t kErrorLimit = 1024;
constexpr size_t kPathLimit = 32768;
// At most this many roots are read per entry; roots dropped for an empty name do not count toward
// it.
constexpr size_t kRootLimit = 1000;
// At most this many skippedList items are read per entry. The "skipped" count is read separately
// and is not tied to this list.
constexpr size_t kSkippedLimit = 50;

// Reads a counter, using 0 when as_number gets no number. json_to_int bounds it to 0 through
// INT64_MAX, so the unsigned cast never sees a negative value.
uint64_t count_of(const JsonValue& v) {
    return static_cast<uint64_t>(json_to_int(v.as_number(0), 0, INT64_MAX));
}

int64_t time_of(const JsonValue& v) { return json_to_int(v.as_number(0), 0, INT64_MAX); }

}  // namespace

// Builds the file form of one transfer. Only the side-specific fields are written: "source" for
// outgoing roots, and "dest" and "saveDir" for incoming ones, which is the same split
// transfer_from_history reads back.
JsonValue history_entry(const Transfer& t) {
    JsonValue out = JsonValue::object();
    out["id"] = t.id;
    out["dir"] = t.incoming ? "in" : "out";
    out["status"] = status_word(t.status);
    out["error"] = t.error;
    JsonValue& peer = out["peer"];
    peer["id"] = t.peer_id;
    peer["name"] = t.peer_name;
    peer["os"] = t.peer_os;
    JsonValue roots = JsonValue::array();
    for (const TransferRoot& root : t.roots) {
        JsonValue r = JsonValue::object();
        r["name"] = root.name;
        r["dir"] = root.dir;
        if (!t.incoming) r["source"] = root.source;
        if (t.incoming) r["dest"] = root.dest;
        roots.push_back(std::move(r));
    }
    out["roots"] = std::move(roots);
    if (t.incoming) out["saveDir"] = t.in.save_dir;
    out["totalBytes"] = t.total_bytes;
    out["totalFiles"] = t.total_files;
    out["totalDirs"] = t.total_dirs;
    // Counts the partly sent current file without letting the total run past totalBytes. For
    // example, total 100, done 80 and current 50 give 130, which is stored as 100.
    const uint64_t done = t.progress.done_bytes + std::min(t.progress.current_bytes, t.total_bytes);
    out["doneBytes"] = std::min(done, t.total_bytes);
    out["doneFiles"] = t.progress.done_files;
    // Scan-time skips are folded into one count; on load they all come back as progress.skipped.
    out["skipped"] = t.progress.skipped + t.out.scan_skipped;
    JsonValue skipped = JsonValue::array();
    for (const std::string& item : t.skipped_list) skipped.push_back(item);
    out["skippedList"] = std::move(skipped);
    out["created"] = t.created;
    out["started"] = t.started;
    out["finished"] = t.finished;
    out["attempts"] = static_cast<int>(t.out.attempts);
    return out;
}

// Rebuilds a finished transfer from one entry. An entry is rejected when it has no id, a "dir"
// other than "in" or "out", an unknown or non-final status, or no root with a name.
TransferPtr transfer_from_history(const JsonValue& entry) {
    if (entry.kind() != JsonKind::Object) return nullptr;
    auto t = std::make_shared<Transfer>();
    t->id = clean_text(entry.get("id").as_string(), kIdLimit);
    const std::string dir = entry.get("dir").as_string();
    TransferStatus status = status::kFailed;
    if (t->id.empty() || (dir != "in" && dir != "out") ||
        !status_from_word(entry.get("status").as_string(), status) || !is_final(status)) {
        return nullptr;
    }
    t->incoming = dir == "in";
    // init_status sets the status without stamping "finished" or "last_activity", so the times
    // read from the file below are kept.
    init_status(*t, status);
    t->error = clean_text(entry.get("error").as_string(), kErrorLimit);
    const JsonValue& peer = entry.get("peer");
    t->peer_id = clean_text(peer.get("id").as_string(), kIdLimit);
    t->peer_name = clean_text(peer.get("name").as_string(), kPeerNameLimit);
    t->peer_os = clean_text(peer.get("os").as_string(), kOsLimit);
    for (const JsonValue& r : entry.get("roots").elements()) {
        if (t->roots.size() == kRootLimit) break;
        TransferRoot root;
        root.name = clean_text(r.get("name").as_string(), kNameLimit);
        root.dir = r.get("dir").as_bool();
        // Each side keeps only its own path: the local source for outgoing roots and the
        // destination name for incoming ones.
        root.source = t->incoming ? "" : clean_text(r.get("source").as_string(), kPathLimit);
        root.dest = t->incoming ? clean_text(r.get("dest").as_string(), kNameLimit) : "";
        // The name is checked after the other fields are cleaned, so a root without a name is
        // dropped whatever else it holds.
        if (root.name.empty()) continue;
        t->roots.push_back(std::move(root));
    }
    if (t->roots.empty()) return nullptr;
    if (t->incoming) t->in.save_dir = clean_text(entry.get("saveDir").as_string(), kPathLimit);
    t->total_bytes = count_of(entry.get("totalBytes"));
    t->total_files = count_of(entry.get("totalFiles"));
    t->total_dirs = count_of(entry.get("totalDirs"));
    // Clamped so that doneBytes never exceeds totalBytes, even if the file says otherwise.
    t->progress.done_bytes = std::min(count_of(entry.get("doneBytes")), t->total_bytes);
    t->progress.done_files = count_of(entry.get("doneFiles"));
    t->progress.skipped = count_of(entry.get("skipped"));
    for (const JsonValue& item : entry.get("skippedList").elements()) {
        if (t->skipped_list.size() == kSkippedLimit) break;
        t->skipped_list.push_back(clean_text(item.as_string(), kPathLimit));
    }
    t->created = time_of(entry.get("created"));
    t->started = time_of(entry.get("started"));
    t->finished = time_of(entry.get("finished"));
    // An entry with no finish time falls back to its creation time for last activity.
    t->last_activity = t->finished != 0 ? t->finished : t->created;
    t->out.attempts = static_cast<int32_t>(json_to_int(entry.get("attempts").as_number(0), 0, INT32_MAX));
    t->in_history = true;
    return t;
}

std::string TransferHistory::path() const {
    return path_.empty() ? join_path(home_dir(), kHistoryFileName) : path_;
}

// Each failure (no file, too large, unreadable, not a JSON object) returns an empty list. The last
// three also write a log line, so a bad file never stops the node.
std::vector<TransferPtr> TransferHistory::load(size_t limit) const {
    const std::string file = long_path(path());
    std::vector<TransferPtr> out;
    uint64_t size = 0;
    if (!platform::file_size(file, size)) return out;  // none yet
    if (size > kMaxHistoryFileBytes) {
        log_line("Not reading the transfer history " + path() + ": it is larger than " +
                 format_size(kMaxHistoryFileBytes));
        return out;
    }
    std::string text;
    platform::FileError why;
    JsonValue doc;
    if (!platform::read_file(file, text, &why)) {
        log_line("Can't read the transfer history " + path() + ": " + why.reason);
        return out;
    }
    if (!JsonValue::parse(text, doc) || doc.kind() != JsonKind::Object) {
        log_line("The transfer history " + path() + " is damaged; starting without it");
        return out;
    }
    std::set<std::string> ids;
    for (const JsonValue& entry : doc.get("transfers").elements()) {
        TransferPtr t = transfer_from_history(entry);
        // When ids repeat, the earliest entry in the file wins and later ones are skipped.
        if (!t || !ids.insert(t->id).second) continue;
        out.push_back(std::move(t));
    }
    // Keeps the newest `limit` entries in file order. For example, 5 entries with limit 3 drop the
    // first 2, and a limit of 0 drops them all.
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
}

bool TransferHistory::save(const std::vector<JsonValue>& entries, std::string& error) const {
    JsonValue doc = JsonValue::object();
    doc["version"] = kFileVersion;
    JsonValue list = JsonValue::array();
    for (const JsonValue& entry : entries) list.push_back(entry);
    doc["transfers"] = std::move(list);
    platform::FileError why;
    // The whole file is rewritten with owner-only mode; on failure `error` is set from the
    // platform's reason.
    if (platform::write_file(long_path(path()), doc.dump(), kHistoryFileMode, &why)) return true;
    error = "Can't write " + path() + ": " + why.reason;
    return false;
}

}  // namespace zelto
