// Opening folders, files and addresses with the desktop, and showing a file
// selected in Explorer.
#include "platform/win32/win32.h"

#include <shellapi.h>

#include <string>

namespace zelto::platform {
namespace {

// ShellExecuteW reports success with a value above 32.
constexpr INT_PTR kShellExecuteOk = 32;

}  // namespace

bool open_with_desktop(const std::string& target) {
    const std::wstring wide = win32::widen(target);
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > kShellExecuteOk;
}

bool reveal_in_file_manager(const std::string& path) {
    // Names cannot hold '"', so quoting the path keeps it one argument.
    const std::wstring wide = win32::widen(absolute_path(path));
    if (wide.find(L'"') != std::wstring::npos) return false;
    const std::wstring parameters = L"/select,\"" + wide + L"\"";
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
    return rc > kShellExecuteOk;
}

}  // namespace zelto::platform
