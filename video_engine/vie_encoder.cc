#include "video_engine/vie_encoder.h"

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEEncoder::ViEEncoder(int engine_id, int channel_id, uint32_t, ProcessThread& module_process_thread)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      module_process_thread_(module_process_thread),
      send_rtp_rtcp_(RtpRtcp::CreateRtpRtcp(ViEId(engine_id, channel_id), 0, false))
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_, channel_id_), "ViEEncoder::ViEEncoder(channel_id: %d)",
               channel_id);
    send_rtp_rtcp_->InitSender();
    VideoCodingModule::Codec(static_cast<uint8_t>(0), &codec_);
    module_process_thread_.RegisterModule(send_rtp_rtcp_);
}

ViEEncoder::~ViEEncoder()
{
    module_process_thread_.DeRegisterModule(send_rtp_rtcp_);
    RtpRtcp::DestroyRtpRtcp(send_rtp_rtcp_);
}

int ViEEncoder::GetEncoder(VideoCodec& codec) const
{
    codec = codec_;
    return 0;
}

} // namespace ruvedor
