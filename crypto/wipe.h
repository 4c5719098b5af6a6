#pragma once

#include <cstddef>

namespace zelto {

// Overwrites a secret buffer with zeros. Writes go through a volatile
// pointer so the compiler cannot drop them as dead stores.
inline void secure_wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace zelto
