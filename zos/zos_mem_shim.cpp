// Stand-ins for the OS layer core until it lands: port memory slots, the
// configuration's pool descriptions, mutex, log, print, time, random, safe save.
#include "zos/zos_mem_deps.h"

#include <mutex>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>

#include "zos/zos_mem.h"

extern "C" {

const ST_ZOS_BKT_INFO m_astZosCfgMemBktInfoGrp[13] = {
    {32, 0, 64},   {64, 0, 32},   {128, 0, 16},  {256, 0, 8},   {512, 0, 4},
    {1024, 0, 4},  {2048, 0, 4},  {4096, 0, 2},  {5120, 0, 2},  {8192, 0, 1},
    {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};
const ST_ZOS_BKT_INFO m_astZosCfgPMemBktInfoGrp[9] = {
    {256, 0, 2},  {512, 0, 4},   {1024, 0, 4},  {2048, 0, 2},  {4096, 0, 2},
    {8192, 0, 1}, {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};
const ST_ZOS_BKT_INFO m_astZosCfgDbufBktInfoGrp[12] = {
    {56, 10, 4},  {128, 0, 2},   {256, 0, 4},   {512, 0, 4},   {1024, 0, 4},  {2048, 0, 2},
    {4096, 0, 2}, {5120, 0, 2},  {8192, 0, 1},  {16384, 0, 1}, {32768, 0, 1}, {65536, 0, 1},
};

static void *shimMalloc(size_t z) { return malloc(z); }
static void *shimRealloc(void *p, size_t z) { return realloc(p, z); }
static void shimFree(void *p) { free(p); }

PFN_ZOSOSDEP Zos_OsdepFind(uint32_t iSlot)
{
    switch (iSlot) {
    case 0: return (PFN_ZOSOSDEP)shimMalloc;
    case 1: return (PFN_ZOSOSDEP)shimRealloc;
    case 2: return (PFN_ZOSOSDEP)shimFree;
    default: return nullptr;
    }
}

uint32_t Zos_OsdepTrace(const char *pcText, const char *pcFile, uint32_t iLine)
{
    fprintf(stderr, "korvane source(%s) <%s:%u>\r\n", pcText ? pcText : "", pcFile, iLine);
    return 0;
}

static ST_ZOS_CFG *cfgRecord()
{
    static ST_ZOS_CFG c = {0,
                           {"zos memory", m_astZosCfgMemBktInfoGrp, nullptr, nullptr, 1, 1, 1, 13},
                           {"zos dbuf", m_astZosCfgDbufBktInfoGrp, Zos_Malloc, Zos_Free, 1, 1, 1, 12},
                           {"zos power memory", m_astZosCfgPMemBktInfoGrp, Zos_Malloc, Zos_Free, 1, 1, 1, 9}};
    return &c;
}
ST_ZOS_CFG *Zos_CfgLocate(void) { return cfgRecord(); }
uint32_t Zos_CfgSetUseOsMalloc(uint32_t bUse)
{
    cfgRecord()->bUseOsMalloc = bUse ? 1 : 0;
    return 0;
}

uint32_t Zos_MutexCreate(ST_ZOS_MUTEX *m)
{
    if (!m) return 1;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m->stMutex, &a);
    pthread_mutexattr_destroy(&a);
    return 0;
}
uint32_t Zos_MutexDelete(ST_ZOS_MUTEX *m) { return m ? (uint32_t)pthread_mutex_destroy(&m->stMutex) : 1; }
uint32_t Zos_MutexLock(ST_ZOS_MUTEX *m) { return m ? (pthread_mutex_lock(&m->stMutex), 0u) : 1u; }
uint32_t Zos_MutexUnlock(ST_ZOS_MUTEX *m) { return m ? (pthread_mutex_unlock(&m->stMutex), 0u) : 1u; }

static uint32_t g_mask = 0xFFFF;
static std::mutex g_hookMu;
static PFN_ZOSLOGTESTHOOK g_hook;
static void *g_hookCtx;

static uint32_t logv(ZOS_LOG_ID id, uint32_t level, const char *fmt, va_list ap)
{
    if (id != &g_mask) return 1;
    if (!(g_mask & level)) return 0;
    char msg[4096];
    vsnprintf(msg, sizeof msg, fmt, ap);
    std::lock_guard<std::mutex> g(g_hookMu);
    if (g_hook) g_hook(g_hookCtx, level, "ZOS", msg);
    else fprintf(stderr, "   ZOS: %u: %s\n", level, msg);
    return 0;
}
ZOS_LOG_ID Zos_LogGetZosId(void) { return &g_mask; }
#define SHIM_LOG(name, lv) \
    uint32_t name(ZOS_LOG_ID id, uint32_t, const char *fmt, ...) \
    { va_list ap; va_start(ap, fmt); uint32_t r = logv(id, lv, fmt, ap); va_end(ap); return r; }
SHIM_LOG(Zos_LogError, ZOS_LOG_LEVEL_ERROR)
SHIM_LOG(Zos_LogWarn, ZOS_LOG_LEVEL_WARN)
SHIM_LOG(Zos_LogInfo, ZOS_LOG_LEVEL_INFO)
SHIM_LOG(Zos_LogDbg, ZOS_LOG_LEVEL_DEBUG)
uint32_t Zos_LogOpen(ZOS_LOG_ID id, uint32_t l) { if (id != &g_mask || !l) return 1; g_mask |= l; return 0; }
uint32_t Zos_LogClose(ZOS_LOG_ID id, uint32_t l) { if (id != &g_mask || !l) return 1; g_mask &= ~l; return 0; }
void Zos_LogSetTestHook(PFN_ZOSLOGTESTHOOK h, void *c)
{
    std::lock_guard<std::mutex> g(g_hookMu);
    g_hook = h;
    g_hookCtx = c;
}

static PFN_ZOSPRINTDISP g_disp;
uint32_t Zos_CfgSetPrintDisp(PFN_ZOSPRINTDISP p) { g_disp = p; return 0; }
uint32_t Zos_Printf(const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return 1;
    if (g_disp) g_disp(buf);
    else fputs(buf, stdout);
    return 0;
}
int Zos_PrintVSize(const char *fmt, va_list ap)
{
    va_list c;
    va_copy(c, ap);
    int n = vsnprintf(nullptr, 0, fmt, c);
    va_end(c);
    return n;
}
int Zos_VSPrintf(char *buf, const char *fmt, va_list ap) { return vsprintf(buf, fmt, ap); }
int Zos_SNPrintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n < 0 ? 0 : ((size_t)n < size ? n : (int)size);
}

const uint8_t *Zos_GetZosCType(void)
{
    static uint8_t t[256];
    static bool init = false;
    if (!init) {
        for (int c = 'A'; c <= 'Z'; c++) t[c] = 0x01;
        init = true;
    }
    return t;
}

uint32_t Zrandom_N32(void)
{
    static std::mt19937 rng(12345);
    return (uint32_t)rng();
}

uint32_t Zos_SysTime(ST_ZOS_SYS_TIME *st)
{
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    memset(st, 0, sizeof *st);
    st->wYear = (uint16_t)(tmv.tm_year + 1900);
    st->ucMonth = (uint8_t)(tmv.tm_mon + 1);
    st->ucDay = (uint8_t)tmv.tm_mday;
    st->ucHour = (uint8_t)tmv.tm_hour;
    st->ucMinute = (uint8_t)tmv.tm_min;
    st->ucSecond = (uint8_t)tmv.tm_sec;
    return 0;
}

struct ShimFile { FILE *f; std::string path; bool bad; };
uint32_t Zfile_OpenS(const char *pcPath, void **ppFile)
{
    ShimFile *s = new ShimFile{nullptr, pcPath, false};
    s->f = fopen((s->path + ".tmp").c_str(), "wb");
    if (!s->f) { delete s; return 1; }
    *ppFile = s;
    return 0;
}
uint32_t Zfile_WriteS(void *p, const void *d, uint32_t *piLen)
{
    ShimFile *s = (ShimFile *)p;
    size_t n = fwrite(d, 1, *piLen, s->f);
    if (n != *piLen) { s->bad = true; return 1; }
    return 0;
}
uint32_t Zfile_CloseS(void *p)
{
    ShimFile *s = (ShimFile *)p;
    bool bad = fclose(s->f) != 0 || s->bad;
    if (!bad) bad = rename((s->path + ".tmp").c_str(), s->path.c_str()) != 0;
    delete s;
    return bad ? 1 : 0;
}

} // extern "C"
