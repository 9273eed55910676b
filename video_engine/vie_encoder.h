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

namespace ruvedor {

class ProcessThread;
class RtpRtcp;

class ViEEncoder {
public:
    ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread);
    ~ViEEncoder();
    ViEEncoder(const ViEEncoder&) = delete;
    ViEEncoder& operator=(const ViEEncoder&) = delete;

    // The channel the encoder was made for.
    int Owner() const { return channel_id_; }
    RtpRtcp* SendRtpRtcpModule() { return send_rtp_rtcp_; }
    // The codec the encoder sends: the coding module's default until set.
    int GetEncoder(VideoCodec& codec) const;
    void StopEncodeThread() {}

private:
    const int engine_id_;
    const int channel_id_;
    ProcessThread& module_process_thread_;
    RtpRtcp* send_rtp_rtcp_;
    VideoCodec codec_{};
};

} // namespace ruvedor
