// The 2 s statistics refresh of a voice stream on the real voice engine
// against the engine's statistics calls alone that the refresh makes
// (target: 1.3x), and 1, 8 and 32 streams refreshed in a row (target: the
// time per stream of 32 within 1.1x of one: no shared work grows with the
// count; BM_RefreshOneStreamNTimes tells a working set falling out of
// cache from shared work, BM_EngineStatisticsCallsStreams the engine's part).
// The fair pair for the 1.1x target is BM_RefreshStreams/32 (the task's pass
// over all 32 streams) against BM_RefreshStreamSingles/32 (32 single-stream
// refreshes of the same 32 streams in the same order): both touch the same
// streams' and channels' state, so their ratio is the work the pass shares
// across the streams; against /1 the ratio also holds the 32 streams'
// working set falling out of cache. Compare with interleaved repetitions,
// e.g. --benchmark_repetitions=21 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tools/zez_audio_stub.h"
#include "voice_engine/main/source/channel_manager.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"
#include "zos/zos_timer.h"

namespace {

int onSend(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}

// 32 EL streams that send and receive PCMU; their timers are stopped so
// only the benchmark refreshes them.
std::vector<ST_MVCW_STRM *> &streams()
{
    static std::vector<ST_MVCW_STRM *> list = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        ruvedor::SetZezAudioApi(&wexo::tools::kAudio);
        if (Mme_Start() != 0 || Mvc_TaskStart() != 0)
            std::abort();
        std::vector<ST_MVCW_STRM *> v;
        for (int i = 0; i < 32; i++) {
            uint32_t s = 0;
            if (Mvc_OpenEL(onSend, nullptr, 0, &s) != 0 || Mvc_SetSendPayload(s, 0) != 0 || Mvc_SetRecv(s, 1) != 0 ||
                Mvc_SetSend(s, 1) != 0)
                std::abort();
            ST_MVCW_STRM *r = Mvcw_StrmFromId(s);
            Zos_TimerStop(r->dwStatTmrId);
            r->stStat.qwSendStart = 1; // long enough sending for the send sample
            r->dwStatTicks = 0;        // no periodic log
            v.push_back(r);
        }
        return v;
    }();
    return list;
}

MvcwVoiceEngine &adapter()
{
    int e = 0;
    MvcwVoiceEngine *a = Mvcw_VoiceAdapter(&e);
    if (!a)
        std::abort();
    return *a;
}

void BM_RefreshOneStream(benchmark::State &state)
{
    ST_MVCW_STRM *s = streams()[0];
    MvcwVoiceEngine &a = adapter();
    for (auto _ : state)
        a.RefreshStats(s);
}
BENCHMARK(BM_RefreshOneStream);

// The engine calls of one refresh, made directly.
void engineCalls(MvcwVoe &v, int c)
{
    unsigned short fl;
    unsigned lost, ratio, ext, jit;
    int rtt, red;
    bool on;
    ruvedor::CodecInst ci;
    ruvedor::CallStatistics cs;
    ruvedor::NetworkStatistics ns;
    ruvedor::AgcConfig agc;
    char id[128];
    v.GetSentRTCPStatistics(c, fl, lost, ratio, ext, jit, rtt);
    v.GetSendCodec(c, ci);
    v.GetReceivedRTCPStatistics(c, fl, lost, ratio, ext, jit, rtt);
    v.GetRecCodec(c, ci);
    v.GetFECStatus(c, on, red);
    v.GetRTCPStatistics(c, cs);
    v.GetRedNum(c, red);
    v.GetNetworkStatistics(c, ns);
    v.GetExtApmStatus(on);
    v.GetAgcConfig(agc);
    v.GetRxAgcConfig(c, agc);
    v.GetCurrentRecordingDevice(id);
    v.GetCurrentPlayoutDevice(id);
    v.GetSystemInputMute(on);
    v.GetSystemOutputMute(on);
    benchmark::DoNotOptimize(cs);
    benchmark::DoNotOptimize(ns);
}

