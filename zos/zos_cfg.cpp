// The OS layer's configuration record and its typed getters and setters.
#include "zos/zos_cfg.h"

#include <string.h>

#include <type_traits>

#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"

extern "C" {

const ST_ZOS_BKT_INFO m_astZosCfgMemBktInfoGrp[13] = {
    {32, 0, 64},   {64, 0, 32},   {128, 0, 16},  {256, 0, 8},     {512, 0, 4},
    {1024, 0, 4},  {2048, 0, 4},  {4096, 0, 2},  {5120, 0, 2},    {8192, 0, 1},
    {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};

const ST_ZOS_BKT_INFO m_astZosCfgDbufBktInfoGrp[12] = {
    {56, 10, 4},  {128, 0, 2},  {256, 0, 4},   {512, 0, 4},   {1024, 0, 4},  {2048, 0, 2},
    {4096, 0, 2}, {5120, 0, 2}, {8192, 0, 1},  {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};

const ST_ZOS_BKT_INFO m_astZosCfgPMemBktInfoGrp[9] = {
    {256, 0, 2},  {512, 0, 4},   {1024, 0, 4},  {2048, 0, 2},  {4096, 0, 2},
    {8192, 0, 1}, {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};

} // extern "C"

namespace {

// Default address of the event-log collection service; the application sets its own.
constexpr const char *kDefaultDiagUploadUri = "https://eventlog.wexo.invalid/eventlog";

void *cfgMalloc(size_t z) { return Zos_Malloc(z); }
void cfgFree(void *p) { Zos_Free(p); }

// Copies at most 511 characters; null stores "".
void copyText(char *dst, const char *src)
{
    size_t n = src ? strnlen(src, ZOS_CFG_TEXT_SIZE - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

extern "C" {

uint32_t Zos_CfgInit(void *pCfg)
{
    auto *c = static_cast<ST_ZOS_CFG *>(pCfg);
    if (!c)
        return 1;
    c->bOsMutexSupt = 1;
    c->bOsSharexSupt = 1;
    c->bOsSemSupt = 1;
    c->bOsThreadSupt = 1;
    c->bOsSocketRO = 0;
    c->bUseOsMalloc = 0;
    c->stMemPoolInfo = {"zos memory", m_astZosCfgMemBktInfoGrp, nullptr, nullptr, 1, 1, 1, 13};
    c->stDbufPoolInfo = {"zos dbuf", m_astZosCfgDbufBktInfoGrp, cfgMalloc, cfgFree, 1, 1, 1, 12};
    c->stPMemPoolInfo = {"zos power memory", m_astZosCfgPMemBktInfoGrp, cfgMalloc, cfgFree,
                         1, 1, 1, 9};
    c->bLogFileEnable = 1;
    c->bLogTaskSupt = 0;
    c->bLogDispDate = 1;
    c->bLogDispTime = 1;
    c->bLogDispTimeInMs = 1;
    c->bLogDispThread = 1;
    c->bLogAsyncInit = 0;
    c->bLogPrint = 1;
    c->bLogCheckLTSV = 0;
    c->iLogTaskPriority = 8;
    c->iLogTaskCycleTimeLen = 60000;
    c->iLogTaskAlertTimeLen = 500;
    c->iLogLevel = 0xFFFF;
    c->iLogBufSize = 0;
    c->iLogCellCount = 10;
    c->iLogAlertSize = 4096;
    c->iLogFileSize = 100000;
    c->iLogFileCount = 10;
    c->iLogConfusionType = 0;
    copyText(c->acLogFile, "zos.log");
    c->iModDrvMode = 1;
    c->iTaskCount = 50;
    c->iQueueSize = 100;
    c->iWaitSecBeforeAbort = 10;
    c->iTimerCount = 600;
    c->iTimerDrvMode = 0;
    c->iTimerTaskPriority = 4;
    c->bDiagEnable = 0;
    copyText(c->acDiagBufFileName, "event-YYYYMMDD-hhmmss-fff.log");
    copyText(c->acDiagBufDir, ".");
    copyText(c->acDiagUploadUri, kDefaultDiagUploadUri);
    c->iDiagCommitMode = 0;
    c->iDiagIntervalMs = 3600000;
    c->iDiagMinCommitCount = 500;
    c->iDiagBufFileCount = 16;
    c->iDiagEventPerFile = 1000;
    return 0;
}

ST_ZOS_CFG *Zos_CfgLocate(void)
{
    if (ST_ZOS_CFG *c = zosdep::quickCfg())
        return c;
    void *cfg = nullptr;
    if (Zos_SysCfgLocate(ZOS_SYS_ID_ZOS, &cfg) == 0)
        return static_cast<ST_ZOS_CFG *>(cfg);
    if (Zos_SysCfgAttach(ZOS_SYS_ID_ZOS, sizeof(ST_ZOS_CFG), Zos_CfgInit, nullptr, &cfg) != 0)
        return nullptr;
    return static_cast<ST_ZOS_CFG *>(cfg);
}

} // extern "C"

// Settings are read by running tasks while the application may set them:
// single values go through atomic loads and stores.
namespace {
template <typename T>
auto cfgLoad(const T &f)
{
    if constexpr (std::is_array_v<T>)
        return &f[0];
    else
        return __atomic_load_n(&f, __ATOMIC_RELAXED);
}
template <typename T, typename V>
void cfgStore(T &f, V v)
{
    __atomic_store_n(&f, static_cast<T>(v), __ATOMIC_RELAXED);
}
} // namespace

#define ZOS_CFG_GET(type, name, field, fallback)         \
    type name(void)                                      \
    {                                                    \
        ST_ZOS_CFG *c = Zos_CfgLocate();                 \
        return c ? static_cast<type>(cfgLoad(c->field)) : (fallback); \
    }

#define ZOS_CFG_SET(type, name, field)                   \
    uint32_t name(type v)                                \
    {                                                    \
        ST_ZOS_CFG *c = Zos_CfgLocate();                 \
        if (!c)                                          \
            return 1;                                    \
        cfgStore(c->field, v);                           \
        return 0;                                        \
    }

#define ZOS_CFG_SET_SWITCH(name, field)                  \
    uint32_t name(uint32_t v)                            \
    {                                                    \
        ST_ZOS_CFG *c = Zos_CfgLocate();                 \
        if (!c)                                          \
            return 1;                                    \
        cfgStore(c->field, v ? 1 : 0);                   \
        return 0;                                        \
    }

#define ZOS_CFG_SET_TEXT(name, field)                    \
    uint32_t name(const char *v)                         \
    {                                                    \
        ST_ZOS_CFG *c = Zos_CfgLocate();                 \
        if (!c)                                          \
            return 1;                                    \
        copyText(c->field, v);                           \
        return 0;                                        \
    }

// A setter that refuses the values for which `refuse` holds.
#define ZOS_CFG_SET_CHECKED(name, field, refuse)         \
    uint32_t name(uint32_t v)                            \
    {                                                    \
        ST_ZOS_CFG *c = Zos_CfgLocate();                 \
        if (!c || (refuse))                              \
            return 1;                                    \
        cfgStore(c->field, v);                           \
        return 0;                                        \
    }

extern "C" {

ZOS_CFG_GET(uint8_t, Zos_CfgGetOsMutexSupt, bOsMutexSupt, 0)
ZOS_CFG_SET_SWITCH(Zos_CfgSetOsMutexSupt, bOsMutexSupt)
ZOS_CFG_GET(uint8_t, Zos_CfgGetOsSharexSupt, bOsSharexSupt, 0)
ZOS_CFG_GET(uint8_t, Zos_CfgGetOsSemSupt, bOsSemSupt, 0)
ZOS_CFG_SET_SWITCH(Zos_CfgSetOsSemSupt, bOsSemSupt)
ZOS_CFG_GET(uint8_t, Zos_CfgGetOsThreadSupt, bOsThreadSupt, 0)
ZOS_CFG_SET_SWITCH(Zos_CfgSetOsThreadSupt, bOsThreadSupt)
ZOS_CFG_GET(uint8_t, Zos_CfgGetOsSocketRO, bOsSocketRO, 0)
ZOS_CFG_SET_SWITCH(Zos_CfgSetUseOsMalloc, bUseOsMalloc)
ZOS_CFG_GET(const char *, Zos_CfgGetHttpHostname, acHttpHostname, nullptr)
ZOS_CFG_SET(void *, Zos_CfgSetAppCtx, pAppCtx)
ZOS_CFG_GET(PFN_ZOSPRINTDISP, Zos_CfgGetPrintDisp, pfnPrintDisp, nullptr)
ZOS_CFG_SET(PFN_ZOSPRINTDISP, Zos_CfgSetPrintDisp, pfnPrintDisp)
ZOS_CFG_GET(PFN_ZOSLOGDISP, Zos_CfgGetLogDisp, pfnLogDisp, nullptr)
ZOS_CFG_SET(PFN_ZOSLOGDISP, Zos_CfgSetLogDisp, pfnLogDisp)
ZOS_CFG_GET(PFN_ZOSLOGDISPX, Zos_CfgGetLogDispX, pfnLogDispX, nullptr)
ZOS_CFG_SET(PFN_ZOSLOGDISPX, Zos_CfgSetLogDispX, pfnLogDispX)
ZOS_CFG_GET(PFN_ZOSUIEVNT, Zos_CfgGetUiEvnt, pfnUiEvnt, nullptr)
ZOS_CFG_SET(PFN_ZOSUIEVNT, Zos_CfgSetUiEvnt, pfnUiEvnt)

ZOS_CFG_GET(uint32_t, Zos_CfgGetLogFileEnable, bLogFileEnable, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogFileEnable, bLogFileEnable)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogTaskSupt, bLogTaskSupt, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogTaskSupt, bLogTaskSupt)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogDispDateSupt, bLogDispDate, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogDispTimeSupt, bLogDispTime, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogDispTimeInMs, bLogDispTimeInMs, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogDispThreadSupt, bLogDispThread, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogAsyncInit, bLogAsyncInit, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogAsyncInit, bLogAsyncInit)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogPrint, bLogPrint)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogCheckLTSVEnable, bLogCheckLTSV, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogTaskPriority, iLogTaskPriority, 0x7FFFFFFF)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogBufSize, iLogBufSize, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogBufSize, iLogBufSize)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogCellCount, iLogCellCount, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogAlertSize, iLogAlertSize)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogFileSize, iLogFileSize, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogFileSize, iLogFileSize)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogFileCount, iLogFileCount, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetLogConfusionType, iLogConfusionType, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetLogConfusionType, iLogConfusionType)
ZOS_CFG_GET(const char *, Zos_CfgGetLogConfusionKey, acLogConfusionKey, nullptr)
ZOS_CFG_GET(const char *, Zos_CfgGetLogDir, acLogDir, "")
ZOS_CFG_SET_TEXT(Zos_CfgSetLogFile, acLogFile)
ZOS_CFG_GET(const char *, Zos_CfgGetLogLTSVMoreInfo, acLogLTSVMoreInfo, nullptr)

