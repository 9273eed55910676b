// The encoded frame record that the file coder passes in both directions and
// that the coding module uses to store and refill received frames. It owns
// its payload (new[]) and its fragment arrays; not copyable.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

struct EncodedVideoData {
    EncodedVideoData() = default;
    ~EncodedVideoData() { delete[] payload; }
    EncodedVideoData(const EncodedVideoData&) = delete;
    EncodedVideoData& operator=(const EncodedVideoData&) = delete;

    uint8_t payloadType = 0;
    uint32_t timeStamp = 0;
    int64_t renderTimeMs = 0;
    uint32_t encodedWidth = 0;
    uint32_t encodedHeight = 0;
    uint8_t completeFrame = 0;
    uint8_t missingFrame = 0;
    uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;    // used bytes
    uint32_t bufferSize = 0;     // allocated bytes
    RTPFragmentationHeader fragmentation;
    uint32_t frameType = 0;      // FrameType
    uint32_t codecType = 0;      // VideoCodecType
    const char* label = "/";
};

} // namespace ruvedor
