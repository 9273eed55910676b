// The Transport through which a video channel's RTP modules send: writes the
// plain packet into the outgoing RTP dump, applies the channel's external
// encryption and hands the packet to the registered transport (the
// channel's UDP transport or the caller's).
//
// Threads: the encoding path and the module process thread send at once.
// The lock covers dump and encryption (the caller's encrypt hooks run under
// it); the transport is called after it is released. Encrypted bytes live
// in a buffer of the sending thread.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class CriticalSectionWrapper;
class RtpDump;

class ViESender : public Transport {
public:
    // Bytes an encryption may report; longer outputs are dropped.
    static constexpr int kEncryptLimit = 1500;
    // The hook's output buffer: room past the limit for the longest SRTP
    // authentication tag, so a hook that writes length plus tag stays inside.
    static constexpr int kEncryptBufferSize = kEncryptLimit + 64;

    ViESender(int engine_id, int channel_id);
    ~ViESender() override;
    ViESender(const ViESender&) = delete;
    ViESender& operator=(const ViESender&) = delete;

    // Register only when none is set, deregister only when one is (else -1).
    int RegisterExternalEncryption(Encryption* encryption);
    int DeregisterExternalEncryption();
    int RegisterSendTransport(Transport* transport);
    int DeregisterSendTransport();

    // Restarts a running dump on the new file; -1 when it cannot start.
    int StartRTPDump(const char* file_nameUTF8);
    // Always 0.
    int StopRTPDump();

    // -1 without a transport (nothing dumped) or for an encryption result
    // outside 1..1500; else the transport's result, sent with this sender's
    // channel id.
    int SendPacket(int channel, const void* data, int len, uint32_t layerWord, uint32_t reserved) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;

private:
    // The packet to send after dump and encryption: its bytes (in `buffer`
    // when encrypted) and length, or -1.
    int Prepare(bool rtcp, const void*& data, int len, uint8_t* buffer, Transport*& transport);
    int TraceId() const;

    const int engine_id_;
    const int channel_id_;
    CriticalSectionWrapper* critsect_;
    Encryption* external_encryption_ = nullptr;
    Transport* transport_ = nullptr;
    RtpDump* rtp_dump_ = nullptr;
};

} // namespace ruvedor
