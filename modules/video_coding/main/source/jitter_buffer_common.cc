/*
 * Treats a pair that straddles the wrap as a case of its own: there the numerically smaller value
 * is the later one.
 */
#include "modules/video_coding/main/source/jitter_buffer_common.h"

namespace ruvedor {

int LatestSequenceNumber(int a, int b, bool* wrapped)
{
    if (a < 0 && b < 0)
        return -1;
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    // 65534 and 3 straddle the wrap, so 3 is the later number.
    const bool wrap = (a < 0xFF && b > 0xFF00) || (a > 0xFF00 && b < 0xFF);
    if (wrapped)
        *wrapped = wrap;
    if (wrap)
        return a < b ? a : b;
    return a > b ? a : b;
}

uint32_t LatestTimestamp(uint32_t a, uint32_t b, bool* wrapped)
{
    const bool wrap = (a > 0xFFFF0000u && b < 0xFFFFu) || (b > 0xFFFF0000u && a < 0xFFFFu);
    if (wrapped)
        *wrapped = wrap;
    if (wrap)
        return a < b ? a : b;
    return a > b ? a : b;
}

} // namespace ruvedor
