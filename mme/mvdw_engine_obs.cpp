// The engine observer handlers: what the engine reports on its threads,
// posted to the "MVD" task as notices.
#include "mme/mvdw_engine.h"

void MvdwVideoEngine::PerformanceAlarm(uint32_t /*cpu_load*/) {}

void MvdwVideoEngine::CurrentCpuLoad(int /*load*/, int /*cores*/) {}

void MvdwVideoEngine::IncomingCodecChanged(int /*video_channel*/, const ruvedor::VideoCodec & /*video_codec*/) {}

void MvdwVideoEngine::IncomingRate(int /*video_channel*/, unsigned int /*framerate*/, unsigned int /*bitrate*/,
                                   unsigned int /*second*/, unsigned int /*fourth*/)
{
}

void MvdwVideoEngine::DecodeDiscontinuity(int /*video_channel*/, unsigned int /*rate*/) {}

void MvdwVideoEngine::SendFirReqPerSec(int /*video_channel*/, bool /*on*/) {}

void MvdwVideoEngine::RequestNewKeyFrame(int /*video_channel*/) {}

void MvdwVideoEngine::OnRtpExtRotationSupportedOrNot(int /*video_channel*/, bool /*supported*/) {}

void MvdwVideoEngine::IncomingSSRCChanged(int /*video_channel*/, unsigned int /*ssrc*/) {}

void MvdwVideoEngine::IncomingCSRCChanged(int /*video_channel*/, unsigned int /*csrc*/, bool /*added*/) {}

void MvdwVideoEngine::OnApplicationDataReceived(int /*video_channel*/, uint8_t /*sub_type*/, const uint8_t * /*data*/,
                                                uint8_t /*length*/, uint32_t /*extra*/)
{
}

void MvdwVideoEngine::OnApplicationDataReceived(int /*video_channel*/, uint8_t /*sub_type*/, unsigned int /*name*/,
                                                const uint8_t * /*data*/, uint16_t /*length*/)
{
}

void MvdwVideoEngine::OnSDESNameReceived(int /*video_channel*/, const uint8_t * /*name*/, uint8_t /*length*/) {}

void MvdwVideoEngine::PlayFileBegin(int32_t /*file_id*/, const char * /*file_name*/) {}

void MvdwVideoEngine::PlayFileEnded(int32_t /*file_id*/, const char * /*file_name*/, int32_t /*status*/) {}

void MvdwVideoEngine::RecordFileBegin(const char * /*file_name*/) {}

void MvdwVideoEngine::RecordFileEnded(const char * /*file_name*/, int32_t /*status*/, int32_t /*value1*/,
                                      int32_t /*value2*/)
{
}

void MvdwVideoEngine::RecordFileSplit(int32_t /*index*/, const char * /*base_name*/, const char * /*finished_name*/,
                                      const char * /*new_name*/)
{
}

void MvdwVideoEngine::RecordError(const char * /*file_name*/, int32_t /*error*/, int32_t /*value1*/, int32_t /*value2*/)
{
}

void MvdwVideoEngine::OutgoingRate(int /*video_channel*/, const uint8_t /*frame_rates*/[4],
                                   unsigned int /*bitrate_kbps*/, uint8_t /*average_qp*/, uint8_t /*last_qp*/,
                                   double /*psnr*/)
{
}

void MvdwVideoEngine::ProtectionRate(int /*video_channel*/, unsigned int /*target_kbps*/, unsigned int /*total_bps*/,
                                     unsigned int /*video_bps*/, unsigned int /*nack_bps*/, unsigned int /*fec_bps*/)
{
}

void MvdwVideoEngine::CameraOveruseAlert() {}

void MvdwVideoEngine::SendCodecSize(int /*video_channel*/, unsigned int /*width*/, unsigned int /*height*/) {}

void MvdwVideoEngine::SendSvcLevel(int /*video_channel*/, unsigned int /*width*/, unsigned int /*height*/,
                                   unsigned int /*spatial_layers*/, const uint8_t * /*send_level*/)
{
}

void MvdwVideoEngine::CodecError(int /*video_channel*/, int /*code*/, int /*detail*/) {}

void MvdwVideoEngine::BrightnessAlarm(int /*capture_id*/, ruvedor::Brightness /*brightness*/) {}

void MvdwVideoEngine::CapturedFrameRate(int /*capture_id*/, unsigned char /*frame_rate*/) {}

void MvdwVideoEngine::NoPictureAlarm(int /*capture_id*/, ruvedor::CaptureAlarm /*alarm*/) {}

void MvdwVideoEngine::InformActualCaptureSize(int /*capture_id*/, int /*width*/, int /*height*/) {}

void MvdwVideoEngine::InformExternalEncodeSize(int /*capture_id*/, int /*width*/, int /*height*/) {}

void MvdwVideoEngine::ImageRotationChanged(int32_t /*streamId*/, int32_t /*width*/, int32_t /*height*/,
                                           int32_t /*rotation*/, bool /*mirrorFlag*/)
{
}

void MvdwVideoEngine::RenderFrameRate(int32_t /*streamId*/, uint32_t /*frameRate*/) {}

void MvdwVideoEngine::RenderDiscontinuity(int32_t /*streamId*/, uint32_t /*discontinuityMs*/, uint32_t /*continuityMs*/)
{
}

void MvdwVideoEngine::OnPeriodicDeadOrAlive(int /*video_channel*/, bool /*alive*/) {}

void MvdwVideoEngine::PacketTimeout(int /*video_channel*/, ruvedor::ViEPacketTimeout /*timeout*/) {}

void MvdwVideoEngine::NetwStatusReport(int /*video_channel*/, int32_t /*send_status*/, int32_t /*receive_status*/) {}

void MvdwVideoEngine::Print(ruvedor::TraceLevel /*level*/, const char * /*traceString*/, int /*length*/) {}

int MvdwVideoEngine::Layout(int /*channel_id*/, int /*canvas_width*/, int /*canvas_height*/, Item * /*items*/,
                            int /*count*/, int /*highlight_index*/)
{
    return 0;
}

int MvdwVideoEngine::RequestLevel(int /*channel_id*/, LvlItem * /*items*/, int /*count*/) { return 0; }
