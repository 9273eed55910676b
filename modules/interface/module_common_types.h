// Records shared by the engine's modules.
#pragma once

#include <cstddef>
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

// Video header records shared by the senders, the receive path and the
// payload parser.
struct RTPVideoHeaderVP8 {
    bool nonReference;
    int16_t pictureId;      // -1: none
    int16_t tl0PicIdx;      // -1: none
    int8_t temporalIdx;     // -1: none
    bool layerSync;
    int32_t keyIdx;         // -1: none
    int32_t partitionId;
    bool beginningOfPartition;
    int32_t frameWidth;
    int32_t frameHeight;

    void InitRTPVideoHeaderVP8()
    {
        nonReference = false;
        pictureId = -1;
        tl0PicIdx = -1;
        temporalIdx = -1;
        layerSync = false;
        keyIdx = -1;
        partitionId = 0;
        beginningOfPartition = false;
        frameWidth = 0;
        frameHeight = 0;
    }
};

enum { kVp9MaxRefPics = 3, kVp9MaxSpatialLayers = 8, kVp9MaxFramesInGof = 255 };

struct RTPVideoHeaderVP9 {
    bool interPicPredicted;
    bool flexibleMode;
    bool beginningOfFrame;
    bool endOfFrame;
    bool ssDataAvailable;
    bool noUpperLayerRef;
    int16_t pictureId;      // -1: none
    uint16_t maxPictureId;  // 0x7F or 0x7FFF
    int16_t tl0PicIdx;      // -1: none
    uint8_t temporalIdx;    // 0xFF: none
    uint8_t spatialIdx;     // 0xFF: none
    bool temporalUpSwitch;
    bool interLayerPredicted;
    uint8_t gofIdx;
    uint8_t numRefPics;
    uint8_t pidDiff[kVp9MaxRefPics];
    int16_t refPictureId[kVp9MaxRefPics];
    size_t numSpatialLayers;
    bool spatialLayerResolutionPresent;
    uint16_t width[kVp9MaxSpatialLayers];
    uint16_t height[kVp9MaxSpatialLayers];
    size_t numFramesInGof;
    uint8_t gofTemporalIdx[kVp9MaxFramesInGof];
    bool gofTemporalUpSwitch[kVp9MaxFramesInGof];
    uint8_t gofNumRefPics[kVp9MaxFramesInGof];
    uint8_t gofPidDiff[kVp9MaxFramesInGof][kVp9MaxRefPics];
    bool endOfPicture;

    void InitRTPVideoHeaderVP9();
};

// The H.264 part of the video type header; mode 0 keeps packets unshrunk.
struct RTPVideoHeaderH264 {
    uint32_t mode;
    int16_t pictureId;
};

// Codec part of a video header. On receive, H.264, H.264 SVC and H.265
// packets carry only whether they hold a parameter set, in the first byte.
union RTPVideoTypeHeader {
    RTPVideoHeaderVP8 VP8;
    RTPVideoHeaderVP9 VP9;
    RTPVideoHeaderH264 H264;
    bool hasParameterSet;
};

// Video part of a packet header (receive) or of a frame to send.
struct RTPVideoHeader {
    uint16_t width;
    uint16_t height;
    bool isFirstPacket;
    uint8_t simulcastIdx;
    uint32_t codec;            // the receive path's header codec value
    RTPVideoTypeHeader codecHeader;
};

// Codec-specific part of a received packet's header.
union RTPTypeHeader {
    RTPAudioHeader Audio;
    RTPVideoHeader Video;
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


// Packet protection hook of a channel. Each call writes at most 1500 bytes
// into out_data and reports the length it wrote in bytes_out: above 0 the
// packet goes on, 0 drops it silently, below 0 is a failure.
class Encryption {
public:
    virtual void encrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                         int* bytes_out) = 0;
    virtual void decrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                         int* bytes_out, const char* fromIP, uint16_t fromPort) = 0;
    virtual void encrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                              int* bytes_out) = 0;
    virtual void decrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                              int* bytes_out, const char* fromIP, uint16_t fromPort) = 0;

protected:
    virtual ~Encryption() {}
    Encryption() {}
};

} // namespace ruvedor
