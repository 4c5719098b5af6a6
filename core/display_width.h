// How many terminal columns a UTF-8 text takes, for tables and lines that
// must line up whatever the names hold (accents, CJK, emoji).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto {

// The columns of one code point: 2 for East Asian wide and fullwidth
// characters and emoji, 0 for combining marks, joiners, variation
// selectors, skin-tone modifiers and control characters, 1 otherwise.
int code_point_width(char32_t c);

// The columns `text` takes on a terminal. A character joined to the one
// before it by a zero-width joiner adds nothing (the sequence shows as one
// emoji); an emoji presentation selector (U+FE0F) widens the character
// before it to 2. Bytes that are not UTF-8 count one column each.
size_t display_width(std::string_view text);

// `text` followed by spaces up to `columns` columns; unchanged when it is
// already as wide.
std::string pad_to_width(const std::string& text, size_t columns);

}  // namespace zelto
