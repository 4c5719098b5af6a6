// Naming the roots of an outgoing transfer.
#pragma once

#include <string>
#include <string_view>

namespace zelto {

// The last component of a path, trailing separators ignored: "C:\" gives
// "Drive C", "/" gives "item".
std::string root_display_name(std::string_view path);

}  // namespace zelto
