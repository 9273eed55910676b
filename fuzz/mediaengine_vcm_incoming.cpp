// Arbitrary RTP video packets into a receiving coding module with I420 and
// H.264 (OpenH264) registered, NACK on or off, with decodes, NACK lists and
// the process timers in between, on a clock the input moves.
#include "modules/video_coding/codecs/h264/h264_codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/video_coding_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace ruvedor;

namespace {

class InputClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000000;
};

class Requests : public VCMFrameTypeCallback, public VCMPacketRequestCallback, public VCMReceiveCallback {
public:
    int32_t RequestKeyFrame() override { return 0; }
    int32_t SliceLossIndicationRequest(uint64_t) override { return 0; }
    int32_t ResendPackets(const uint16_t* list, uint16_t n) override
    {
        // Every listed number is read, so a list past its filled part is caught.
        for (uint16_t i = 0; i < n; ++i)
            sum += list[i];
        return 0;
    }
    int32_t FrameToRender(VideoFrame& frame) override
    {
        if (frame.length > frame.size)
            __builtin_trap();
        return 0;
    }
    uint32_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static VCMCodecFactories table;
    AddH264CodecFactories(table);
    VCMSetCodecFactories(&table);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    InputClock clock;
    std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1, &clock));
    Requests requests;
    vcm->InitializeReceiver();
    vcm->RegisterReceiveCallback(&requests);
    vcm->RegisterFrameTypeCallback(&requests);
    vcm->RegisterPacketRequestCallback(&requests);
    VideoCodec i420{}, h264{};
    VideoCodingModule::Codec(kVideoCodecI420, &i420);
    i420.width = 16;
    i420.height = 8;
    vcm->RegisterReceiveCodec(&i420, 1);
    if (VideoCodingModule::Codec(kVideoCodecH264, &h264) != 0 || vcm->RegisterReceiveCodec(&h264, 1) != 0)
        __builtin_trap();   // the fuzzer would miss the H.264 road
    const uint8_t mode = data[0];
    vcm->SetVideoProtection(mode & 1 ? kProtectNackReceive : kProtectKeyOnLoss, true);
    if (mode & 2)
        vcm->SetVideoProtection(kProtectDualDecoder, true);
    vcm->SetReceiveChannelParameters((mode >> 2) * 10u);

    // Each packet: 2 bytes sequence number, 2 bytes time-stamp step, 1 byte
    // flags, 1 byte time step (ms), 1 byte size, payload.
    size_t pos = 1;
    uint32_t ts = 0;
    while (pos + 7 <= size) {
        RuveDorRTPHeader h;
        std::memset(&h, 0, sizeof(h));
        h.sequenceNumber = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
        ts += static_cast<uint32_t>(data[pos + 2] << 8 | data[pos + 3]) * 3;
        const uint8_t flags = data[pos + 4];
        clock.ms += data[pos + 5];
        size_t len = data[pos + 6];
        pos += 7;
        if (len > size - pos)
            len = size - pos;
        h.timestamp = ts;
        h.markerBit = flags & 1;
        h.type.Video.isFirstPacket = flags & 2;
        const bool nal = flags & 4;
        h.type.Video.codec = nal ? 13 : 12;
        h.payloadType = nal ? h264.payloadType : i420.payloadType;
        h.type.Video.codecHeader.hasParameterSet = flags & 8;
        h.frameType = (flags & 16) ? kVideoFrameKey : (flags & 32) ? kFrameEmpty : kVideoFrameDelta;
        h.type.Video.width = (flags & 64) ? 16 : 0;
        h.type.Video.height = (flags & 64) ? 8 : 0;
        h.pictureId = -1;
        h.temporalId = -1;
        vcm->IncomingPacket(data + pos, static_cast<uint32_t>(len), h);
        pos += len;
        if (flags & 128) {
            vcm->Decode(0);
            vcm->DecodeDualFrame(0);
        }
        if (vcm->TimeUntilNextProcess() <= 0)
            vcm->Process();
    }
    clock.ms += 5000;
    vcm->Decode(0);
    vcm->Process();
    return 0;
}
