// Arbitrary payloads of every registered decoder kind through NetEQ's packet
// insertion and a few MCU calls, and the Opus FEC flag read from each:
// refusals, never a crash or a read outside the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/neteq/dsp_stub.h"
#include "modules/audio_coding/neteq/mcu.h"

using namespace ruvedor;

namespace {

struct Kind {
    RuveDorNetEQDecoder kind;
    int pt;
    uint16_t fs;
};

const Kind kKinds[] = {
    {kDecoderPCMu, 0, 8000},    {kDecoderPCMa, 8, 8000},        {kDecoderILBC, 102, 8000},
    {kDecoderPCM16B, 103, 8000}, {kDecoderPCM16Bwb, 104, 16000}, {kDecoderG722, 9, 16000},
    {kDecoderAAC32, 105, 32000}, {kDecoderG729AB, 18, 8000},     {kDecoderG722_1_24, 106, 16000},
    {kDecoderOpus, 96, 16000},  {kDecoderGSMFR, 3, 8000},       {kDecoderAMR, 97, 8000},
    {kDecoderAMRWB, 98, 16000}, {kDecoderRED, 100, 8000},       {kDecoderAVT, 101, 8000},
    {kDecoderCNG, 13, 8000},    {kDecoderCNG, 107, 16000},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    auto mcu = std::make_unique<MCUInst_t>();
    std::memset(mcu.get(), 0, sizeof(MCUInst_t));
    RuveDorNetEQ_McuReset(mcu.get());
    RuveDorNetEQ_StubDecoders decoders;
    for (const Kind& k : kKinds) decoders.Add(&mcu->codec_DB_inst, k.kind, static_cast<int16_t>(k.pt), k.fs);
    const int slots = 2 + data[0] % 40;
    std::vector<uint64_t> memory(1200);
    if (RuveDorNetEQ_PacketBufferInit(&mcu->PacketBuffer_inst, slots, reinterpret_cast<int16_t*>(memory.data()),
                                      static_cast<int>(memory.size() * 4)) < 0)
        return 0;
    mcu->PacketBuffer_inst.nowMs = [] { return int64_t{5000}; };
    mcu->PacketBuffer_inst.lastNackRequestMs = (data[1] & 1) ? 4000 : 0;
    mcu->AVT_PlayoutOn = 1;
    mcu->amrPackingFormat = (data[1] >> 1) & 1;
    mcu->NetEqPlayoutMode = (data[1] >> 2) & 3;
    auto dsp = std::make_unique<RuveDorNetEQ_DspStub>();
    RuveDorNetEQ_DspStubInit(dsp.get(), mcu.get(), 8000);

    // Packets: [kind index][seq step][ts step][length][payload...], repeated.
    size_t at = 2;
    uint16_t seq = 1;
    uint32_t ts = 0;
    while (at + 4 <= size) {
        const Kind& k = kKinds[data[at] % (sizeof(kKinds) / sizeof(kKinds[0]))];
        seq = static_cast<uint16_t>(seq + static_cast<int8_t>(data[at + 1]));
        ts += static_cast<uint32_t>(static_cast<int8_t>(data[at + 2])) * 40u;
        size_t len = data[at + 3];
        at += 4;
        if (len > size - at) len = size - at;
        // A copy of exactly the payload, so that any read past it is caught.
        std::vector<uint8_t> payload(data + at, data + at + len);
        at += len;
        if (RuveDorOpus_PacketHasFec(payload.empty() ? nullptr : payload.data(), static_cast<int>(len)) && len < 2)
            __builtin_trap();  // a flag needs a TOC byte and frame data
        RTPPacket_t p{};
        p.seqNumber = seq;
        p.timeStamp = ts;
        p.ssrc = 7;
        p.payloadType = k.pt;
        p.payload = payload.empty() ? nullptr : payload.data();
        p.payloadLen = static_cast<int16_t>(len);
        RuveDorNetEQ_RecInInternal(mcu.get(), &p, ts);
        uint16_t list[64];
        int n = 0;
        RuveDorNetEQ_PacketBufferGetNackList(&mcu->PacketBuffer_inst, list, &n);
        RuveDorNetEQ_DspStubCall(dsp.get());
    }
    for (int i = 0; i < 5; ++i) RuveDorNetEQ_DspStubCall(dsp.get());
    return 0;
}
