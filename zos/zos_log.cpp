// Minimal log: formats the line and writes it to standard error (or to the test hook); the full log replaces this file in place.
#include "zos/zos_log.h"

#include <atomic>
#include <mutex>
#include <stdio.h>

#include "zos/zos_print.h"

namespace {

uint32_t g_zosLogMask = 0xFFFF;
std::mutex g_hookMu;
PFN_ZOSLOGTESTHOOK g_hook = nullptr;
void *g_hookCtx = nullptr;

const char *levelName(uint32_t level)
{
    switch (level) {
    case ZOS_LOG_LEVEL_FATAL: return "FATAL";
    case ZOS_LOG_LEVEL_ERROR: return "ERROR";
    case ZOS_LOG_LEVEL_WARN: return "WARN";
    case ZOS_LOG_LEVEL_SEQ: return "SEQ";
    case ZOS_LOG_LEVEL_INFO: return "INFO";
    case ZOS_LOG_LEVEL_DEBUG: return "DEBUG";
    case ZOS_LOG_LEVEL_FUNC: return "FUNC";
    default: return "UNKNOWN";
    }
}

bool validId(ZOS_LOG_ID id) { return id == &g_zosLogMask; }

void writeLine(uint32_t level, const char *mod, const char *idText, const char *fmt, va_list ap)
{
    char msg[4096];
    Zos_VSNPrintf(msg, sizeof msg, fmt, ap);
    std::lock_guard<std::mutex> lock(g_hookMu);
    if (g_hook) {
        g_hook(g_hookCtx, level, mod, msg);
        return;
    }
    fprintf(stderr, "%6s: %5s: %s%s%s\n", mod, levelName(level), idText, *idText ? " " : "", msg);
}

uint32_t logLevel(ZOS_LOG_ID id, uint32_t level, uint32_t objId, const char *fmt, va_list ap)
{
    if (!validId(id))
        return 1;
    if (*id & level) {
        char idText[16];
        Zos_SNPrintf(idText, sizeof idText, "%10u", objId);
        writeLine(level, "ZOS", idText, fmt, ap);
    }
    return 0;
}

} // namespace

extern "C" {

ZOS_LOG_ID Zos_LogGetZosId(void) { return &g_zosLogMask; }

uint32_t Zos_LogInit(void) { return 0; }

void Zos_LogDestroy(void) {}

uint32_t Zos_LogOpen(ZOS_LOG_ID zLogId, uint32_t iLevels)
{
    if (!validId(zLogId) || iLevels == 0)
        return 1;
    *zLogId |= iLevels;
    return 0;
}

uint32_t Zos_LogClose(ZOS_LOG_ID zLogId, uint32_t iLevels)
{
    if (!validId(zLogId) || iLevels == 0)
        return 1;
    *zLogId &= ~iLevels;
    return 0;
}

#define ZOS_LOG_LEVEL_FN(name, level)                                           \
    uint32_t name(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...)  \
    {                                                                           \
        va_list ap;                                                             \
        va_start(ap, pcFmt);                                                    \
        uint32_t r = logLevel(zLogId, level, iObjId, pcFmt, ap);                \
        va_end(ap);                                                             \
        return r;                                                               \
    }

ZOS_LOG_LEVEL_FN(Zos_LogFatal, ZOS_LOG_LEVEL_FATAL)
ZOS_LOG_LEVEL_FN(Zos_LogError, ZOS_LOG_LEVEL_ERROR)
ZOS_LOG_LEVEL_FN(Zos_LogWarn, ZOS_LOG_LEVEL_WARN)
ZOS_LOG_LEVEL_FN(Zos_LogInfo, ZOS_LOG_LEVEL_INFO)
ZOS_LOG_LEVEL_FN(Zos_LogDbg, ZOS_LOG_LEVEL_DEBUG)
ZOS_LOG_LEVEL_FN(Zos_LogFunc, ZOS_LOG_LEVEL_FUNC)

void Zos_LogNameStr(const char *pcModName, uint32_t iLevels, uint32_t iObjId,
                    const char *pcFmt, ...)
{
    if (!(g_zosLogMask & iLevels))
        return;
    char idText[16];
    Zos_SNPrintf(idText, sizeof idText, "%10u", iObjId);
    va_list ap;
    va_start(ap, pcFmt);
    writeLine(iLevels, (pcModName && *pcModName) ? pcModName : "ZOS", idText, pcFmt, ap);
    va_end(ap);
}

uint32_t Zos_LogNameVFStr(ZOS_LOG_ID zLogId, const char *pcModName, uint32_t iLevels,
                          const char *pcIdText, const char *pcFmt, va_list ap)
{
    if (!validId(zLogId))
        return 1;
    if (*zLogId & iLevels)
        writeLine(iLevels, (pcModName && *pcModName) ? pcModName : "ZOS",
                  pcIdText ? pcIdText : "", pcFmt, ap);
    return 0;
}

void Zos_LogSetTestHook(PFN_ZOSLOGTESTHOOK pfnHook, void *pCtx)
{
    std::lock_guard<std::mutex> lock(g_hookMu);
    g_hook = pfnHook;
    g_hookCtx = pCtx;
}

} // extern "C"
