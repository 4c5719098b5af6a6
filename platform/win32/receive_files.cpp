// Writing received files. Reparse points (symbolic links, junctions) where a
// received file or folder should go are refused, never written through; a
// folder given to the *_at calls is held open without delete sharing, so its
// path cannot be renamed away or replaced by a link while it is used.
#include "platform/win32/win32.h"

#include <aclapi.h>
#include <winioctl.h>

#include <map>
#include <mutex>
#include <string>

namespace zelto::platform {
namespace {

// WriteFile takes a DWORD count, so each call writes at most 1 GiB.
constexpr uint32_t kMaxWriteChunk = 1u << 30;
// Used for every handle kept in g_folders, whether open_folder or make_folder_at opened it.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;  // no FILE_SHARE_DELETE

// The handle is held for its sharing restriction. Child paths are built from path, not opened
// through the handle.
struct OpenFolder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;  // absolute, as opened
};

std::mutex g_folders_mutex;
// Maps each FolderHandle handed out to its open folder. Ids start at 1 and only grow, so a closed
// id is not handed out again.
std::map<int, OpenFolder> g_folders;  // guarded by g_folders_mutex
int g_next_folder = 1;                // guarded by g_folders_mutex

// Takes ownership of handle; close_folder later closes it.
FolderHandle keep_folder(HANDLE handle, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    const int id = g_next_folder++;
    g_folders[id] = OpenFolder{handle, path};
    return id;
}

// Copies the path under the lock. Returns false for an id that was never issued or is already
// closed.
bool folder_path(FolderHandle folder, std::string& path) {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    auto it = g_folders.find(folder);
    if (it == g_folders.end()) return false;
    path = it->second.path;
    return true;
}

// One name inside a folder: no separators, no stream (":"), none of the
// characters Windows keeps out of names, not "." or "..".
bool valid_name(const std::string& name, FileError* error) {
    // For example, "notes.txt" passes, while "a/b" and "a:b" fail.
    if (name.empty() || name == "." || name == "..") return win32::failed(error, "Not a valid name");
    for (unsigned char c : name) {
        if (c < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|') {
            return win32::failed(error, "The name has a character Windows does not allow in file names");
        }
    }
    return true;
}

bool child_path(FolderHandle folder, const std::string& name, std::string& path, FileError* error) {
    std::string parent;
    if (!folder_path(folder, parent)) return win32::failed(error, ERROR_INVALID_HANDLE);
    if (!valid_name(name, error)) return false;
    path = parent;
    if (path.back() != '\\') path.push_back('\\');
    path += name;
    return true;
}

// Checks an opened handle for a regular file that is no reparse point.
bool regular_file(HANDLE file, FileError* error) {
    // The checks run in this order, so a link to a folder is reported as a symbolic link, not as a
    // directory.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return win32::failed(error, GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return win32::failed(error, "Is a symbolic link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return win32::failed(error, "Is a directory");
    if (GetFileType(file) != FILE_TYPE_DISK) return win32::failed(error, "Not a regular file");
    return true;
}

// Offset 0 opens or creates the file; a nonzero offset resumes and needs the file to exist. The
// end of file is moved to offset, so an existing file is cut there, or extended when it is
// shorter.
OutputFile open_output(const std::string& path, uint64_t offset, bool sequential, FileError* error) {
    // LARGE_INTEGER is signed, so a larger offset cannot be passed on.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        win32::failed(error, ERROR_FILE_TOO_LARGE);
        return kNoOutputFile;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link at path as itself, so regular_file below refuses
    // it instead of writing through it.
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
    // While the file is open, other programs may read it but not write or delete it.
    HANDLE file = CreateFileW(win32::long_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              offset == 0 ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        win32::failed(error, GetLastError());
        return kNoOutputFile;
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    bool ok = regular_file(file, error);
    ok =
        ok && (SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || win32::failed(error, GetLastError()));
    ok = ok && (SetEndOfFile(file) || win32::failed(error, GetLastError()));
    if (!ok) {
        CloseHandle(file);
        return kNoOutputFile;
    }
    return win32::handle_to_int(file);
}

}  // namespace

OutputFile open_for_write(const std::string& path, uint64_t offset, FileError* error) {
    return open_output(path, offset, true, error);
}

// Writes at the current file pointer and loops over chunks and partial writes. A write that
// reports zero bytes is treated as a full disk, so the loop cannot spin.
bool write_output(OutputFile file, const void* data, std::size_t len, FileError* error) {
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, kMaxWriteChunk));
        DWORD written = 0;
        if (!WriteFile(win32::int_to_handle(file), p, chunk, &written, nullptr)) {
            return win32::failed(error, GetLastError());
        }
        if (written == 0) return win32::failed(error, ERROR_DISK_FULL);
        p += written;
        len -= written;
    }
    return true;
}

// Moves the file pointer forward by len without writing. The gap reads as zeros, and the next
// write lands after it.
bool skip_output(OutputFile file, uint64_t len, FileError* error) {
    if (len > static_cast<uint64_t>(INT64_MAX)) return win32::failed(error, ERROR_FILE_TOO_LARGE);
    HANDLE h = win32::int_to_handle(file);
    // Sparse, so the skipped range takes no space; where the file system
    // cannot, the zeros simply do.
    DWORD returned = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(len);
    return SetFilePointerEx(h, move, nullptr, FILE_CURRENT) || win32::failed(error, GetLastError());
}

