// The video adapter's codec change and send filter against the engine alone:
// SetCdc + SetSendPayload on a stream of the real video engine against the
// engine's SetSendCodec with the same record (target: 1.5x) and against the
// send and two receive codec registrations the change makes, and a 720p
// frame through the adapter's send filter against calling the application's
// filter directly (target: 1.05x).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "bench/mvdw_bench_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

struct Setup {
    MvdwVideoEngine *engine = nullptr;
    ST_MVDW_STRM *strm = nullptr;
    int chn = -1;
};

// One stream over a real engine channel, the adapter list as the set-up
// leaves it when the engine has both H.264 codecs.
Setup &setup()
{
    static Setup s = [] {
        Setup r;
        const MvdwBenchEngine b = MvdwBenchStart();
        ST_MVDW_MGR *m = b.mgr;
        MvdwVie *vie = b.vie;
        r.chn = b.chn;
        for (int k = 0; k < MVDW_CODEC_CNT; k++)
            if (k != 4)
                m->astCdc[m->dwCdcNum++] = g_astMvdwCodecTbl[k];
        r.engine = new MvdwVideoEngine(vie);
        m->pEngine = r.engine;
        r.strm = Mvdw_StrmGet();
        r.strm->iChnId = r.chn;
        return r;
    }();
    return s;
}

void BM_AdapterCodecChange(benchmark::State &state)
{
    Setup &s = setup();
    ST_MVD_CODEC c{};
    c.pcName = "H264";
    c.dwPayload = 121;
    c.dwFrameRate = 30;
    c.dwWidth = 640;
    c.dwHeight = 480;
    uint32_t br[2] = {500000, 600000};
    unsigned i = 0;
    for (auto _ : state) {
        c.dwBitrate = br[i++ & 1];
        int a = s.engine->SetCdc(s.strm->dwId, &c);
        int b = a == 0 ? s.engine->SetSendPayload(s.strm->dwId, 121) : 0;
        if (a != 0 || b != 0) {
            state.SkipWithError(("codec change failed: " + std::to_string(a) + " " + std::to_string(b)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_AdapterCodecChange);

// The engine calls a codec change makes: the external codec's removal,
// the send codec, and the receive codec registered by SetCdc and again by
// SetSendPayload.
void engineCodecCalls(benchmark::State &state, bool withRecv)
{
    ruvedor::ViEExternalCodec *ext = setup().engine->Vie().ExternalCodec();
    Setup &s = setup();
    ruvedor::VideoCodec r{};
    ruvedor::ViECodec *codec = s.engine->Vie().Codec();
    for (int i = 0; i < codec->NumberOfCodecs(); i++)
        if (codec->GetCodec(static_cast<unsigned char>(i), r) == 0 && std::strcmp(r.payloadName, "H264") == 0)
            break;
    r.payloadType = 121;
    r.width = 640;
    r.height = 480;
    r.maxFramerate = 30;
    uint32_t br[2] = {500, 600};
    unsigned i = 0;
    for (auto _ : state) {
        r.startBitrateKbps = r.maxBitrateKbps = r.minBitrateKbps = br[i++ & 1];
        if (withRecv && ext->DeRegisterExternalSendCodec(s.chn, 121) != 0)
            std::abort();
        if (codec->SetSendCodec(s.chn, r, true) != 0)
            std::abort();
        if (withRecv && (codec->SetReceiveCodec(s.chn, r) != 0 || codec->SetReceiveCodec(s.chn, r) != 0))
            std::abort();
    }
}

void BM_EngineSetSendCodec(benchmark::State &state)
{
    engineCodecCalls(state, false);
}
BENCHMARK(BM_EngineSetSendCodec);

void BM_EngineCallsOfACodecChange(benchmark::State &state)
{
    engineCodecCalls(state, true);
}
BENCHMARK(BM_EngineCallsOfACodecChange);

volatile int g_sink;

// What an application's filter typically does: reads the picture's luma.
void lumaSum(unsigned long, uint8_t *p, int, int w, int h, int)
{
    int sum = 0;
    for (int k = 0; k < w * h; k += 64)
        sum += p[k];
    g_sink = sum;
}

constexpr uint32_t kW = 1280, kH = 720;

void BM_FrameThroughSendFilter(benchmark::State &state)
{
    std::vector<uint8_t> frame(kW * kH * 3 / 2, 16);
    MvdwEffectFilter f(lumaSum, 0);
    uint32_t ts = 0;
    for (auto _ : state) {
        f.Transform(0, frame.data(), ts += 3000, kW, kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameThroughSendFilter);

void BM_FrameToTheFilterDirectly(benchmark::State &state)
{
    std::vector<uint8_t> frame(kW * kH * 3 / 2, 16);
    PFN_MVDFILTER volatile cb = lumaSum;
    for (auto _ : state) {
        cb(0, frame.data(), static_cast<int>(frame.size()), kW, kH, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameToTheFilterDirectly);

} // namespace
