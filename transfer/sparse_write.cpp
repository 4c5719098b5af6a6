#include "transfer/sparse_write.h"

#include <algorithm>
#include <cstring>

namespace zelto {
namespace {

// Zero when the first byte is and every byte equals the next (memcmp runs
// over the block at memory speed).
bool all_zero(const uint8_t* p, size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace

bool write_sparse(platform::OutputFile file, uint64_t position, const uint8_t* data, size_t len,
                  platform::FileError* error) {
    size_t unwritten = 0;  // start of the bytes not yet written
    size_t at = 0;
    while (at < len) {
        const size_t to_boundary = kSparseBlock - static_cast<size_t>((position + at) % kSparseBlock);
        const size_t piece = std::min(to_boundary, len - at);
        if (piece == kSparseBlock && all_zero(data + at, piece)) {
            if (at > unwritten && !platform::write_output(file, data + unwritten, at - unwritten, error))
                return false;
            if (!platform::skip_output(file, piece, error)) return false;
            unwritten = at + piece;
        }
        at += piece;
    }
    return len == unwritten || platform::write_output(file, data + unwritten, len - unwritten, error);
}

}  // namespace zelto
