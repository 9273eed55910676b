// OS layer start-up and shutdown.
#include "zos/zos_sys.h"

#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_diag.h"
#include "zos/zos_dump.h"
#include "zos/zos_http.h"
#include "zos/zos_env.h"
#include "zos/zos_inet.h"
#include "zos/zos_log.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace {

// Brings the OS layer's modules up from a table of start functions and stops them in a separately
// written order. The flag bStarted in the environment record guards both ways: a second start
// returns 0 at once, and a stop without a start does nothing. A step that fails prints its text
// and goes through the same shutdown path as a normal stop. Progress on both paths is reported
// through Zos_SysInitPrint, as the configuration record allows.
struct Step {
    uint32_t (*init)();
    const char *ok;
    const char *fail;
};

uint32_t logInit() { return Zos_LogInit(); }
uint32_t timeInit() { return Zos_TimeInit(); }
uint32_t printInit() { return Zos_PrintInit(); }
uint32_t memInit() { return Zos_MemInit(); }

// Time and print come first because each finished step is reported through Zos_SysInitPrint, which
// reads the clock and calls Zos_Printf. A new step goes after the modules it relies on and needs
// its counterpart added by hand in Zos_SysDestroy.
const Step kSteps[] = {
    {timeInit, "time init ok.", "init time fail!\r\n"},
    {printInit, "print init ok.", "init print fail!\r\n"},
    {logInit, "log init ok.", "init log fail!\r\n"},
    {memInit, "memory init ok.", "init memory fail!\r\n"},
    {Zos_DumpInit, "dump init ok.", "init dump fail!\r\n"},
    {Zos_FsmDumpInit, "fsm dump init ok.", "init fsm_dump fail!\r\n"},
    {Zos_InetInit, "inet init ok.", "init inet fail!\r\n"},
    {Zos_DbufInit, "dbuf init ok.", "init dbuf fail!\r\n"},
    {Zos_PMemInit, "pmem init ok.", "init pmem fail!\r\n"},
    {Zos_ModInit, "module init ok.", "init module fail!\r\n"},
    {Zos_TimerInit, "timer init ok.", "init timer fail!\r\n"},
    {Zos_LogTaskStart, "log start ok.", "init log fail!\r\n"},
    {Zos_HttpInit, "http start ok.", "init http fail!\r\n"},
    {Zos_DiagInit, "diag init ok.", "init diag fail!\r\n"},
};

ST_ZOS_ENV *envIfAny()
{
    void *e = nullptr;
    return Zos_SysEnvLocate(ZOS_SYS_ID_ZOS, &e) == 0 ? static_cast<ST_ZOS_ENV *>(e) : nullptr;
}

} // namespace

extern "C" {

uint32_t Zos_SysInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    if (env->bStarted)
        return 0;
    if (!Zos_CfgLocate())
        return 1;
    // Set before the first step, since Zos_SysDestroy returns early while the flag is 0 and a
    // failing step would then clean up nothing.
    env->bStarted = 1;
    for (const Step &s : kSteps) {
        if (s.init() != 0) {
            Zos_Printf("%s", s.fail);
            // This also stops modules whose own step has not run yet, so a destroy function must
            // cope with a module that never started.
            Zos_SysDestroy();
            return 1;
        }
        Zos_SysInitPrint(s.ok);
    }
    Zos_LogInfo(Zos_LogGetZosId(), 0, "system %s init ok.", Zos_SysTime2Str(nullptr, nullptr));
    return 0;
}

void Zos_SysDestroy(void)
{
    ST_ZOS_ENV *env = envIfAny();
    if (!env || !env->bStarted)
        return;
    Zos_DiagDestroy();
    Zos_HttpDestroy();
    Zos_SysInitPrint("http destory ok.");
    Zos_TimerDestroy();
    Zos_SysInitPrint("timer destroy ok.");
    Zos_LogTaskStop();
    Zos_SysInitPrint("log task stop ok.");
    Zos_ModDestroy();
    Zos_SysInitPrint("module destroy ok.");
    Zos_InetDestroy();
    Zos_SysInitPrint("inet destroy ok.");
    Zos_TimeDestroy();
    Zos_SysInitPrint("time destroy ok.");
    Zos_PMemDestroy();
    Zos_SysInitPrint("pmem destroy ok.");
    Zos_DbufDestroy();
    Zos_SysInitPrint("dbuf destroy ok.");
    Zos_FsmDumpDestroy();
    Zos_SysInitPrint("fsm dump destroy ok.");
    Zos_DumpDestroy();
    Zos_SysInitPrint("dump destroy ok.");
    Zos_LogDestroy();
    Zos_SysInitPrint("log destroy ok.");
    Zos_PrintDestroy();
    Zos_SysInitPrint("print destroy ok.");
    Zos_MemDestroy();
    Zos_SysInitPrint("memory destroy ok.");
    Zos_SysInitPrint("system destroy ok.");
    // Cleared while the record still exists: the detach below releases the environment with its
    // records, so env must not be used after it.
    env->bStarted = 0;
    Zos_OsenvDetach();
}

void Zos_SysInitPrint(const char *pcText)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c || !c->bLogPrint || !(c->iLogLevel & ZOS_LOG_LEVEL_INFO))
        return;
    // With date, time and milliseconds on, the pattern takes 8 + 1 + 15 = 24 characters plus the
    // NUL, which fits in 32.
    char pattern[32] = "";
    if (c->bLogDispDate)
        strcat(pattern, "YYYYMMDD");
    if (c->bLogDispTime) {
        if (c->bLogDispDate)
            strcat(pattern, "T");
        strcat(pattern, c->bLogDispTimeInMs ? "hh:mm:ss.fffTZN" : "hh:mm:ssTZN");
    }
    char text[128] = "";
    if (pattern[0]) {
        ST_ZOS_SYS_TIME now;
        // A failed conversion may leave unterminated bytes in text, so it is emptied and the line
        // goes out without a time stamp.
        if (Zos_SysTime(&now) != 0 || Zos_SysTime2StrX(text, sizeof text, pattern, &now) != 0)
            text[0] = '\0';
    }
    Zos_Printf("%s    ZOS:  INFO: %10u %s\n", text, 0u, pcText ? pcText : "");
}

} // extern "C"
