// The app's log functions, the print callbacks, the driven UI task and the
// forwarders to the OS layer's command shell.
#include <stdarg.h>

#include "ziz/msf/msf.h"
#include "ziz/ziz.h"
#include "ziz/ziz_log.h"
#include "zos/zos_cfg.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mod.h"
#include "zos/zos_shell.h"

namespace {

// The id text of the app's lines: nine blanks and a zero.
const char kAnyLogId[] = "         0";

// Shared body of the three level functions below. The caller starts and ends ap around the call,
// and ap is handed on at most once, so no va_copy is needed.
void anyLog(const char *mod, uint32_t level, const char *fmt, va_list ap)
{
    // The configured level is a bit mask and not a threshold: a line passes only when its own
    // level's bit is set. The test comes first, so a filtered line costs no formatting.
    if (!(Msf_CfgGetLogLevel() & level))
        return;
    Zos_LogNameVFStr(Zos_LogGetZosId(), mod, level, kAnyLogId, fmt, ap);
}

} // namespace

extern "C" {

void Ziz_AnyLogErrStr(const char *pcMod, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    anyLog(pcMod, ZOS_LOG_LEVEL_ERROR, pcFmt, ap);
    va_end(ap);
}

void Ziz_AnyLogInfoStr(const char *pcMod, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    anyLog(pcMod, ZOS_LOG_LEVEL_INFO, pcFmt, ap);
    va_end(ap);
}

void Ziz_AnyLogDbgStr(const char *pcMod, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    anyLog(pcMod, ZOS_LOG_LEVEL_DEBUG, pcFmt, ap);
    va_end(ap);
}

void Ziz_AnyLogStr(const char *pcMod, int iType, const char *pcText)
{
    // Any type other than 1, 2 or 3 drops the text silently. The text goes in as an argument of
    // "%s", so a "%d" inside it is printed as it stands and not read as a format.
    switch (iType) {
    case 1: Ziz_AnyLogErrStr(pcMod, "%s", pcText); break;
    case 2: Ziz_AnyLogInfoStr(pcMod, "%s", pcText); break;
    case 3: Ziz_AnyLogDbgStr(pcMod, "%s", pcText); break;
    default: break;
    }
}

void Ziz_AnyLogFlush(void)
{
    ZIZ_LOGI("any log flush.");
    Zos_LogFlush(Zos_LogGetZosId());
}

int Ziz_CliCbSetPrint(PFN_ZIZCLIPRINT pfnPrint)
{
    // Both setters run before their results are combined; a failure of the first does not skip the
    // second, and neither is undone.
    const uint32_t a = Zos_CfgSetLogDisp(pfnPrint);
    const uint32_t b = Zos_CfgSetPrintDisp(pfnPrint);
    return a || b ? 1 : 0;
}

int Ziz_CliCbSetPrintX(PFN_ZIZCLIPRINTX pfnPrint) { return static_cast<int>(Zos_CfgSetLogDispX(pfnPrint)); }

int Ziz_CliCbSetEvent(PFN_ZIZCLIEVENT pfnEvent) { return static_cast<int>(Zos_CfgSetUiEvnt(pfnEvent)); }

int Ziz_CliDrive(struct tagZOS_EVNT *pstEvnt)
{
    // Logged ahead of the null check, so a refused null event still leaves a trace.
    ZIZ_LOGF("CliDrive event %p.", static_cast<void *>(pstEvnt));
    if (!pstEvnt)
        return 1;
    return static_cast<int>(Zos_ModProcEvnt(pstEvnt));
}

int Ziz_ShInit(void) { return static_cast<int>(Zsh_Init()); }
void Ziz_ShDestory(void) { Zsh_Destroy(); }
int Ziz_ShCmdAdd(const char *pcName, const char *pcDesc, const char *pcUsage, PFN_ZIZSHCMD pfnCmd)
{
    return static_cast<int>(Zsh_CmdAddX(pcName, pcDesc, pcUsage, pfnCmd));
}
int Ziz_ShRun(void) { return static_cast<int>(Zsh_Run()); }
int Ziz_ShGetOpt(uint32_t iArgc, const char **ppcArgv, const char *pcOpts, const char **ppcOptArg)
{
    return Zsh_CmdGetOpt(iArgc, ppcArgv, pcOpts, ppcOptArg);
}

} // extern "C"
