// The name of the single-instance guard: one per home folder.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

// FNV-1a-64 over the UTF-16LE form of a UTF-8 path. Windows hashes the
// path in this form, so the same home path gives the same number on every
// platform. Invalid UTF-8 counts as U+FFFD (one per maximal subpart).
uint64_t home_hash(const std::string& utf8_path);

// "zelto-" followed by the decimal home_hash of `home`.
std::string single_instance_name(const std::string& home);

}  // namespace zelto
