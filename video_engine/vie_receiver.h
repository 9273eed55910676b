// Entry of a video channel's incoming RTP and RTCP: from the channel's UDP
// transport (as its packet sink) or from the caller's external transport.
// Applies the channel's external decryption, writes the plain packet into
// the incoming RTP dump, copies RTCP to the simulcast RTP modules and hands
// every packet to the channel's RTP module; the payloads that module
// depacketises come back here and go to the video coding module.
//
// Threads: insertion runs on the socket thread and on external-transport
// callers at once. The lock covers decryption, dump and the simulcast list;
// the RTP modules are called after it is released. Decrypted bytes live in a
// buffer of the calling thread, so two inserters never share one.
#pragma once

#include <cstdint>
#include <list>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/udp_transport/interface/udp_transport.h"

namespace ruvedor {

class CriticalSectionWrapper;
class RtpDump;
class RtpRtcp;
class VideoCodingModule;

class ViEReceiver : public UdpTransportData, public RtpData {
public:
    // Bytes a decryption may write into the engine's output buffer.
    static constexpr int kDecryptBufferSize = 1500;

    ViEReceiver(int engine_id, int channel_id, RtpRtcp& rtp_rtcp, VideoCodingModule& vcm);
    ~ViEReceiver() override;
    ViEReceiver(const ViEReceiver&) = delete;
    ViEReceiver& operator=(const ViEReceiver&) = delete;

    // -1 when one is registered (or for null).
    int RegisterExternalDecryption(Encryption* decryption);
    // -1 when none is registered.
    int DeregisterExternalDecryption();
    // Replaces the list by a copy; RTCP reaches these before the channel's module.
    void RegisterSimulcastRtpRtcpModules(const std::list<RtpRtcp*>& modules);

    void StartReceive();
    void StopReceive();

    // External-transport entry: -1 while not receiving, else the insertion's
    // result (the RTP module's, or 0 for a packet the decryption swallowed).
    int ReceivedRTPPacket(const void* rtp_packet, int rtp_packet_length);
    int ReceivedRTCPPacket(const void* rtcp_packet, int rtcp_packet_length);

    // UdpTransportData: inserted whatever the receiving flag.
    void IncomingRTPPacket(const int8_t* rtp_packet, int32_t rtp_packet_length, const char* from_ip,
                           uint16_t from_port) override;
    void IncomingRTCPPacket(const int8_t* rtcp_packet, int32_t rtcp_packet_length, const char* from_ip,
                            uint16_t from_port) override;

    // RtpData: a null header does nothing; -1 when the coding module refuses.
    int32_t OnReceivedPayloadData(const uint8_t* payload_data, uint16_t payload_size,
                                  const RuveDorRTPHeader* rtp_header) override;

    // Restarts a running dump on the new file; -1 when it cannot start.
    int StartRTPDump(const char* file_nameUTF8);
    // Always 0.
    int StopRTPDump();

    // RTP packets whose decryption reported an error; never reset.
    uint32_t DecryptionFailures() const;

private:
    // Decryption, dump, simulcast copies (RTCP) and the channel's RTP module.
    int InsertPacket(bool rtcp, const int8_t* packet, int packet_length, const char* from_ip, uint16_t from_port);
    int TraceId() const;

    CriticalSectionWrapper* receive_cs_;
    const int engine_id_;
    const int channel_id_;
    RtpRtcp& rtp_rtcp_;
    std::list<RtpRtcp*> rtp_rtcp_simulcast_;
    uint32_t decryption_failures_ = 0;
    VideoCodingModule& vcm_;
    Encryption* external_decryption_ = nullptr;
    RtpDump* rtp_dump_ = nullptr;
    bool receiving_ = false;
};

} // namespace ruvedor
