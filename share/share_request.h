// What a browser's request to a link says: the path /s/<token>[/<action>
// [/<index>]], the session cookie, and an upload link's offer of files.
// Every part is checked here before anything else reads it; the only way a
// URL reaches a file is an index into the link's own items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "share/share_link.h"

namespace zelto {

inline constexpr std::string_view kSharePrefix = "/s/";
// The actions after the token.
inline constexpr char kShareActionPin[] = "pin";    // POST {"pin": "123456"}
inline constexpr char kShareActionList[] = "list";  // GET: the link's items or its offer
inline constexpr char kShareActionGet[] = "get";    // GET get/<index> or get/all
inline constexpr char kShareActionAll[] = "all";
inline constexpr char kShareActionOffer[] = "offer";  // POST {"files": [...]}; GET its answer
inline constexpr char kShareActionPut[] = "put";      // POST put/<index>: the file's bytes as the body
inline constexpr char kShareCookie[] = "zelto_share";
// An offer's limits: files, bytes of one name.
inline constexpr std::size_t kMaxOfferFiles = 1000;
inline constexpr std::size_t kMaxOfferNameBytes = 1024;

struct SharePath {
    std::string token;
    std::string action;  // empty: the page
    std::string index;   // the segment after the action, unread
};

// Splits a decoded request path under kSharePrefix. False for anything but
// a token of 32 lowercase hex digits followed by at most two non-empty
// segments (a trailing "/" after the token alone is allowed).
bool parse_share_path(std::string_view path, SharePath& out);

// Reads a decimal index below `count` (digits only, no sign, at most 9).
bool parse_share_index(std::string_view text, std::size_t count, std::size_t& index);

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "". A
// browser sends the cookie of the link's own path first.
std::string cookie_value(std::string_view header, std::string_view name);

// Whether a request is an upload whose body the handler streams itself.
bool is_share_upload(std::string_view method, std::string_view path);

// {"files": [{"name": text, "size": number}, ...]}: names are not empty,
// hold no control characters and fit kMaxOfferNameBytes; sizes are whole
// numbers from 0 to 2^53. False with `error` for the browser.
bool parse_upload_offer(std::string_view body, std::vector<UploadFile>& files, std::string& error);

// A Content-Disposition value that offers `name` as a download: an ASCII
// stand-in, then the UTF-8 name (RFC 6266, RFC 5987).
std::string attachment_disposition(std::string_view name);

}  // namespace zelto
