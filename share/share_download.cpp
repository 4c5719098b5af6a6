/*
 * Streams shared files to a browser. send_file_bytes copies one file in chunks to a sink,
 * optionally feeding a CRC. plan_zip scans the shared items in advance into a ZipWriter's entries,
 * with source paths and root flags kept index-aligned beside them. send_zip then writes each
 * entry's local header, its bytes and a data descriptor, then the central directory. plan_zip must
 * run first, and the archive length it fixes must match what send_zip sends. count_folder totals
 * the files and bytes under one folder.
 */
#include "share/share_download.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/text.h"
#include "send/scan.h"
#include "share/crc32.h"
#include "transfer/received_names.h"
#include "transfer/transfer.h"

namespace zelto {

namespace {

// Names from ReceivedNames use the system's separator; a ZIP's are "/".
std::string zip_path(std::string path) {
    for (char& c : path) {
        if (c == platform::kPathSeparator) c = '/';
    }
    return path;
}

}  // namespace

// Sends exactly size bytes from the start of the file. A read of 0 before that means the file
// shrank, and growth past size is never sent, so the output always matches the length already
// announced.
bool send_file_bytes(const std::string& path, uint64_t size, bool follow_link, const DownloadSink& sink,
                     Crc32* crc, std::string& error) {
    platform::FileError why;
    platform::FileHandle file = platform::open_for_reading(path, true, follow_link, &why);
    if (file == platform::kInvalidFile) {
        error = "Cannot read " + path + ": " + why.reason;
        return false;
    }
    // The buffer is at most one chunk and no larger than the file; a zero-size file sends nothing
    // and still succeeds.
    std::string buffer(static_cast<std::size_t>(std::min<uint64_t>(size, kDownloadChunkBytes)), '\0');
    uint64_t at = 0;
    bool ok = true;
    while (at < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size - at, buffer.size()));
        const long got = platform::read_file_at(file, at, buffer.data(), want, &why);
        if (got <= 0) {
            error = got == 0 ? "The file " + path + " became shorter while it was sent"
                             : "Cannot read " + path + ": " + why.reason;
            ok = false;
            break;
        }
        // The CRC covers exactly the bytes handed to the sink.
        if (crc != nullptr) crc->update(buffer.data(), static_cast<std::size_t>(got));
        if (!sink(buffer.data(), static_cast<std::size_t>(got))) {
            error = "The download stopped";
            ok = false;
            break;
        }
        at += static_cast<uint64_t>(got);
    }
    // The file is closed on every path once it has been opened.
    platform::close_file(file);
    return ok;
}

bool plan_zip(const std::vector<SharedItem>& items, ZipPlan& plan, std::string& error, ZipLimits limits) {
    std::vector<ZipEntry> entries;
    plan.sources.clear();
    plan.roots.clear();
    // Each item a root, under a name cleaned and unique among them.
    std::vector<TransferRoot> roots;
    std::set<std::string> taken;
    const ReceivedNames keys;
    for (const SharedItem& item : items) {
        // Names are compared through ReceivedNames keys, so two items whose cleaned names share a
        // key get distinct archive names. Folders are renamed without the file-style handling that
        // unique_name applies when its second argument is true.
        const std::string dest = unique_name(safe_file_name(item.name), !item.dir, [&](const std::string& n) {
            return taken.count(keys.key(n)) > 0;
        });
        taken.insert(keys.key(dest));
        TransferRoot root;
        root.dir = item.dir;
        root.source = item.source;
        root.dest = dest;
        // Scanned under its unique name, so that two items of one name
        // stay apart in the names below.
        root.name = root.dest;
        roots.push_back(std::move(root));
    }
    // The scan is never cancelled.
    const std::atomic<bool> never{false};
    ReceivedNames names;
    // The index advances once for every resolved attempt, even when resolve fails, so each scanned
    // entry keeps its own index.
    uint64_t index = 0;
    for (std::size_t r = 0; r < roots.size(); ++r) {
        ScanList scanned;
        uint64_t skipped = 0;
        platform::FileError why;
        if (!scan_root(
                roots[r].source, roots[r], static_cast<int32_t>(r), scanned, never, skipped,
                [](const ScanEntry&) {}, &why)) {
            error = "Cannot read " + roots[r].source + ": " + why.reason;
            return false;
        }
        for (const ScanEntry& e : scanned) {
            if (e.skip != ScanSkip::None) continue;
            std::string local;
            // An entry whose name cannot be resolved is left out of the archive entirely: no
            // header and no source.
            if (!names.resolve("", roots, index++, e.path, e.dir, local)) continue;
            ZipEntry entry;
            entry.name = e.dir ? zip_folder_name(zip_path(local)) : zip_path(local);
            entry.size = e.dir ? 0 : e.size;
            // Nanoseconds become milliseconds, rounding down: 5,250,000 ns gives 5 ms.
            entry.mtime_ms = static_cast<uint64_t>(e.mtime_ns / 1000000);
            entry.dir = e.dir;
            entries.push_back(std::move(entry));
            std::string source;
            if (!e.dir) {
                // The scan's path is the root's name, then the components below it.
                const std::size_t slash = e.path.find('/');
                source = slash == std::string::npos
                             ? roots[r].source
                             : roots[r].source + platform::kPathSeparator + e.path.substr(slash + 1);
                // Only the part after the root's source is converted, so the user-chosen source
                // path itself is left untouched.
                if (platform::kPathSeparator != '/') {
                    for (std::size_t i = roots[r].source.size(); i < source.size(); ++i) {
                        if (source[i] == '/') source[i] = platform::kPathSeparator;
                    }
                }
            }
            // Folders push an empty source, so sources and roots stay aligned with the entries.
            plan.sources.push_back(std::move(source));
            // True only for the shared item itself, and send_zip passes it as follow_link, so only
            // the item the user chose follows a symbolic link.
            plan.roots.push_back(e.path.find('/') == std::string::npos);
        }
    }
    plan.writer = ZipWriter(std::move(entries), limits);
    return true;
}

bool send_zip(ZipPlan& plan, const DownloadSink& sink, std::string& error) {
    ZipWriter& zip = plan.writer;
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const std::string head = zip.local_header(i);
        if (!sink(head.data(), head.size())) {
            error = "The download stopped";
            return false;
        }
        // A folder entry is only its header, with no bytes and no data descriptor.
        if (zip.entries()[i].dir) continue;
        Crc32 crc;
        if (!send_file_bytes(plan.sources[i], zip.entries()[i].size, plan.roots[i], sink, &crc, error))
            return false;
        // The data descriptor follows the bytes because the CRC is known only once they have been
        // read.
        const std::string tail = zip.data_descriptor(i, crc.value());
        if (!sink(tail.data(), tail.size())) {
            error = "The download stopped";
            return false;
        }
    }
    const std::string directory = zip.central_directory();
    if (!sink(directory.data(), directory.size())) {
        error = "The download stopped";
        return false;
    }
    return true;
}

void count_folder(const std::string& path, uint64_t& files, uint64_t& bytes) {
    // Both counts are reset first. Scan errors are ignored, so an unreadable folder counts
    // whatever the scan managed to collect.
    files = 0;
    bytes = 0;
    TransferRoot root;
    root.name = "x";
    root.dir = true;
    root.source = path;
    ScanList scanned;
    uint64_t skipped = 0;
    const std::atomic<bool> never{false};
    scan_root(path, root, 0, scanned, never, skipped, [](const ScanEntry&) {});
    for (const ScanEntry& e : scanned) {
        if (!e.is_file()) continue;
        ++files;
        bytes += e.size;
    }
}

}  // namespace zelto
