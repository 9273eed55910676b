// A forwarding slot of the video function table against the adapter's
// operation called directly (target: within 1.1x): the adaptive-rate switch
// read of one stream, through the slot (environment lookup, adapter test,
// call) and straight on the adapter.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

// One stream in the environment, the adapter over an engine road without
// an engine (the operation reads only the stream record).
struct Side {
    Side()
    {
        Zos_CfgSetPrintDisp([](const char *) {});
        ok = Mme_Start() == 0;
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        ok = ok && m;
        if (!ok)
            return;
        adapter = static_cast<MvdwVideoEngine *>(Mvdw_MakeVideoEngine(new MvdwVie));
        m->pEngine = adapter;
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        ok = s != nullptr;
        id = s ? s->dwId : 0;
        tbl = &Mvd_CfgLocate()->stTbl;
    }
    bool ok = false;
    MvdwVideoEngine *adapter = nullptr;
    ST_MVD_FUNC_TBL *tbl = nullptr;
    uint32_t id = 0;
};

Side &side()
{
    static Side s;
    return s;
}

void BM_ForwardingSlot(benchmark::State &state)
{
    Side &s = side();
    if (!s.ok) {
        state.SkipWithError("no stream");
        return;
    }
    int on = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.tbl->pfnArsGetEnable(s.id, &on));
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(BM_ForwardingSlot);

void BM_DirectCall(benchmark::State &state)
{
    Side &s = side();
    if (!s.ok) {
        state.SkipWithError("no stream");
        return;
    }
    int on = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.adapter->ArsGetEnable(s.id, &on));
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(BM_DirectCall);

} // namespace
