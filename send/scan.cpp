/*
 * Builds the flat list of a transfer's source items and the name order it is sorted in. scan_root
 * stats the root: a file becomes one entry, and a folder is walked with an explicit stack. Each
 * folder's children are sorted by name_before, which compares names as the UTF-16 code units
 * Utf16Units produces. Files and left-out items are appended in that order after the folder's own
 * entry, and subfolders are pushed in reverse so they are popped in name order. Every append goes
 * through one lambda that stops at the first rejected entry.
 */
#include "send/scan.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace zelto {

namespace {

// Yields the UTF-16 code units of a UTF-8 text one at a time.
class Utf16Units {
  public:
    // The view is not copied, so the text must outlive the object.
    explicit Utf16Units(std::string_view text) : text_(text) {}

    // False at the end.
    bool next(uint32_t& unit) {
        // A low surrogate left over from the previous code point is emitted first. 0 marks "none",
        // since a low surrogate is never 0.
        if (low_ != 0) {
            unit = low_;
            low_ = 0;
            return true;
        }
        if (pos_ >= text_.size()) return false;
        uint32_t cp = decode();
        // Code points above the BMP split into a pair. For U+1F600, minus 0x10000 gives 0xF600, so
        // this call yields 0xD800 + 0x3D = 0xD83D and the next yields 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit = 0xD800 + (cp >> 10);
            low_ = 0xDC00 + (cp & 0x3FF);
        } else {
            unit = cp;
        }
        return true;
    }

  private:
    // Decodes one code point at pos_ and moves past it; any malformed sequence consumes just one
    // byte.
    uint32_t decode() {
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(text_[i]); };
        const uint8_t b0 = byte(pos_);
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (b0 < 0x80) {
            ++pos_;
            return b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // Unknown lead bytes (len stays 0) and sequences that run past the end are rejected.
        bool ok = len != 0 && pos_ + len <= text_.size();
        for (size_t i = 1; ok && i < len; ++i) {
            if ((byte(pos_ + i) & 0xC0) != 0x80) ok = false;
            // Bits are still shifted in after a bad continuation byte, but ok is already false, so
            // cp is thrown away.
            cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
        }
        // Rejects overlong forms (C0 80 gives 0, below the minimum 0x80), values above 0x10FFFF,
        // and encoded surrogates.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
        if (!ok) {
            ++pos_;
            // Only bytes 0x80–0xFF reach this line, and they map to 0xDC80–0xDCFF. No valid
            // single-unit code point can take those values, since D800–DFFF is excluded above.
            return 0xDC00 + b0;  // a stray byte, kept distinct and ordered
        }
        pos_ += len;
        return cp;
    }

    std::string_view text_;
    size_t pos_ = 0;
    uint32_t low_ = 0;
};

// Copies the stat's size, identity, modification time and change time into a non-folder entry.
ScanEntry file_entry(int32_t index, std::string path, const platform::FileStat& stat) {
    ScanEntry entry{index, std::move(path), stat.size, false};
    entry.identity = stat.identity;
    entry.mtime_ns = stat.mtime_ns;
    entry.changed_ns = stat.changed_ns;
    return entry;
}

}  // namespace

bool name_before(std::string_view a, std::string_view b) {
    Utf16Units ua(a);
    Utf16Units ub(b);
    while (true) {
        uint32_t ca = 0;
        uint32_t cb = 0;
        const bool has_a = ua.next(ca);
        const bool has_b = ub.next(cb);
        // Stops at the first end. A shorter name that matched so far comes first; two names that
        // end together are equal, so the result is false.
        if (!has_a || !has_b) return !has_a && has_b;  // a prefix comes first
        if (ca != cb) return ca < cb;
    }
}

bool scan_root(const std::string& source, const TransferRoot& root, int32_t index, ScanList& entries,
               const std::atomic<bool>& cancel_flag, uint64_t& skipped,
               const std::function<void(const ScanEntry&)>& on_entry, platform::FileError* error) {
    bool full = false;
    // Once one append fails, every later entry is dropped and on_entry is no longer called, so the
    // list is an unbroken prefix of the walk.
    const auto add = [&](const ScanEntry& entry) {
        if (full || !entries.push_back(entry)) {
            full = true;
            return;
        }
        if (on_entry) on_entry(entry);
    };
    // Turns a full list into a failure with a reason.
    const auto too_many = [&] {
        if (error != nullptr) error->reason = "Too many items";
        return false;
    };

    platform::FileStat stat;
    if (!platform::stat_path(long_path(source), stat, error)) return false;
    if (stat.kind == platform::FileKind::File) {
        // A file root is listed under the root's name, not its disk path.
        add(file_entry(index, root.name, stat));
        return full ? too_many() : true;
    }
    if (stat.kind != platform::FileKind::Folder) {
        if (error != nullptr) error->reason = "Not a file or folder";
        return false;
    }

    struct Pending {
        std::string disk_path;
        std::string rel_path;
    };
    // Folders still to be walked, each with its path on disk and the path that is sent.
    std::vector<Pending> stack{{source, root.name}};
    std::vector<platform::FolderChild> children;
    std::vector<Pending> subfolders;
    while (!stack.empty()) {
        // Checked before each folder, including the root, so a cancel set before the walk adds no
        // entry.
        if (cancel_flag.load()) return false;
        if (full) return too_many();
        Pending folder = std::move(stack.back());
        stack.pop_back();
        // The folder's entry goes in before the listing, so a folder that can't be listed stays in
        // the list as an empty folder.
        add({index, folder.rel_path, 0, true});

        platform::FileError why;
        if (!platform::list_folder(long_path(folder.disk_path), children, &why)) {
            log_line("Can't read " + folder.disk_path + ": " + why.reason + " (sent as an empty folder)");
            continue;
        }
        // Sorting before the switch keeps files and left-out items together in one name order.
        // children and subfolders are reused from folder to folder.
        std::sort(children.begin(), children.end(),
                  [](const platform::FolderChild& x, const platform::FolderChild& y) {
                      return name_before(x.name, y.name);
                  });
        subfolders.clear();
        for (const platform::FolderChild& child : children) {
            switch (child.stat.kind) {
                case platform::FileKind::Folder:
                    subfolders.push_back(
                        {join_path(folder.disk_path, child.name), folder.rel_path + "/" + child.name});
                    break;
                case platform::FileKind::File:
                    add(file_entry(index, folder.rel_path + "/" + child.name, child.stat));
                    break;
                default: {
                    // Links are not followed; pipes, sockets and devices are
                    // no files to send. They keep a place in the list so the
                    // receiver hears of them.
                    ScanEntry left_out{index, folder.rel_path + "/" + child.name, 0, false};
                    left_out.skip =
                        child.stat.kind == platform::FileKind::Link ? ScanSkip::Link : ScanSkip::NotAFile;
                    ++skipped;
                    add(left_out);
                    break;
                }
            }
        }
        // Pushed in reverse so the first name is popped next, which gives a depth-first, pre-order
        // walk in name order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
    }
    return full ? too_many() : true;
}

}  // namespace zelto
