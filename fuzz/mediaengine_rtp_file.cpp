// The rtpdump and pcap readers on an arbitrary file, opened as the RTP file
// player opens it (rtpdump first, then pcap) and read to its end.
#include "modules/utility/source/pcap_reader.h"
#include "modules/utility/source/rtp_file_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("rtp_file", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    for (int format : {RtpFileReader::kRtpDump, RtpFileReader::kPcap}) {
        RtpFileReader* reader = RtpFileReader::Create(format, path.c_str());
        if (!reader)
            continue;
        RtpFileReader::Packet packet;
        for (size_t n = 0; n <= size && reader->NextPacket(&packet); ++n) {
            if (packet.length > RtpFileReader::kMaxPacketBufferSize)
                __builtin_trap();
        }
        delete reader;
    }
    return 0;
}
