#include "api/static_content.h"

#include <string>
#include <utility>

#include "platform/platform.h"

namespace zelto {

namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kRemoteNotice =
    "This device runs Zelto. Open the Zelto app on your computer to send files here.";

// Only the loopback peer test applies here: the page carries nothing secret,
// and the API behind it does its own, stricter checks.
bool from_this_computer(const std::string& remote_addr) {
    return remote_addr.size() > 3 && remote_addr.starts_with("127.");
}

}  // namespace

const EmbeddedFile* find_asset(std::string_view path) {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (path == kEmbeddedFiles[i].path) return &kEmbeddedFiles[i];
    }
    return nullptr;
}

HttpResponse serve_static(const HttpRequest& request) {
    HttpResponse response;
    if (!from_this_computer(request.remote_addr)) {
        response.content_type = "text/plain; charset=utf-8";
        response.body = kRemoteNotice;
        return response;
    }

    const std::string_view path = request.path == "/" ? kIndexPath : std::string_view(request.path);

    if (path == kIndexPath) {
        // A developer's copy of the page; an unreadable folder silently falls
        // back to the embedded one.
        const std::string dir = platform::get_env("ZELTO_WEB_DIR");
        std::string page;
        if (!dir.empty() && platform::read_file(dir + "/index.html", page)) {
            response.content_type = kHtmlType;
            response.body = std::move(page);
            return response;
        }
    }

    const EmbeddedFile* asset = find_asset(path);
    if (asset == nullptr) return json_error(404, "Not found");
    response.content_type = asset->content_type;
    response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    response.cacheable = path != kIndexPath;
    return response;
}

}  // namespace zelto
