// Records shared by the engine's modules.
#pragma once

#include <cstdint>

namespace ruvedor {

// Where each fragment (NAL unit, partition) of an encoded frame lies in its
// payload. The arrays are reused across frames and only ever grow.
class RTPFragmentationHeader {
public:
    RTPFragmentationHeader();
    RTPFragmentationHeader(const RTPFragmentationHeader& header);
    ~RTPFragmentationHeader();

    RTPFragmentationHeader& operator=(const RTPFragmentationHeader& header);
    // 0 means 4; a capacity not above the current one changes nothing.
    void SetCapacity(uint16_t size);

    const char* label;             // trace path of the owner; kept by copies
    uint16_t fragmentationVectorSize;   // fragments in use
    uint16_t fragmentationCapacity;     // entries allocated in each array
    uint32_t* fragmentationOffset;
    uint32_t* fragmentationLength;
    uint16_t* fragmentationTimeDiff;
    uint8_t* fragmentationPlType;
    uint16_t* fragmentationLayer;  // e.g. temporal and spatial layer of an H.264 NAL unit
};

// Where the RTP/RTCP module hands out finished packets.
class Transport {
public:
    // Bytes sent (1 or more is success) or -1.
    virtual int SendPacket(int channel, const void* data, int len, uint32_t layerWord,
                           uint32_t reserved) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;
    virtual bool SendingMedia(int /*channel*/) { return true; }
    virtual ~Transport() {}

protected:
    Transport() {}
};

} // namespace ruvedor
