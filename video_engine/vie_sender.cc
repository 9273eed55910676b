#include "video_engine/vie_sender.h"

#include "modules/utility/interface/rtp_dump.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_rtp_dump_control.h"

namespace ruvedor {

ViESender::ViESender(int engine_id, int channel_id)
    : engine_id_(engine_id), channel_id_(channel_id),
      critsect_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel, __FILE__, __LINE__))
{
}

ViESender::~ViESender()
{
    StopViERtpDump(rtp_dump_, TraceId());
    delete critsect_;
}

int ViESender::TraceId() const { return ViEId(engine_id_, channel_id_); }

int ViESender::RegisterExternalEncryption(Encryption* encryption)
{
    CriticalSectionScoped cs(critsect_);
    return ViEAttach(external_encryption_, encryption);
}

int ViESender::DeregisterExternalEncryption()
{
    CriticalSectionScoped cs(critsect_);
    return ViEDetach(external_encryption_);
}

int ViESender::RegisterSendTransport(Transport* transport)
{
    CriticalSectionScoped cs(critsect_);
    return ViEAttach(transport_, transport);
}

int ViESender::DeregisterSendTransport()
{
    CriticalSectionScoped cs(critsect_);
    return ViEDetach(transport_);
}

int ViESender::StartRTPDump(const char* file_nameUTF8)
{
    CriticalSectionScoped cs(critsect_);
    return StartViERtpDump(rtp_dump_, file_nameUTF8, TraceId(), "StartSRTPDump: Failed to create RTP dump");
}

int ViESender::StopRTPDump()
{
    CriticalSectionScoped cs(critsect_);
    return StopViERtpDump(rtp_dump_, TraceId());
}

int ViESender::Prepare(bool rtcp, const void*& data, int len, uint8_t* buffer, Transport*& transport)
{
    CriticalSectionScoped cs(critsect_);
    if (!transport_ || !data || len <= 0)
        return -1;
    transport = transport_;
    if (rtp_dump_ && len <= 0xFFFF)
        rtp_dump_->DumpPacket(static_cast<const uint8_t*>(data), static_cast<uint16_t>(len));
    if (!external_encryption_)
        return len;
    int out_length = 0;
    uint8_t* in = static_cast<uint8_t*>(const_cast<void*>(data));
    if (rtcp)
        external_encryption_->encrypt_rtcp(channel_id_, in, buffer, len, &out_length);
    else
        external_encryption_->encrypt(channel_id_, in, buffer, len, &out_length);
    if (out_length > kEncryptLimit) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   rtcp ? "ViESender::SendPacket encrypt_rtcp overflow %d" : "ViESender::SendPacket encrypt overflow %d",
                   kEncryptLimit);
        return -1;
    }
    if (out_length <= 0) {
        // Nothing sensible to hand on: a transport would send an empty or
        // negative-length datagram.
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViESender::%s encryption gave %d bytes",
                   rtcp ? "SendRTCPPacket" : "SendPacket", out_length);
        return -1;
    }
    data = buffer;
    return out_length;
}

int ViESender::SendPacket(int /*channel*/, const void* data, int len, uint32_t layerWord, uint32_t reserved)
{
    uint8_t buffer[kEncryptBufferSize];
    Transport* transport = nullptr;
    const int length = Prepare(false, data, len, buffer, transport);
    if (length < 0)
        return -1;
    const int sent = transport->SendPacket(channel_id_, data, length, layerWord, reserved);
    if (sent != length)
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViESender::SendPacket - Transport failed to send RTP packet");
    return sent;
}

int ViESender::SendRTCPPacket(int /*channel*/, const void* data, int len)
{
    uint8_t buffer[kEncryptBufferSize];
    Transport* transport = nullptr;
    const int length = Prepare(true, data, len, buffer, transport);
    if (length < 0)
        return -1;
    const int sent = transport->SendRTCPPacket(channel_id_, data, length);
    if (sent != length)
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViESender::SendRTCPPacket - Transport failed to send RTCP packet");
    return sent;
}

} // namespace ruvedor
