// The encoder of one or more channels, as far as channels and the channel
// manager use it so far: its send RTP/RTCP module, the channel that owns it
// and its current codec. Capture input, encoding and the encode thread come
// with the encoding path.
//
// Threads: built and deleted by the channel manager under its locks; the
// send module has its own locking.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class ProcessThread;
class RtpRtcp;

class ViEEncoder : public ViEFrameCallback {
public:
    ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread);
    ~ViEEncoder() override;
    ViEEncoder(const ViEEncoder&) = delete;
    ViEEncoder& operator=(const ViEEncoder&) = delete;

    // The channel the encoder was made for.
    int Owner() const { return channel_id_; }
    RtpRtcp* SendRtpRtcpModule() { return send_rtp_rtcp_; }
    // The codec the encoder sends: the coding module's default until set.
    int GetEncoder(VideoCodec& codec) const;
    void StopEncodeThread() {}

    // Frames from capturers, file players and other channels.
    int DeliverFrame(int, VideoFrame&, int, const uint32_t*) override { return 0; }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int& width, int& height, int& frame_rate, float& aspect_ratio) override
    {
        width = codec_.width;
        height = codec_.height;
        frame_rate = codec_.maxFramerate;
        aspect_ratio = codec_.height ? static_cast<float>(codec_.width) / codec_.height : 0.0f;
        return 0;
    }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}

private:
    const int engine_id_;
    const int channel_id_;
    ProcessThread& module_process_thread_;
    RtpRtcp* send_rtp_rtcp_;
    VideoCodec codec_{};
};

} // namespace ruvedor
