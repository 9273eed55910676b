// NetEQ's packet side: insertion per packet (PCMU 20 ms, 3-frame AMR, 60 ms
// Opus, RED) and the MCU decision per 10 ms call with a full buffer of the
// largest default size. "ratio_of_10ms" is the time per operation over the
// 10 ms call budget (a plain ratio, printed with an SI prefix: u = 1e-6).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_coding/neteq/dsp_stub.h"
#include "modules/audio_coding/neteq/mcu.h"

using namespace ruvedor;

namespace {

struct Setup {
    std::unique_ptr<MCUInst_t> mcu = std::make_unique<MCUInst_t>();
    std::unique_ptr<RuveDorNetEQ_DspStub> dsp = std::make_unique<RuveDorNetEQ_DspStub>();
    std::vector<uint64_t> memory;
    RuveDorNetEQ_LengthDecoder decoders[4] = {{kDecoderPCMu, 8000}, {kDecoderAMR, 8000}, {kDecoderOpus, 16000}, {kDecoderRED, 8000}};

    Setup()
    {
        std::memset(mcu.get(), 0, sizeof(MCUInst_t));
        RuveDorNetEQ_McuReset(mcu.get());
        const int pts[4] = {0, 97, 96, 100};
        for (int i = 0; i < 4; ++i)
            RuveDorNetEQ_DbAdd(&mcu->codec_DB_inst, decoders[i].kind, static_cast<int16_t>(pts[i]), RuveDorNetEQ_LengthDecode,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &decoders[i],
                               decoders[i].fs);
        const RuveDorNetEQDecoder kinds[4] = {kDecoderPCMu, kDecoderAMR, kDecoderOpus, kDecoderRED};
        int bytes = 0, slots = 0;
        RuveDorNetEQ_GetDefaultCodecSettings(kinds, 4, &bytes, &slots);
        slots *= 40;  // the largest network-type factor
        bytes *= 40;
        memory.resize(static_cast<size_t>(bytes + 28 * slots) / 8 + 64);
        RuveDorNetEQ_PacketBufferInit(&mcu->PacketBuffer_inst, slots, reinterpret_cast<int16_t*>(memory.data()),
                                      static_cast<int>(memory.size() * 4));
        RuveDorNetEQ_ResetAutomode(&mcu->BufferStat_inst.Automode_inst, slots);
        mcu->amrPackingFormat = 1;
        RuveDorNetEQ_DspStubInit(dsp.get(), mcu.get(), 8000);
    }
};

std::string payloadFor(int which)
{
    switch (which) {
    case 0: return std::string(160, '\x7f');
    case 1: {  // octet-aligned AMR 12.2: CMR, three TOCs, three 31-byte frames
        std::string p = {static_cast<char>(0xF0), static_cast<char>(0xBC), static_cast<char>(0xBC), 0x3C};
        return p + std::string(93, '\x11');
    }
    case 2: return std::string(1, '\x58') + std::string(148, '\x22');  // 60 ms SILK, code 0
    default: {  // RED: a 160-byte PCMU copy 160 behind, and the primary
        std::string p = {static_cast<char>(0x80), 0x02, static_cast<char>(0x80), static_cast<char>(0xA0), 0x00};
        return p + std::string(320, '\x33');
    }
    }
}

void budget(benchmark::State& state)
{
    state.counters["ratio_of_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Insert(benchmark::State& state)
{
    Setup s;
    const int which = static_cast<int>(state.range(0));
    const int pt[4] = {0, 97, 96, 100};
    const uint32_t step[4] = {160, 480, 2880, 160};
    const std::string payload = payloadFor(which);
    RTPPacket_t p{};
    p.ssrc = 1;
    p.payloadType = pt[which];
    p.payload = reinterpret_cast<const uint8_t*>(payload.data());
    p.payloadLen = static_cast<int16_t>(payload.size());
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        p.seqNumber = seq++;
        p.timeStamp = ts;
        ts += step[which];
        benchmark::DoNotOptimize(RuveDorNetEQ_RecInInternal(s.mcu.get(), &p, ts));
        if (s.mcu->PacketBuffer_inst.numPacketsInBuffer > s.mcu->PacketBuffer_inst.maxInsertPositions / 2)
            RuveDorNetEQ_PacketBufferFlush(&s.mcu->PacketBuffer_inst);
    }
    budget(state);
}
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("pcmu20_amr3_opus60_red");

void BM_DecisionFullBuffer(benchmark::State& state)
{
    Setup s;
    const std::string payload = payloadFor(0);
    RTPPacket_t p{};
    p.ssrc = 1;
    p.payloadType = 0;
    p.payload = reinterpret_cast<const uint8_t*>(payload.data());
    p.payloadLen = static_cast<int16_t>(payload.size());
    const int slots = s.mcu->PacketBuffer_inst.maxInsertPositions;
    uint16_t seq = 0;
    uint32_t ts = 0;
    auto fill = [&] {
        while (s.mcu->PacketBuffer_inst.numPacketsInBuffer < slots - 1) {
            p.seqNumber = seq++;
            p.timeStamp = ts;
            ts += 160;
            RuveDorNetEQ_RecInInternal(s.mcu.get(), &p, ts);
        }
    };
    fill();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RuveDorNetEQ_DspStubCall(s.dsp.get()));
        if (s.mcu->PacketBuffer_inst.numPacketsInBuffer < slots - 2) {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
    }
    state.counters["slots"] = slots;
    budget(state);
}
BENCHMARK(BM_DecisionFullBuffer);

} // namespace
