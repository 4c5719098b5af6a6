// The page a browser on another device opens at /s/<token>: one small
// document with its style and script inline, made for a phone's screen.
// It asks for the PIN, then lists the link's files to download, or lets
// the phone choose files and send them once this computer accepts.
#pragma once

#include <string>

namespace zelto {

// The Content-Security-Policy the page is served with: its own inline
// script and style, calls to its own origin, nothing else.
inline constexpr char kPhonePagePolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const std::string& phone_page();
// What an ended or unknown link shows.
const std::string& phone_page_gone();

}  // namespace zelto
