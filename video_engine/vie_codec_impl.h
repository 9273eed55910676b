// The engine's ViECodec sub-interface. Most operations find the channel's
// encoder or the channel and forward one call; SetSendCodec validates the
// codec, pauses the encoder across the change, applies it to the encoder
// and to every channel the encoder feeds, and asks for a key frame when the
// stream changed.
//
// Threads: API threads; each operation keeps the channel manager's scoped
// accessor (and in SetSendCodec the input manager's) until it returns.
#pragma once

#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEChannel;
class ViEChannelManagerScoped;
class ViEEncoder;

class ViECodecImpl : public ViEInterfaceImpl<ViECodec> {
public:
    // Whether the codec passes the checks shared by send and receive codecs
    // (name against type, payload type, size, rates, simulcast streams);
    // each refusal is traced.
    static bool CodecValid(const VideoCodec& video_codec);

    int NumberOfCodecs() const override;
    int GetCodec(unsigned char list_number, VideoCodec& video_codec) const override;
    int IsCodecSupported(VideoCodecType type, const char* encoder_name, const char* decoder_name,
                         bool& encoder_supported, bool& decoder_supported) override;
    int GetEncodeSpeed(VideoCodecType type, const char* implementation, const char* path, int* fps) override;
    int SetSendCodec(int video_channel, const VideoCodec& video_codec, bool apply = true) override;
    int GetSendCodec(int video_channel, VideoCodec& video_codec) const override;
    int SetReceiveCodec(int video_channel, const VideoCodec& video_codec) override;
    int GetReceiveCodec(int video_channel, VideoCodec& video_codec) const override;
    int GetCodecConfigParameters(int video_channel, unsigned char* config_parameters,
                                 unsigned char& config_parameters_size) const override;
    int SetImageScaleStatus(int video_channel, bool enable) override;
    int GetSendCodecStastistics(int video_channel, unsigned int& key_frames,
                                unsigned int& delta_frames) const override;
    int GetReceiveCodecStastistics(int video_channel, unsigned int& key_frames,
                                   unsigned int& delta_frames) const override;
    int GetCodecTargetBitrate(int video_channel, unsigned int* bitrate) const override;
    unsigned int GetDiscardedPackets(int video_channel) const override;
    int SetKeyFrameRequestCallbackStatus(int video_channel, bool enable) override;
    int SetSignalKeyPacketLossStatus(int video_channel, bool enable, bool only_key_frames = false) override;
    int RegisterSendTransport(int video_channel, Transport& transport) override;
    int RegisterEncoderObserver(int video_channel, ViEEncoderObserver& observer) override;
    int DeregisterEncoderObserver(int video_channel) override;
    int RegisterDecoderObserver(int video_channel, ViEDecoderObserver& observer) override;
    int DeregisterDecoderObserver(int video_channel) override;
    int RegisterDecodeProcess(int video_channel, ViEDecodeProcess& process, bool pre_decode) override;
    int DeregisterDecodeProcess(int video_channel) override;
    int SendKeyFrame(int video_channel) override;
    int WaitForFirstKeyFrame(int video_channel, bool wait) override;
    int EnableFrameDropper(int video_channel, bool enable) override;
    int EnableResolutionControl(int video_channel, bool enable) override;
    int EnableResolutionControl(int video_channel, bool enable, unsigned short level) override;
    const char* GetEncodeType(int video_channel) override;
    int EnableCpuControl(int video_channel, bool enable) override;
    int RUdpSetParm(int video_channel, bool enable, unsigned int value) override;
    int SetCpuControlTarget(int video_channel, unsigned short overall, unsigned short process) override;
    int SetEncoderRotation(int video_channel, int angle, int camera_angle, int mirror) override;
    int SetEncoderLayout(int video_channel, ViELayout* layout) override;
    int SetRecordBlackFrame(int video_channel, bool record) override;
    int SetBlackScreen(int video_channel, int mode) override;
    int LoadWatermarkLibraries(int video_channel, const char* directory) override;
    int SetWatermarkState(int video_channel, int state) override;
    int SetTextWatermarkStyle(int video_channel, const char* font, int size, int color, int background, int x, int y,
                              int width, int height, int flags) override;
    int SetTextWatermarkEvent(int video_channel, int event, int value, const char* text) override;
    int SetTimestampWatermark(int video_channel, int state, const char* format, int size, int color, int background,
                              int x, int y, int width, int height, int flags) override;
    int SetOnePictureWatermark(int video_channel, int state, int index, const char* path, int x, int y, int width,
                               int height) override;
    int SetEncoderMergeType_i(int video_channel, unsigned char mode, unsigned char sub_mode, int speaker_id, bool flag,
                              int param) override;
    int PublishEncodingFrame(int video_channel, const char* name) override;
    int SetDecoderRotation(int video_channel, int rotation) override;
    int RUdpSetEnable(int video_channel, bool enable) override;
    int EnableBrSaveMode(int video_channel, bool enable) override;
    int PreferSpatialOverTemporal(int video_channel, bool enable) override;
    int EnhanceBrightness(int video_channel, bool enable) override;
    int EnhanceContrast(int video_channel, bool enable) override;
    int AntiLoss(int video_channel, bool enable) override;
    int SetRtpExtApplicationPackets(int video_channel, unsigned char subtype, unsigned char* name,
                                   unsigned char length, unsigned char value, bool sent) override;
    int SetEncoderSendLevel(int video_channel, bool key_frame, unsigned int levels) override;
    int SetEncoderCapacityProbe(int video_channel, bool enable) override;
    int EnableAdaptiveAspect(int video_channel, bool enable, float ratio) override;
    int EnableRotation(int video_channel, bool enable) override;

protected:
    explicit ViECodecImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViECodecImpl", {"ViECodecImpl::Release()", "ViECodec released too many times", "ViECodec reference count: %d", true})
    {
    }

private:
    int TraceId() const;
    // The channel for a codec that passed validation; null (error set) otherwise.
    ViEChannel* ValidCodecChannel(const char* function, int video_channel, const VideoCodec& video_codec,
                                  const ViEChannelManagerScoped& cs) const;
    // Runs `call` on what `lookup` finds under the channel manager's lock;
    // error 0 passes the call's result on, any other code is set on failure.
    template <class Lookup, class Call>
    int OnTarget(const char* function, int video_channel, int error, Lookup lookup, Call call,
                 const char* missing) const;
    // Sets the error and traces when the channel has no encoder or channel.
    template <class Call>
    int OnEncoder(const char* function, int video_channel, int error, Call call,
                  const char* missing = "%s: No channel %d") const;
    template <class Call>
    int OnChannel(const char* function, int video_channel, int error, Call call) const;
};

} // namespace ruvedor
