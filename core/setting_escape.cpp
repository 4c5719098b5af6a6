/*
 * Converts a settings field to and from its %XX form. escape_setting_field writes each byte that
 * needs_escape picks as '%' plus two upper-case hex digits. unescape_setting_field turns each
 * well-formed %XX back into its byte.
 */
#include "core/setting_escape.h"

#include "base/hex.h"
#include "core/text.h"

namespace zelto {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes 0x80 and above pass through unchanged, so the bytes of a UTF-8 name are kept.
bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%' || c == ',' || c == '/'; }

}  // namespace

std::string escape_setting_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!needs_escape(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('%');
        // High nibble first: ',' (0x2C) becomes "%2C".
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xf]);
    }
    return out;
}

std::string unescape_setting_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two bytes must follow the '%'. A trailing "%4" fails the check and is copied as it is.
        // Lower-case digits also decode, so "%2c" gives ','.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace zelto
