// The "MVD" task's handling of a received-rate notice (message 8: stream
// lookup, its six rows, record keeping) against writing the same rows
// directly with the row writers (target: within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_msg.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

// Feeds the same kind of row values to one stream by two roads, as a notice through HandleNotice
// and as six plain row writes. Both benchmarks share this pointer, which ntfyAdapter fills on its
// first call, so each must call it before touching the stream. That setup runs once per process
// and aborts if the task or the stream cannot be had.
ST_MVDW_STRM *g_ntfyStrm = nullptr;

MvdwVideoEngine *ntfyAdapter()
{
    static MvdwVideoEngine *a = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        if (Mme_Start() != 0 || !Mvdw_LocateMgr())
            std::abort();
        auto *e = new MvdwVideoEngine();
        for (int i = 0; i < 8; i++) // the stream sits behind a few others
            if (ST_MVDW_STRM *s = Mvdw_StrmGet())
                s->iChnId = 10 + i;
        g_ntfyStrm = Mvdw_StrmGet();
        if (!g_ntfyStrm)
            std::abort();
        // The notice carries this 3 in its header; the ids 10 to 17 given above cannot match it.
        g_ntfyStrm->iChnId = 3;
        return e;
    }();
    return a;
}

void BM_RecvRateNotice(benchmark::State &state)
{
    MvdwVideoEngine *e = ntfyAdapter();
    uint32_t i = 0;
    for (auto _ : state) {
        ST_MVDW_EVNT_STAT r{};
        r.stHdr.dwStrmId = 3;
        r.dwValue = 25;
        // Runs from 800 to 1055 and starts over, so the rate differs from one iteration to the
        // next.
        r.dwBitrate = 800 + (i++ & 255);
        r.dwDecodeTime = 7;
        e->HandleNotice(MVDW_MSG_RECV_RATE, nullptr, &r, sizeof(r));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RecvRateNotice);

void BM_RecvRateRowsDirect(benchmark::State &state)
{
    ntfyAdapter();
    ST_MVDW_STRM *s = g_ntfyStrm;
    uint32_t i = 0;
    for (auto _ : state) {
        const int br = static_cast<int>(800 + (i++ & 255));
        Mvdw_StatPutValueInt(s->pcStatText, 25, br);
        Mvdw_StatPutValueInt(s->pcRecvStat, 2, br);
        Mvdw_StatPutValueInt(s->pcStatText, 23, 25);
        char v[32];
        // Formatted inside the loop, so the direct side also pays for building this text.
        std::snprintf(v, sizeof(v), "%u/%u", 25u, s->dwKeyReqCount);
        Mvdw_StatPutValueStr(s->pcRecvStat, 3, v);
        Mvdw_StatPutValueInt(s->pcStatText, 28, 7);
        Mvdw_StatPutValueInt(s->pcRecvStat, 6, 7);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RecvRateRowsDirect);

} // namespace
