// libFuzzer target for the JSON reader. Any input must parse or fail without
// crashing; a value that parses must write text that parses again to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zelto::JsonValue value;
    if (!zelto::JsonValue::parse(text, value)) return 0;
    std::string first = value.dump();
    zelto::JsonValue again;
    if (!zelto::JsonValue::parse(first, again)) std::abort();
    if (again.dump() != first) std::abort();
    return 0;
}
