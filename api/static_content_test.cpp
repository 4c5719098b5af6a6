/*
 * Checks the embedded file table and the static answers built from it. The find_asset tests tie
 * each row to its index in kEmbeddedFiles, its content type and the header of its bytes. The
 * serve_static tests go through get(), which sends a GET with a chosen peer address and path, and
 * compare status, content type, cacheability and body. WebDirGuard and TempDir keep environment
 * and disk changes inside one test and undo them when it ends.
 */
#include "api/static_content.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace zelto {
namespace {

// Must match the server's notice text exactly, as bodies are compared to it byte for byte.
const char* const kNotice = "This device runs Zelto. Open the Zelto app on your computer to send files here.";

// A missing row yields a marker that no real body equals, so comparisons fail instead of reading
// through a null pointer.
std::string asset_bytes(std::string_view path) {
    const EmbeddedFile* file = find_asset(path);
    if (file == nullptr) return "<missing " + std::string(path) + ">";
    return std::string(reinterpret_cast<const char*>(file->data), file->size);
}

// Only method, peer address and path are set; every other request field keeps its default.
HttpResponse get(const std::string& remote, const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.remote_addr = remote;
    request.path = path;
    return serve_static(request);
}

// Sets ZELTO_WEB_DIR for one test and puts the old value back afterwards. An
// empty value counts as unset.
class WebDirGuard {
  public:
    // The old value is read before the new one is set, so the destructor can put it back.
    explicit WebDirGuard(const std::string& value) : saved_(platform::get_env("ZELTO_WEB_DIR")) {
        platform::set_env("ZELTO_WEB_DIR", value);
    }
    // Restoring an empty value works for a variable that was unset too, since empty counts as
    // unset.
    ~WebDirGuard() { platform::set_env("ZELTO_WEB_DIR", saved_); }
    WebDirGuard(const WebDirGuard&) = delete;
    WebDirGuard& operator=(const WebDirGuard&) = delete;

  private:
    std::string saved_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    // A random 64-bit tag in the name keeps separate runs from sharing a folder;
    // create_directories throws if the folder can't be made.
    TempDir() {
        uint64_t tag = 0;
        platform::random_bytes(&tag, sizeof tag);
        path_ = std::filesystem::temp_directory_path() / ("zelto-static-" + std::to_string(tag));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.string(); }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps CR LF as written, and each call truncates, so a second write replaces
        // the page rather than adding to it.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

  private:
    std::filesystem::path path_;
};

// Reads four bytes at `at` as a big-endian number; the uint8_t casts stop bytes of 0x80 and above
// from sign-extending. Bytes 00 00 01 B7 give 0x1B7 = 439.
uint32_t be32(const std::string& s, std::size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(FindAssetTest, RowsInLookupOrderWithTheirRoles) {
    struct Row {
        const char* path;
        const char* type;
        uint32_t width, height;
        int depth;  // bits per channel of the PNG; 0 for the page
    };
    const Row rows[] = {
        {"/index.html", "text/html; charset=utf-8", 0, 0, 0},
        {"/assets/icon.png", "image/png", 256, 256, 16},
        {"/assets/quorvix-wordmark.png", "image/png", 439, 116, 8},
        {"/assets/quorvix-mark.png", "image/png", 500, 498, 8},
        {"/assets/quorvix-logo.png", "image/png", 500, 496, 8},
    };
    // A new embedded file needs a row here, in table order, since each lookup is checked against
    // the row at the same index.
    ASSERT_EQ(kEmbeddedFileCount, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].path);
        const EmbeddedFile* file = find_asset(rows[i].path);
        ASSERT_EQ(file, &kEmbeddedFiles[i]);
        EXPECT_STREQ(file->content_type, rows[i].type);
        const std::string bytes = asset_bytes(rows[i].path);
        ASSERT_GT(bytes.size(), 0u);
        if (rows[i].depth == 0) {
            // The page keeps CR LF line ends: no LF without its CR.
            for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
                ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "bare LF at byte " << at;
            }
            EXPECT_NE(bytes.find("/assets/icon.png"), std::string::npos);
            continue;
        }
        // Signature, then IHDR: width, height, bit depth, colour type 6 (RGBA).
        ASSERT_GE(bytes.size(), 33u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(bytes, 16), rows[i].width);
        EXPECT_EQ(be32(bytes, 20), rows[i].height);
        EXPECT_EQ(bytes[24], rows[i].depth);
        EXPECT_EQ(bytes[25], 6);
    }
}

