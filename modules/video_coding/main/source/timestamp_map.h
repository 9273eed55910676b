// A small ring pairing an RTP time stamp with a pointer, so the generic coder
// finds a frame's data again when its codec hands the picture back. Adding to
// a full ring loses the oldest entry. No lock; the owner calls it under its own.
#pragma once

#include <cstdint>
#include <vector>

namespace ruvedor {

class VCMTimestampMap {
public:
    explicit VCMTimestampMap(int length = 10);

    void Reset();
    // 0, or -1 when the ring was full and its oldest entry was overwritten.
    int Add(uint32_t timeStamp, void* data);
    // The data of that time stamp, dropping older entries; null when an entry
    // with a later time stamp comes first or the ring is empty.
    void* Pop(uint32_t timeStamp);
    // The data of that time stamp wherever it lies, leaving the other entries:
    // a codec that reorders hands pictures back out of input order.
    void* Take(uint32_t timeStamp);

private:
    struct Entry {
        uint32_t timeStamp = 0;
        void* data = nullptr;
    };
    std::vector<Entry> map;
    int nextAddIx = 0;
    int nextPopIx = 0;
    int length;
};

} // namespace ruvedor
