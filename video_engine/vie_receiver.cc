/*
 * Funnels packets from two kinds of entry into InsertPacket: the public calls, which check the
 * receiving flag first, and the transport callbacks, which do not. There a packet is checked for
 * length, decrypted into a stack buffer when a hook is registered, dumped and passed on. RTCP
 * visits the simulcast modules before the channel's own module. Depacketised payloads return
 * through OnReceivedPayloadData on their way to the coding module. The hook, the dump, the flag,
 * the failure count and the simulcast list are all guarded by receive_cs_.
 */
#include "video_engine/vie_receiver.h"

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/rtp_dump.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_rtp_dump_control.h"

namespace ruvedor {

namespace {

// Room past the limit, so a hook that overruns a little corrupts nothing
// before its reported length gets it refused.
constexpr int kDecryptScratch = ViEReceiver::kDecryptBufferSize + 64;

// Accepts lengths 1 to 65535. The upper bound keeps the later casts to uint16_t lossless; 65536
// would become 0.
bool Acceptable(const void* packet, int length)
{
    return packet && length > 0 && length <= 0xFFFF;
}

} // namespace

ViEReceiver::ViEReceiver(int engine_id, int channel_id, RtpRtcp& rtp_rtcp, VideoCodingModule& vcm)
    : receive_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel, __FILE__, __LINE__)),
      engine_id_(engine_id), channel_id_(channel_id), rtp_rtcp_(rtp_rtcp), vcm_(vcm)
{
}

// Stops the dump before deleting the lock that guards it. The lock is not taken here, so no thread
// may still be inserting packets. The simulcast modules are only dropped from the list, not
// deleted.
ViEReceiver::~ViEReceiver()
{
    StopViERtpDump(rtp_dump_, TraceId());
    rtp_rtcp_simulcast_.clear();
    delete receive_cs_;
}

int ViEReceiver::TraceId() const { return ViEId(engine_id_, channel_id_); }

int ViEReceiver::RegisterExternalDecryption(Encryption* decryption)
{
    CriticalSectionScoped cs(receive_cs_);
    return ViEAttach(external_decryption_, decryption);
}

// Waits for a decryption in progress, because InsertPacket calls the hook under this same lock.
int ViEReceiver::DeregisterExternalDecryption()
{
    CriticalSectionScoped cs(receive_cs_);
    return ViEDetach(external_decryption_);
}

// Only the pointers are copied, so the modules must stay alive until another list replaces this
// one. An empty list ends the RTCP copies.
void ViEReceiver::RegisterSimulcastRtpRtcpModules(const std::list<RtpRtcp*>& modules)
{
    CriticalSectionScoped cs(receive_cs_);
    rtp_rtcp_simulcast_ = modules;
}

void ViEReceiver::StartReceive()
{
    CriticalSectionScoped cs(receive_cs_);
    receiving_ = true;
}

void ViEReceiver::StopReceive()
{
    CriticalSectionScoped cs(receive_cs_);
    receiving_ = false;
}

uint32_t ViEReceiver::DecryptionFailures() const
{
    CriticalSectionScoped cs(receive_cs_);
    return decryption_failures_;
}

// The caller decides the kind: what is given here takes the RTP path, without the packet type test
// of IncomingRTPPacket.
int ViEReceiver::ReceivedRTPPacket(const void* rtp_packet, int rtp_packet_length)
{
    {
        // The flag is read in a scope of its own, so this lock is released before the channel's
        // RTP module is called.
        CriticalSectionScoped cs(receive_cs_);
        if (!receiving_)
            return -1;
    }
    // No sender address is known on this path, so the decryption hook gets a null from_ip and port
    // 0.
    return InsertPacket(false, static_cast<const int8_t*>(rtp_packet), rtp_packet_length, nullptr, 0);
}

int ViEReceiver::ReceivedRTCPPacket(const void* rtcp_packet, int rtcp_packet_length)
{
    {
        CriticalSectionScoped cs(receive_cs_);
        if (!receiving_)
            return -1;
    }
    return InsertPacket(true, static_cast<const int8_t*>(rtcp_packet), rtcp_packet_length, nullptr, 0);
}

