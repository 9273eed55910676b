// The OS layer of the public classes' benches: started once (its pools serve
// the JSON trees) with the UI task's events kept, and those events run, as
// the user-id texts of the event objects are released on the UI task.
#pragma once

#include <chrono>

#include "tools/ui_events.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

namespace wexo::bench {

inline void runUi()
{
    while (ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(std::chrono::steady_clock::now()))
        Zos_ModProcEvnt(e);
}

inline bool osStarted()
{
    static const bool ready = [] {
        Zos_CfgSetLogFileEnable(0);
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_CfgSetUiEvnt(wexo::tools::UiEvents::take);
        return Zos_SysInit() == 0;
    }();
    return ready;
}

} // namespace wexo::bench
