// A started media layer and one channel of a real video engine, for the
// video adapter's benchmarks.
#pragma once

#include <cstdlib>

#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_vie.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

struct MvdwBenchEngine {
    ST_MVDW_MGR *mgr;
    MvdwVie *vie;
    int chn;
};

// Quiet logs, the layer started, the engine made and one channel created;
// aborts when any step fails (a benchmark without them measures nothing).
inline MvdwBenchEngine MvdwBenchStart()
{
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_SysInit();
    Mme_CfgSetLogPrint(0);
    MvdwBenchEngine b{Mme_Start() == 0 ? Mvdw_LocateMgr() : nullptr, new MvdwVie, -1};
    if (!b.mgr || !b.vie->Create("bench") || b.vie->Base()->Init() != 0 || b.vie->Base()->CreateChannel(b.chn) != 0)
        std::abort();
    return b;
}
