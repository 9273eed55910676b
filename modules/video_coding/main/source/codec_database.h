// The codec registry of one video coding module: the fixed list of seven
// codecs with their defaults, which implementation serves a codec type, the
// send codec with a short history for fallback, receive codecs by payload
// type and external encoders and decoders. No lock of its own: the module
// calls it under its send or its receive lock.
//
// Codecs other than I420 come from adapters that register their factories
// here (VCMSetCodecFactories) as they are built; a type whose factory is
// absent is unsupported.
#pragma once

#include <cstdint>
#include <map>

#include "modules/interface/common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "zez/zez.h"

namespace ruvedor {

// Adapter factories and availability questions; null entries mean absent.
struct VCMCodecFactories {
    VideoEncoder* (*openH264Encoder)() = nullptr;
    VideoEncoder* (*x264Encoder)() = nullptr;          // null unless the run-time library loads
    VideoEncoder* (*svcEncoder)(VideoCodecType) = nullptr;
    VideoEncoder* (*libaomEncoder)() = nullptr;        // null unless libaom is available
    VideoEncoder* (*mpeg4Encoder)() = nullptr;
    VideoEncoder* (*mjpegEncoder)() = nullptr;
    VideoDecoder* (*openH264Decoder)() = nullptr;
    VideoDecoder* (*dav1dDecoder)() = nullptr;         // null unless dav1d is available
    VideoDecoder* (*mpeg4Decoder)() = nullptr;
    VideoDecoder* (*mjpegDecoder)() = nullptr;
    VideoEncoder* (*oxelEncoder)(VideoCodecType, const ZezCodecClass*) = nullptr;
    VideoDecoder* (*oxelDecoder)(VideoCodecType, const ZezCodecClass*) = nullptr;
    uint32_t (*numberOfCores)() = nullptr;             // null: the machine's
};

// Installs the factory table (null restores the empty one). Not thread-safe
// against codec creation: adapters register at start-up.
void VCMSetCodecFactories(const VCMCodecFactories* factories);
// The installed table, for whoever installs another for a while.
VCMCodecFactories VCMGetCodecFactories();

// Whether a registered framework codec class is the engine's own codec
// offered back through the framework (the type is not looked at); the
// class must not be null. Defined with that class, in the utility module.
bool IsBuiltInZezCodec(VideoCodecType type, const ZezCodecClass* codecClass);

// Application codecs registered with the media framework ("H264.encoder",
// "H265.encoder" ...), or null.
VideoEncoder* OxelVideoEncoder_Create(VideoCodecType type);
VideoDecoder* OxelVideoDecoder_Create(VideoCodecType type);

class VCMCodecDataBase {
public:
    explicit VCMCodecDataBase(int32_t id = 0);
    ~VCMCodecDataBase();

    static uint8_t NumberOfCodecs() { return 7; }
    static int32_t Codec(uint8_t listId, VideoCodec* settings);
    static int32_t Codec(VideoCodecType type, VideoCodec* settings);
    static bool IsEncoderSupported(VideoCodecType type);
    static bool IsEncoderImplSupported(VideoCodecType type, const char* implName);
    static bool IsDecoderSupported(VideoCodecType type);
    static int32_t GetEncodeSpeed(VideoCodecType type, const char* implName, const char* samplePath);

    // Send side.
    int32_t RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores, uint32_t maxPayloadSize);
    VCMGenericEncoder* SetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* callback);
    VCMGenericEncoder* ResetEncoder(const VideoCodec* settings, VCMEncodedFrameCallback* callback);
    int32_t SendCodec(VideoCodec* settings) const;
    VideoCodecType SendCodec() const;
    int32_t GetRegisteredCdc(VideoCodecType type, VideoCodec* settings) const;
    int32_t SetPeriodicKeyFrames(bool enable);
    int32_t RegisterExternalEncoder(VideoEncoder* encoder, const char* payloadName, uint8_t payloadType,
                                    bool internalSource);
    int32_t DeRegisterExternalEncoder(uint8_t payloadType, bool& wasSendCodec);
    void ResetSender();

    // Receive side.
    int32_t RegisterReceiveCodec(const VideoCodec* settings, uint32_t numberOfCores, bool requireKeyFrame,
                                 int8_t previousPayloadType = -1);
    int32_t DeRegisterReceiveCodec(uint8_t payloadType);
    int32_t RegisterExternalDecoder(VideoDecoder* decoder, const char* payloadName, uint8_t payloadType,
                                    bool internalRenderTiming);
    int32_t DeRegisterExternalDecoder(uint8_t payloadType);
    bool DecoderRegistered() const { return !decMap_.empty(); }
    VCMGenericDecoder* SetDecoder(uint8_t payloadType, VCMDecodedFrameCallback& callback);
    void ReleaseDecoder(VCMGenericDecoder* decoder) const;
    int32_t ReceiveCodec(VideoCodec* settings) const;
    VideoCodecType ReceiveCodec() const;
    int32_t ReceiveCodec(uint8_t listId, VideoCodec* settings) const;
    bool RenderTiming() const;
    VCMGenericDecoder* CreateDecoderCopy() const;
    void CopyDecoder(const VCMGenericDecoder& decoder);
    void ResetReceiver();

    static VCMGenericEncoder* CreateEncoder(VideoCodecType type, bool layered, const char* implName);
    static VCMGenericDecoder* CreateDecoder(VideoCodecType type, int32_t id = 0);

private:
    struct DecoderEntry {
        VideoCodec settings;
        int numberOfCores;
        bool requireKeyFrame;
    };
    struct ExternalDecoderEntry {
        uint8_t payloadType;
        VideoDecoder* decoder;
        bool internalRenderTiming;
    };

    void DeleteEncoder();
    VCMGenericDecoder* CreateAndInitDecoder(uint8_t payloadType, VideoCodec* settingsOut, bool& external) const;

    int32_t id_;
    uint32_t numberOfCores_ = 0;
    uint32_t maxPayloadSize_ = 1440;
    bool periodicKeyFrames_ = false;
    bool currentEncIsExternal_ = false;
    VideoCodec sendCodec_{};
    VideoCodec sendHistory_[3]{};
    VideoEncoder* externalEncoder_ = nullptr;
    uint8_t externalPayloadType_ = 0;
    bool externalInternalSource_ = false;
    VCMGenericEncoder* encoder_ = nullptr;
    uint16_t encodedWidth_ = 0;   // size the current encoder was set up for
    uint16_t encodedHeight_ = 0;
    std::map<uint8_t, DecoderEntry> decMap_;
    std::map<uint8_t, ExternalDecoderEntry> decExternalMap_;
    VideoCodec receiveCodec_{};
    VCMGenericDecoder* decoder_ = nullptr;
    bool currentDecIsExternal_ = false;
};

} // namespace ruvedor
