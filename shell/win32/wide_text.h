// UTF-8 (the program's text) to and from UTF-16 (the Win32 API's).
#pragma once

#include <windows.h>

#include <string>

namespace zelto::shell {

// A first call measures the UTF-16 length and a second fills the string. Empty input returns early
// because a zero byte count would make the conversion fail, and a failed measurement (n of 0) also
// gives an empty string.
inline std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string to_utf8(const wchar_t* wide) {
    if (!wide || !*wide) return {};
    // With -1 the count includes the terminator, so L"ab" gives n = 3. An n of 1 or less means
    // only the terminator or a failure.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminator
    return out;
}

}  // namespace zelto::shell
