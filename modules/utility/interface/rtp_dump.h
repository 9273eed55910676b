// Writes RTP and RTCP packets to a file in the rtpdump format of the RTP
// tools ("#!rtpplay1.0" line, 16-byte file header, one record per packet),
// so that a call's traffic can be analysed or played back later.
//
// Threads: every operation holds the writer's lock, so a send thread and a
// receive thread may dump into one writer; records never interleave.
#pragma once

#include <cstdint>

namespace ruvedor {

class RtpDump {
public:
    // The arguments tag the creation site only.
    static RtpDump* CreateRtpDump(const char* path = nullptr, const char* file = nullptr,
                                  int line = 0);
    // Null is ignored.
    static void DestroyRtpDump(RtpDump* object, const char* path = nullptr);

    // Closes any open file first; -1 for a null name or a file that cannot
    // be created.
    virtual int32_t Start(const char* fileNameUTF8) = 0;
    virtual int32_t Stop() = 0;
    virtual bool IsActive() const = 0;
    // 0 without writing while inactive; -1 for a null packet, length 0 or a
    // failed write. Packets above 65527 bytes do not fit a record and are
    // refused.
    virtual int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) = 0;

    virtual ~RtpDump() {}
};

} // namespace ruvedor
