// Writing received files: opening at a resume offset, writing, stamping the
// modification time, renaming into place, creating folders, and receiving
// a stream's bytes. Nothing here follows a symbolic link at the final
// component.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#if defined(ZELTO_HAVE_SYSTEMD)
#include <systemd/sd-bus.h>
#endif

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace zelto::platform {
namespace {

constexpr mode_t kNewFileMode = 0666;  // the umask applies
constexpr mode_t kFolderMode = 0777;
// Bytes handed to one write(2) call; larger writes are split.
constexpr size_t kMaxWriteChunk = 16777216;

}  // namespace

namespace {

// Opens `name` relative to `dir` (AT_FDCWD for a plain path) as
// open_for_write describes, without the access-pattern hint.
OutputFile open_output(int dir, const char* name, uint64_t offset, FileError* error) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        failed(error, EFBIG);
        return kNoOutputFile;
    }
    constexpr int kBaseFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    if (offset == 0) {
        // Usually the name is free: a file made here and now is a regular,
        // empty file positioned at 0, so none of the checks below are needed.
        int fd = openat(dir, name, kBaseFlags | O_CREAT | O_EXCL, kNewFileMode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            failed_no_follow(error, errno);
            return kNoOutputFile;
        }
    }
    // O_NONBLOCK keeps a FIFO planted at the name from stalling the open;
    // the regular-file check below then refuses it.
    int flags = kBaseFlags | O_NONBLOCK;
    if (offset == 0) flags |= O_CREAT;
    int fd = openat(dir, name, flags, kNewFileMode);
    if (fd < 0) {
        failed_no_follow(error, errno);
        return kNoOutputFile;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 || failed(error, errno);
    if (ok && !S_ISREG(st.st_mode)) {
        ok = S_ISDIR(st.st_mode) ? failed(error, EISDIR) : failed(error, "Not a regular file");
    }
    if (ok) {
        int fl = fcntl(fd, F_GETFL);
        ok = (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) || failed(error, errno);
    }
    ok = ok && (ftruncate(fd, static_cast<off_t>(offset)) == 0 || failed(error, errno));
    ok = ok && (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ||
                failed(error, errno));
    if (!ok) {
        close(fd);
        return kNoOutputFile;
    }
    return fd;
}

}  // namespace

OutputFile open_for_write(const std::string& path, uint64_t offset, FileError* error) {
    const OutputFile fd = open_output(AT_FDCWD, path.c_str(), offset, error);
    if (fd != kNoOutputFile) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

OutputFile open_for_write_at(FolderHandle folder, const std::string& name, uint64_t offset,
                             FileError* error) {
    if (folder == kNoFolder) {
        failed(error, EBADF);
        return kNoOutputFile;
    }
    return open_output(folder, name.c_str(), offset, error);
}

bool write_output(OutputFile file, const void* data, std::size_t len, FileError* error) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const size_t piece = len < kMaxWriteChunk ? len : kMaxWriteChunk;
        ssize_t n = write(file, p, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(error, errno);
        // A regular file takes no bytes only when the disk is full.
        if (n == 0) return failed(error, ENOSPC);
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool skip_output(OutputFile file, uint64_t len, FileError* error) {
    if (len > static_cast<uint64_t>(INT64_MAX)) return failed(error, EFBIG);
    return lseek(file, static_cast<off_t>(len), SEEK_CUR) >= 0 || failed(error, errno);
}

bool set_output_size(OutputFile file, uint64_t size, FileError* error) {
    if (size > static_cast<uint64_t>(INT64_MAX)) return failed(error, EFBIG);
    for (;;) {
        if (ftruncate(file, static_cast<off_t>(size)) == 0) return true;
        if (errno != EINTR) return failed(error, errno);
    }
}

bool set_output_mtime(OutputFile file, int64_t unix_ms) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time untouched
    times[1].tv_sec = static_cast<time_t>(unix_ms / 1000);
    times[1].tv_nsec = static_cast<long>((unix_ms % 1000) * 1000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    return futimens(file, times) == 0;
}

void close_output(OutputFile file) {
    if (file != kNoOutputFile) close(file);
}

bool replace_file(const std::string& from, const std::string& to, FileError* error) {
    return rename(from.c_str(), to.c_str()) == 0 || failed(error, errno);
}

bool regular_file_size(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool replace_file_at(FolderHandle folder, const std::string& from, const std::string& to, FileError* error) {
    if (folder == kNoFolder) return failed(error, EBADF);
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0 || failed(error, errno);
}

FolderHandle open_folder(const std::string& path, FileError* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) failed(error, errno);
    return fd >= 0 ? fd : kNoFolder;
}

bool folder_writable(const std::string& path, FileError* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return failed(error, errno);
    if (!S_ISDIR(st.st_mode)) return failed(error, ENOTDIR);
    // The effective ids decide, as they do when a file is created.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 || failed(error, errno);
}

FolderHandle make_folder_at(FolderHandle parent, const std::string& name, FileError* error) {
    if (parent == kNoFolder) {
        failed(error, EBADF);
        return kNoFolder;
    }
    if (mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        failed(error, errno);
        return kNoFolder;
    }
    // O_NOFOLLOW refuses a link, O_DIRECTORY anything else that is no folder
    // (before opening it, so a FIFO cannot stall this).
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link to a folder gives ENOTDIR here; say what is really in the way.
        const int err = errno;
        struct stat st {};
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            failed(error, "Is a symbolic link");
        } else {
            failed_no_follow(error, err);
        }
    }
    return fd >= 0 ? fd : kNoFolder;
}

void close_folder(FolderHandle folder) {
    if (folder != kNoFolder) close(folder);
}

void size_stream_buffers(Socket) {}

#if defined(ZELTO_HAVE_SYSTEMD)
namespace {

constexpr uint64_t kShowItemsTimeoutUs = 3000000;

std::string file_uri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool reveal_in_file_manager(const std::string& path) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    const std::string uri = file_uri(path);
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1",
                                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                           "ShowItems");
    if (r >= 0) r = sd_bus_message_append(call, "ass", 1, uri.c_str(), "");
    if (r >= 0) r = sd_bus_call(bus, call, kShowItemsTimeoutUs, &bus_error, &reply);
    sd_bus_error_free(&bus_error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}
#else
bool reveal_in_file_manager(const std::string&) { return false; }
#endif

}  // namespace zelto::platform
