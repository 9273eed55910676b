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

// The two legs paired: on this machine a core's speed drifts by up to twice
// within seconds (the host's other guests), so two benchmarks run one after
// the other compare different machines. Here short blocks of each leg
// alternate on one pinned core (ABBA, neither always running on the caches
// the other left), each round gives one ratio, and the median ratio with its
// 95 % range (order-statistic ranks) is reported.
constexpr int kPairRounds = 4001, kPairBlock = 128;

struct PinnedToThisCpu {
    cpu_set_t old{};
    PinnedToThisCpu()
    {
        sched_getaffinity(0, sizeof old, &old);
        cpu_set_t one;
        CPU_ZERO(&one);
        const int c = sched_getcpu();
        CPU_SET(c >= 0 ? c : 0, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToThisCpu() { sched_setaffinity(0, sizeof old, &old); }
};

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ReportPaired(benchmark::State &state)
{
    ReportSetup &s = reportSetup();
    PinnedToThisCpu pin;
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
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios, reportNs, engineNs;
    ratios.reserve(kPairRounds), reportNs.reserve(kPairRounds), engineNs.reserve(kPairRounds);
    for (auto _ : state) {
        for (int round = -8; round < kPairRounds; ++round) {
            double spent[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const bool reportFirst = (round & 1) == 0;
                const bool runReport = (k == 0) == reportFirst;
                const Clock::time_point t0 = Clock::now();
                if (!(runReport ? reportLeg() : engineLeg())) {
                    state.SkipWithError("report failed");
                    return;
                }
                spent[runReport ? 0 : 1] = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            }
            if (round < 0)
                continue; // warming up
            ratios.push_back(spent[0] / spent[1]);
            reportNs.push_back(spent[0] / kPairBlock);
            engineNs.push_back(spent[1] / kPairBlock);
        }
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const double n = double(sorted.size()), half = 1.96 * std::sqrt(n) / 2;
    const size_t lo = size_t(std::max(0.0, std::floor(n / 2 - half)));
    const size_t hi = size_t(std::min(n - 1, std::ceil(n / 2 + half)));
    state.counters["ratio"] = sorted[sorted.size() / 2];
    state.counters["ratio_lo"] = sorted[lo];
    state.counters["ratio_hi"] = sorted[hi];
    state.counters["report_ns"] = medianOf(reportNs);
    state.counters["engine_ns"] = medianOf(engineNs);
    state.counters["cpu"] = sched_getcpu();
}
BENCHMARK(BM_ReportPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
