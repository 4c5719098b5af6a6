// libFuzzer target for what a browser sends to a link: the input is one
// request (head, blank line, body) handed to the routes under /s/, where
// "@T" and "@U" stand for the tokens of a download and an upload link and
// "@S" and "@V" for sessions that gave their PINs, so that the fuzzer
// reaches the routes behind the PIN. The parsers are also fed the raw
// input. Nothing may crash, and what they accept must hold their promises.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "fuzz/checks.h"
#include "http/request.h"
#include "share/browser_shares.h"
#include "share/share_request.h"
#include "share/share_table.h"
#include "testing/test_home.h"

namespace {

using namespace zelto;
using fuzz::check;

constexpr unsigned kLogReopenEvery = 4096;

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Fixture {
    testing::TempHome home;
    ShareTable table;
    BrowserShares shares{table};
    std::string download, upload, download_session, upload_session;

    Fixture() {
        namespace fs = std::filesystem;
        fs::create_directories(home.root() + "/src/folder/sub");
        fs::create_directories(home.root() + "/save");
        std::ofstream(home.root() + "/src/a.txt") << "shared";
        std::ofstream(home.root() + "/src/folder/sub/b.txt") << "inside";
    }
    // The log is closed before the home goes: a file still open there cannot
    // be removed on Windows.
    ~Fixture() { log_reset_for_tests(); }

    // Links that ended (wrong PINs) are made again.
    void ensure_links() {
        if (download.empty() || !table.live(download)) {
            ShareLink link;
            link.items.push_back(SharedItem{"a.txt", home.root() + "/src/a.txt", false, 6, 1});
            link.items.push_back(SharedItem{"folder", home.root() + "/src/folder", true, 6, 1});
            std::optional<ShareLink> made = table.add(link);
            download = made->token;
            download_session = table.try_pin(download, made->pin).session;
        }
        if (upload.empty() || !table.live(upload)) {
            ShareLink link;
            link.kind = ShareKind::Upload;
            link.save_dir = home.root() + "/save";
            std::optional<ShareLink> made = table.add(link);
            upload = made->token;
            upload_session = table.try_pin(upload, made->pin).session;
            std::vector<UploadFile> files(2);
            files[0].name = "x.txt";
            files[0].size = 4;
            files[1].name = "y.txt";
            files[1].size = 0;
            uint64_t id = 0;
            std::string error;
            table.put_offer(upload, upload_session, "192.168.1.9", files, id, error);
            table.answer_offer(upload, id, true, {link.save_dir + "/x.txt", link.save_dir + "/y.txt"}, error);
        }
    }
};

void check_parsers(const std::string& text) {
    SharePath path;
    if (parse_share_path(text, path)) {
        check(path.token.size() == 32);
        check(path.action.find('/') == std::string::npos);
        check(path.index.find('/') == std::string::npos);
        check(!path.index.empty() ? !path.action.empty() : true);
    }
    std::size_t index = 0;
    if (parse_share_index(text, 7, index)) check(index < 7);
    check(cookie_value(text, kShareCookie).find(';') == std::string::npos);
    const std::string disposition = attachment_disposition(text);
    check(disposition.find_first_of("\r\n") == std::string::npos);
    std::vector<UploadFile> files;
    std::string error;
    if (parse_upload_offer(text, files, error)) {
        check(!files.empty() && files.size() <= kMaxOfferFiles);
        for (const UploadFile& f : files) {
            check(!f.name.empty() && f.name.size() <= kMaxOfferNameBytes);
            for (unsigned char c : f.name) check(c >= 0x20 && c != 0x7F);
        }
    } else {
        check(!error.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    static unsigned runs = 0;
    if (++runs % kLogReopenEvery == 0) log_reset_for_tests();
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    check_parsers(text);

    fixture.ensure_links();
    replace_all(text, "@T", fixture.download);
    replace_all(text, "@U", fixture.upload);
    replace_all(text, "@S", fixture.download_session);
    replace_all(text, "@V", fixture.upload_session);
    const std::size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    HttpRequest request;
    if (!parse_request_head(std::string_view(text).substr(0, head_end), request)) return 0;
    if (!request.path.starts_with(kSharePrefix)) return 0;
    request.remote_addr = "192.168.1.9";
    // No socket: a download's bytes go nowhere, an upload reads what came.
    request.sock = platform::kInvalidSocket;
    if (is_share_upload(request.method, request.path)) {
        request.buffered = text.substr(head_end + 4);
    } else {
        request.body = text.substr(head_end + 4, static_cast<std::size_t>(request.content_length));
    }
    const HttpResponse response = fixture.shares.handle(request);
    SharePath path;
    if (!parse_share_path(request.path, path)) check(response.status == 404);
    // Whatever arrived stayed in the save folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(fixture.home.root() + "/src")) {
        check(e.path().filename() != "x.txt" && e.path().filename() != "y.txt");
    }
    return 0;
}
