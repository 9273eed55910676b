// A video stream's session report on a real engine channel against the
// engine statistics calls the report makes, made directly (target: 1.3x):
// the averages, window bitrates, level, score and record copy on top.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "bench/mvdw_bench_engine.h"
#include "bench/paired_legs.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

struct ReportSetup {
    MvdwVideoEngine *engine = nullptr;
    ST_MVDW_STRM *strm = nullptr;
    int chn = -1;
};

// One stream over a real engine channel with a send codec and figures in
// every sum, so that each average, the discontinuity and the score are taken.
ReportSetup &reportSetup()
{
    static ReportSetup s = [] {
        ReportSetup r;
        const MvdwBenchEngine b = MvdwBenchStart();
        ST_MVDW_MGR *m = b.mgr;
        MvdwVie *vie = b.vie;
        r.chn = b.chn;
        ruvedor::VideoCodec vc{};
        for (int i = 0; i < vie->NumberOfCodecs(); i++)
            if (vie->GetCodec(static_cast<unsigned char>(i), vc) == 0 && std::strcmp(vc.payloadName, "H264") == 0)
                break;
        vc.width = 640;
        vc.height = 360;
        if (int e = vie->Codec()->SetSendCodec(r.chn, vc)) {
            std::fprintf(stderr, "send codec %s: %d %d\n", vc.payloadName, e, vie->Base()->LastError());
            std::abort();
        }
        r.engine = new MvdwVideoEngine(vie);
        m->pEngine = r.engine;
        r.strm = Mvdw_StrmGet();
        r.strm->iChnId = r.chn;
        std::strcpy(r.strm->acRmtIp, "192.168.10.20");
        r.strm->wRmtRtpPort = 5004;
        ST_MVDW_SESSION_ACC &a = r.strm->stAcc;
        a.dwSentFrSum = 450, a.dwSentFrCnt = 30, a.dwSentJitterSum = 120, a.dwSendSamples = 30;
        a.dwRecvRttSum = 1800, a.dwRecvJitterSum = 300, a.dwRecvSamples = 30;
        a.dwDecodeSum = 440, a.dwDecodeCnt = 30, a.dwRenderFrSum = 430, a.dwRenderFrCnt = 30;
        a.dwRenderDiscSum1 = 40, a.dwRenderDiscSum2 = 900;
        a.qwSendActiveTotal = a.qwRecvActiveTotal = 30000000;
        // Both windows running, as on a stream that sends and receives: the
        // report reads the clock for them.
        a.qwSendStart = a.qwSendPeriodStart = a.qwRecvStart = a.qwRecvPeriodStart = Mme_GetHrTime() - 10000000;
        return r;
    }();
    return s;
}

void BM_GetSessionReport(benchmark::State &state)
{
    ReportSetup &s = reportSetup();
    ST_MVD_SESSION_REPORT r;
    for (auto _ : state) {
        if (s.engine->GetSessionReport(s.strm->dwId, &r) != 0) {
            state.SkipWithError("report failed");
            break;
        }
        benchmark::DoNotOptimize(&r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GetSessionReport);

// The engine calls of one report: the send codec, the estimated receive
// bandwidth and the total data counters.
struct EngineCalls {
    explicit EngineCalls(ReportSetup &s) : s(s), codec(s.engine->Vie().Codec()), rtp(s.engine->Vie().RtpRtcp()) {}
    void once()
    {
        int a = codec->GetSendCodec(s.chn, vc);
        int b = rtp->GetEstimatedReceiveBandwidth(s.chn, &bwe);
        int c = rtp->GetTotalDataCounters(s.chn, bs, ps, br, pr);
        benchmark::DoNotOptimize(a + b + c);
        benchmark::DoNotOptimize(&vc);
        benchmark::ClobberMemory();
    }
    ReportSetup &s;
    ruvedor::ViECodec *codec;
    ruvedor::ViERTP_RTCP *rtp;
    ruvedor::VideoCodec vc{};
    unsigned bwe = 0, bs = 0, ps = 0, br = 0, pr = 0;
};

void BM_EngineCallsOfAReport(benchmark::State &state)
{
    EngineCalls calls(reportSetup());
    for (auto _ : state)
        calls.once();
}
BENCHMARK(BM_EngineCallsOfAReport);

// The report and its engine calls paired (bench/paired_legs.h), in blocks of
// kPairBlock calls.
constexpr int kPairRounds = 4001, kPairBlock = 128;

void BM_ReportPaired(benchmark::State &state)
{
    ReportSetup &s = reportSetup();
    wexo::bench::PinnedToOneCpu pin;
    EngineCalls calls(s);
    ST_MVD_SESSION_REPORT r;
    auto reportLeg = [&] {
        int e = 0;
        for (int i = 0; i < kPairBlock; ++i) {
            e |= s.engine->GetSessionReport(s.strm->dwId, &r);
            benchmark::DoNotOptimize(&r);
            benchmark::ClobberMemory();
        }
        return e == 0;
    };
    auto engineLeg = [&] {
        for (int i = 0; i < kPairBlock; ++i)
            calls.once();
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kPairRounds, wexo::bench::steadySeconds, reportLeg, engineLeg,
                               "report failed", "report_ns", "engine_ns", 1e9 / kPairBlock);
    state.counters["cpu"] = sched_getcpu();
}
BENCHMARK(BM_ReportPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
