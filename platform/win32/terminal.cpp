// The console, for the command-line client: is a stream a console, how wide
// is it, and reading a key without showing it.
#include <string>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

// Once the text reaches this many characters, reading stops and the line counts as unfinished, so
// read_hidden_line returns false.
constexpr size_t kMaxHiddenLine = 4096;

// Maps descriptors 0, 1 and 2 to the standard input, output and error handles; any other value
// gives INVALID_HANDLE_VALUE.
HANDLE std_handle(int fd) {
    switch (fd) {
        case 0:
            return GetStdHandle(STD_INPUT_HANDLE);
        case 1:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case 2:
            return GetStdHandle(STD_ERROR_HANDLE);
        default:
            return INVALID_HANDLE_VALUE;
    }
}

}  // namespace

// A redirected stream fails either the file-type test (disk, pipe) or, for a character device such
// as NUL, GetConsoleMode. Only a real console passes both.
bool is_terminal(int fd) {
    HANDLE h = std_handle(fd);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode);
}

// Gives the width of the visible window, not of the buffer: Right - Left + 1, so columns 0 to 119
// give 120. Input (fd 0) and streams that are not consoles give 0.
int terminal_columns(int fd) {
    if (!is_terminal(fd) || fd == 0) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(std_handle(fd), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Opens the console devices directly instead of the standard handles, so the prompt and the input
// still reach the console when the standard streams are redirected.
bool read_hidden_line(const std::string& prompt, std::string& line) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return false;
    }
    const std::wstring wide_prompt = win32::widen(prompt);
    DWORD written = 0;
    WriteConsoleW(out, wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &written, nullptr);
    // Echo is off and line input is on, so ReadConsoleW returns only after Enter and nothing typed
    // appears on screen.
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    std::wstring text;
    bool ok = false;
    while (text.size() < kMaxHiddenLine && !interrupted()) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
        if (c == L'\n') {
            ok = true;
            break;
        }
        // Enter arrives as \r\n: the \r is dropped and the \n ends the line.
        if (c != L'\r') text.push_back(c);
    }
    // Restores the saved mode and writes the line break that the hidden Enter did not show.
    SetConsoleMode(in, mode);
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(out);
    if (ok) line = win32::narrow(text);
    return ok;
}

}  // namespace zelto::platform
