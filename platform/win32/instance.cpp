// Single-instance guard: the named mutex "Local\Zelto-<hash>" marks the
// holder (the system drops it when the holder exits, even after a crash),
// and the holder answers later copies on the named pipe of the same name.
// Both are open to this user alone.
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

// A later copy sends "show", optionally followed by a space and its
// activation token, and a line end; the holder answers with one line. The
// command-line client sends "where" and gets the page address alone.
constexpr const char kShowWord[] = "show";
constexpr const char kWhereWord[] = "where";
constexpr const char kNamePrefix[] = "zelto-";
constexpr size_t kMaxLine = 256;
constexpr DWORD kIoTimeoutMs = 2000;
constexpr DWORD kPipeBufferBytes = 512;
constexpr int kAskAttempts = 10;
constexpr DWORD kAskPauseMs = 200;

std::mutex g_address_mutex;
std::string g_address;  // guarded by g_address_mutex

std::string published_address() {
    std::lock_guard<std::mutex> lock(g_address_mutex);
    return g_address;
}

// "zelto-<digits>" becomes "Zelto-<digits>", as Windows names it.
std::wstring object_name(const std::string& name) {
    std::string rest = name.rfind(kNamePrefix, 0) == 0 ? name.substr(sizeof kNamePrefix - 1) : name;
    return L"Zelto-" + win32::widen(rest);
}

std::wstring mutex_name(const std::string& name) { return L"Local\\" + object_name(name); }
std::wstring pipe_name(const std::string& name) { return L"\\\\.\\pipe\\" + object_name(name); }

// One overlapped read or write that gives up after kIoTimeoutMs.
bool pipe_io(HANDLE pipe, bool write, void* buf, DWORD len, DWORD& done) {
    OVERLAPPED io{};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) return false;
    BOOL ok = write ? WriteFile(pipe, buf, len, nullptr, &io) : ReadFile(pipe, buf, len, nullptr, &io);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(io.hEvent, kIoTimeoutMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &io);
        ok = TRUE;
    }
    ok = ok && GetOverlappedResult(pipe, &io, &done, TRUE);
    CloseHandle(io.hEvent);
    return ok && done > 0;
}

bool read_line(HANDLE pipe, std::string& line) {
    line.clear();
    while (line.size() < kMaxLine) {
        char c = 0;
        DWORD n = 0;
        if (!pipe_io(pipe, false, &c, 1, n)) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

void send_all(HANDLE pipe, std::string text) {
    size_t sent = 0;
    while (sent < text.size()) {
        DWORD n = 0;
        if (!pipe_io(pipe, true, text.data() + sent, static_cast<DWORD>(text.size() - sent), n)) return;
        sent += n;
    }
}

// Tokens are handed to the window system: printable ASCII without spaces.
bool valid_token(const std::string& token) {
    if (token.size() > 200) return false;
    for (char c : token) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// "show" or "show <token>"; false for anything else.
bool parse_show_line(const std::string& line, std::string& token) {
    const std::string word = kShowWord;
    token.clear();
    if (line == word) return true;
    if (line.size() <= word.size() + 1 || line.compare(0, word.size() + 1, word + " ") != 0) return false;
    token = line.substr(word.size() + 1);
    return valid_token(token);
}

HANDLE make_pipe(const std::wstring& name, bool first, win32::OwnerOnlySecurity& security) {
    return CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, security.get());
}

bool wait_for_client(HANDLE pipe) {
    OVERLAPPED io{};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) return false;
    bool connected = ConnectNamedPipe(pipe, &io) != 0;
    if (!connected) {
        DWORD err = GetLastError();
        if (err == ERROR_PIPE_CONNECTED) {
            connected = true;
        } else if (err == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            connected = GetOverlappedResult(pipe, &io, &ignored, TRUE) != 0;
        }
    }
    CloseHandle(io.hEvent);
    return connected;
}

void serve_show_requests(std::wstring name, HANDLE pipe, ShowRequestHandler on_show_request) {
    win32::OwnerOnlySecurity security;
    for (;;) {
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = make_pipe(name, false, security);
            if (pipe == INVALID_HANDLE_VALUE) {
                Sleep(kIoTimeoutMs);  // out of resources: try again later
                continue;
            }
        }
        const bool connected = wait_for_client(pipe);
        // The next instance is there before this one goes, so that a caller
        // never finds the name missing while the holder runs.
        HANDLE next = make_pipe(name, false, security);
        if (connected) {
            ULONG client = 0;
            std::string line, token;
            if (GetNamedPipeClientProcessId(pipe, &client) && win32::process_is_own_user(client) &&
                read_line(pipe, line)) {
                if (line == kWhereWord) {
                    send_all(pipe, published_address() + "\n");
                } else if (parse_show_line(line, token)) {
                    std::string reply = on_show_request ? on_show_request(token) : std::string();
                    if (reply.find('\n') != std::string::npos) reply.clear();
                    send_all(pipe, reply + "\n");
                }
            }
            FlushFileBuffers(pipe);
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
        pipe = next;
    }
}

enum class AskResult { Asked, NoHolder, ForeignHolder };

AskResult ask_holder(const std::string& name, const std::string& request, std::string& reply) {
    const std::wstring path = pipe_name(name);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD err = GetLastError();
        if (err == ERROR_ACCESS_DENIED) return AskResult::ForeignHolder;
        if (err != ERROR_PIPE_BUSY || !WaitNamedPipeW(path.c_str(), kIoTimeoutMs)) return AskResult::NoHolder;
    }
    if (pipe == INVALID_HANDLE_VALUE) return AskResult::NoHolder;
    ULONG server = 0;
    AskResult result = AskResult::ForeignHolder;
    if (GetNamedPipeServerProcessId(pipe, &server) && win32::process_is_own_user(server)) {
        // The holder may then bring its window to the front.
        if (request != kWhereWord) AllowSetForegroundWindow(server);
        send_all(pipe, request + "\n");
        if (!read_line(pipe, reply)) reply.clear();
        result = AskResult::Asked;
    }
    CloseHandle(pipe);
    return result;
}

}  // namespace

bool take_single_instance(const std::string& name, ShowRequestHandler on_show_request,
                          std::string& holder_reply) {
    holder_reply.clear();
    if (name.empty()) return true;
    win32::OwnerOnlySecurity security;
    HANDLE mutex = CreateMutexW(security.get(), FALSE, mutex_name(name).c_str());
    if (mutex == nullptr) return true;  // held by another account, or no guard possible: run
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        // Held until the process ends: the handle is never closed.
        HANDLE pipe = make_pipe(pipe_name(name), true, security);
        std::thread(serve_show_requests, pipe_name(name), pipe, on_show_request).detach();
        return true;
    }
    CloseHandle(mutex);
    // The holder may still be starting its pipe; ask a few times.
    for (int attempt = 0; attempt < kAskAttempts; ++attempt) {
        switch (ask_holder(name, kShowWord, holder_reply)) {
            case AskResult::Asked:
                return false;
            case AskResult::ForeignHolder:
                return true;
            case AskResult::NoHolder:
                Sleep(kAskPauseMs);
                break;
        }
    }
    return false;
}

void set_single_instance_address(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_address_mutex);
    g_address = address.find('\n') == std::string::npos ? address : std::string();
}

bool ask_single_instance_address(const std::string& name, std::string& address) {
    address.clear();
    if (name.empty()) return false;
    return ask_holder(name, kWhereWord, address) == AskResult::Asked;
}

}  // namespace zelto::platform
