// Environment variables, default folders and facts about this computer.
#include "platform/win32/win32.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace zelto::platform {
namespace {

constexpr const wchar_t kAppFolder[] = L"\\Zelto";
constexpr DWORD kComputerNameSize = 256;

// A known folder (Roaming AppData, Downloads), empty when the system has none.
std::string known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
        // The program's folder is appended to every known folder, so Downloads yields its \Zelto
        // subfolder, matching the fallbacks below.
        out = win32::narrow(std::wstring(path) + kAppFolder);
    }
    // The shell buffer is freed whether or not the call succeeded, and CoTaskMemFree ignores a
    // null pointer.
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::string get_env(const char* name) {
    std::wstring wname = win32::widen(name);
    // A zero-size first call returns the size needed including the terminator, or 0 when the
    // variable is not set.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    // The second call returns the length without the terminator, so the resize drops the trailing
    // zero.
    value.resize(n);
    return win32::narrow(value);
}

bool set_env(const char* name, const std::string& value) {
    return SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str()) != 0;
}

std::string user_home_dir() {
    std::string home = get_env("USERPROFILE");
    if (home.empty()) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path)) &&
            path != nullptr) {
            home = win32::narrow(std::wstring(path));
        }
        CoTaskMemFree(path);
    }
    return home.empty() ? "C:\\" : home;
}

bool is_absolute_path(const std::string& path) {
    // Only a drive letter followed by a separator counts: "C:x" is relative to that drive's
    // current folder and "\x" alone to the current drive. Two leading separators cover UNC and
    // "\\?\" paths.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc =
        path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || unc;
}

std::string default_home_dir() {
    std::string home = known_folder(FOLDERID_RoamingAppData);
    // The APPDATA fallback spells out the same \Zelto suffix that known_folder appends.
    if (home.empty()) home = get_env("APPDATA") + "\\Zelto";
    return home;
}

std::string default_save_dir() {
    std::string downloads = known_folder(FOLDERID_Downloads);
    if (downloads.empty()) downloads = get_env("USERPROFILE") + "\\Downloads\\Zelto";
    return downloads;
}

std::string computer_name() {
    wchar_t buf[kComputerNameSize] = {};
    DWORD size = kComputerNameSize;
    // On success size holds the characters written, without the terminator.
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) return {};
    return win32::narrow(buf, size);
}

const char* os_word() { return "windows"; }

// Windows always has a desktop for an interactive program.
bool has_display() { return true; }

}  // namespace zelto::platform
