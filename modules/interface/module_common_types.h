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

// Ten milliseconds (or another short block) of interleaved 16-bit audio with
// its description. Copied by value between the engine's audio stages.
class AudioFrame {
public:
    enum { kMaxAudioFrameSizeSamples = 5760 };  // all channels together
    enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
    enum SpeechType {
        kNormalSpeech = 0,
        kPLC = 1,
        kCNG = 2,
        kPLCCNG = 3,
        kUndefined = 4
    };

    int32_t id_ = -1;
    uint32_t timeStamp_ = 0;
    int16_t data_[kMaxAudioFrameSizeSamples] = {};
    uint16_t samples_per_channel_ = 0;
    int sample_rate_hz_ = 0;
    uint8_t num_channels_ = 1;
    SpeechType speech_type_ = kUndefined;
    VADActivity vad_activity_ = kVadUnknown;
    uint32_t energy_ = 0xFFFFFFFF;  // 0 means muted, all ones not computed
    int32_t volume_ = -1;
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
