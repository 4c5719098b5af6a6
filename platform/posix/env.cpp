// Environment variables, default folders and facts about this computer.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

constexpr const char kAppFolder[] = "zelto";
constexpr const char kSaveFolder[] = "Zelto";
constexpr const char kUserDirsFile[] = "user-dirs.dirs";
constexpr const char kDownloadKey[] = "XDG_DOWNLOAD_DIR";
constexpr const char kHomeVariable[] = "$HOME";
constexpr size_t kHostNameSize = 256;
constexpr size_t kPasswdBufferSize = 16384;

// Prefers $HOME, then the password database entry for the real user id, and falls back to the root
// folder when both give nothing.
std::string home_of_user() {
    std::string home = get_env("HOME");
    if (!home.empty()) return home;
    passwd pw{};
    passwd* found = nullptr;
    // If the entry's strings do not fit in these 16384 bytes, getpwuid_r fails and the root
    // fallback is used.
    std::vector<char> buf(kPasswdBufferSize);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

// Joins with exactly one slash, so child("/home/u", "x") and child("/home/u/", "x") both give
// "/home/u/x"; an empty folder gives "/x".
std::string child(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (relative
// values are ignored, as the XDG base directory rules say).
std::string config_base() {
    std::string base = get_env("XDG_CONFIG_HOME");
    if (!base.empty() && base[0] == '/') return base;
    return child(home_of_user(), ".config");
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/x"
// or with an absolute path. Empty when missing or unusable.
std::string xdg_download_dir() {
    std::ifstream in(child(config_base(), kUserDirsFile));
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // Skips blank lines and comment lines, allowing spaces or tabs before either.
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest = std::string_view(line).substr(start);
        std::string_view key = kDownloadKey;
        // Matches the key only as a prefix; the '=' test below then rejects longer keys such as
        // XDG_DOWNLOAD_DIRS.
        if (rest.substr(0, key.size()) != key) continue;
        rest.remove_prefix(key.size());
        if (rest.empty() || rest[0] != '=') continue;
        rest.remove_prefix(1);
        // Trailing blanks and the carriage return of a CRLF line are removed before the quote
        // test, so the closing quote is found.
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
            rest.remove_suffix(1);
        }
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            rest = rest.substr(1, rest.size() - 2);
        }
        std::string value;
        std::string_view home_var = kHomeVariable;
        // Only a leading $HOME is expanded: "$HOME/Dl" becomes the home folder followed by "/Dl".
        // Any other variable stays as written and then fails the absolute-path test.
        if (rest.substr(0, home_var.size()) == home_var) {
            value = home_of_user() + std::string(rest.substr(home_var.size()));
        } else {
            value = std::string(rest);
        }
        if (!value.empty() && value[0] == '/') found = value;  // a later line wins
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    // Trailing slashes are stripped except on a lone "/", so "/mnt/dl/" comes back as "/mnt/dl".
    return found;
}

}  // namespace

std::string get_env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and a variable set to the empty string both give an empty string.
    return value ? value : "";
}

// Overwrites any existing value, and returns false when setenv fails, for instance on a name that
// contains '='.
bool set_env(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1) == 0; }

std::string user_home_dir() { return home_of_user(); }

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string default_home_dir() { return child(config_base(), kAppFolder); }

// Uses the download folder named in user-dirs.dirs, else ~/Downloads, and adds the app's own
// subfolder in either case.
std::string default_save_dir() {
    std::string downloads = xdg_download_dir();
    if (downloads.empty()) downloads = child(home_of_user(), "Downloads");
    return child(downloads, kSaveFolder);
}

std::string computer_name() {
    char buf[kHostNameSize + 1] = {};
    // The extra byte and the explicit terminator cover a name truncated to the buffer size, since
    // such a name need not end in a NUL.
    if (gethostname(buf, kHostNameSize) != 0) return {};
    buf[kHostNameSize] = '\0';
    return buf;
}

const char* os_word() { return "linux"; }

// A variable that is set but empty counts as absent, so either an X11 display or a Wayland display
// suffices.
bool has_display() { return !get_env("DISPLAY").empty() || !get_env("WAYLAND_DISPLAY").empty(); }

}  // namespace zelto::platform
