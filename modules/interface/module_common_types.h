// Records shared by the engine's modules.
#pragma once

#include <cstdint>

namespace ruvedor {

// One codec as the audio coding module describes it. Names compare
// case-insensitively. The cookie carries an AAC configuration: an MPEG-4 ES
// descriptor, or the text "adts" with length 4. Copied by value.
struct CodecInst {
    int32_t pltype;       // payload type, -1 none
    char plname[32];      // NUL-terminated
    int32_t plfreq;       // Hz
    int32_t pacsize;      // samples per channel per packet
    int32_t channels;
    int32_t rate;         // bit/s
    int32_t cookielen;    // 0 or less: no cookie
    uint8_t cookie[128];
};

// What a frame or a received packet carries.
enum FrameType : int32_t {
    kFrameEmpty = 0,          // a sequence number used by a FEC packet; no payload
    kAudioFrameSpeech = 1,
    kAudioFrameCN = 2,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4
};

enum { kRtpCsrcSize = 15 };

// Audio part of a received packet's header: the parser sets numEnergy to the
// CSRC count; the audio receive path fills the rest.
struct RTPAudioHeader {
    uint8_t numEnergy;
    uint8_t arrOfEnergy[kRtpCsrcSize];
    bool isCNG;
    uint8_t channel;   // 1 first channel, 2 second
};

// Codec-specific part; the video receive path adds its member beside Audio.
union RTPTypeHeader {
    RTPAudioHeader Audio;
};

// One parsed RTP header with every header-extension value the engine knows.
// Callers zero-fill it before parsing.
struct RuveDorRTPHeader {
    uint8_t markerBit;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
    uint8_t numCSRCs;
    uint32_t arrOfCSRCs[kRtpCsrcSize];
    uint8_t paddingLength;
    uint16_t headerLength;
    FrameType frameType;
    RTPTypeHeader type;
    uint32_t transmissionTimestamp;   // 24 bits, 0 when absent
    uint32_t transmissionTimeOffset;  // 24 bits, not sign-extended, 0 when absent
    int32_t rotateAngle;              // -1 when absent
    int32_t arsRate;                  // bit/s, 0 when absent
    int16_t pictureId;                // -1 when absent
    int8_t temporalId;                // -1 when absent
    uint8_t arsByte;
    uint32_t applicationDataType;
    uint8_t applicationData[16];
    uint8_t applicationDataLength;    // 0 when absent
    uint8_t paddingWidth;
    uint8_t paddingHeight;
    uint16_t audioPlayDuration;
    uint8_t pttType;
    uint8_t squ;
    uint8_t pttId;                    // 0 when absent
    uint8_t pm;
    uint8_t ptts;
    uint8_t sct;
    uint16_t extensionData;
};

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
    // Fixed underlying types: values from callers outside the range stay defined.
    enum VADActivity : int { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
    enum SpeechType : int {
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
