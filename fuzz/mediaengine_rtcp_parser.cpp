// The RTCP parser walked to the end of arbitrary datagrams.
#include "modules/rtp_rtcp/source/rtcp_utility.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace ruvedor::RTCPUtility;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte picks reduced-size acceptance; the rest is the datagram, copied
    // exactly so a read past its end is caught.
    std::vector<uint8_t> datagram(data + 1, data + size);
    RTCPParserV2 parser(datagram.data(), static_cast<uint32_t>(datagram.size()), data[0] & 1);
    size_t items = 0;
    uint32_t sink = 0;
    // A REMB item reports type 0 but the datagram may go on: walk while bytes remain.
    RTCPPacketTypes type = parser.Begin();
    while (items < 100000) {
        if (type == kRtcpNotValidCode && parser.LengthLeft() <= 0)
            break;
        if (type == kRtcpSdesChunkCode)
            sink += parser.Packet().CName.NameLength;
        if (type == kRtcpAppItemCode && parser.Packet().APP.Size > 128)
            __builtin_trap();
        const int32_t before = parser.LengthLeft();
        type = parser.Iterate();
        if (type == kRtcpNotValidCode && parser.LengthLeft() == before)
            break;   // nothing consumed: the parse ended
        ++items;
    }
    if (items >= 100000)
        __builtin_trap();   // the walk must end
    return static_cast<int>(sink & 0);
}
