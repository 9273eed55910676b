// The ViECodec sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces): the codec list, send and receive codecs with
// their validation, codec statistics, key-frame requests, observers and the
// encoder's and channel's switches. Every operation returns 0 or -1 unless
// it says otherwise; a failure sets the engine's last error (vie_errors.h).
#pragma once

#include <cstdint>

namespace ruvedor {

class Transport;
class VideoEngine;
class ViEDecodeProcess;
class ViELayout;
struct VideoCodec;
enum VideoCodecType : uint32_t;

// Told by a channel about what it receives and decodes; called on the
// channel's decode thread or the module process thread.
class ViEDecoderObserver {
public:
    virtual void IncomingCodecChanged(int video_channel, const VideoCodec& video_codec) = 0;
    virtual void IncomingRate(int video_channel, unsigned int framerate, unsigned int bitrate, unsigned int second,
                              unsigned int fourth) = 0;
    virtual void DecodeDiscontinuity(int video_channel, unsigned int rate) = 0;
    virtual void SendFirReqPerSec(int video_channel, bool on) = 0;
    virtual void RequestNewKeyFrame(int video_channel) = 0;
    virtual void OnRtpExtRotationSupportedOrNot(int video_channel, bool supported) = 0;

protected:
    virtual ~ViEDecoderObserver() {}
};

// Told by an encoder what it sends; called on whichever thread is inside the
// channel's coding module.
class ViEEncoderObserver {
public:
    virtual void OutgoingRate(int video_channel, const uint8_t frame_rates[4], unsigned int bitrate_kbps,
                              uint8_t average_qp, uint8_t last_qp, double psnr) = 0;
    // At most once a second while protection is on: the estimate (kbit/s)
    // and the rates sent in total, as media, resends and FEC (bit/s).
    virtual void ProtectionRate(int /*video_channel*/, unsigned int /*target_kbps*/, unsigned int /*total_bps*/,
                                unsigned int /*video_bps*/, unsigned int /*nack_bps*/, unsigned int /*fec_bps*/)
    {
    }
    virtual void CameraOveruseAlert() {}
    virtual void SendCodecSize(int video_channel, unsigned int width, unsigned int height) = 0;
    virtual void SendSvcLevel(int /*video_channel*/, unsigned int /*width*/, unsigned int /*height*/,
                              unsigned int /*spatial_layers*/, const uint8_t* /*send_level*/)
    {
    }
    virtual void CodecError(int /*video_channel*/, int /*code*/, int /*detail*/) {}

protected:
    virtual ~ViEEncoderObserver() {}
};

class ViECodec {
public:
    // Null for a null engine; otherwise one more reference.
    static ViECodec* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // The coding module's codecs, then "red" and "ulpfec".
    virtual int NumberOfCodecs() const = 0;
    virtual int GetCodec(unsigned char list_number, VideoCodec& video_codec) const = 0;
    // Always 0; a null name asks for any implementation of the type.
    virtual int IsCodecSupported(VideoCodecType type, const char* encoder_name, const char* decoder_name,
                                 bool& encoder_supported, bool& decoder_supported) = 0;

