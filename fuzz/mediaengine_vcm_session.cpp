// Packets of one frame in any order, with any NAL parts, sizes and empty
// packets, then NAL repair, both NACK lists and the fragment list. The frame
// buffer is sized exactly, so any write past the stored bytes is caught.
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_coding/main/source/session_info.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each packet: 2 bytes sequence number, 1 byte flags, 1 byte size, payload.
    VCMSessionInfo session;
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    uint16_t firstSeq = 0;
    bool haveFirst = false;
    while (pos + 4 <= size) {
        const uint16_t seq = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
        const uint8_t flags = data[pos + 2];
        size_t len = data[pos + 3];
        pos += 4;
        if (len > size - pos)
            len = size - pos;
        if (!haveFirst) {
            firstSeq = seq;
            haveFirst = true;
        }
        RuveDorRTPHeader h;
        memset(&h, 0, sizeof(h));
        h.sequenceNumber = seq;
        h.markerBit = flags & 1;
        h.type.Video.isFirstPacket = flags & 2;
        h.type.Video.codec = (flags & 4) ? 13 : 12;
        h.type.Video.codecHeader.hasParameterSet = flags & 8;
        h.frameType = (flags & 16) ? kFrameEmpty : kVideoFrameDelta;
        h.pictureId = -1;
        h.temporalId = static_cast<int8_t>((flags >> 5) & 3) - 1;
        VCMPacket packet(data + pos, static_cast<uint32_t>(len), h);
        pos += len;
        // Grow exactly to what the session may need, moving the stored data.
        std::vector<uint8_t> grown(static_cast<size_t>(session.SessionLength()) + packet.payloadSize);
        if (session.SessionLength() > 0)
            memcpy(grown.data(), buffer.data(), static_cast<size_t>(session.SessionLength()));
        session.UpdateDataPointers(buffer.data(), grown.data());
        buffer.swap(grown);
        const int added = session.InsertPacket(packet, buffer.data(), false, 0);
        if (added > static_cast<int>(packet.payloadSize) || added < -2)
            __builtin_trap();
    }
    const int before = session.SessionLength();
    const int dropped = session.MakeDecodable();
    if (dropped < 0 || session.SessionLength() != before - dropped)
        __builtin_trap();
    RTPFragmentationHeader frag;
    session.BuildFragmentationHeader(buffer.data(), session.SessionLength(), &frag);
    uint64_t end = 0;
    for (uint16_t i = 0; i < frag.fragmentationVectorSize; ++i)
        end = frag.fragmentationOffset[i] + uint64_t{frag.fragmentationLength[i]};
    if (end > static_cast<uint64_t>(session.SessionLength()))
        __builtin_trap();
    std::vector<int> list(64);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<uint16_t>(firstSeq - 2 + i);
    std::vector<int> soft(list);
    session.BuildHardNackList(list.data(), static_cast<int>(list.size()));
    session.BuildSoftNackList(soft.data(), static_cast<int>(soft.size()), 0);
    return 0;
}
