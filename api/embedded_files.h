// The page and images compiled into the program (generated from web/ by
// cmake/embed.cmake), in lookup order.
#pragma once

#include <cstddef>

namespace zelto {

struct EmbeddedFile {
    const char* path;          // request path, e.g. "/assets/icon.png"
    const char* content_type;  // value of the Content-Type header
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace zelto