TEST(FindAssetTest, ComparesTheWholePathExactly) {
    // None match: no trimming, no trailing-slash or query removal, no case folding.
    for (const char* path : {"", "/", "index.html", "/Index.html", "/index.htm", "/index.html/",
                             "/assets/ICON.png", "/assets/icon.png ", "/assets/icon.png?v=1"}) {
        EXPECT_EQ(find_asset(path), nullptr) << '"' << path << '"';
    }
}

TEST(ServeStaticTest, AnswersByPeerAndPath) {
    // Clears any override so "/" and "/index.html" come from the embedded page.
    WebDirGuard no_override("");
    const std::string page = asset_bytes("/index.html");
    const std::string not_found = R"({"error":"Not found"})";
    struct Case {
        const char* remote;
        const char* path;
        int status;
        const char* type;
        bool cacheable;
        std::string body;
    };
    const Case cases[] = {
        {"127.0.0.1", "/", 200, "text/html; charset=utf-8", false, page},
        {"127.0.0.1", "/index.html", 200, "text/html; charset=utf-8", false, page},
        {"127.0.0.1", "/assets/icon.png", 200, "image/png", true, asset_bytes("/assets/icon.png")},
        {"127.1.2.3", "/assets/quorvix-wordmark.png", 200, "image/png", true,
         asset_bytes("/assets/quorvix-wordmark.png")},
        {"127.0.0.1", "/assets/quorvix-mark.png", 200, "image/png", true,
         asset_bytes("/assets/quorvix-mark.png")},
        {"127.0.0.1", "/assets/quorvix-logo.png", 200, "image/png", true,
         asset_bytes("/assets/quorvix-logo.png")},
        {"127.0.0.1", "/Index.html", 404, "application/json; charset=utf-8", false, not_found},
        {"127.0.0.1", "/assets/", 404, "application/json; charset=utf-8", false, not_found},
        {"127.0.0.1", "//", 404, "application/json; charset=utf-8", false, not_found},
        // Other devices get the notice whatever they ask for.
        {"192.168.1.20", "/assets/icon.png", 200, "text/plain; charset=utf-8", false, kNotice},
        {"192.168.1.20", "/", 200, "text/plain; charset=utf-8", false, kNotice},
        {"192.168.1.20", "/no/such/file", 200, "text/plain; charset=utf-8", false, kNotice},
        {"10.127.0.1", "/", 200, "text/plain; charset=utf-8", false, kNotice},
        {"1270.0.0.1", "/", 200, "text/plain; charset=utf-8", false, kNotice},
        {"127", "/", 200, "text/plain; charset=utf-8", false, kNotice},
        {"", "/", 200, "text/plain; charset=utf-8", false, kNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " GET " + c.path);
        const HttpResponse response = get(c.remote, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_EQ(response.cacheable, c.cacheable);
        // EXPECT_TRUE on == keeps binary bodies out of the failure message, which gives only the
        // size.
        EXPECT_TRUE(response.body == c.body) << "body of " << response.body.size() << " bytes";
    }
}

// ZELTO_WEB_DIR replaces only the page, is read on every request, and a file that can't be read
// falls back to the embedded page with status 200.
TEST(ServeStaticTest, WebDirReplacesOnlyThePageAndIsReadEachRequest) {
    TempDir dir;
    const std::string mine = "<!DOCTYPE html>\r\n<title>work in progress</title>\r\n";
    dir.write("index.html", mine);
    const std::string embedded = asset_bytes("/index.html");
    {
        WebDirGuard use(dir.path());
        for (const char* path : {"/", "/index.html"}) {
            SCOPED_TRACE(path);
            const HttpResponse response = get("127.0.0.1", path);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
            EXPECT_FALSE(response.cacheable);
            EXPECT_EQ(response.body, mine);
        }
        // Images still come from the program; other devices still get the notice.
        EXPECT_TRUE(get("127.0.0.1", "/assets/icon.png").body == asset_bytes("/assets/icon.png"));
        EXPECT_EQ(get("192.168.1.20", "/").body, kNotice);

        // Edits show up on the next request.
        dir.write("index.html", "edited");
        EXPECT_EQ(get("127.0.0.1", "/").body, "edited");

        // The file gone: back to the embedded page, no error.
        std::filesystem::remove(dir.path() + "/index.html");
        const HttpResponse fallback = get("127.0.0.1", "/");
        EXPECT_EQ(fallback.status, 200);
        EXPECT_TRUE(fallback.body == embedded);
    }
    {
        WebDirGuard use(dir.path() + "/missing-folder");
        EXPECT_TRUE(get("127.0.0.1", "/index.html").body == embedded);
    }
    // Unset again: the embedded page, even though the folder has a page.
    dir.write("index.html", mine);
    WebDirGuard unset("");
    EXPECT_TRUE(get("127.0.0.1", "/").body == embedded);
}

}  // namespace
}  // namespace zelto
