// The FEC receiver on a stream of arbitrary packets: each record is a flag
// byte (bit 0: RED, bit 1: process now), a length byte and the packet.
#include "modules/rtp_rtcp/source/receiver_fec.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ruvedor;

namespace {

class Sink : public RecoveredPacketReceiver {
public:
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* h, const uint8_t* payload,
                                           uint16_t length) override
    {
        // Touch every delivered byte so a bad pointer or length is caught.
        uint32_t sum = h->sequenceNumber;
        for (uint16_t i = 0; i < length; ++i)
            sum += payload[i];
        return sum == 0xFFFFFFFFu ? -1 : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink sink;
    ReceiverFEC rx(0, &sink);
    rx.SetPayloadTypeFEC(98);
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t flags = data[pos];
        const size_t len = static_cast<size_t>(data[pos + 1]) * 8 + data[pos + 2] % 8;
        pos += 3;
        if (len > size - pos)
            break;
        std::vector<uint8_t> pkt(data + pos, data + pos + len);
        pos += len;
        RuveDorRTPHeader header;
        memset(&header, 0, sizeof(header));
        ModuleRTPUtility::RTPHeaderParser parser(pkt.data(), static_cast<uint32_t>(pkt.size()));
        if (!parser.Parse(header) || header.headerLength > pkt.size())
            continue;
        const uint16_t payloadLength = static_cast<uint16_t>(pkt.size() - header.headerLength);
        if (flags & 1) {
            bool isFec = false;
            rx.AddReceivedFECPacket(&header, pkt.data(), payloadLength, isFec);
        } else {
            rx.AddReceivedFECPacket2(&header, pkt.data(), payloadLength);
        }
        if (flags & 2)
            rx.ProcessReceivedFEC();
    }
    rx.ProcessReceivedFEC();
    return 0;
}