ZOS_CFG_GET(uint32_t, Zos_CfgGetModDrvMode, iModDrvMode, 1)
ZOS_CFG_SET(uint32_t, Zos_CfgSetModDrvMode, iModDrvMode)
ZOS_CFG_GET(uint32_t, Zos_CfgGetTaskCount, iTaskCount, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetQueueSize, iQueueSize, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetWaitSecBeforeAbort, iWaitSecBeforeAbort, 0)
ZOS_CFG_GET(void *, Zos_CfgGetAbortCookie, pAbortCookie, nullptr)
ZOS_CFG_SET(void *, Zos_CfgSetAbortCookie, pAbortCookie)
ZOS_CFG_GET(PFN_ZOSABORT, Zos_CfgGetAbortCallback, pfnAbortCallback, nullptr)
ZOS_CFG_SET(PFN_ZOSABORT, Zos_CfgSetAbortCallback, pfnAbortCallback)
ZOS_CFG_GET(uint32_t, Zos_CfgGetTimerCount, iTimerCount, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetTimerDrvMode, iTimerDrvMode, 1)
ZOS_CFG_SET(uint32_t, Zos_CfgSetTimerDrvMode, iTimerDrvMode)
ZOS_CFG_GET(int32_t, Zos_CfgGetTimerTaskPriority, iTimerTaskPriority, -1)

ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagEnable, bDiagEnable, 0)
ZOS_CFG_SET(uint32_t, Zos_CfgSetDiagEnable, bDiagEnable)
ZOS_CFG_GET(const char *, Zos_CfgGetDiagBufFileName, acDiagBufFileName, nullptr)
ZOS_CFG_GET(const char *, Zos_CfgGetDiagBufDir, acDiagBufDir, nullptr)
ZOS_CFG_SET_TEXT(Zos_CfgSetDiagBufDir, acDiagBufDir)
ZOS_CFG_GET(const char *, Zos_CfgGetDiagUploadUri, acDiagUploadUri, nullptr)
ZOS_CFG_SET_TEXT(Zos_CfgSetDiagUploadUri, acDiagUploadUri)
ZOS_CFG_GET(const char *, Zos_CfgGetDiagAppKey, acDiagAppKey, nullptr)
ZOS_CFG_SET_TEXT(Zos_CfgSetDiagAppKey, acDiagAppKey)
ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagCommitMode, iDiagCommitMode, 0)
ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagIntervalMs, iDiagIntervalMs, 180000)
ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagMinCommitCount, iDiagMinCommitCount, 10)
ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagBufFileCount, iDiagBufFileCount, 16)
ZOS_CFG_GET(uint32_t, Zos_CfgGetDiagEventPerFile, iDiagEventPerFile, 10000)

