/*
 * Decides whether this node shows texts, checks an offer's "text" member against the one shape a
 * text offer may have, and checks arriving bytes as UTF-8. read_text_offer returns one of three
 * results: an empty check for an ordinary offer, a refusal carrying an HTTP status and a message,
 * or is_text set. is_utf8 walks the bytes one encoded sequence at a time.
 */
#include "transfer/text_offer.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto {

bool text_offers_enabled() {
    // The static reads the variable once per process, so setting it after the first call changes
    // nothing.
    static const bool enabled = platform::get_env(kNoTextEnvName) != "1";
    return enabled;
}

TextOfferCheck read_text_offer(const JsonValue& offer) {
    TextOfferCheck out;
    const JsonValue& member = offer.get(offer_key::kText);
    if (member.is_null()) return out;  // missing (or null): an ordinary offer
    const auto refuse = [&out](int status, std::string error) {
        out.status = status;
        out.error = std::move(error);
        return out;
    };
    if (member.kind() != JsonKind::Bool || !member.as_bool()) return refuse(400, "Bad text offer");
    const std::vector<JsonValue>& roots = offer.get(offer_key::kRoots).elements();
    const JsonValue& bytes = offer.get(offer_key::kBytes);
    // as_number(0) reads a missing "files" or "dirs" as 0, so an offer without "files" is refused.
    if (roots.size() != 1 || roots.front().get(offer_key::kDir).as_bool() ||
        offer.get(offer_key::kFiles).as_number(0) != 1 || offer.get(offer_key::kDirs).as_number(0) != 0 ||
        bytes.kind() != JsonKind::Number || !(bytes.as_number(0) >= 1)) {
        return refuse(400, "Bad text offer");
    }
    // Compared as a double, so a huge count such as 1e300 gets 413 without any integer conversion.
    if (bytes.as_number(0) > static_cast<double>(kMaxTextBytes))
        return refuse(413, "The text is too long (at most " + std::to_string(kMaxTextBytes / 1024) + " KB)");
    out.is_text = true;
    return out;
}

bool is_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The lead byte needs `more` bytes after it. For "\xe2\x82", size 2, i 0 and more 2 give 2
        // <= 2, so it is cut short.
        if (text.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u) return false;
            cp = (cp << 6) | (next & 0x3fu);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace zelto
