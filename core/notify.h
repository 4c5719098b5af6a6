// NotifyFn: shows the user a desktop notification (title, text). The
// shell's callback, handed down by the node; may be empty.
#pragma once

#include <functional>
#include <string>

namespace zelto {

using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;

}  // namespace zelto
