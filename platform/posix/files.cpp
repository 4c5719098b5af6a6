// Paths, folders and whole-file reads and writes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace zelto::platform {
namespace {

constexpr mode_t kFolderMode = 0777;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr size_t kReadChunk = 65536;

std::string current_folder() {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

bool write_all(int fd, const char* data, size_t len, FileError* error) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(error, errno);
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Flushes a folder's entries so a rename inside it survives a crash.
void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        std::string cwd = current_folder();
        if (cwd.empty()) return path;
        full = cwd + "/" + path;
    }

    // Fold "." and ".." lexically; ".." at the root stays at the root.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t end = full.find('/', pos);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& part : parts) {
        out.push_back('/');
        out += part;
    }
    return out;
}

MakeDirResult make_dir(const std::string& path, bool owner_only, FileError* error) {
    if (mkdir(path.c_str(), owner_only ? kPrivateFolderMode : kFolderMode) == 0)
        return MakeDirResult::Created;
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return MakeDirResult::AlreadyExists;
        // Something other than a folder is in the way: mkdir's own answer.
        failed(error, ENOTDIR);
        return MakeDirResult::Failed;
    }
    failed(error, err);
    if (err == ENOENT) return MakeDirResult::ParentMissing;
    return MakeDirResult::Failed;
}

bool file_names_ignore_case() { return false; }

bool path_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool file_size(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

bool read_file(const std::string& path, std::string& out, FileError* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(error, errno);
    std::string data;
    char buf[kReadChunk];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = failed(error, errno);
            break;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (ok) out = std::move(data);
    return ok;
}

OutputFile open_private_append(const std::string& path, FileError* error) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        failed_no_follow(error, errno);
        return kNoOutputFile;
    }
    // A file left by an older version may be readable by everyone.
    struct stat st {};
    if (fstat(fd, &st) != 0 ||
        ((st.st_mode & 07777) != kPrivateFileMode && fchmod(fd, kPrivateFileMode) != 0)) {
        failed(error, errno);
        close(fd);
        return kNoOutputFile;
    }
    return fd;
}

bool write_file(const std::string& path, const std::string& data, int mode, FileError* error) {
    // A name of its own per call, so concurrent writers never share a file.
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return failed(error, errno);
    bool ok = write_all(fd, data.data(), data.size(), error) && (fsync(fd) == 0 || failed(error, errno));
    // The first failure is the reason given; close reports late write errors.
    if (close(fd) != 0 && ok) ok = failed(error, errno);
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = failed(error, errno);
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    sync_folder(parent_of(path));
    return true;
}

}  // namespace zelto::platform
