// What the fuzz targets assert: a broken promise aborts, so that libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdlib>
#include <string_view>

namespace zelto::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// No space, tab, CR or LF at either end.
inline bool is_trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    return text.empty() || (kSpace.find(text.front()) == std::string_view::npos &&
                            kSpace.find(text.back()) == std::string_view::npos);
}

}  // namespace zelto::fuzz
