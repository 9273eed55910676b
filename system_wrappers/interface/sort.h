// In-place ascending sort of plain arrays by element type.
#pragma once

#include <cstdint>

namespace ruvedor {

enum Type {
    TYPE_Word8,
    TYPE_UWord8,
    TYPE_Word16,
    TYPE_UWord16,
    TYPE_Word32,
    TYPE_UWord32,
    TYPE_Word64,
    TYPE_UWord64,
    TYPE_Float32,
    TYPE_Float64
};

// -1 for null data, else 0 (an unknown type sorts nothing).
int32_t Sort(void* data, uint32_t numOfElements, Type dataType);

} // namespace ruvedor
