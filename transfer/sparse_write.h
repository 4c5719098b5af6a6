// Writing received file data so that long runs of zeros become holes: a
// sparse file sent whole (its zeros travel) arrives sparse again where the
// file system allows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace zelto {

// Blocks of zeros this large, aligned to it in the file, are skipped with
// a seek instead of written; shorter runs are written as they are.
inline constexpr size_t kSparseBlock = 65536;

// Writes `len` bytes of `data`, which belong at `position` in the file (the
// file's write position), skipping every aligned kSparseBlock of zeros. The
// file may end short of position + len when its last block was skipped: set
// its size once it is complete. False (with `error` filled) when a write or
// a seek fails.
bool write_sparse(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len,
                  platform::FileError* error);

}  // namespace zelto
