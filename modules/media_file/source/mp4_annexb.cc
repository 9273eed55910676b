/*
 * Scans the stream once for 00 00 01 start codes to get the byte range of each NAL unit, then
 * copies each range behind its length into the current access unit. The NAL type, together with
 * whether the current unit already holds a slice, decides when a new unit opens. Bytes before the
 * first start code are ignored.
 */
#include "modules/media_file/source/mp4_annexb.h"

namespace ruvedor::mp4 {

std::vector<AccessUnit> SplitAnnexB(const uint8_t* s, size_t size)
{
    std::vector<std::pair<size_t, size_t>> nals;
    size_t start = SIZE_MAX;
    for (size_t i = 0; i + 3 <= size;) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // Zeros before a start code are not NAL data; this also drops the first byte of a
                // 00 00 00 01 code.
                size_t end = i;
                while (end > start && s[end - 1] == 0)
                    --end;
                nals.emplace_back(start, end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < size)
        nals.emplace_back(start, size);

    std::vector<AccessUnit> units;
    bool pictureSeen = false;
    for (auto [b, e] : nals) {
        if (e <= b)
            continue;
        const int type = s[b] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is the first ue(v) of the slice header: a leading
        // 1 bit codes 0, the first slice of a picture.
        const bool firstSlice = slice && e - b > 1 && (s[b + 1] & 0x80) != 0;
        const bool startsUnit =
            units.empty() || type == 9 ||
            (pictureSeen && (type == 6 || type == 7 || type == 8 || firstSlice));
        if (startsUnit) {
            units.emplace_back();
            pictureSeen = false;
        }
        if (type == 9)
            continue;
        const uint32_t n = static_cast<uint32_t>(e - b);
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        units.back().bytes.append(len, 4).append(reinterpret_cast<const char*>(s + b), n);
        units.back().key |= type == 5;
        pictureSeen |= slice;
    }
    // A delimiter ending the stream has opened a unit that got no bytes.
    if (!units.empty() && units.back().bytes.empty())
        units.pop_back();
    return units;
}

} // namespace ruvedor::mp4
