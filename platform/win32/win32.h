// Shared helpers of the Windows port: UTF-8 <-> UTF-16, the long path form
// every file call takes, the system's error texts, handles kept as the
// seam's int values, and the current user's identity.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zelto::platform::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
std::string narrow(const wchar_t* text, size_t len);

// The `\\?\` form of a path for the file calls: absolute, "\\" separators,
// past MAX_PATH, and taken literally (no trailing-dot or device-name games).
std::wstring long_form(const std::string& path);

// The system's text for an error code (FormatMessageW), without the line end.
std::string error_text(DWORD code);

// Fills `error`, when given, with the reason for `code`; returns false.
bool failed(FileError* error, DWORD code);
bool failed(FileError* error, const char* reason);

// The seam carries handles as int. Kernel handles of a 64-bit process fit in
// 32 bits (Windows keeps them so for 32-bit interop; sign extension restores
// them), so the conversion is lossless.
inline int handle_to_int(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
inline HANDLE int_to_handle(int v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }
inline int socket_to_int(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
inline SOCKET int_to_socket(int v) {
    return v < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned>(v));
}

// FILETIME (100 ns since 1601) to Unix milliseconds and back; 0 before 1970.
uint64_t filetime_to_unix_ms(const FILETIME& ft);
FILETIME unix_ms_to_filetime(int64_t unix_ms);

// The SID of this process's user as text ("S-1-5-21-..."), empty on failure.
std::wstring own_user_sid();

// Whether the process `pid` runs as this process's user (its token's user
// SID). False when it cannot be told.
bool process_is_own_user(DWORD pid);

// Security attributes that give this user alone full access (a protected
// DACL, inherited by what is made inside a folder). Valid while it lives.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    // Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Whether this process runs under wine (ntdll exports wine_get_version):
// tests of calls that wine does not implement faithfully skip themselves.
bool running_under_wine();

}  // namespace zelto::platform::win32

namespace zelto::platform::win32 {

// The event another process sets to ask process `pid` to end as on SIGTERM
// (signal_process without force); the process makes it when it starts
// waiting for termination (block_termination_signals, catch_interrupts).
std::wstring stop_event_name(DWORD pid);

// Quotes one argument so that the system's command-line splitting
// (CommandLineToArgvW, the C runtime) gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg);

}  // namespace zelto::platform::win32
