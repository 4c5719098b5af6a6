// Where received items go: the names chosen for a transfer's roots when the
// user accepts (the names below them are transfer/received_names.h), the
// names of unfinished files, and the folders one connection writes into.
// Nothing a sender sends can name a place outside the chosen folder.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "transfer/offer_limits.h"
#include "transfer/transfer.h"

namespace zelto {

// Chooses a name in `folder` for each root, in order: safe_file_name of the
// root's name, numbered " (2)", " (3)", ... (before a file's extension)
// while that name, or the name plus the partial suffix, exists in the folder
// (links count, and are not followed), was given to an earlier root, or is
// in `reserved_lower` (names held by other unfinished incoming transfers in
// the same folder). Names are compared in ASCII lower case.
std::vector<std::string> choose_destination_names(const std::string& folder,
                                                  const std::vector<TransferRoot>& roots,
                                                  const std::set<std::string>& reserved_lower);

// The text before the last "/" or "\\", or the whole path when it has none.
std::string parent_path(const std::string& path);

// Longest name of one file or folder that the receiver writes, in bytes:
// what Linux file systems take (NAME_MAX), and within Windows' 255 UTF-16
// units whatever the characters.
inline constexpr size_t kMaxNameBytes = 255;
// Bytes of the final name's SHA-256 that mark a shortened partial name.
inline constexpr size_t kPartialNameHashBytes = 6;

// The name a file is written under until its last byte is in, beside its
// final name: the final name + kPartialSuffix when that fits kMaxNameBytes;
// otherwise the final name cut short (never inside a UTF-8 character), "~",
// 12 hex digits of its SHA-256 and kPartialSuffix, so that a name close to
// the limit can still be received. It depends on the final name alone, so
// a later connection or attempt finds the same file again.
std::string partial_name(const std::string& final_name);
// The partial file of the file at `final_path` (partial_name of its last
// component, in the same folder).
std::string partial_path_of(const std::string& final_path);

// Longest absolute path a received file or folder may have, in bytes: the
// node later removes, renames and opens them by path.
inline constexpr size_t kMaxReceivePathBytes = 4095;
// Folders below the save folder kept open at once by one connection; deeper
// ones are opened on the way down and only the deepest is kept.
inline constexpr size_t kHeldFolderLevels = 64;
// Why a path beyond kMaxReceivePathBytes is refused.
inline constexpr char kPathTooLong[] = "The path is too long";

// The folders one stream connection writes into: the save folder and the
// folders below it down to the last one used, each held open. Folders and
// files are made relative to a held folder, so a link that later takes the
// place of one is never followed, and a folder is made (or checked to be a
// real folder) once per connection rather than once per file.
class ReceiveFolders {
  public:
    // `base` is created when missing, as the user's own choice (links
    // followed); the folders below it refuse links.
    explicit ReceiveFolders(std::string base);
    ~ReceiveFolders();
    ReceiveFolders(const ReceiveFolders&) = delete;
    ReceiveFolders& operator=(const ReceiveFolders&) = delete;

    // Creates `path`, which lies inside the base, with every missing folder
    // between them, and returns it held open (valid until the next open or
    // reset). kNoFolder when `path` is outside the base, a component is
    // empty-named ".", ".." or holds a separator, a link or non-folder is in
    // the way, the path is too long, or creating fails; `error`, when given,
    // then says why.
    platform::FolderHandle open(const std::string& path, platform::FileError* error = nullptr);

    // Whether a file at `path` (inside the base) stays within
    // kMaxReceivePathBytes.
    bool fits(const std::string& path) const;

    // Lets go of every held folder; the next open starts again from the base.
    void reset();

  private:
    struct Level {
        std::string name;
        platform::FolderHandle handle;
    };
    void close_from(size_t level);

    std::string base_;
    size_t base_full_size_ = 0;  // length of the base as an absolute path
    platform::FolderHandle base_handle_ = platform::kNoFolder;
    std::vector<Level> chain_;
    // The path the last open gave (empty: none held) and its handle.
    std::string last_path_;
    platform::FolderHandle last_handle_ = platform::kNoFolder;
};

}  // namespace zelto
