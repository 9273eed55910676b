#include "modules/video_coding/main/source/timestamp_map.h"

#include <cstddef>

namespace ruvedor {

VCMTimestampMap::VCMTimestampMap(int len) : length(len > 0 ? len : 10)
{
    map.resize(static_cast<size_t>(length));
}

void VCMTimestampMap::Reset()
{
    nextAddIx = 0;
    nextPopIx = 0;
}

int VCMTimestampMap::Add(uint32_t timeStamp, void* data)
{
    map[nextAddIx] = {timeStamp, data};
    nextAddIx = (nextAddIx + 1) % length;
    if (nextAddIx == nextPopIx) {
        nextPopIx = (nextPopIx + 1) % length;
        return -1;
    }
    return 0;
}

void* VCMTimestampMap::Pop(uint32_t timeStamp)
{
    while (nextPopIx != nextAddIx) {
        Entry& e = map[nextPopIx];
        if (e.timeStamp == timeStamp) {
            void* data = e.data;
            e.data = nullptr;
            nextPopIx = (nextPopIx + 1) % length;
            return data;
        }
        if (e.timeStamp > timeStamp)
            return nullptr;
        nextPopIx = (nextPopIx + 1) % length;
    }
    return nullptr;
}

void* VCMTimestampMap::Take(uint32_t timeStamp)
{
    for (int i = nextPopIx; i != nextAddIx; i = (i + 1) % length) {
        Entry& e = map[i];
        if (e.data != nullptr && e.timeStamp == timeStamp) {
            void* data = e.data;
            e.data = nullptr;
            while (nextPopIx != nextAddIx && map[nextPopIx].data == nullptr)
                nextPopIx = (nextPopIx + 1) % length;
            return data;
        }
    }
    return nullptr;
}

} // namespace ruvedor
