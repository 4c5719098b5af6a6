// Starting, stopping and waiting for child processes, and the UTF-8 form of
// this program's own command line.
#include "platform/win32/win32.h"

#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zelto::platform {

// HeapCompact merges free blocks of the process heap and may give unused pages back to the system.
void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

namespace {

// The exit code a forced stop leaves; wait_process reports it as -1, like a
// process ended by a signal.
constexpr UINT kKilledExitCode = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

std::mutex g_children_mutex;
// Each child's process handle stays here from start_process until wait_process sees it end and
// closes it.
std::map<int, HANDLE> g_children;  // guarded by g_children_mutex
// This holds the pids force-stopped by signal_process, so wait_process can tell a kill from a
// normal exit.
std::set<int> g_killed;            // guarded by g_children_mutex

HANDLE child_handle(int pid) {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    auto it = g_children.find(pid);
    return it == g_children.end() ? nullptr : it->second;
}

}  // namespace

namespace win32 {

// A child that creates this event can be asked by signal_process to stop without being terminated.
std::wstring stop_event_name(DWORD pid) { return L"Local\\ZeltoStop-" + std::to_wstring(pid); }

std::wstring quote_argument(const std::wstring& arg) {
    // A non-empty argument with no space, tab, newline, vertical tab or quote passes as it is. An
    // empty one becomes a pair of quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out.push_back(L'"');
    return out;
}

}  // namespace win32

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    // Arguments come from the wide command line, so non-ASCII text converts to UTF-8. argv is used
    // only when parsing fails, and then the console code page is left alone.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (wide == nullptr) {
        out.assign(argv, argv + argc);
        return out;
    }
    for (int i = 0; i < count; ++i) out.push_back(win32::narrow(std::wstring(wide[i])));
    LocalFree(wide);
    // Console output is UTF-8, as the texts are.
    SetConsoleOutputCP(CP_UTF8);
    return out;
}

void use_parent_console() {
    // A handle the caller passed (a pipe, a file, a console) is kept: only
    // the streams that have nowhere to go are pointed at the console.
    auto has_place = [](DWORD which) {
        HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool out = has_place(STD_OUTPUT_HANDLE), err = has_place(STD_ERROR_HANDLE);
    // Nothing changes when both streams already have a place or when there is no parent console to
    // attach to.
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    SetConsoleOutputCP(CP_UTF8);
    if (!out && _wfreopen(L"CONOUT$", L"w", stdout) != nullptr) {
        // The std handle is updated too, so Win32 calls that use it reach the same console as the
        // C stream.
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    }
    if (!err && _wfreopen(L"CONOUT$", L"w", stderr) != nullptr) {
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
    }
}

std::string own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return win32::narrow(path);
        }
        // A full buffer means the path was cut short, so the buffer doubles from 260 to 520 and on
        // until the path fits.
        path.resize(path.size() * 2);
    }
}

int start_process(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "no program to start";
        return -1;
    }
    std::wstring command_line;
    for (const std::string& arg : argv) {
        if (!command_line.empty()) command_line.push_back(L' ');
        command_line += win32::quote_argument(win32::widen(arg));
    }
    // Standard input, output and error go to NUL; only those handles are
    // inherited.
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        error = "NUL: " + win32::error_text(GetLastError());
        return -1;
    }
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<uint8_t> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    HANDLE inherited[] = {nul};
    // The first sizing call fails by design and only fills attr_size. If the list cannot be built,
    // the child inherits every inheritable handle of this process instead of only NUL.
    bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = nul;
    startup.StartupInfo.hStdError = nul;
    if (have_list) startup.lpAttributeList = attrs;
    PROCESS_INFORMATION info{};
    // CREATE_NEW_PROCESS_GROUP makes the child's pid the id of its own group, which is what the
    // Ctrl-Break in signal_process addresses.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const std::wstring program = win32::widen(argv[0]);
    // With the program given as the application name, CreateProcessW does not search PATH for it.
    BOOL ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             nullptr, &startup.StartupInfo, &info);
    const DWORD err = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attrs);
    CloseHandle(nul);
    if (!ok) {
        error = argv[0] + ": " + win32::error_text(err);
        return -1;
    }
    // The process handle is kept for wait_process and signal_process. The thread handle is not
    // needed.
    CloseHandle(info.hThread);
    const int pid = static_cast<int>(info.dwProcessId);
    std::lock_guard<std::mutex> lock(g_children_mutex);
    g_children[pid] = info.hProcess;
    return pid;
}

void signal_process(int pid, bool force) {
    if (!force) {
        // A child waiting on its stop event gets this graceful request and nothing more.
        HANDLE stop =
            OpenEventW(EVENT_MODIFY_STATE, FALSE, win32::stop_event_name(static_cast<DWORD>(pid)).c_str());
        if (stop != nullptr) {
            SetEvent(stop);
            CloseHandle(stop);
            return;
        }
        // Not waiting for its event (yet): a console program of our console
        // still gets Ctrl-Break.
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid))) return;
    }
    HANDLE process = child_handle(pid);
    bool opened = false;
    if (process == nullptr) {
        // A pid that is not a known child is opened only to terminate it and is closed afterwards.
        process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        opened = process != nullptr;
    }
    if (process == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        // The pid is marked before TerminateProcess, so a wait that follows sees the mark.
        g_killed.insert(pid);
    }
    TerminateProcess(process, kKilledExitCode);
    if (opened) CloseHandle(process);
}

bool wait_process(int pid, int timeout_ms, int& exit_code) {
    HANDLE process = child_handle(pid);
    if (process == nullptr) return false;
    // A negative timeout becomes 0, a single check. On timeout the handle and its entry are kept
    // for a later wait.
    if (WaitForSingleObject(process, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    std::lock_guard<std::mutex> lock(g_children_mutex);
    // A result of -1 needs both the mark and the kill code, so a child that exited on its own
    // first keeps its real code.
    const bool killed = g_killed.erase(pid) > 0 && code == kKilledExitCode;
    exit_code = killed ? -1 : static_cast<int>(code);
    CloseHandle(process);
    g_children.erase(pid);
    return true;
}

}  // namespace zelto::platform
