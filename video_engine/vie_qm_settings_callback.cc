#include "video_engine/vie_qm_settings_callback.h"

#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

QMVideoSettingsCallback::QMVideoSettingsCallback(int engine_id, int channel_id, VideoProcessingModule& vpm,
                                                 VideoCodingModule& vcm, uint32_t number_of_cores,
                                                 uint16_t max_payload_length)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      vpm_(vpm),
      vcm_(vcm),
      number_of_cores_(number_of_cores),
      max_payload_length_(max_payload_length)
{
}

int32_t QMVideoSettingsCallback::SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height, uint32_t)
{
    Trace::Add(kTraceStateInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "Target %dx%d at %d fps.",
               static_cast<int>(width), static_cast<int>(height), static_cast<int>(frame_rate));
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
    pending_frame_rate_ = frame_rate;
    pending_width_ = width;
    pending_height_ = height;
    return 0;
}

bool QMVideoSettingsCallback::SettingsPending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

void QMVideoSettingsCallback::ChangeSendCodec(uint32_t frame_rate, uint32_t width, uint32_t height,
                                              VideoCodec& codec)
{
    uint32_t target_kbps = 0;
    if (vcm_.Bitrate(&target_kbps) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, ViEId(engine_id_, channel_id_),
                   "Failed to get the current encoder target bitrate.");
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.maxFramerate = static_cast<uint8_t>(frame_rate);
    codec.startBitrateKbps = target_kbps;
    if (codec.maxBitrateKbps != 0 && codec.startBitrateKbps > codec.maxBitrateKbps)
        codec.startBitrateKbps = codec.maxBitrateKbps;
}

int32_t QMVideoSettingsCallback::ApplyPendingSettings()
{
    uint32_t frame_rate, width, height;
    uint16_t limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending_)
            return 0;
        pending_ = false;
        frame_rate = pending_frame_rate_;
        width = pending_width_;
        height = pending_height_;
        limit = max_payload_length_;
    }
    VideoCodec codec{};
    if (vcm_.SendCodec(&codec) != 0)
        return -1;
    const int32_t r = vpm_.SetTargetResolution(width, height, frame_rate, 16, 16);
    if (r != 0)
        return r;
    ChangeSendCodec(frame_rate, width, height, codec);
    return vcm_.ReRegisterSendCodec(&codec, number_of_cores_, limit);
}

int32_t QMVideoSettingsCallback::ResetSendCodec(uint32_t frame_rate, uint32_t width, uint32_t height)
{
    ViECodec* codec_interface;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codec_interface = codec_interface_;
    }
    VideoCodec codec{};
    if (!codec_interface || vcm_.SendCodec(&codec) != 0)
        return -1;
    ChangeSendCodec(frame_rate, width, height, codec);
    return codec_interface->SetSendCodec(channel_id_, codec, true);
}

void QMVideoSettingsCallback::SetMaxPayloadLength(uint16_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    max_payload_length_ = length;
}

void QMVideoSettingsCallback::SetCodecInterface(ViECodec* codec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    codec_interface_ = codec;
}

} // namespace ruvedor
