#include "modules/utility/source/rtp_dump_impl.h"

#include <cstdio>

#include "platform/clock/wall_clock.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
const char kRtpDumpVersion[] = "1.0";
const uint16_t kMaxPacketLength = 0xFFFF - 8;

// The wall clock the records' offsets are kept on, in microseconds.
int64_t NowUs() { return wexo::platform::wallNowUs(); }

struct RtpDumpPacketHeader {
    uint8_t length[2];     // record length: packet + this header
    uint8_t plen[2];       // packet length, 0 for RTCP
    uint8_t offset[4];     // ms since Start
};

void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
} // namespace

RtpDump* RtpDump::CreateRtpDump(const char*, const char*, int) { return new RtpDumpImpl(); }

void RtpDump::DestroyRtpDump(RtpDump* object, const char*) { delete object; }

RtpDumpImpl::RtpDumpImpl()
    : _critSect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/utility", __FILE__, __LINE__)),
      _file(*FileWrapper::Create()),
      _startTime(0)
{
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", __FUNCTION__);
}

RtpDumpImpl::~RtpDumpImpl()
{
    _file.Flush();
    _file.CloseFile();
    delete &_file;
    delete _critSect;
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", __FUNCTION__);
}

int32_t RtpDumpImpl::Start(const char* fileNameUTF8)
{
    if (!fileNameUTF8)
        return -1;
    CriticalSectionScoped lock(_critSect);
    _file.Flush();
    _file.CloseFile();
    if (_file.OpenFile(fileNameUTF8, false, false, false) == -1) {
        Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
        return -1;
    }
    _startTime = GetTimeInMS();

    char firstLine[32];
    const int n = snprintf(firstLine, sizeof firstLine, "#!rtpplay%s \n", kRtpDumpVersion);
    // Start seconds, start microseconds, source address, port and padding:
    // all zero, as the RTP tools accept.
    const uint8_t fileHeader[16] = {};
    if (!_file.Write(firstLine, n) || !_file.Write(fileHeader, sizeof fileHeader)) {
        Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
        return -1;
    }
    return 0;
}

int32_t RtpDumpImpl::Stop()
{
    CriticalSectionScoped lock(_critSect);
    _file.Flush();
    _file.CloseFile();
    return 0;
}

bool RtpDumpImpl::IsActive() const
{
    CriticalSectionScoped lock(_critSect);
    return _file.Open();
}

int32_t RtpDumpImpl::DumpPacket(const uint8_t* packet, uint16_t packetLength)
{
    CriticalSectionScoped lock(_critSect);
    if (!_file.Open())
        return 0;
    if (!packet || packetLength == 0)
        return -1;
    // The record length is 16 bits and counts its own 8-byte header.
    if (packetLength > kMaxPacketLength)
        return -1;

    RtpDumpPacketHeader hdr;
    PutBE16(hdr.length, static_cast<uint16_t>(packetLength + sizeof hdr));
    PutBE16(hdr.plen, RTCP(packet, packetLength) ? 0 : packetLength);
    // A packet dumped as a socket hands it on is stamped when it came in, as
    // the RTP module stamps its arrival (one that came in before Start: 0).
    const uint32_t atMs = static_cast<uint32_t>((NowUs() - CurrentDatagramAgeUs()) / 1000);
    const int32_t offset = static_cast<int32_t>(atMs - _startTime);
    PutBE32(hdr.offset, static_cast<uint32_t>(offset < 0 ? 0 : offset));
    if (!_file.Write(&hdr, sizeof hdr) || !_file.Write(packet, packetLength)) {
        Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
        return -1;
    }
    return 0;
}

bool RtpDumpImpl::RTCP(const uint8_t* packet, uint16_t length)
{
    // A one-byte packet has no second byte to judge by.
    if (length < 2)
        return false;
    const uint8_t payloadType = packet[1];
    return payloadType == 192 || (payloadType >= 200 && payloadType <= 207);
}

uint32_t RtpDumpImpl::GetTimeInMS() { return static_cast<uint32_t>(NowUs() / 1000); }

} // namespace ruvedor
