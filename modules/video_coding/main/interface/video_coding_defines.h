// Return codes of the video coding module and of the codec interfaces it
// drives (modules/video_coding/codecs/interface/video_codec_interface.h).
// 0 is success; positive codes are outcomes a caller acts on, negative ones
// failures. Below them the callbacks the video engine implements for the
// module.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

enum : int32_t {
    kVcmOk = 0,
    kVcmMissingCallback = 1,      // from a decoder: no picture will come for this input
    kVcmRequestSli = 2,           // no picture, and a slice loss indication should go out
    kVcmFrameNotReady = 3,
    kVcmFlushIndicator = 4,       // the jitter buffer flushed itself: ask for a key frame
    kVcmPictureHeld = 5,          // from a decoder: the picture comes out later, reordered; not a loss
    kVcmGeneralError = -1,
    kVcmNotSupported = -2,
    kVcmMemory = -3,
    kVcmParameterError = -4,
    kVcmCodecError = -6,
    kVcmUninitialized = -7,
    kVcmNoCodecRegistered = -8,
    kVcmJitterBufferError = -9,
    kVcmOldPacket = -10,
    kVcmNoFrameDecoded = -11,
    kVcmErrorRequestSli = -12,    // decoding failed; send a slice loss indication, not a key-frame request
    kVcmEncodeRetry = -14,        // encode the same frame once more
    kVcmFallbackRequired = -15,   // fall back to another codec
    kVcmNotImplemented = -20
};

// Frames sent or received, by type.
struct VCMFrameCount {
    uint32_t numKeyFrames = 0;
    uint32_t numDeltaFrames = 0;
};

// Where encoded pictures go (the engine's encoder object, towards RTP).
class VCMPacketizationCallback {
public:
    // A negative answer is a failure the coding module returns.
    virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* videoHeader,
                             uint16_t rotation, bool frameFlag, int mediaOptValue) = 0;
    virtual int32_t SendEncodedFrame(const EncodedImage& image, FrameType frameType, uint8_t payloadType,
                                     uint32_t length, const RTPFragmentationHeader* fragmentation,
                                     const RTPVideoHeader* videoHeader, int mediaOptValue) = 0;
    virtual ~VCMPacketizationCallback() {}
};

// Where decoded pictures go (the engine's channel, towards its renderers).
class VCMReceiveCallback {
public:
    virtual int32_t FrameToRender(VideoFrame& frame) = 0;
    virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*pictureId*/) { return -1; }
    virtual ~VCMReceiveCallback() {}
};

struct EncodedVideoData;

// Where received frames are kept when storage is on (the engine's channel).
class VCMFrameStorageCallback {
public:
    virtual int32_t StoreReceivedFrame(const EncodedVideoData& frame) = 0;
    virtual ~VCMFrameStorageCallback() {}
};

// The engine's pre-decode hook; decoders reach OnEncodedImage through the
// decoded-frame callback.
class ViEDecodeProcess {
public:
    virtual int Decode(int channelId, uint8_t payloadType, bool complete, uint32_t timeStamp,
                       const uint8_t* data, int fragmentCount, const uint32_t* fragmentLengths,
                       const uint32_t* fragmentOffsets) = 0;
    virtual int OnEncodedImage(int channelId, uint8_t* data, int length) = 0;
    virtual ~ViEDecodeProcess() {}
};

// Send statistics, sizes and codec fallbacks (the engine's encoder object).
class VCMSendStatisticsCallback {
public:
    virtual int32_t SendStatistics(uint32_t bitRateKbps, const uint8_t frameRates[4], uint8_t avgQp, uint8_t lastQp,
                                   double psnr, uint32_t vp9Second, uint32_t vp9First, uint32_t sliRpsiCount,
                                   uint32_t keyFramesSent, uint32_t targetBitRateKbps, int lastEncodeTimeMs) = 0;
    virtual int32_t CameraOveruseAlert() = 0;
    virtual int32_t SendCodecSize(uint32_t width, uint32_t height) = 0;
    virtual int32_t SendSvcLevel(uint32_t width, uint32_t height, uint32_t spatialLayers,
                                 const uint8_t sendLevel[4]) = 0;
    // -1 when no observer takes it.
    virtual int32_t CodecError(int32_t code, int32_t detail) = 0;
    virtual ~VCMSendStatisticsCallback() {}
};

// Receive statistics (the engine's channel).
class VCMReceiveStatisticsCallback {
public:
    virtual int32_t ReceiveStatistics(uint32_t bitRateKbps, uint32_t frameRate, uint32_t decodedFrameRate,
                                      int decodeTimeMs) = 0;
    virtual int32_t DecodeDisconStatistics(uint32_t percentage) = 0;
    virtual int32_t SendFirReqPerSec(bool on) = 0;
    virtual int32_t RUdpSetEnable(bool /*on*/) { return 0; }
    virtual ~VCMReceiveStatisticsCallback() {}
};

// Key-frame and slice-loss requests towards the sender (RTCP).
class VCMFrameTypeCallback {
public:
    virtual int32_t RequestKeyFrame() = 0;
    virtual int32_t SliceLossIndicationRequest(uint64_t pictureId) = 0;
    virtual ~VCMFrameTypeCallback() {}
};

// Retransmission requests (RTCP NACK).
class VCMPacketRequestCallback {
public:
    virtual int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) = 0;
    virtual ~VCMPacketRequestCallback() {}
};

// FEC rates for the RTP module; answers the rates sent in the last second (bit/s).
class VCMProtectionCallback {
public:
    virtual int32_t ProtectionRequest(uint8_t deltaFecRate, uint8_t keyFecRate, bool deltaUep, bool keyUep,
                                      int fecMultiplier, bool nackOn, uint32_t* sentVideoRate,
                                      uint32_t* sentNackRate, uint32_t* sentFecRate) = 0;
    virtual ~VCMProtectionCallback() {}
};

// Encode size and frame rate chosen by media optimisation.
class VCMQMSettingsCallback {
public:
    virtual int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height, uint32_t layers) = 0;
    virtual ~VCMQMSettingsCallback() {}
};

enum VCMVideoProtection : int {
    kProtectNackBoth = 0,
    kProtectNackSend = 1,
    kProtectNackReceive = 2,
    kProtectDualDecoder = 3,
    kProtectFec = 4,
    kProtectNackFec = 5,
    kProtectKeyOnLoss = 6,
    kProtectKeyOnKeyLoss = 7,
    kProtectPeriodicKey = 8
};

} // namespace ruvedor
