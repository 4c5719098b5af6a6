// Path helpers shared by every part of the node. Stateless; any thread may
// call them. Every file-system call of the program takes its path through
// long_path first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto {

namespace platform {
struct FileError;
}

// Deepest chain of missing parents create_folders will create.
inline constexpr int kMaxFolderDepth = 512;

// Whether `c` separates path components: "/" or "\\" (paths from Windows
// peers and drives use the latter).
constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// The child path: `name` alone when `folder` is empty; no separator is added
// when `folder` already ends in "/" or "\\".
std::string join_path(std::string_view folder, std::string_view name);

// join_path in place: `path` becomes the child path.
void append_path(std::string& path, std::string_view name);

// The absolute form of `path` that file-system calls take.
std::string long_path(std::string_view path);

// `path` as the user knows it inside `folder`: the part after the folder and
// a separator ("Photos/a.jpg"), or the whole path when it is not inside.
std::string path_below(std::string_view folder, std::string_view path);

// A path the user typed by hand, made usable: surrounding blanks trimmed,
// "~" and "~/..." taken from `home`. False, with `error` for the user, when
// it is empty or relative (it would depend on the node's working folder).
bool resolve_typed_path(std::string_view typed, const std::string& home, std::string& out,
                        std::string& error);

// Creates the folder and every missing parent. True when a folder exists at
// the path afterwards; false when it could not be created or something that
// is not a folder is in the way; `error`, when given, then says why.
bool create_folders(const std::string& path, platform::FileError* error = nullptr);

// create_folders, except that the folder itself, when it has to be made, is
// open to the user alone (missing parents are made as usual). A folder that
// already exists keeps its access.
bool create_private_folder(const std::string& path, platform::FileError* error = nullptr);

}  // namespace zelto
