// The encoder of one or more channels, as far as channels, the channel
// manager and the capture side use it so far: its send RTP/RTCP module, the
// channel that owns it, its current codec, and the frame-callback face that
// capture devices and other channels deliver to. Encoding and the encode
// thread come with the encoding path; until then delivered frames are
// dropped and pausing only flips a flag.
//
// Threads: built and deleted by the channel manager under its locks; the
// send module has its own locking. Frames arrive on the providers' threads.
#pragma once

#include <atomic>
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

    void Pause() { paused_ = true; }
    void Restart() { paused_ = false; }
    bool Paused() const { return paused_; }
    int SendKeyFrame() { return 0; }
    int AddFrameMergeMember(int, int) { return 0; }
    int RemoveFrameMergeMember(int) { return 0; }
    int DeRegisterGeneralProcessObserver() { return -1; }

    int DeliverFrame(int, VideoFrame&, int, const uint32_t*) override { return 0; }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}

private:
    const int engine_id_;
    const int channel_id_;
    ProcessThread& module_process_thread_;
    RtpRtcp* send_rtp_rtcp_;
    VideoCodec codec_{};
    std::atomic<bool> paused_{false};
};

} // namespace ruvedor