// Sets the end of file directly, without moving the file pointer.
bool set_output_size(OutputFile file, uint64_t size, FileError* error) {
    if (size > static_cast<uint64_t>(INT64_MAX)) return win32::failed(error, ERROR_FILE_TOO_LARGE);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(win32::int_to_handle(file), FileEndOfFileInfo, &end, sizeof end) ||
           win32::failed(error, GetLastError());
}

// Sets only the last-write time; the creation and access times are passed as null and stay
// unchanged. Returns false without recording an error.
bool set_output_mtime(OutputFile file, int64_t unix_ms) {
    const FILETIME ft = win32::unix_ms_to_filetime(unix_ms);
    return SetFileTime(win32::int_to_handle(file), nullptr, nullptr, &ft) != 0;
}

void close_output(OutputFile file) {
    if (file != kNoOutputFile) CloseHandle(win32::int_to_handle(file));
}

// Opens for appending only and creates the file with an owner-only descriptor. READ_CONTROL and
// WRITE_DAC are asked for so the DACL below can be changed. A link at path is opened as itself and
// then refused.
OutputFile open_private_append(const std::string& path, FileError* error) {
    win32::OwnerOnlySecurity security;
    HANDLE file = CreateFileW(win32::long_form(path).c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, security.get(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        win32::failed(error, GetLastError());
        return kNoOutputFile;
    }
    // Read straight after CreateFileW, because regular_file's calls could overwrite the last
    // error. With OPEN_ALWAYS, ERROR_ALREADY_EXISTS on success means the file was already there.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!regular_file(file, error)) {
        CloseHandle(file);
        return kNoOutputFile;
    }
    // A file that was already there gets this user's access alone as well.
    if (existed && security.descriptor() != nullptr) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        // Only the DACL is applied, marked protected so inherited entries cannot widen it. The
        // owner, group and SACL are left alone, and the result of this call does not affect the
        // return value.
        if (GetSecurityDescriptorDacl(security.descriptor(), &present, &dacl, &defaulted) && present) {
            SetSecurityInfo(file, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            dacl, nullptr);
        }
    }
    return win32::handle_to_int(file);
}

// The path is made absolute before opening, so later child paths do not depend on the current
// directory. The root is opened following links and must turn out to be a directory, or
// ERROR_DIRECTORY is reported.
FolderHandle open_folder(const std::string& path, FileError* error) {
    const std::string full = absolute_path(path);
    HANDLE handle = CreateFileW(win32::long_form(full).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                kFolderShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        win32::failed(error, GetLastError());
        return kNoFolder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        win32::failed(error, ERROR_DIRECTORY);
        CloseHandle(handle);
        return kNoFolder;
    }
    return keep_folder(handle, full);
}

// Attributes are checked first, so a missing path reports its own error and a plain file reports
// ERROR_DIRECTORY.
bool folder_writable(const std::string& path, FileError* error) {
    const std::wstring wide = win32::long_form(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::failed(error, GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return win32::failed(error, ERROR_DIRECTORY);
    // Opening the folder for adding files asks the folder's ACL the very
    // question, without creating anything.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::failed(error, GetLastError());
    CloseHandle(handle);
    return true;
}

// CreateDirectoryW accepts a name that already exists, so the second open decides. That open does
// not follow links, and it refuses a link, a file or an unreadable entry at that name.
FolderHandle make_folder_at(FolderHandle parent, const std::string& name, FileError* error) {
    std::string path;
    if (!child_path(parent, name, path, error)) return kNoFolder;
    const std::wstring wide = win32::long_form(path);
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        win32::failed(error, GetLastError());
        return kNoFolder;
    }
    HANDLE handle =
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kFolderShare, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        win32::failed(error, GetLastError());
        return kNoFolder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    if (!GetFileInformationByHandle(handle, &info)) {
        refusal = "The folder cannot be read";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refusal = "Is a symbolic link";
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        refusal = "Not a directory";
    }
    if (refusal != nullptr) {
        win32::failed(error, refusal);
        CloseHandle(handle);
        return kNoFolder;
    }
    return keep_folder(handle, path);
}

// Removes the entry under the lock and closes the handle outside it. kNoFolder and unknown ids are
// ignored, so closing twice does nothing the second time.
void close_folder(FolderHandle folder) {
    if (folder == kNoFolder) return;
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> lock(g_folders_mutex);
        auto it = g_folders.find(folder);
        if (it == g_folders.end()) return;
        handle = it->second.handle;
        g_folders.erase(it);
    }
    CloseHandle(handle);
}

// Like open_for_write, but limited to one name inside a kept folder and without the
// sequential-scan hint.
OutputFile open_for_write_at(FolderHandle folder, const std::string& name, uint64_t offset,
                             FileError* error) {
    std::string path;
    if (!child_path(folder, name, path, error)) return kNoOutputFile;
    return open_output(path, offset, false, error);
}

// Both names are checked against the same folder. The source's own attributes, not a link's
// target, must show a plain file before replace_file moves it over the target.
bool replace_file_at(FolderHandle folder, const std::string& from, const std::string& to, FileError* error) {
    std::string from_path, to_path;
    if (!child_path(folder, from, from_path, error) || !child_path(folder, to, to_path, error)) return false;
    // A link at the target is replaced as a name, never followed; the source
    // must be a file this program wrote.
    DWORD attributes = GetFileAttributesW(win32::long_form(from_path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::failed(error, GetLastError());
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        return win32::failed(error, "Not a regular file");
    }
    return replace_file(from_path, to_path, error);
}

// Reports the size of a plain file by path. Links, folders and devices give false without an
// error, as does a failed query.
bool regular_file_size(const std::string& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32::long_form(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes &
        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return false;
    }
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

}  // namespace zelto::platform
