// The once-a-second statistics refill of one stream of the real video
// engine (StatFillRtpRtcp: engine counters, rows, levels, rates) against the
// engine statistics calls it makes, made directly (target: within 1.3x).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "bench/mvdw_bench_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

struct StatSetup {
    MvdwVideoEngine *engine = nullptr;
    ST_MVDW_STRM *strm = nullptr;
    int chn = -1;
};

// A started-looking stream over a real engine channel, sending and
// receiving with RTCP, its periodic log off.
StatSetup &statSetup()
{
    static StatSetup s = [] {
        StatSetup r;
        const MvdwBenchEngine b = MvdwBenchStart();
        ST_MVDW_MGR *m = b.mgr;
        MvdwVie *vie = b.vie;
        r.chn = b.chn;
        r.engine = new MvdwVideoEngine(vie);
        m->pEngine = r.engine;
        r.strm = Mvdw_StrmGet();
        ST_MVDW_STRM *st = r.strm;
        st->iChnId = r.chn;
        st->bRtcp = st->bSend = st->bRecv = st->bSendActive = st->bRecvAlive = 1;
        st->stAcc.qwSendStart = st->stAcc.qwRecvStart = 1;
        st->dwStatTicks = 0;
        return r;
    }();
    return s;
}

void BM_StatFillRtpRtcp(benchmark::State &state)
{
    StatSetup &s = statSetup();
    for (auto _ : state) {
        s.engine->StatFillRtpRtcp(s.strm);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatFillRtpRtcp);

// The same engine calls, each only where the refill makes it.
void BM_StatEngineCallsDirect(benchmark::State &state)
{
    StatSetup &s = statSetup();
    ruvedor::ViERTP_RTCP *rtp = s.engine->Vie().RtpRtcp();
    const int c = s.chn;
    for (auto _ : state) {
        unsigned short fl = 0;
        unsigned lost = 0, ratio = 0, ext = 0, jit = 0, bw = 0, a = 0, b = 0, d = 0, e = 0;
        int rtt = 0;
        if (rtp->GetSentRTCPStatistics(c, fl, lost, ratio, ext, jit, rtt) == 0)
            rtp->GetEstimatedSendBandwidth(c, &bw);
        if (rtp->GetReceivedRTCPStatistics(c, fl, lost, ratio, ext, jit, rtt) == 0)
            rtp->GetEstimatedReceiveBandwidth(c, &bw);
        rtp->GetRTPStatistics(c, a, b, d, e);
        rtp->GetTotalDataCounters(c, a, b, d, e);
        benchmark::DoNotOptimize(a + b + d + e + bw + lost);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatEngineCallsDirect);

} // namespace
