// A short text sent to a device travels as an ordinary offer of one file,
// the text's UTF-8 bytes, with the offer member "text": true. A receiver
// that knows the member keeps the text in memory and shows it to its user
// with a way to copy it; one that does not saves an ordinary file named
// kTextFileName. So a text reaches every node, through the same login, key
// check, acceptance and encrypted stream as files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/peer_protocol.h"
#include "json/json.h"

namespace zelto {

// kMaxTextBytes and kTextFileName are in http/peer_protocol.h, for both
// ends and the command line.
// Set to "1", a node takes text offers as ordinary files, as nodes without
// them do (to test with such nodes).
inline constexpr char kNoTextEnvName[] = "ZELTO_TEST_NO_TEXT";

// Whether this node shows texts (kNoTextEnvName not set).
bool text_offers_enabled();

// What an offer's "text" member says.
struct TextOfferCheck {
    bool is_text = false;  // a text offer, fit to be taken
    int status = 0;        // a refusal: the HTTP status (400, 413); 0 when none
    std::string error;     // and its text for the sending user
};

// Reads the "text" member of an offer body. Without the member (or with
// null) it is an ordinary offer. With it, the offer must carry exactly one root, a file,
// "files" 1, "dirs" 0, and "bytes" from 1 to kMaxTextBytes; anything else,
// or a member other than true, is refused.
TextOfferCheck read_text_offer(const JsonValue& offer);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace zelto
