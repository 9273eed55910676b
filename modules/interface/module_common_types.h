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
    kAudioFrameComfortNoise = kAudioFrameCN,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4,
    kVideoFrameGolden = 5,
    kVideoFrameAltRef = 6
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

// The layered codecs' part on send (H.264 SVC, H.265, AV1): the encoder's
// picture id and layer-sync value; the first byte stays empty.
struct RTPVideoHeaderLayered {
    uint8_t empty;
    uint16_t pictureId;
    uint32_t layerSyncInfo;
};

// Codec part of a video header. On receive, H.264, H.264 SVC and H.265
// packets carry only whether they hold a parameter set, in the first byte.
union RTPVideoTypeHeader {
    RTPVideoHeaderVP8 VP8;
    RTPVideoHeaderVP9 VP9;
    RTPVideoHeaderH264 H264;
    RTPVideoHeaderLayered Layered;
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
    uint8_t layerIndex;        // spatial layer of a layered codec's picture (send)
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

// Codec-level picture types; FrameType of a video frame is this value + 3.
enum VideoFrameType : uint32_t {
    kKeyFrame = 0,
    kDeltaFrame = 1,
    kGoldenFrame = 2,
    kAltRefFrame = 3
};

inline FrameType ConvertFrameType(VideoFrameType type)
{
    return type <= kAltRefFrame ? static_cast<FrameType>(type + 3) : kVideoFrameDelta;
}

inline VideoFrameType ConvertFrameType(FrameType type)
{
    return type >= kVideoFrameKey && type <= kVideoFrameAltRef ? static_cast<VideoFrameType>(type - 3)
                                                               : kDeltaFrame;
}

// Pixel formats of the conversions (modules/video_conversion).
enum VideoType : int32_t {
    kUnknown = 0,
    kI420 = 1,
    kIYUV = 2,
    kRGB24 = 3,
    kABGR = 4,
    kARGB = 5,
    kARGB4444 = 6,
    kRGB565 = 7,
    kARGB1555 = 8,
    kYUY2 = 9,
    kYV12 = 10,
    kUYVY = 11,
    kMJPG = 12,
    kNV21 = 13,
    kNV12 = 14,
    kBGRA = 15
};

// Pixel formats a camera delivers, in the capture interface's numbering.
enum RawVideoType : int32_t {
    kVideoI420 = 0,
    kVideoYV12 = 1,
    kVideoYUY2 = 2,
    kVideoUYVY = 3,
    kVideoIYUV = 4,
    kVideoARGB = 5,
    kVideoRGB24 = 6,
    kVideoRGB565 = 7,
    kVideoARGB4444 = 8,
    kVideoARGB1555 = 9,
    kVideoMJPEG = 10,
    kVideoNV12 = 11,
    kVideoNV21 = 12,
    kVideoBGRA = 13,
    kVideoUnknown = 99
};

struct RawImage;

// Grows a new[] buffer of size bytes to exactly minimumSize when smaller,
// keeping its bytes and zero-filling the rest.
void GrowPictureBuffer(uint8_t*& buffer, uint32_t& size, uint32_t minimumSize);

// One raw picture with a buffer it owns (new[]). Not copyable: pictures move
// between frames with CopyFrame or by exchanging buffers with a RawImage.
struct VideoFrame {
    VideoFrame() = default;
    ~VideoFrame() { delete[] buffer; }
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // Grows the buffer to exactly minimumSize when it is smaller, keeping the
    // old bytes (a new buffer starts zero-filled). Always 0.
    int32_t VerifyAndAllocate(uint32_t minimumSize);
    // The other frame's bytes and description; label stays. 0, or -1 when the
    // other frame claims more bytes than its buffer holds.
    int32_t CopyFrame(const VideoFrame& other);
    // Exchanges buffer, length and size (and the label of a non-null buffer)
    // with the image, so that decoder and receiver pass buffers without copying.
    void SwapFrame(RawImage& image);
    // Frees the buffer; length and size become 0.
    void Free();

    uint32_t sourceWidth = 0;    // as delivered; kept when the engine rotates
    uint32_t sourceHeight = 0;
    uint32_t rotation = 0;       // degrees still to apply
    uint8_t* buffer = nullptr;
    uint32_t size = 0;           // allocated bytes
    uint32_t length = 0;         // used bytes
    uint32_t timeStamp = 0;      // 90 kHz
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t paddingWidth = 0;    // columns at the right edge a renderer crops
    uint8_t paddingHeight = 0;   // rows at the bottom edge
    int64_t renderTimeMs = 0;
    uint32_t frameFlags = 1;     // bit 0: the engine's per-frame marker
    const char* label = "/";
};

// A plain picture an encoder takes and a decoder produces; the buffer belongs
// to whoever filled it.
struct RawImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t timeStamp = 0;      // 90 kHz
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t size = 0;
    uint8_t frameFlag = 1;
    const char* label = "/";
};

// One encoded picture.
struct EncodedImage {
    uint32_t encodedWidth = 0;
    uint32_t encodedHeight = 0;
    uint32_t layerWidth = 0;     // layer just produced by a layered encoder; 0 unknown
    uint32_t layerHeight = 0;
    uint32_t timeStamp = 0;      // 90 kHz, of the source frame
    uint32_t frameType = kDeltaFrame;   // VideoFrameType
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t size = 0;
    uint8_t qp = 255;            // 255: not reported
    uint8_t completeFrame = 0;
    uint8_t frameFlag = 1;
    double psnr = 0;             // 0: not reported
    uint16_t rotation = 0;       // degrees
    const char* label = "/";
};

// The 16-bit layer descriptor every encoded fragment carries
// (RTPFragmentationHeader::fragmentationLayer).
inline uint16_t MakeLayerDescriptor(int temporalId, int spatialId, int spatialLayers, bool key, int dropLevel)
{
    return static_cast<uint16_t>((temporalId & 3) | (spatialId & 3) << 2 | ((spatialLayers - 1) & 3) << 4 |
                                 (key ? 0x40 : 0) | (dropLevel & 0xF) << 8);
}
inline int LayerTemporalId(uint16_t d) { return d & 3; }
inline int LayerSpatialId(uint16_t d) { return d >> 2 & 3; }
inline int LayerSpatialCount(uint16_t d) { return (d >> 4 & 3) + 1; }
inline bool LayerIsKey(uint16_t d) { return (d & 0x40) != 0; }
inline int LayerDropLevel(uint16_t d) { return d >> 8 & 0xF; }

// A send level byte per spatial layer: low nibble = temporal levels sent,
// 0 stops the layer.
enum { kSendLevelAll = 0x0F };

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
