// The video payload parsers on arbitrary input; the first byte picks the codec.
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace ruvedor;
using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const RtpVideoCodecTypes type = static_cast<RtpVideoCodecTypes>(11 + data[0] % 8);
    // An exact copy, so a read past the end is caught.
    std::vector<uint8_t> copy(data + 1, data + size);
    RTPPayload out{};
    RTPPayloadParser parser(type, copy.data(), static_cast<uint16_t>(copy.size()), 0);
    if (!parser.Parse(out))
        return 0;
    // Media bytes always lie inside the payload.
    const uint8_t* begin = copy.data();
    const uint8_t* end = begin + copy.size();
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (type == kRtpVp8Video) {
        p = out.info.VP8.data;
        n = out.info.VP8.dataLength;
    } else if (type == kRtpVp9Video) {
        p = out.info.VP9.data;
        n = out.info.VP9.dataLength;
    } else {
        p = out.info.H264.data;
        n = out.info.H264.dataLength;
    }
    if (p < begin || p + n > end)
        __builtin_trap();
    return 0;
}