void BM_EngineStatisticsCallsAlone(benchmark::State &state)
{
    ST_MVCW_STRM *s = streams()[0];
    MvcwVoe &v = adapter().Voe();
    const int c = s->iChnId;
    for (auto _ : state)
        engineCalls(v, c);
}
BENCHMARK(BM_EngineStatisticsCallsAlone);

// N streams refreshed in a row, as the task does every 2 s; per stream.
void BM_RefreshStreams(benchmark::State &state)
{
    std::vector<ST_MVCW_STRM *> &v = streams();
    const size_t n = static_cast<size_t>(state.range(0));
    MvcwVoiceEngine &a = adapter();
    for (auto _ : state)
        for (size_t i = 0; i < n; i++)
            a.RefreshStats(v[i]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["per_stream_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshStreams)->Arg(1)->Arg(8)->Arg(32);

// N single-stream refreshes: each iteration refreshes one stream, the next
// of the first N in turn, so N iterations refresh the same streams in the
// same order as one iteration of BM_RefreshStreams/N, each on its own.
void BM_RefreshStreamSingles(benchmark::State &state)
{
    std::vector<ST_MVCW_STRM *> &v = streams();
    const size_t n = static_cast<size_t>(state.range(0));
    MvcwVoiceEngine &a = adapter();
    size_t i = 0;
    for (auto _ : state) {
        a.RefreshStats(v[i]);
        i = i + 1 == n ? 0 : i + 1;
    }
    state.counters["per_stream_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshStreamSingles)->Arg(32);

// The first stream refreshed N times in a row: as many refreshes as
// BM_RefreshStreams/N with the same 32 streams open, but one stream's state
// in cache. Where this stays at the one-stream figure and N distinct streams
// do not, the difference is the streams' working set, not shared work.
void BM_RefreshOneStreamNTimes(benchmark::State &state)
{
    ST_MVCW_STRM *s = streams()[0];
    const int64_t n = state.range(0);
    MvcwVoiceEngine &a = adapter();
    for (auto _ : state)
        for (int64_t i = 0; i < n; i++)
            a.RefreshStats(s);
    state.counters["per_stream_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshOneStreamNTimes)->Arg(32);

// The engine calls alone for N streams in a row, per stream: the engine's
// own share of what BM_RefreshStreams/32 adds over one stream (its channels'
// state falling out of cache).
void BM_EngineStatisticsCallsStreams(benchmark::State &state)
{
    std::vector<ST_MVCW_STRM *> &v = streams();
    const size_t n = static_cast<size_t>(state.range(0));
    MvcwVoe &voe = adapter().Voe();
    for (auto _ : state)
        for (size_t i = 0; i < n; i++)
            engineCalls(voe, v[i]->iChnId);
    state.counters["per_stream_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineStatisticsCallsStreams)->Arg(1)->Arg(32);

// The engine's channel lookup that each of the refresh's per-channel calls
// makes, on a table of 1 and of 32 channels, the ids taken in turn: its cost
// must not grow with the number of channels. The table holds stand-ins, as
// the lookup only hands the stored item back.
class LookupTable : public ruvedor::voe::ChannelManager {
public:
    LookupTable() : ChannelManager(0) {}
    ~LookupTable() override
    {
        for (int32_t id : ids)
            DestroyChannel(id);
    }
    std::vector<int32_t> ids;

protected:
    void *NewItem(int32_t id) override { return new int32_t(id); }
    void DeleteItem(void *item) override { delete static_cast<int32_t *>(item); }
};

void BM_ChannelLookup(benchmark::State &state)
{
    LookupTable t;
    for (int64_t i = 0; i < state.range(0); i++) {
        int32_t id = 0;
        if (!t.CreateChannel(id))
            std::abort();
        t.ids.push_back(id);
    }
    size_t k = 0;
    for (auto _ : state) {
        ruvedor::voe::ScopedChannel sc(t, t.ids[k]);
        benchmark::DoNotOptimize(sc.ChannelPtr());
        k = k + 1 == t.ids.size() ? 0 : k + 1;
    }
}
BENCHMARK(BM_ChannelLookup)->Arg(1)->Arg(32);

} // namespace

