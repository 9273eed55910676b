// Received payloads of every registered payload type through the audio coding
// module and out of its playout: the first byte picks the payload type (and
// the packet's channel and comfort-noise flag), the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/audio_coding/main/interface/audio_coding_module.h"

using namespace ruvedor;

namespace {

int64_t g_now = 1000000;
int64_t fakeNow() { return g_now; }

struct Receiver {
    AudioCodingModule* acm;
    uint8_t types[32];
    int count = 0;
    Receiver() : acm(AudioCodingModule::Create(1, nullptr, nullptr, 0, fakeNow))
    {
        for (uint8_t i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
            CodecInst c;
            AudioCodingModule::Codec(i, c);
            if (acm->RegisterReceiveCodec(c) == 0) types[count++] = static_cast<uint8_t>(c.pltype);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Receiver r;
    static uint16_t seq = 0;
    static uint32_t ts = 0;
    if (size < 1) return 0;
    RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof h);
    h.payloadType = r.types[data[0] % r.count];
    h.sequenceNumber = seq++;
    ts += 160;
    h.timestamp = ts;
    h.type.Audio.channel = 1;
    h.type.Audio.isCNG = (data[0] & 0x80) != 0;
    r.acm->IncomingPacket(data + 1, static_cast<int32_t>(size - 1), h);
    for (int i = 0; i < 2; ++i) {
        g_now += 10;
        AudioFrame out;
        r.acm->PlayoutData10Ms(-1, out);
    }
    return 0;
}
