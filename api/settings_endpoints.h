// The settings, setup and key endpoints of the local page.
#pragma once

#include <cstddef>
#include <string>

namespace zelto {

// A proposed transfer key: kKeyGroups groups of kKeyGroupLength characters
// from kKeyAlphabet joined by "-", drawn from the OS random source.
inline constexpr char kKeyAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kKeyGroups = 5;
inline constexpr size_t kKeyGroupLength = 4;

std::string generate_key();

}  // namespace zelto
