// What a browser downloads from a link: one file as it is, or folders (and
// files) as one ZIP archive streamed while the files are read, with no copy
// made anywhere. The archive's names are the ones a Zelto receiver would
// give the same items (transfer/received_names.h): cleaned for every file
// system, unique within each folder, never absolute nor with "..".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "share/share_link.h"
#include "share/zip_writer.h"

namespace zelto {

// Takes the next bytes of a download; false stops it (the browser left,
// or the link ended).
using DownloadSink = std::function<bool(const char* data, std::size_t len)>;

// Pieces read from a file at a time.
inline constexpr std::size_t kDownloadChunkBytes = 1 << 20;

// Sends exactly `size` bytes of the file at `path` to `sink`, adding them to
// `crc` when given. A file that ends early, or cannot be read, fails with
// `error`: the browser must not take a short file for the whole one.
// A link at `path` is followed only with `follow_link` (a root the user
// chose); a file met inside a folder must not be one.
bool send_file_bytes(const std::string& path, uint64_t size, bool follow_link, const DownloadSink& sink,
                     class Crc32* crc, std::string& error);

// A ZIP archive of `items`, planned from a fresh look at them: the archive's
// entries and, beside each, the local file it is read from (empty for a
// folder) and whether that is a root (links followed).
struct ZipPlan {
    ZipWriter writer{{}};
    std::vector<std::string> sources;
    std::vector<bool> roots;
};

// Scans the items into a plan. Links and special files inside folders are
// left out, as a transfer leaves them out. False with `error` when an item
// cannot be read.
bool plan_zip(const std::vector<SharedItem>& items, ZipPlan& plan, std::string& error, ZipLimits limits = {});

// Writes the planned archive to `sink`, total_bytes() in all.
bool send_zip(ZipPlan& plan, const DownloadSink& sink, std::string& error);

// Counts a folder's files and bytes (for the list a browser sees).
void count_folder(const std::string& path, uint64_t& files, uint64_t& bytes);

}  // namespace zelto
