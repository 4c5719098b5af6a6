// The static side of the server: the embedded page and images for this
// computer, and a short notice for browsers on other devices.
#pragma once

#include <string_view>

#include "api/embedded_files.h"
#include "http/request.h"
#include "http/response.h"

namespace zelto {

// The embedded file whose request path equals `path` exactly (case counts),
// or nullptr. The rows live for the whole program.
const EmbeddedFile* find_asset(std::string_view path);

// The answer to a GET whose path does not begin with "/api/". Requests from
// this computer (a 127.x.x.x peer) get the page and images; anyone else gets
// a plain-text notice whatever the path. When ZELTO_WEB_DIR names a folder
// holding index.html, that file replaces the embedded page; the variable is
// read on every request so the page can be edited while the program runs.
HttpResponse serve_static(const HttpRequest& request);

}  // namespace zelto