    // Frames a second the named encoder implementation encodes of the file
    // at `path`, into *fps.
    virtual int GetEncodeSpeed(VideoCodecType type, const char* implementation, const char* path, int* fps) = 0;
    virtual int SetSendCodec(int video_channel, const VideoCodec& video_codec, bool apply = true) = 0;
    virtual int GetSendCodec(int video_channel, VideoCodec& video_codec) const = 0;
    virtual int SetReceiveCodec(int video_channel, const VideoCodec& video_codec) = 0;
    virtual int GetReceiveCodec(int video_channel, VideoCodec& video_codec) const = 0;
    virtual int GetCodecConfigParameters(int video_channel, unsigned char* config_parameters,
                                         unsigned char& config_parameters_size) const = 0;
    virtual int SetImageScaleStatus(int video_channel, bool enable) = 0;
    virtual int GetSendCodecStastistics(int video_channel, unsigned int& key_frames,
                                        unsigned int& delta_frames) const = 0;
    virtual int GetReceiveCodecStastistics(int video_channel, unsigned int& key_frames,
                                           unsigned int& delta_frames) const = 0;
    virtual int GetCodecTargetBitrate(int video_channel, unsigned int* bitrate) const = 0;
    // The count, or -1.
    virtual unsigned int GetDiscardedPackets(int video_channel) const = 0;
    virtual int SetKeyFrameRequestCallbackStatus(int video_channel, bool enable) = 0;
    virtual int SetSignalKeyPacketLossStatus(int video_channel, bool enable, bool only_key_frames = false) = 0;
    // Encoded pictures of the channel go one NAL unit at a time to `transport`.
    virtual int RegisterSendTransport(int video_channel, Transport& transport) = 0;
    virtual int RegisterEncoderObserver(int video_channel, ViEEncoderObserver& observer) = 0;
    virtual int DeregisterEncoderObserver(int video_channel) = 0;
    virtual int RegisterDecoderObserver(int video_channel, ViEDecoderObserver& observer) = 0;
    virtual int DeregisterDecoderObserver(int video_channel) = 0;
    virtual int RegisterDecodeProcess(int video_channel, ViEDecodeProcess& process, bool pre_decode) = 0;
    virtual int DeregisterDecodeProcess(int video_channel) = 0;
    virtual int SendKeyFrame(int video_channel) = 0;
    virtual int WaitForFirstKeyFrame(int video_channel, bool wait) = 0;
    virtual int EnableFrameDropper(int video_channel, bool enable) = 0;
    virtual int EnableResolutionControl(int video_channel, bool enable) = 0;
    virtual int EnableResolutionControl(int video_channel, bool enable, unsigned short level) = 0;
    // The encoder implementation's name; empty without an encoder.
    virtual const char* GetEncodeType(int video_channel) = 0;
    virtual int EnableCpuControl(int video_channel, bool enable) = 0;
    virtual int RUdpSetParm(int video_channel, bool enable, unsigned int value) = 0;
    virtual int SetCpuControlTarget(int video_channel, unsigned short overall, unsigned short process) = 0;
    // Angle 0, 90, 180 or 270; mirror -1 mirrored, +1 not.
    virtual int SetEncoderRotation(int video_channel, int angle, int camera_angle, int mirror) = 0;
    // The callback that places the members of a merged picture in send modes 5 and 7.
    virtual int SetEncoderLayout(int video_channel, ViELayout* layout) = 0;
    virtual int SetRecordBlackFrame(int video_channel, bool record) = 0;
    // 1 sends black pictures, 0 the camera's.
    virtual int SetBlackScreen(int video_channel, int mode) = 0;
    virtual int LoadWatermarkLibraries(int video_channel, const char* directory) = 0;
    virtual int SetWatermarkState(int video_channel, int state) = 0;
    virtual int SetTextWatermarkStyle(int video_channel, const char* font, int size, int color, int background,
                                      int x, int y, int width, int height, int flags) = 0;
    virtual int SetTextWatermarkEvent(int video_channel, int event, int value, const char* text) = 0;
    virtual int SetTimestampWatermark(int video_channel, int state, const char* format, int size, int color,
                                      int background, int x, int y, int width, int height, int flags) = 0;
    virtual int SetOnePictureWatermark(int video_channel, int state, int index, const char* path, int x, int y,
                                       int width, int height) = 0;
    virtual int SetEncoderMergeType_i(int video_channel, unsigned char mode, unsigned char sub_mode, int speaker_id,
                                      bool flag, int param) = 0;
    // Publishes each encoded picture as a preview under `name`; null or empty stops.
    virtual int PublishEncodingFrame(int video_channel, const char* name) = 0;
    virtual int SetDecoderRotation(int video_channel, int rotation) = 0;
    virtual int RUdpSetEnable(int video_channel, bool enable) = 0;
    // The coding module keeps the QP mode the flag gives.
    virtual int EnableBrSaveMode(int video_channel, bool enable) = 0;
    virtual int PreferSpatialOverTemporal(int video_channel, bool enable) = 0;
    // Gamma correction and contrast enhancement of the pictures sent.
    virtual int EnhanceBrightness(int video_channel, bool enable) = 0;
    virtual int EnhanceContrast(int video_channel, bool enable) = 0;
    // The channel's anti-loss flag, then the encoder's reserve.
    virtual int AntiLoss(int video_channel, bool enable) = 0;
    // Without an encoder -1 and the last error stays.
    virtual int SetRtpExtApplicationPackets(int video_channel, unsigned char subtype, unsigned char* name,
                                            unsigned char length, unsigned char value, bool sent) = 0;
    // The four bytes of `levels` in memory order, lowest first.
    virtual int SetEncoderSendLevel(int video_channel, bool key_frame, unsigned int levels) = 0;
    virtual int SetEncoderCapacityProbe(int video_channel, bool enable) = 0;
    // Pictures adapted to `ratio` (width / height) while on.
    virtual int EnableAdaptiveAspect(int video_channel, bool enable, float ratio) = 0;
    virtual int EnableRotation(int video_channel, bool enable) = 0;

protected:
    ViECodec() {}
    virtual ~ViECodec() {}
};

} // namespace ruvedor
