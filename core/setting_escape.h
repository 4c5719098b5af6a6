// Percent-encoding for the fields of settings lines that hold lists
// ("saved_peers", "trusted_devices"): entries are separated by ',' and
// fields by '/', so those, '%' and control bytes are written as %XX.
#pragma once

#include <string>
#include <string_view>

namespace zelto {

// `text` with '%', ',', '/' and control bytes as %XX (upper-case hex).
std::string escape_setting_field(std::string_view text);

// The text escape_setting_field was given. A '%' not followed by two hex
// digits stays as it is, so a hand-edited value is not lost.
std::string unescape_setting_field(std::string_view text);

}  // namespace zelto
