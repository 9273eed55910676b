// Weak stand-ins for the print engine, local time and the safe save until they land; the
// real definitions take precedence at link time.
#include "zos/zos_mem_deps.h"

#include <stdio.h>
#include <string>
#include <string.h>
#include <time.h>

#define ZOS_WEAK __attribute__((weak))

extern "C" {

ZOS_WEAK uint32_t Zos_Printf(const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return 1;
    PFN_ZOSPRINTDISP disp = Zos_CfgGetPrintDisp();
    if (disp) disp(buf);
    else fputs(buf, stdout);
    return 0;
}

ZOS_WEAK int Zos_PrintVSize(const char *fmt, va_list ap)
{
    va_list c;
    va_copy(c, ap);
    int n = vsnprintf(nullptr, 0, fmt, c);
    va_end(c);
    return n;
}

ZOS_WEAK int Zos_VSPrintf(char *buf, const char *fmt, va_list ap) { return vsprintf(buf, fmt, ap); }

ZOS_WEAK int Zos_SNPrintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n < 0 ? 0 : ((size_t)n < size ? n : (int)size);
}

ZOS_WEAK uint32_t Zos_SysTime(ST_ZOS_SYS_TIME *st)
{
    if (!st) return 1;
    time_t t = time(nullptr);
    struct tm tmv;
    if (!localtime_r(&t, &tmv)) return 1;
    memset(st, 0, sizeof *st);
    st->wYear = (uint16_t)(tmv.tm_year + 1900);
    st->ucMonth = (uint8_t)(tmv.tm_mon + 1);
    st->ucDay = (uint8_t)tmv.tm_mday;
    st->ucWeekDay = (uint8_t)tmv.tm_wday;
    st->ucHour = (uint8_t)tmv.tm_hour;
    st->ucMinute = (uint8_t)tmv.tm_min;
    st->ucSecond = (uint8_t)tmv.tm_sec;
    return 0;
}

namespace {
struct ShimFile {
    FILE *f;
    std::string path;
    bool bad;
};
} // namespace

ZOS_WEAK uint32_t Zfile_OpenS(const char *pcPath, void **ppFile)
{
    if (!pcPath || !ppFile) return 1;
    ShimFile *s = new ShimFile{nullptr, pcPath, false};
    s->f = fopen((s->path + ".tmp").c_str(), "wb");
    if (!s->f) {
        delete s;
        return 1;
    }
    *ppFile = s;
    return 0;
}

ZOS_WEAK uint32_t Zfile_WriteS(void *p, const void *d, uint32_t *piLen)
{
    ShimFile *s = (ShimFile *)p;
    if (!s || s->bad) return 1;
    if (fwrite(d, 1, *piLen, s->f) != *piLen) {
        s->bad = true;
        return 1;
    }
    return 0;
}

ZOS_WEAK uint32_t Zfile_CloseS(void *p)
{
    ShimFile *s = (ShimFile *)p;
    if (!s) return 1;
    bool bad = fclose(s->f) != 0 || s->bad;
    if (!bad) bad = rename((s->path + ".tmp").c_str(), s->path.c_str()) != 0;
    else remove((s->path + ".tmp").c_str());
    delete s;
    return bad ? 1 : 0;
}

} // extern "C"
