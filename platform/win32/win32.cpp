/*
 * Implements the shared Windows helpers. Text conversion between UTF-8 and UTF-16 underlies the
 * long path form, the system error texts and the SID strings. FILETIME conversion maps 100 ns
 * ticks counted from 1601 to and from Unix milliseconds. The token and SID functions compare the
 * user that owns this process with the user that owns another one. OwnerOnlySecurity turns this
 * user's SID into a one-entry DACL for file creation. running_under_wine probes ntdll for an
 * export.
 */
#include "platform/win32/win32.h"

#include <sddl.h>

#include <vector>

namespace zelto::platform::win32 {
namespace {

// The number of 100 ns ticks from 1601 to 1970, the offset between FILETIME and Unix time.
constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull;
constexpr uint64_t k100nsPerMs = 10000;

}  // namespace

// Converts in two passes: the first call measures the UTF-16 length, and the second fills a string
// of that length.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, size_t len) {
    if (len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

std::wstring long_form(const std::string& path) {
    std::wstring full = widen(absolute_path(path));
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// FormatMessageW allocates the buffer, and LocalFree releases it. Trailing line ends, spaces and
// dots are stripped, so "Access is denied.\r\n" becomes "Access is denied". A code with no text
// gives "Windows error <code>".
std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = narrow(buf, n);
    if (buf != nullptr) LocalFree(buf);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

bool failed(FileError* error, DWORD code) {
    if (error != nullptr) error->reason = error_text(code);
    return false;
}

bool failed(FileError* error, const char* reason) {
    if (error != nullptr) error->reason = reason;
    return false;
}

// Joins the two halves into one 64-bit tick count. Times before 1970 become 0, and the division
// drops ticks below a millisecond.
uint64_t filetime_to_unix_ms(const FILETIME& ft) {
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t < kUnixEpochIn100ns ? 0 : (t - kUnixEpochIn100ns) / k100nsPerMs;
}

// Negative times are clamped to the Unix epoch.
FILETIME unix_ms_to_filetime(int64_t unix_ms) {
    uint64_t t = kUnixEpochIn100ns + static_cast<uint64_t>(unix_ms < 0 ? 0 : unix_ms) * k100nsPerMs;
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(t & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

namespace {

// The first call only asks for the buffer size. The SID lies inside that same TOKEN_USER buffer,
// and its text form is released with LocalFree. Any failure gives an empty string.
std::wstring token_user_sid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<uint8_t> buf(size);
    if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
    auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

}  // namespace

std::wstring own_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::wstring sid = token_user_sid(token);
    CloseHandle(token);
    return sid;
}

// PID 0, and any process that cannot be opened or queried, counts as not ours. An empty SID on
// either side never matches.
bool process_is_own_user(DWORD pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    HANDLE token = nullptr;
    bool same = false;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        std::wstring theirs = token_user_sid(token);
        same = !theirs.empty() && theirs == own_user_sid();
        CloseHandle(token);
    }
    CloseHandle(process);
    return same;
}

// If the SID or the descriptor cannot be made, descriptor_ stays null and get() returns null.
OwnerOnlySecurity::OwnerOnlySecurity() {
    std::wstring sid = own_user_sid();
    if (sid.empty()) return;
    // Protected DACL: one entry, full access for this user, inherited by
    // files and folders made inside.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zelto::platform::win32
