// A forwarding slot of the video function table against the adapter's
// operation called directly (target: within 1.1x): the adaptive-rate switch
// read of one stream, through the slot (the published adapter's load and the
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

// The "MVD" task started, its Init run on the adapter over a real engine
// (which publishes the adapter as in use) and one stream in the environment.
struct Side {
    Side()
    {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(new MvdwVie); });
        ok = Mme_Start() == 0 && Mvd_TaskStart() == 0;
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        adapter = m ? dynamic_cast<MvdwVideoEngine *>(m->pEngine) : nullptr;
        ok = ok && adapter && g_mvdwPub.load() == adapter;
        if (!ok)
            return;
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
