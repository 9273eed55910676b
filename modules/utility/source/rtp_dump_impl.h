// rtpdump writer over an engine file; times from the wall clock in ms.
#pragma once

#include "modules/utility/interface/rtp_dump.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"

namespace ruvedor {

class RtpDumpImpl : public RtpDump {
public:
    RtpDumpImpl();
    ~RtpDumpImpl() override;

    int32_t Start(const char* fileNameUTF8) override;
    int32_t Stop() override;
    bool IsActive() const override;
    int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) override;

    // Second byte 192 or 200..207: the packet is RTCP and its record carries
    // RTP length 0.
    static bool RTCP(const uint8_t* packet, uint16_t length);

private:
    static uint32_t GetTimeInMS();

    CriticalSectionWrapper* _critSect;
    FileWrapper& _file;
    uint32_t _startTime;
};

} // namespace ruvedor
