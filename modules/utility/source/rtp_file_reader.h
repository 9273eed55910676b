// Readers of recorded RTP traffic: rtpdump files (the RTP tools' format) and
// pcap captures. A reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ruvedor {

class RtpFileReader {
public:
    enum { kMaxPacketBufferSize = 1500 };

    // File formats of Create.
    enum FileFormat { kPcap = 0, kRtpDump = 1 };

    struct Packet {
        uint8_t data[kMaxPacketBufferSize];
        uint16_t length;
        uint32_t time_ms;   // since the first packet of the capture
    };

    // A reader of `format` opened on `path`, or null when the file does not
    // open as that format. The caller deletes the reader.
    static RtpFileReader* Create(int format, const char* path);

    virtual ~RtpFileReader() {}
    // The next packet in file order; false at the end or on a read error.
    virtual bool NextPacket(Packet* packet) = 0;
    virtual bool Init(const char* path) = 0;
};

// rtpdump files: "#!rtpplay1.0 address/port\n" (or "#!RTPencode1.0"), a
// 16-byte header, then records of length, RTP length, time offset in ms
// (big-endian) and the packet. A record over 1500 bytes ends the file.
class RtpDumpReader : public RtpFileReader {
public:
    RtpDumpReader() = default;
    ~RtpDumpReader() override;
    RtpDumpReader(const RtpDumpReader&) = delete;
    RtpDumpReader& operator=(const RtpDumpReader&) = delete;

    bool Init(const char* path) override;
    bool NextPacket(Packet* packet) override;

private:
    FILE* file_ = nullptr;
};

} // namespace ruvedor
