// Received frames from outside through the codec database's I420 decoder and
// the generic decoder: any length, frame type, time stamp and key-frame rule
// ends in a clean answer, and a decoded picture reaches the renderer whole.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/video_coding/main/source/codec_database.h"

namespace {

class Clock : public ruvedor::TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000;
};

class Renderer : public ruvedor::VCMReceiveCallback {
public:
    int32_t FrameToRender(ruvedor::VideoFrame& f) override
    {
        if (f.length > f.size || f.width != 16 || f.height != 8)
            __builtin_trap();
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    static Clock clock;
    static Renderer renderer;
    ruvedor::VCMTiming timing(&clock);
    ruvedor::VCMDecodedFrameCallback callback(0, timing, &clock);
    callback.SetUserReceiveCallback(&renderer);
    ruvedor::VCMCodecDataBase db;
    ruvedor::VideoCodec c;
    ruvedor::VCMCodecDataBase::Codec(ruvedor::kVideoCodecI420, &c);
    c.width = 16;
    c.height = 8;
    db.RegisterReceiveCodec(&c, 1, (data[0] & 1) != 0);
    ruvedor::VCMGenericDecoder* dec = db.SetDecoder(c.payloadType, callback);
    if (!dec)
        __builtin_trap();
    // Each chunk: a control byte (frame type, time-stamp step) and a length byte.
    size_t i = 1;
    uint32_t ts = 0;
    while (i + 2 <= size) {
        const uint8_t control = data[i], len = data[i + 1];
        i += 2;
        size_t n = len < size - i ? len : size - i;
        ruvedor::VCMEncodedFrame frame;
        frame.VerifyAndAllocate(static_cast<uint32_t>(n) + 1);
        if (n)
            std::memcpy(frame.buffer, data + i, n);
        frame.length = static_cast<uint32_t>(n);
        frame.frameType = control & 3;
        ts += (control >> 2) * 1500u;
        frame.timeStamp = ts;
        frame.renderTimeMs = clock.ms + 50;
        int32_t r = dec->Decode(frame, clock.ms);
        if (r > 0 && r != 1 && r != 2)
            __builtin_trap();
        if (control & 0x80)
            dec->Reset();
        clock.ms += 10;
        i += n;
    }
    return 0;
}