uint32_t Zos_CfgSetLogFileCount(uint32_t iCount)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c || iCount < 2)
        return 1;
    c->iLogFileCount = iCount > 64 ? 64 : iCount;
    return 0;
}

uint32_t Zos_CfgSetLogTaskCycleTimeLen(uint32_t iMs)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    if (iMs)
        c->iLogTaskCycleTimeLen = iMs;
    return 0;
}

uint32_t Zos_CfgSetLogTaskAlertTimeLen(uint32_t iMs)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    if (iMs)
        c->iLogTaskAlertTimeLen = iMs;
    return 0;
}

uint32_t Zos_CfgSetLogLevel(uint32_t iLevel)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    c->iLogLevel = iLevel;
    ZOS_LOG_ID log = Zos_LogGetZosId();
    if (log) {
        // The function-trace bit keeps its state.
        Zos_LogClose(log, 0xFFFDFFFFu);
        if (iLevel)
            Zos_LogOpen(log, iLevel);
    }
    return 0;
}

// A decimal number: an optional sign and at least one digit, nothing else.
static bool isDecimal(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    return *p == '\0';
}

uint32_t Zos_CfgSetLogConfusionKey(const char *pcKey)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    if (pcKey && strnlen(pcKey, ZOS_CFG_TEXT_SIZE) >= ZOS_CFG_TEXT_SIZE)
        return 1;
    // Any other text would scramble with key byte 0, i.e. write plain text.
    // The key itself is a secret and stays out of the log.
    if (pcKey && *pcKey && !isDecimal(pcKey)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "CfgSetLogConfusionKey key is not a decimal number.");
        return 1;
    }
    copyText(c->acLogConfusionKey, pcKey);
    return 0;
}

