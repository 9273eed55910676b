// The RTP header reader with every extension type mapped, on arbitrary input.
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RtpHeaderExtensionMap* map = [] {
        auto* m = new RtpHeaderExtensionMap();
        // Ids 1..12 carry types 1..12; 13 and 14 stay unmapped.
        for (int type = 1; type <= 12; ++type)
            m->Register(static_cast<RTPExtensionType>(type), static_cast<uint8_t>(type));
        return m;
    }();
    // An exact copy, so a read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    RuveDorRTPHeader header;
    memset(&header, 0, sizeof(header));
    ModuleRTPUtility::RTPHeaderParser parser(copy.data(), static_cast<uint32_t>(copy.size()));
    const bool rtcp = parser.RTCP();
    const bool ok = parser.Parse(header, map);
    if (ok && header.headerLength > size)
        __builtin_trap();   // a header cannot be longer than the packet
    if (ok && header.applicationDataLength > 15)
        __builtin_trap();
    return rtcp && ok ? 0 : 0;
}
