// Aligned allocation for buffers that vector code reads.
#pragma once

#include <cstddef>

namespace ruvedor {

// A block of size bytes at a multiple of alignment (a power of two), or null.
void* AlignedMalloc(size_t size, size_t alignment);
// Releases a block from AlignedMalloc; null is ignored.
void AlignedFree(void* memBlock);

} // namespace ruvedor
