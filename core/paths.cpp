/*
 * Builds, resolves and creates the paths the node uses. join_path and append_path add one
 * separator only when the folder does not already end in either kind. resolve_typed_path expands a
 * leading "~" and refuses relative text, and path_below cuts a folder prefix at a component
 * boundary. The two create functions make the path absolute, strip trailing separators, and call
 * platform::make_dir, recursing towards the root for missing parents.
 */
#include "core/paths.h"

#include "core/text.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr char kSeparator = platform::kPathSeparator;

// Only this platform's separators count here, unlike is_separator, which accepts both kinds
// everywhere; used on paths the platform made absolute.
bool is_system_separator(char c) {
    for (const char* s = platform::kPathSeparators; *s != '\0'; ++s) {
        if (*s == c) return true;
    }
    return false;
}

// Whether `parent` (a path cut at its last separator) is a root: "" for "/"
// on POSIX, a drive ("C:") on Windows. A root always exists.
bool is_root(const std::string& path, size_t slash) {
    // A slash at 0 means the parent is "/"; on Windows "C:\x" has its slash at 2, right after the
    // drive.
    if (slash == 0) return true;
    return platform::kPathSeparator == '\\' && slash == 2 && path[1] == ':';
}

bool create_folder_chain(const std::string& path, int depth, platform::FileError* error) {
    using platform::MakeDirResult;
    MakeDirResult result = platform::make_dir(path, false, error);
    // AlreadyExists counts as success, so an existing folder is left untouched.
    if (result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists) return true;
    // Any other failure, such as a file in the way, is final; only a missing parent is worth
    // recursing on.
    if (result != MakeDirResult::ParentMissing || depth > kMaxFolderDepth) return false;

    size_t slash = path.find_last_of(platform::kPathSeparators);
    // The root always exists, so a missing parent needs a non-root parent.
    if (slash == std::string::npos || is_root(path, slash)) return false;
    // Parents are made on the way back up, so when the depth limit or a failure stops the descent,
    // nothing has been created yet.
    if (!create_folder_chain(path.substr(0, slash), depth + 1, error)) return false;
    result = platform::make_dir(path, false, error);
    return result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists;
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    append_path(out, name);
    return out;
}

void append_path(std::string& path, std::string_view name) {
    if (!path.empty() && !is_separator(path.back())) path.push_back(kSeparator);
    path.append(name);
}

std::string long_path(std::string_view path) { return platform::absolute_path(std::string(path)); }

bool resolve_typed_path(std::string_view typed, const std::string& home, std::string& out,
                        std::string& error) {
    std::string text = trim(typed);
    if (text.empty()) {
        error = "Type the full path of a file or folder";
        return false;
    }
    if (text == "~") {
        text = home;
    } else if (text.size() > 1 && text[0] == '~' && is_separator(text[1])) {
        // Skips "~" and its separator: on POSIX, with home "/home/anna", "~\Music" becomes
        // "/home/anna/Music"; "~bob/x" is not expanded and then fails as relative.
        text = join_path(home, std::string_view(text).substr(2));
    }
    if (!platform::is_absolute_path(text)) {
        // Joined to the node's working folder it would name some other place.
        error = "\"" + text + "\" is not a full path. Type it from the top, or from your home folder as ~/" +
                text;
        return false;
    }
    out = std::move(text);
    return true;
}

std::string path_below(std::string_view folder, std::string_view path) {
    while (folder.size() > 1 && is_separator(folder.back())) folder.remove_suffix(1);
    // The separator check keeps "/srv/inbox" from counting as inside "/srv/in", while
    // "/srv/in/Photos/a.jpg" yields "Photos/a.jpg".
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        is_separator(path[folder.size()])) {
        return std::string(path.substr(folder.size() + 1));
    }
    return std::string(path);
}

namespace {

std::string folder_form(const std::string& path) {
    std::string full = long_path(path);
    while (full.size() > 1 && is_system_separator(full.back())) full.pop_back();
    return full;
}

bool no_folder_given(platform::FileError* error) {
    if (error != nullptr) error->reason = "No folder given";
    return false;
}

}  // namespace

bool create_folders(const std::string& path, platform::FileError* error) {
    std::string full = folder_form(path);
    if (full.empty()) return no_folder_given(error);
    return create_folder_chain(full, 0, error);
}

bool create_private_folder(const std::string& path, platform::FileError* error) {
    using platform::MakeDirResult;
    std::string full = folder_form(path);
    if (full.empty()) return no_folder_given(error);
    MakeDirResult result = platform::make_dir(full, true, error);
    // Only the last folder is made private; its missing parents get normal access, and their chain
    // starts at depth 1 because this level already counts.
    if (result == MakeDirResult::ParentMissing) {
        size_t slash = full.find_last_of(platform::kPathSeparators);
        if (slash == std::string::npos || is_root(full, slash) ||
            !create_folder_chain(full.substr(0, slash), 1, error)) {
            return false;
        }
        result = platform::make_dir(full, true, error);
    }
    return result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists;
}

}  // namespace zelto
