#pragma once

namespace zelto {

// The program version reported at start, by /api/info and in the snapshot.
inline constexpr const char kVersion[] = "1.0.0";

}  // namespace zelto
