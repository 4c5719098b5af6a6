#include "core/paths.h"

#include "platform/platform.h"

namespace zelto {
namespace {

constexpr char kSeparator = '/';

bool create_folder_chain(const std::string& path, int depth) {
    using platform::MakeDirResult;
    MakeDirResult result = platform::make_dir(path);
    if (result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists) return true;
    if (result != MakeDirResult::ParentMissing || depth > kMaxFolderDepth) return false;

    size_t slash = path.find_last_of(kSeparator);
    // The root always exists, so a missing parent needs a non-root parent.
    if (slash == std::string::npos || slash == 0) return false;
    if (!create_folder_chain(path.substr(0, slash), depth + 1)) return false;
    result = platform::make_dir(path);
    return result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists;
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (!is_separator(out.back())) out.push_back(kSeparator);
    out.append(name);
    return out;
}

std::string long_path(std::string_view path) { return platform::absolute_path(std::string(path)); }

namespace {

std::string folder_form(const std::string& path) {
    std::string full = long_path(path);
    while (full.size() > 1 && full.back() == kSeparator) full.pop_back();
    return full;
}

}  // namespace

bool create_folders(const std::string& path) {
    std::string full = folder_form(path);
    if (full.empty()) return false;
    return create_folder_chain(full, 0);
}

bool create_private_folder(const std::string& path) {
    using platform::MakeDirResult;
    std::string full = folder_form(path);
    if (full.empty()) return false;
    MakeDirResult result = platform::make_dir(full, true);
    if (result == MakeDirResult::ParentMissing) {
        size_t slash = full.find_last_of(kSeparator);
        if (slash == std::string::npos || slash == 0 || !create_folder_chain(full.substr(0, slash), 1)) {
            return false;
        }
        result = platform::make_dir(full, true);
    }
    return result == MakeDirResult::Created || result == MakeDirResult::AlreadyExists;
}

}  // namespace zelto
