// Test helper: what expectations about paths and access depend on, taken
// from the platform layer, so one test states a behaviour for both systems.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace zelto::testing {

inline bool on_windows() { return platform::kPathSeparator == '\\'; }

// `path` written with "/" between its names, in this system's separators.
inline std::string native(std::string path) {
    for (char& c : path) {
        if (c == '/') c = platform::kPathSeparator;
    }
    return path;
}

// An absolute path from the top of the file system: "/srv/in" here,
// "C:\srv\in" on Windows.
inline std::string rooted(const std::string& below) {
    return std::string(on_windows() ? "C:\\" : "/") + native(below);
}

// Whether access shows in the files' POSIX modes. Windows keeps it in ACLs,
// which wine does not enforce; the win32 tests check those on Windows.
inline bool modes_apply() { return !on_windows(); }

// Whether symbolic links can be made in `folder` (wine cannot make them;
// Windows needs developer mode or the privilege).
inline bool can_make_symlinks(const std::string& folder) {
    const std::filesystem::path probe = std::filesystem::path(folder) / "zelto-link-probe";
    std::error_code ec;
    std::filesystem::create_symlink("target", probe, ec);
    if (ec) return false;
    std::filesystem::remove(probe, ec);
    return true;
}

}  // namespace zelto::testing
