// Reading source files and listing folders for outgoing transfers.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace zelto::platform {
namespace {

// Converts stat results into a FileStat. Only a regular file gets a size. Any other type, such as
// a FIFO or socket, keeps the FileStat's default kind. The device and inode numbers form the
// identity.
FileStat to_file_stat(const struct stat& st) {
    FileStat out;
    if (S_ISREG(st.st_mode)) {
        out.kind = FileKind::File;
        out.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = FileKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        out.kind = FileKind::Link;
    }
    // Times before 1970 have no unsigned form; they read as 0.
    if (st.st_mtim.tv_sec >= 0) {
        // For example, tv_sec 2 and tv_nsec 345678901 give 2345 ms.
        out.mtime_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    }
    // Signed nanosecond times keep pre-1970 values that mtime_ms drops.
    out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out.identity.volume = static_cast<uint64_t>(st.st_dev);
    out.identity.file = static_cast<uint64_t>(st.st_ino);
    return out;
}

}  // namespace

// Uses stat, which follows links, so a link reports its target and never gets the Link kind.
bool stat_path(const std::string& path, FileStat& out, FileError* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return failed(error, errno);
    out = to_file_stat(st);
    return true;
}

// Fills out with every entry except "." and "..". Out is cleared first, so a failed open leaves it
// empty. Folders and links known from the listing carry only their kind, with no size, time or
// identity.
bool list_folder(const std::string& path, std::vector<FolderChild>& out, FileError* error) {
    out.clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return failed(error, errno);
    const int dir_fd = dirfd(dir);
    while (true) {
        errno = 0;
        struct dirent* ent = readdir(dir);
        if (ent == nullptr) break;
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        FolderChild child;
        child.name = name;
        // The listing's type saves a call for folders and links; files need
        // one for their size and time.
        if (ent->d_type == DT_DIR) {
            child.stat.kind = FileKind::Folder;
        } else if (ent->d_type == DT_LNK) {
            child.stat.kind = FileKind::Link;
        } else {
            struct stat st;
            // AT_SYMLINK_NOFOLLOW keeps a link whose type the listing did not give from being
            // reported as its target.
            if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            child.stat = to_file_stat(st);
        }
        out.push_back(std::move(child));
    }
    // This also closes dir_fd, which belongs to the DIR stream.
    closedir(dir);
    return true;
}

FileHandle open_for_reading(const std::string& path, bool sequential, bool follow_link, FileError* error) {
    // O_NONBLOCK keeps a FIFO from stalling the open, O_NOCTTY a terminal
    // from becoming ours; the type check below then refuses both.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!follow_link) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (follow_link) {
            failed(error, errno);
        } else {
            failed_no_follow(error, errno);
        }
        return kInvalidFile;
    }
    // Zeroed, so a failed fstat leaves st_mode 0 and reaches the last branch with fstat's own
    // errno.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved before the calls that report the error.
        const int err = errno;
        if (S_ISDIR(st.st_mode)) {
            failed(error, EISDIR);
        } else if (st.st_mode != 0) {
            failed(error, "Not a regular file");
        } else {
            failed(error, err);
        }
        close(fd);
        return kInvalidFile;
    }
    if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool stat_file(FileHandle file, FileStat& out) {
    struct stat st;
    if (fstat(file, &st) != 0) return false;
    out = to_file_stat(st);
    return true;
}

// Reads until len bytes are in or end of file. A smaller count therefore means the file ended; for
// example, asking for 100 bytes at 40 bytes from the end returns 40. An error after some bytes
// returns those bytes. -1 with the error set comes only when nothing was read.
long read_file_at(FileHandle file, uint64_t offset, void* buf, std::size_t len, FileError* error) {
    char* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = pread(file, p + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (got > 0) return static_cast<long>(got);
            failed(error, errno);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

void close_file(FileHandle file) {
    // Closing kInvalidFile is a no-op, so callers may close unconditionally.
    if (file != kInvalidFile) close(file);
}

}  // namespace zelto::platform
