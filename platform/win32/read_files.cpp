// Reading and listing source files. Reparse points inside a folder (links,
// junctions) are reported as links, so the scan leaves them out; a root that
// is itself one is followed.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

// Readers do not stand in the way of other programs writing or renaming the
// files being sent.
constexpr DWORD kReadShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile takes a DWORD count, so one read asks for at most 1 GiB; read_file_at may therefore
// return fewer bytes than requested.
constexpr uint32_t kMaxReadChunk = 1u << 30;

// Combines two 32-bit halves into one value: high 1 and low 5 give 4294967301.
uint64_t join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The reparse bit is tested first, so a link to a folder counts as a Link, not a Folder. Only
// plain files get a size and mtime_ms; the other kinds keep FileStat's defaults.
FileStat to_file_stat(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
    FileStat st;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        st.kind = FileKind::Link;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        st.kind = FileKind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        st.kind = FileKind::Other;
    } else {
        st.kind = FileKind::File;
        st.size = join(size_high, size_low);
        st.mtime_ms = win32::filetime_to_unix_ms(written);
    }
    return st;
}

// The FILETIME value, in 100-ns ticks, of the Unix epoch.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000ll;

// Converts FILETIME ticks to nanoseconds since the Unix epoch and clamps earlier times to 0: the
// epoch plus 10 ticks gives 1000 ns.
int64_t filetime_ns(int64_t ticks) {
    return ticks < kUnixEpochIn100ns ? 0 : (ticks - kUnixEpochIn100ns) * 100;
}

// Times and identity of an open file: FILE_ID_INFO where the system has it,
// else the volume serial number and 64-bit file index.
void add_version(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, FileStat& st) {
    // FileBasicInfo also carries the change time. The fallback has only the last write time, so
    // there changed_ns keeps its prior value.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        st.mtime_ns = filetime_ns(basic.LastWriteTime.QuadPart);
        st.changed_ns = filetime_ns(basic.ChangeTime.QuadPart);
    } else {
        st.mtime_ns = filetime_ns(static_cast<int64_t>(
            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)));
    }
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        st.identity.volume = id.VolumeSerialNumber;
        // The 128-bit id is copied in memory order into two 64-bit halves; the first goes to file
        // and the second to file_high.
        uint64_t halves[2] = {};
        static_assert(sizeof halves == sizeof id.FileId);
        std::memcpy(halves, &id.FileId, sizeof halves);
        st.identity.file = halves[0];
        st.identity.file_high = halves[1];
    } else {
        // The older identity fills only volume and file, and leaves file_high as it was.
        st.identity.volume = info.dwVolumeSerialNumber;
        st.identity.file = join(info.nFileIndexHigh, info.nFileIndexLow);
    }
}

// Clearing the reparse bit classifies whatever the handle reached. Only regular files get times
// and identity.
FileStat handle_stat(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    // Opened through any link: what it points to.
    FileStat st = to_file_stat(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, info.nFileSizeHigh,
                               info.nFileSizeLow, info.ftLastWriteTime);
    if (st.kind == FileKind::File) add_version(h, info, st);
    return st;
}

// Fills the times and identity of a file met in a listing (not followed).
void add_listed_version(const std::wstring& path, FileStat& st) {
    // Opens the entry itself, not a link's target, and asks only for attribute access; backup
    // semantics is needed to open a folder. If the open fails, st keeps what the listing gave.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kReadShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) add_version(h, info, st);
    CloseHandle(h);
}

}  // namespace

// Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, which is how a root that is itself
// a link gets followed. failed records the error and yields false.
bool stat_path(const std::string& path, FileStat& out, FileError* error) {
    HANDLE handle = CreateFileW(win32::long_form(path).c_str(), FILE_READ_ATTRIBUTES, kReadShare, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::failed(error, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) || win32::failed(error, GetLastError());
    if (ok) out = handle_stat(handle, info);
    CloseHandle(handle);
    return ok;
}

// Lists with FindExInfoBasic, which skips short names, and with large fetches. out is cleared
// first; after an error partway, it keeps the entries read so far.
bool list_folder(const std::string& path, std::vector<FolderChild>& out, FileError* error) {
    out.clear();
    std::wstring pattern = win32::long_form(path);
    if (pattern.back() != L'\\') pattern.push_back(L'\\');
    const std::wstring folder = pattern;
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || win32::failed(error, err);  // ERROR_FILE_NOT_FOUND: empty
    }
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        FolderChild child;
        child.name = win32::narrow(std::wstring(name));
        child.stat =
            to_file_stat(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
        // Each listed file costs a second open to fetch its times and identity.
        if (child.stat.kind == FileKind::File) add_listed_version(folder + name, child.stat);
        out.push_back(std::move(child));
    } while (FindNextFileW(find, &data));
    // The loop ends when FindNextFileW fails. ERROR_NO_MORE_FILES marks a complete listing and any
    // other code is an error. GetLastError is read before FindClose can change it.
    const DWORD err = GetLastError();
    FindClose(find);
    return err == ERROR_NO_MORE_FILES || win32::failed(error, err);
}

// With follow_link false, a link is opened as itself and then refused as a symbolic link. Backup
// semantics lets a folder open, so it is refused as a directory instead of failing with a system
// error.
FileHandle open_for_reading(const std::string& path, bool sequential, bool follow_link, FileError* error) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS |
                        (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0) |
                        (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = CreateFileW(win32::long_form(path).c_str(), GENERIC_READ, kReadShare, nullptr,
                              OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        win32::failed(error, GetLastError());
        return kInvalidFile;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    // Only disk files pass; pipes, consoles and character devices are refused.
    if (!GetFileInformationByHandle(file, &info) || GetFileType(file) != FILE_TYPE_DISK) {
        refusal = "Not a regular file";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refusal = "Is a symbolic link";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = "Is a directory";
    }
    if (refusal != nullptr) {
        win32::failed(error, refusal);
        CloseHandle(file);
        return kInvalidFile;
    }
    return win32::handle_to_int(file);
}

bool stat_file(FileHandle file, FileStat& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(win32::int_to_handle(file), &info)) return false;
    out = handle_stat(win32::int_to_handle(file), info);
    return true;
}

// Reads at a given position through the OVERLAPPED offsets, in one call of at most kMaxReadChunk
// bytes. It returns the count read, 0 at end of file and -1 on error. Offset 0x100000010 splits
// into OffsetHigh 1 and Offset 0x10.
long read_file_at(FileHandle file, uint64_t offset, void* buf, std::size_t len, FileError* error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, kMaxReadChunk));
    if (!ReadFile(win32::int_to_handle(file), buf, chunk, &n, &at)) {
        const DWORD err = GetLastError();
        // A read that starts at or past the end reports ERROR_HANDLE_EOF, which is returned as end
        // of file rather than as an error.
        if (err == ERROR_HANDLE_EOF) return 0;
        win32::failed(error, err);
        return -1;
    }
    return static_cast<long>(n);
}

void close_file(FileHandle file) {
    if (file != kInvalidFile) CloseHandle(win32::int_to_handle(file));
}

}  // namespace zelto::platform
