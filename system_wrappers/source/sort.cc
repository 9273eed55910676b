/*
 * Sorts a caller's untyped array in place, in ascending order. Sort uses the type tag to pick the
 * element type, and with it one of three templates that cast the pointer and run the algorithm.
 */
#include "system_wrappers/interface/sort.h"

#include <algorithm>
#include <cmath>
#include <boost/sort/spreadsort/integer_sort.hpp>

namespace ruvedor {

namespace {

// Radix-based sorting pays off only for larger arrays.
constexpr uint32_t kSpreadSortThreshold = 1000;

template <typename T>
void IntegerSort(void* data, uint32_t n)
{
    T* begin = static_cast<T*>(data);
    // 999 elements go to std::sort, 1000 to the radix sort.
    if (n >= kSpreadSortThreshold)
        boost::sort::spreadsort::integer_sort(begin, begin + n);
    else
        std::sort(begin, begin + n);
}

template <typename T>
void StdSort(void* data, uint32_t n)
{
    T* begin = static_cast<T*>(data);
    std::sort(begin, begin + n);
}

// NaN goes last: operator< alone is no strict weak order with NaN, and
// std::sort may then read outside the array.
template <typename T>
void FloatSort(void* data, uint32_t n)
{
    T* begin = static_cast<T*>(data);
    // For 1 and NaN the second half makes 1 come first; NaN against 1 or another NaN yields false,
    // so NaNs count as equal to each other.
    std::sort(begin, begin + n,
              [](T a, T b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
}

} // namespace

// numOfElements counts elements, not bytes, and data must really hold the tagged type. Null data
// gives -1; an unlisted tag leaves the array as it is and gives 0.
int32_t Sort(void* data, uint32_t numOfElements, Type type)
{
    if (!data)
        return -1;
    switch (type) {
    case TYPE_Word8: IntegerSort<int8_t>(data, numOfElements); break;
    case TYPE_UWord8: IntegerSort<uint8_t>(data, numOfElements); break;
    case TYPE_Word16: IntegerSort<int16_t>(data, numOfElements); break;
    case TYPE_UWord16: IntegerSort<uint16_t>(data, numOfElements); break;
    case TYPE_Word32: IntegerSort<int32_t>(data, numOfElements); break;
    case TYPE_UWord32: IntegerSort<uint32_t>(data, numOfElements); break;
    case TYPE_Word64: StdSort<int64_t>(data, numOfElements); break;
    case TYPE_UWord64: StdSort<uint64_t>(data, numOfElements); break;
    case TYPE_Float32: FloatSort<float>(data, numOfElements); break;
    case TYPE_Float64: FloatSort<double>(data, numOfElements); break;
    default: break;
    }
    return 0;
}

} // namespace ruvedor
