// Paths, folders and whole-file reads and writes.
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One MiB serves as the read buffer and as the cap on each WriteFile, which keeps every chunk
// within a DWORD.
constexpr DWORD kReadChunk = 1 << 20;
// This masks the group and other bits of a POSIX mode. 0600 & 077 is 0 and gets the owner-only
// DACL, while 0644 leaves 044 and default security.
constexpr int kOwnerOnlyMask = 077;

bool is_folder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool write_all(HANDLE file, const std::string& data, FileError* error) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, kReadChunk));
        DWORD written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) {
            return win32::failed(error, GetLastError());
        }
        // A write that reports 0 bytes without an error is turned into disk full, so the loop
        // cannot spin.
        if (written == 0) return win32::failed(error, ERROR_DISK_FULL);
        done += written;
    }
    return true;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    if (path.rfind("\\\\?\\", 0) == 0) return path;  // already literal and absolute
    std::string full = path;
    for (char& c : full) {
        if (c == '/') c = '\\';
    }
    const bool has_drive = full.size() >= 2 && full[1] == ':';
    if (full[0] != '\\' && !has_drive) {
        // Relative to the current folder: joined here and folded below, so
        // that a name like "aux.log" stays a name.
        const DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring cwd(n, L'\0');
        // The first call gives the size with the terminator and the second the length without it,
        // so they differ by one unless the current folder changed in between. For "C:\work" n is 8
        // and the copy is 7. Any failure returns the input unchanged.
        if (n == 0 || GetCurrentDirectoryW(n, cwd.data()) + 1 != n) return path;
        cwd.resize(n - 1);
        full = win32::narrow(cwd) + "\\" + full;
    }
    const bool unc = full.rfind("\\\\", 0) == 0;
    const bool drive_absolute = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!unc && !drive_absolute) {
        // "\\x" on the current drive or "C:x": the system knows that drive's
        // current folder.
        const std::wstring wide = win32::widen(full);
        DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (n == 0) return path;
        std::wstring joined(n, L'\0');
        n = GetFullPathNameW(wide.c_str(), n, joined.data(), nullptr);
        // A result not shorter than the buffer means the buffer was too small, which happens when
        // the drive's folder grew after sizing.
        if (n == 0 || n >= joined.size()) return path;
        joined.resize(n);
        return win32::narrow(joined);
    }
    // Fold "." and ".." lexically below the root ("C:\\" or "\\\\server\\share").
    size_t root_end = 3;
    if (unc) {
        size_t server_end = full.find('\\', 2);
        size_t share_end =
            server_end == std::string::npos ? std::string::npos : full.find('\\', server_end + 1);
        // For "\\srv\share\a\..\b" the server ends at 5 and the share at 11, so the root is
        // "\\srv\share\". With no separator after the share, the whole string is the root.
        root_end = share_end == std::string::npos ? full.size() : share_end + 1;
    }
    std::string root = full.substr(0, root_end);
    if (root.back() != '\\') root.push_back('\\');
    std::vector<std::string> parts;
    size_t pos = root_end;
    // The <= lets the part after the final separator be read. Empty parts from doubled or trailing
    // separators are skipped.
    while (pos <= full.size()) {
        size_t end = full.find('\\', pos);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root is dropped, so "C:\..\x" folds to "C:\x" and "C:\a\.\b\..\c" to
            // "C:\a\c".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('\\');
        out += parts[i];
    }
    return out;
}

MakeDirResult make_dir(const std::string& path, bool owner_only, FileError* error) {
    std::wstring wide = win32::long_form(path);
    win32::OwnerOnlySecurity security;
    if (CreateDirectoryW(wide.c_str(), owner_only ? security.get() : nullptr)) return MakeDirResult::Created;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        // An existing name that is a file is a failure, not AlreadyExists.
        if (is_folder(wide)) return MakeDirResult::AlreadyExists;
        win32::failed(error, "Not a directory");
        return MakeDirResult::Failed;
    }
    win32::failed(error, err);
    // A missing parent is reported apart from other failures, and the error text is filled for
    // both.
    return err == ERROR_PATH_NOT_FOUND ? MakeDirResult::ParentMissing : MakeDirResult::Failed;
}

bool file_names_ignore_case() { return true; }

bool path_exists(const std::string& path) {
    return GetFileAttributesW(win32::long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool file_size(const std::string& path, uint64_t& size) {
    FileStat st;
    // Folders, other kinds and a failed stat all give false.
    if (!stat_path(path, st) || st.kind != FileKind::File) return false;
    size = st.size;
    return true;
}

bool remove_file(const std::string& path) {
    std::wstring wide = win32::long_form(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return DeleteFileW(wide.c_str()) != 0;
}

bool read_file(const std::string& path, std::string& out, FileError* error) {
    HANDLE file = CreateFileW(win32::long_form(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32::failed(error, GetLastError());
    std::string data;
    std::vector<char> buf(kReadChunk);
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buf.data(), kReadChunk, &n, nullptr)) {
            ok = win32::failed(error, GetLastError());
            break;
        }
        if (n == 0) break;
        data.append(buf.data(), n);
    }
    CloseHandle(file);
    // out is replaced only after a full read. On failure it keeps its previous content.
    if (ok) out = std::move(data);
    return ok;
}

bool write_file(const std::string& path, const std::string& data, int mode, FileError* error) {
    const std::string full = absolute_path(path);
    uint8_t suffix_bytes[6];
    random_bytes(suffix_bytes, sizeof suffix_bytes);
    std::string suffix = ".tmp-";
    // Each random byte gives one hex digit from its low four bits, so the temporary name ends in
    // ".tmp-" and six digits.
    for (uint8_t b : suffix_bytes) suffix += "0123456789abcdef"[b & 15];
    const std::wstring temp = win32::long_form(full + suffix);
    // A file private to its owner (mode 0600) gets an owner-only DACL.
    win32::OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* attributes = (mode & kOwnerOnlyMask) == 0 ? security.get() : nullptr;
    HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32::failed(error, GetLastError());
    bool ok = write_all(file, data, error);
    // The data is flushed before the rename, so the content is on disk before the target name
    // moves to it.
    ok = ok && (FlushFileBuffers(file) || win32::failed(error, GetLastError()));
    // The handle is closed before the move, since the unshared open file could not be renamed.
    CloseHandle(file);
    ok = ok && replace_file(full + suffix, full, error);
    // Any failure deletes the temporary file. The target keeps its old content whenever the move
    // did not happen.
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

bool replace_file(const std::string& from, const std::string& to, FileError* error) {
    const std::wstring target = win32::long_form(to);
    // A read-only target refuses to be replaced; the new content takes its place.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!MoveFileExW(win32::long_form(from).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return win32::failed(error, GetLastError());
    }
    return true;
}

}  // namespace zelto::platform
