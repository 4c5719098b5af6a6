// The source scan: walks the roots of an outgoing transfer into one flat,
// ordered list of entries whose positions are the stream's item numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transfer/transfer.h"

namespace zelto {

// Scan progress reaches the shared transfer once per this many entries.
inline constexpr uint64_t kScanPublishEvery = 500;

// Walks one root depth-first and pre-order without recursion: a folder's
// entry, its files in name order, then each subfolder's subtree in name
// order. Appends to `entries` and calls `on_entry` with each entry appended.
// Links and other special files inside the root are not followed nor read:
// they are listed in name order among the files as entries marked with why
// they were left out (ScanEntry::skip), and counted in `skipped`; a root that
// is itself a link is followed. File entries carry the identity and version
// of the file seen. A folder that cannot
// be listed stays in the list as an empty folder. Returns false when the
// root cannot be read (or is neither a file nor a folder) or `cancel_flag`
// was seen (checked at every folder); `error`, when given, then says why the
// root could not be read. Opens no file; folders that cannot be listed are
// logged. A list that can take no more entries ends the scan as a root that
// cannot be read.
bool scan_root(const std::string& source, const TransferRoot& root, int32_t index, ScanList& entries,
               const std::atomic<bool>& cancel_flag, uint64_t& skipped,
               const std::function<void(const ScanEntry&)>& on_entry, platform::FileError* error = nullptr);

// Ordinal order of the names' UTF-16 code units (what the receiving side and
// other ports sort by). Bytes that are not valid UTF-8 sort by their value
// in the surrogate range, so the order is total and stable.
bool name_before(std::string_view a, std::string_view b);

}  // namespace zelto
