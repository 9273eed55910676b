/*
 * Owns five parallel arrays, one entry per fragment, so that a header can be copied by value.
 * SetCapacity grows the arrays together and keeps the entries in use; assignment reuses the arrays
 * when they are large enough and otherwise allocates new ones.
 */
#include "modules/interface/module_common_types.h"

#include <cstring>

namespace ruvedor {

namespace {

// Replaces array with a zero-filled one and copies the first used elements over. Needs used <=
// capacity and a T that memcpy may copy.
template <typename T>
void Grow(T*& array, uint16_t used, uint16_t capacity)
{
    T* grown = new T[capacity]();
    if (array && used)
        std::memcpy(grown, array, used * sizeof(T));
    delete[] array;
    array = grown;
}

template <typename T>
void CopyFrom(T* dst, const T* src, uint16_t count)
{
    if (dst && src && count)
        std::memcpy(dst, src, count * sizeof(T));
}

} // namespace

RTPFragmentationHeader::RTPFragmentationHeader()
    : label(nullptr),
      fragmentationVectorSize(0),
      fragmentationCapacity(0),
      fragmentationOffset(nullptr),
      fragmentationLength(nullptr),
      fragmentationTimeDiff(nullptr),
      fragmentationPlType(nullptr),
      fragmentationLayer(nullptr)
{
}

// Delegating gives null arrays and capacity 0 first, because operator= reads the capacity and may
// free the pointers.
RTPFragmentationHeader::RTPFragmentationHeader(const RTPFragmentationHeader& header)
    : RTPFragmentationHeader()
{
    // operator= leaves label alone, so the copy takes it here.
    label = header.label;
    *this = header;
}

RTPFragmentationHeader::~RTPFragmentationHeader()
{
    delete[] fragmentationOffset;
    delete[] fragmentationLength;
    delete[] fragmentationTimeDiff;
    delete[] fragmentationPlType;
    delete[] fragmentationLayer;
}

// Only ever grows; 0 asks for 4. With 3 of 4 entries in use, SetCapacity(10) keeps those 3 and
// zeroes the other 7.
void RTPFragmentationHeader::SetCapacity(uint16_t size)
{
    if (size == 0)
        size = 4;
    if (size <= fragmentationCapacity)
        return;
    uint16_t used = fragmentationVectorSize < fragmentationCapacity ? fragmentationVectorSize
                                                                    : fragmentationCapacity;
    Grow(fragmentationOffset, used, size);
    Grow(fragmentationLength, used, size);
    Grow(fragmentationTimeDiff, used, size);
    Grow(fragmentationPlType, used, size);
    Grow(fragmentationLayer, used, size);
    // Written last: if an allocation above throws, the capacity still does not exceed the length
    // of any array.
    fragmentationCapacity = size;
}

RTPFragmentationHeader& RTPFragmentationHeader::operator=(const RTPFragmentationHeader& header)
{
    if (this == &header)
        return *this;
    // Every array is reallocated together, so none is ever left freed while
    // still pointed to (a source without one of the arrays leaves ours zeroed).
    if (header.fragmentationVectorSize > fragmentationCapacity) {
        delete[] fragmentationOffset;
        delete[] fragmentationLength;
        delete[] fragmentationTimeDiff;
        delete[] fragmentationPlType;
        delete[] fragmentationLayer;
        fragmentationOffset = nullptr;
        fragmentationLength = nullptr;
        fragmentationTimeDiff = nullptr;
        fragmentationPlType = nullptr;
        fragmentationLayer = nullptr;
        // With capacity and size at 0, SetCapacity has no old entries to carry over.
        fragmentationCapacity = 0;
        fragmentationVectorSize = 0;
        SetCapacity(header.fragmentationVectorSize);
    }
    uint16_t count = header.fragmentationVectorSize;
    if (count != 0) {
        CopyFrom(fragmentationOffset, header.fragmentationOffset, count);
        CopyFrom(fragmentationLength, header.fragmentationLength, count);
        CopyFrom(fragmentationTimeDiff, header.fragmentationTimeDiff, count);
        CopyFrom(fragmentationPlType, header.fragmentationPlType, count);
        CopyFrom(fragmentationLayer, header.fragmentationLayer, count);
    }
    fragmentationVectorSize = count;
    return *this;
}

} // namespace ruvedor
