// One OS layer, "ARC" task and session for a whole process, quiet, over a router and an entry
// that answer nothing: what the ARC fuzz target and benchmark run their calls on.
#pragma once

#include "arc/Client/arc_ac.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace arctest {

inline bool openOfflineSession()
{
    Zos_CfgSetLogDisp([](const char*) {});
    Zos_CfgSetPrintDisp([](const char*) {});
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogLevel(0);
    if (Zos_SysInit() != 0 || Arc_TaskStart() != 0)
        return false;
    Arc_CfgSetLogLevel(0);
    Arc_CfgSetAcNetwork("Router:udp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcServer("AccountEntry:tcp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcAppKey("00112233445566778899aabb");
    return Arc_AcOpen() == 0;
}

} // namespace arctest
