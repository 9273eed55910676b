// NetEQ's output call per 10 ms as a fraction of real time ("ratio_of_10ms",
// time per call over the 10 ms budget): clean PCMU, 20 % loss and a buffer
// kept too full (accelerate-heavy); expand and merge alone per call; the
// in-band DTMF detector per 10 ms beside spandsp's dtmf_rx.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/main/source/acm_dtmf_detection.h"
#include "modules/audio_coding/neteq/dsp.h"
#include "modules/audio_coding/neteq/neteq.h"

#ifdef WEXO_BENCH_SPANDSP
#include <spandsp.h>
#endif

using namespace ruvedor;

namespace {

int64_t gMs = 0;
int64_t clockMs() { return 1000000 + gMs; }

void budget(benchmark::State& state)
{
    state.counters["ratio_of_10ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Inst {
    Inst()
    {
        int size = 0;
        RuveDorNetEQ_AssignSize(&size);
        mem.resize(static_cast<size_t>(size) / 8 + 1);
        RuveDorNetEQ_Assign(&inst, mem.data());
        RuveDorNetEQ_Init(inst, 8000);
        RuveDorNetEQ_CodecDef def{};
        def.codec = kDecoderPCMu;
        def.payloadType = 0;
        def.funcDecode = RuveDorG711_DecodeU;
        def.codec_fs = 8000;
        RuveDorNetEQ_CodecDbAdd(inst, &def);
        int packets = 0, bytes = 0;
        RuveDorNetEQ_GetRecommendedBufferSize(inst, &def.codec, 1, kTCPXLargeJitter, &packets, &bytes);
        buf.resize(static_cast<size_t>(bytes) / 8 + 1);
        RuveDorNetEQ_AssignBuffer(inst, packets, buf.data(), bytes);
        static_cast<MainInst_t*>(inst)->MCUinst.PacketBuffer_inst.nowMs = clockMs;
        for (int i = 0; i < 8000 * 4; ++i)
            signal.push_back(static_cast<int16_t>(6000 * std::sin(2 * M_PI * 180 * i / 8000.0) + 2000 * std::sin(2 * M_PI * 530 * i / 8000.0)));
    }
    void send(uint32_t k)
    {
        uint8_t p[160];
        RuveDorG711_EncodeU(nullptr, signal.data() + 160 * (k % 200), 160, p);
        RuveDorNetEQ_RTPInfo info{0, static_cast<uint16_t>(k), k * 160, 9, 0};
        RuveDorNetEQ_RecInRTPStruct(inst, &info, p, 160, static_cast<uint32_t>(gMs * 8));
    }
    std::vector<uint64_t> mem, buf;
    std::vector<int16_t> signal;
    void* inst = nullptr;
};

// `burstEvery` extra packets arrive at once now and then to keep the buffer too full.
void run(benchmark::State& state, double loss, int burstEvery)
{
    Inst n;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    uint32_t k = 0;
    int16_t out[480], len = 0;
    int64_t t = 0;
    for (auto _ : state) {
        gMs = t;
        if (t % 20 == 0) {
            const int count = (burstEvery && (t / 20) % burstEvery == 0) ? 3 : 1;
            for (int c = 0; c < count; ++c, ++k)
                if (u(rng) >= loss) n.send(k);
        }
        RuveDorNetEQ_RecOut(n.inst, out, &len);
        benchmark::DoNotOptimize(out[0]);
        t += 10;
    }
    budget(state);
}

void BM_RecOutClean(benchmark::State& s) { run(s, 0, 0); }
void BM_RecOutLoss20(benchmark::State& s) { run(s, 0.2, 0); }
void BM_RecOutAccelerateHeavy(benchmark::State& s) { run(s, 0, 10); }

struct Dsp {
    Dsp()
    {
        d = &n.main()->DSPinst;
        RuveDorNetEQ_DSPInit(d, 8000);
        d->msInfo = &ms;
        for (int i = 0; i < d->endPosition; ++i)
            d->speechBuffer[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 200 * i / 8000.0));
    }
    struct Holder {
        Holder() { RuveDorNetEQ_AssignSize(&size); mem.resize(static_cast<size_t>(size) / 8 + 1); RuveDorNetEQ_Assign(&inst, mem.data()); RuveDorNetEQ_Init(inst, 8000); }
        MainInst_t* main() { return static_cast<MainInst_t*>(inst); }
        int size = 0;
        std::vector<uint64_t> mem;
        void* inst = nullptr;
    } n;
    DSPInst_t_* d;
    MasterSlaveInfo ms{};
};

void BM_ExpandCall(benchmark::State& state)
{
    Dsp x;
    int16_t out[1000], len = 0;
    for (auto _ : state) {
        x.d->ExpandInst.w16_consecExp = 0;  // a new burst each time: the full analysis
        RuveDorNetEQ_Expand(x.d, out, &len, 0);
        benchmark::DoNotOptimize(out[0]);
    }
}

void BM_MergeCall(benchmark::State& state)
{
    Dsp x;
    std::vector<int16_t> in(160), work(160);
    for (int i = 0; i < 160; ++i) in[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 200 * (i + 3) / 8000.0));
    int16_t out[2000], len = 0;
    for (auto _ : state) {
        x.d->curPosition = x.d->endPosition - 85;
        x.d->ExpandInst.w16_consecExp = 1;
        work = in;
        RuveDorNetEQ_Merge(x.d, work.data(), 160, out, &len);
        benchmark::DoNotOptimize(out[0]);
    }
}

std::vector<int16_t> dtmfSignal()
{
    std::vector<int16_t> s(8000);
    for (int i = 0; i < 8000; ++i)
        s[i] = static_cast<int16_t>(6000 * (std::sin(2 * M_PI * 770 * i / 8000.0) + std::sin(2 * M_PI * 1336 * i / 8000.0)) * ((i / 800) % 2));
    return s;
}

void BM_DtmfDetect(benchmark::State& state)
{
    const auto s = dtmfSignal();
    ACMDTMFDetection d;
    d.Enable();
    size_t off = 0;
    for (auto _ : state) {
        bool det = false;
        int16_t tone = 0;
        d.Detect(s.data() + off, 80, 8000, det, tone);
        off = (off + 80) % 8000;
    }
    budget(state);
}

#ifdef WEXO_BENCH_SPANDSP
void BM_DtmfSpandsp(benchmark::State& state)
{
    auto s = dtmfSignal();
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    size_t off = 0;
    for (auto _ : state) {
        dtmf_rx(rx, s.data() + off, 80);
        off = (off + 80) % 8000;
    }
    dtmf_rx_free(rx);
    budget(state);
}
BENCHMARK(BM_DtmfSpandsp);
#endif

BENCHMARK(BM_RecOutClean);
BENCHMARK(BM_RecOutLoss20);
BENCHMARK(BM_RecOutAccelerateHeavy);
BENCHMARK(BM_ExpandCall);
BENCHMARK(BM_MergeCall);
BENCHMARK(BM_DtmfDetect);

} // namespace
