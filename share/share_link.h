// ShareLink: one link a browser on the LAN opens, /s/<token>: either files
// this computer offers for download, or a drop box where the browser
// uploads files into a folder of this computer once the user accepts.
// Plain data; ShareTable owns every link and guards them with its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto {

enum class ShareKind : uint8_t { Download, Upload };

// One item of a download link: a file or a folder the user chose.
struct SharedItem {
    std::string name;    // what the browser sees (the last component)
    std::string source;  // the local path
    bool dir = false;
    uint64_t bytes = 0;  // a folder's files together, as last counted
    uint64_t files = 0;  // files inside a folder (1 for a file)
};

// One file a browser offers to upload.
struct UploadFile {
    std::string name;        // as the browser named it
    uint64_t size = 0;       // declared; the upload must carry exactly this
    std::string final_path;  // chosen on acceptance
    uint64_t received = 0;
    bool done = false;
    bool busy = false;  // one connection writes it now
};

enum class UploadStatus : uint8_t { Pending, Accepted, Declined };

// The word the page and the phone see for an upload's status.
inline const char* upload_status_word(UploadStatus s) {
    switch (s) {
        case UploadStatus::Pending:
            return "pending";
        case UploadStatus::Accepted:
            return "accepted";
        case UploadStatus::Declined:
            return "declined";
    }
    return "pending";
}

// A browser's request to upload files, which the user answers here.
struct UploadOffer {
    uint64_t id = 0;
    std::string session;  // the browser session that made it; only it uploads
    std::string from_ip;
    UploadStatus status = UploadStatus::Pending;
    std::vector<UploadFile> files;
};

struct ShareLink {
    ShareKind kind = ShareKind::Download;
    std::string token;  // 32 hex digits (128 random bits): the link's name
    std::string pin;    // 6 decimal digits
    int64_t created_unix_ms = 0;
    int64_t expires_mono_ms = 0;
    int wrong_pins = 0;
    int64_t next_pin_mono_ms = 0;       // no PIN is tried before this
    std::vector<std::string> sessions;  // browsers that gave the PIN (cookie values)

    std::vector<SharedItem> items;  // download links
    uint64_t downloads = 0;         // downloads started
    uint64_t bytes_sent = 0;

    std::string save_dir;  // upload links
    bool has_offer = false;
    UploadOffer offer;
    uint64_t next_offer_id = 1;
    std::vector<std::string> received;  // final paths of completed uploads
};

}  // namespace zelto
