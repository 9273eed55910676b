/*
 * Hands out heap blocks aligned to a power of two and takes them back. Each block needs two
 * allocations, the raw memory and a small header record. The header's address is stored just below
 * the aligned address, so AlignedFree finds both from the caller's pointer alone.
 */
#include "system_wrappers/interface/aligned_malloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ruvedor {

namespace {
// Kept beside every aligned block: what the caller got and what was allocated.
struct AlignedMemory {
    void* alignedBuffer;
    void* memoryPointer;
};
constexpr size_t kHeaderSlot = 8;   // bytes below the aligned address
} // namespace

void* AlignedMalloc(size_t size, size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // Keeps the sum below from wrapping round to a tiny allocation.
    if (size > SIZE_MAX - alignment - kHeaderSlot)
        return nullptr;
    auto* header = static_cast<AlignedMemory*>(std::malloc(sizeof(AlignedMemory)));
    if (!header)
        return nullptr;
    void* raw = std::malloc(size + alignment + kHeaderSlot - 1);
    if (!raw) {
        std::free(header);
        return nullptr;
    }
    // Leaves room for the slot, then rounds down: raw 1000 with alignment 16 gives 1023 & ~15 =
    // 1008.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kHeaderSlot - 1 + alignment) &
                        ~(static_cast<uintptr_t>(alignment) - 1);
    header->alignedBuffer = reinterpret_cast<void*>(aligned);
    header->memoryPointer = raw;
    // Copied bytewise because an alignment under 8 may leave the slot misaligned for a pointer.
    std::memcpy(reinterpret_cast<void*>(aligned - kHeaderSlot), &header, sizeof(header));
    return header->alignedBuffer;
}

void AlignedFree(void* memBlock)
{
    if (!memBlock)
        return;
    AlignedMemory* header;
    std::memcpy(&header, static_cast<char*>(memBlock) - kHeaderSlot, sizeof(header));
    std::free(header->memoryPointer);
    std::free(header);
}

} // namespace ruvedor