// An RTP second byte is the marker bit plus a 7-bit payload type. A sender report (200) therefore
// goes the RTCP way, while marker plus payload type 96 gives 128 + 96 = 224 and stays RTP. The
// length test comes first so that a one-byte packet is not read past its end.
void ViEReceiver::IncomingRTPPacket(const int8_t* rtp_packet, int32_t rtp_packet_length, const char* from_ip,
                                    uint16_t from_port)
{
    // With RTCP multiplexed on the RTP port (the transport's default) RTCP
    // arrives here too: packet types 192-223 in the second byte are RTCP
    // (RFC 5761, section 4), and take the RTCP path with its decryption.
    const bool rtcp = rtp_packet_length >= 2 && static_cast<uint8_t>(rtp_packet[1]) >= 192 &&
                      static_cast<uint8_t>(rtp_packet[1]) <= 223;
    InsertPacket(rtcp, rtp_packet, rtp_packet_length, from_ip, from_port);
}

void ViEReceiver::IncomingRTCPPacket(const int8_t* rtcp_packet, int32_t rtcp_packet_length,
                                     const char* from_ip, uint16_t from_port)
{
    InsertPacket(true, rtcp_packet, rtcp_packet_length, from_ip, from_port);
}

int32_t ViEReceiver::OnReceivedPayloadData(const uint8_t* payload_data, uint16_t payload_size,
                                           const RuveDorRTPHeader* rtp_header)
{
    if (!rtp_header)
        return 0;
    return vcm_.IncomingPacket(payload_data, payload_size, *rtp_header) < 0 ? -1 : 0;
}

int ViEReceiver::InsertPacket(bool rtcp, const int8_t* packet, int packet_length, const char* from_ip,
                              uint16_t from_port)
{
    if (!Acceptable(packet, packet_length))
        return -1;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
    int length = packet_length;
    // Declared outside the locked block because data may point into it until the last
    // IncomingPacket call below.
    uint8_t clear[kDecryptScratch];
    {
        CriticalSectionScoped cs(receive_cs_);
        if (external_decryption_) {
            // Starts at 0, so a hook that sets no length counts as having swallowed the packet.
            int out_length = 0;
            uint8_t* in = const_cast<uint8_t*>(data);
            if (rtcp)
                external_decryption_->decrypt_rtcp(channel_id_, in, clear, length, &out_length, from_ip, from_port);
            else
                external_decryption_->decrypt(channel_id_, in, clear, length, &out_length, from_ip, from_port);
            if (out_length == 0)
                return 0;
            // A negative length reports failure. The RTP count is raised before the test, so the
            // 1st, 101st and 201st failures are logged; RTCP failures are logged one by one and
            // not counted.
            if (out_length < 0) {
                if (rtcp) {
                    Trace::Add(kTraceError, kTraceVideo, TraceId(), "RTCP decryption failed");
                } else if (++decryption_failures_ % 100 == 1) {
                    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%u RTP packets decryption failed",
                               decryption_failures_);
                }
                return -1;
            }
            // The limit is the agreed size, not the array's: 1500 passes, while 1501 is refused
            // although clear holds 1564.
            if (out_length > kDecryptBufferSize) {
                if (rtcp)
                    Trace::Add(kTraceCritical, kTraceVideo, TraceId(),
                               "InsertRTCPPacket: %d bytes is allocated as RTP  decrytption output, external "
                               "decryption used %d bytes.  => memory is now corrupted",
                               kDecryptBufferSize, out_length);
                else
                    Trace::Add(kTraceCritical, kTraceVideo, TraceId(),
                               "InsertRTPPacket: %d bytes is allocated as RTP decrytption output, external "
                               "decryption used %d bytes. => memory is  now corrupted",
                               kDecryptBufferSize, out_length);
                return -1;
            }
            data = clear;
            length = out_length;
        }
        // Placed after decryption, so swallowed and refused packets never reach the dump. The lock
        // keeps StopRTPDump from ending the dump in the middle of a write.
        if (rtp_dump_)
            rtp_dump_->DumpPacket(data, static_cast<uint16_t>(length));
    }
    if (rtcp) {
        // Under the lock, so that once a new list is registered the modules
        // of the old one are no longer called.
        CriticalSectionScoped cs(receive_cs_);
        for (RtpRtcp* module : rtp_rtcp_simulcast_)
            module->IncomingPacket(data, static_cast<uint16_t>(length));
    }
    // Only this result reaches the caller; those of the simulcast modules are dropped.
    return rtp_rtcp_.IncomingPacket(data, static_cast<uint16_t>(length));
}

int ViEReceiver::StartRTPDump(const char* file_nameUTF8)
{
    CriticalSectionScoped cs(receive_cs_);
    return StartViERtpDump(rtp_dump_, file_nameUTF8, TraceId(), "StartRTPDump: Failed to create RTP dump");
}

int ViEReceiver::StopRTPDump()
{
    CriticalSectionScoped cs(receive_cs_);
    return StopViERtpDump(rtp_dump_, TraceId());
}

} // namespace ruvedor
