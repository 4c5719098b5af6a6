#pragma once

#include <cstddef>
#include <cstring>

namespace zelto {

// Overwrites a secret buffer with zeros. The empty assembly statement that
// takes the pointer and clobbers memory makes the compiler assume the zeros
// are read, so it cannot drop the memset as a dead store; other compilers
// write through a volatile pointer instead.
inline void secure_wipe(void* p, size_t n) {
#if defined(__GNUC__) || defined(__clang__)
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
#endif
}

}  // namespace zelto