uint32_t Zos_CfgSetLogDir(const char *pcDir)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    const char *dir = pcDir ? pcDir : "";
    const char *slash = strrchr(c->acLogFile, '/');
    const char *name = slash ? slash + 1 : c->acLogFile;
    size_t dirLen = strlen(dir);
    size_t nameLen = strlen(name);
    if (dirLen + nameLen > 510)
        return 1;
    char fileName[ZOS_CFG_TEXT_SIZE];
    memcpy(fileName, nameLen ? name : "zos.log", (nameLen ? nameLen : 7) + 1);
    copyText(c->acLogDir, dir);
    char path[ZOS_CFG_TEXT_SIZE * 2];
    size_t n = 0;
    if (dirLen) {
        memcpy(path, dir, dirLen);
        n = dirLen;
        if (dir[dirLen - 1] != '/')
            path[n++] = '/';
    }
    size_t fl = strlen(fileName);
    memcpy(path + n, fileName, fl + 1);
    copyText(c->acLogFile, path);
    return 0;
}

ZOS_CFG_SET_CHECKED(Zos_CfgSetDiagCommitMode, iDiagCommitMode, v > 1)

ZOS_CFG_SET_CHECKED(Zos_CfgSetDiagIntervalMs, iDiagIntervalMs, v < 1000)

ZOS_CFG_SET_CHECKED(Zos_CfgSetDiagMinCommitCount, iDiagMinCommitCount, v < 10)

} // extern "C"
