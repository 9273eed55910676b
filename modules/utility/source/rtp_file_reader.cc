#include "modules/utility/source/rtp_file_reader.h"

#include <cstring>

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/source/pcap_reader.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// The first line carries the sender's address after the version; an IPv6
// address and port fit well within this.
constexpr size_t kMaxFirstLine = 256;

} // namespace

RtpFileReader* RtpFileReader::Create(int format, const char* path)
{
    RtpFileReader* reader = nullptr;
    if (format == kRtpDump)
        reader = new RtpDumpReader();
    else if (format == kPcap)
        reader = new PcapReader();
    else
        return nullptr;
    if (!reader->Init(path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

RtpDumpReader::~RtpDumpReader()
{
    if (file_)
        fclose(file_);
}

bool RtpDumpReader::Init(const char* path)
{
    if (file_)
        fclose(file_);
    file_ = path ? fopen(path, "rb") : nullptr;
    if (!file_) {
        Trace::Add(kTraceError, kTraceUtility, -1, "ERROR: Can't open file: %s", path ? path : "(null)");
        return false;
    }
    // The whole first line, so that the file header is read where it starts.
    char line[kMaxFirstLine + 1];
    size_t n = 0;
    int c;
    while ((c = fgetc(file_)) != EOF && c != '\n') {
        if (n == kMaxFirstLine)
            break;
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    const bool known = strncmp(line, "#!rtpplay1.0", 12) == 0 || strncmp(line, "#!RTPencode1.0", 14) == 0;
    uint8_t header[16];
    if (c != '\n' || !known || fread(header, 1, sizeof(header), file_) != sizeof(header)) {
        fclose(file_);
        file_ = nullptr;
        return false;
    }
    // Start time, source address and port are not used.
    return true;
}

bool RtpDumpReader::NextPacket(Packet* packet)
{
    if (!file_ || !packet)
        return false;
    uint8_t h[8];
    if (fread(h, 1, sizeof(h), file_) != sizeof(h))
        return false;
    const uint16_t record_length = ModuleRTPUtility::BufferToUWord16(h);
    const uint16_t length = static_cast<uint16_t>(record_length - 8);
    const uint32_t offset = ModuleRTPUtility::BufferToUWord32(h + 4);
    if (length > kMaxPacketBufferSize)
        return false;
    if (fread(packet->data, 1, length, file_) != length)
        return false;
    packet->length = length;
    packet->time_ms = offset;
    return true;
}

} // namespace ruvedor
