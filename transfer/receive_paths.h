// Where received items go: the names chosen for a transfer's roots when the
// user accepts, and the mapping of a sender's relative path onto them.
// Nothing a sender sends can name a place outside the chosen folder.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "transfer/transfer.h"

namespace zelto {

// Most roots one offer may carry.
inline constexpr size_t kMaxOfferRoots = 1000;
// Longest root name kept from an offer, in bytes.
inline constexpr size_t kRootNameLimit = 255;

// Chooses a name in `folder` for each root, in order: safe_file_name of the
// root's name, numbered " (2)", " (3)", ... (before a file's extension)
// while that name, or the name plus the partial suffix, exists in the folder
// (links count, and are not followed), was given to an earlier root, or is
// in `reserved_lower` (names held by other unfinished incoming transfers in
// the same folder). Names are compared in ASCII lower case.
std::vector<std::string> choose_destination_names(const std::string& folder,
                                                  const std::vector<TransferRoot>& roots,
                                                  const std::set<std::string>& reserved_lower);

// Maps a frame's "p" (root name, then "/"-separated components) onto
// `save_dir` and the roots' chosen names. False when the first component
// names no root with a usable name, or a further component is empty, "."
// or "..". Each further component goes through safe_file_name.
bool resolve_item_path(const std::string& save_dir, const std::vector<TransferRoot>& roots,
                       const std::string& p, std::string& out);

// The text before the last "/" or "\\", or the whole path when it has none.
std::string parent_path(const std::string& path);

// Creates `path`, which lies inside `base`, with every missing folder
// between them; `base` itself is created as the user's own choice (links
// followed), the folders below it refuse links. False on failure.
bool create_folders_below(const std::string& base, const std::string& path);

}  // namespace zelto
