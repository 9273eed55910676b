// The printf engine and the print output.
#include "zos/zos_print.h"

#include <math.h>
#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_mem.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_osdep.h"
#include "zos/zos_pool.h"
#include "zos/zos_str.h"

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kWorkSize = 128;
constexpr uint32_t kPrintBlock = 4096;
constexpr uint32_t kLineSize = 512;

// Where the engine's characters go: a buffer (without bound, or bounded for
// Zos_SnprintfFunc, whose cursor and room are taken in and written back once),
// nothing, or a caller's function called per character. Runs of characters
// go in one copy: a store through a char pointer may alias anything, so a
// per-character put would reload the cursor and room after every byte.
struct Sink {
    PFN_ZOSPRINTCHAR fn = nullptr; // a caller's function, else the buffer
    void *ctx = nullptr;
    char *cur = nullptr;
    size_t room = 0; // bytes the buffer still takes
    int32_t count = 0;

    void put(char c)
    {
        if (fn)
            fn(static_cast<uint8_t>(c), ctx);
        else if (room) {
            *cur++ = c;
            --room;
        }
        ++count;
    }
    void put(const char *p, size_t n)
    {
        count += static_cast<int32_t>(n);
        if (fn) {
            for (size_t i = 0; i < n; ++i)
                fn(static_cast<uint8_t>(p[i]), ctx);
            return;
        }
        char *d = cur;
        size_t k = n < room ? n : room;
        copy(d, p, k);
        cur = d + k;
        room -= k;
    }
    void pad(char c, int n)
    {
        if (n <= 0)
            return;
        count += n;
        if (fn) {
            for (; n > 0; --n)
                fn(static_cast<uint8_t>(c), ctx);
            return;
        }
        size_t k = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        if (!k)
            return;
        memset(cur, c, k);
        cur += k;
        room -= k;
    }

    // Short runs (most of a log line's literals and fields) in two
    // overlapping moves of a word that fits, inline.
    template <typename W>
    static void copyTwo(char *d, const char *p, size_t n)
    {
        W a, b;
        memcpy(&a, p, sizeof a);
        memcpy(&b, p + n - sizeof b, sizeof b);
        memcpy(d, &a, sizeof a);
        memcpy(d + n - sizeof b, &b, sizeof b);
    }
    static void copy(char *d, const char *p, size_t n)
    {
        if (n > 16)
            memcpy(d, p, n);
        else if (n >= 8)
            copyTwo<uint64_t>(d, p, n);
        else if (n >= 4)
            copyTwo<uint32_t>(d, p, n);
        else if (n >= 2)
            copyTwo<uint16_t>(d, p, n);
        else if (n)
            *d = *p;
    }
};

struct Spec {
    bool ladjust = false, sharp = false, plus = false, dot = false;
    int width = 0, prec = 0;
    char padc = ' ';
    int lflag = 0;
};

constexpr char kDigitsUpper[] = "0123456789ABCDEF";

// "00" .. "99": two decimal digits per division.
struct DigitPairs {
    char d[200];
    constexpr DigitPairs() : d()
    {
        for (int i = 0; i < 100; ++i) {
            d[2 * i] = static_cast<char>('0' + i / 10);
            d[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kPairs;

// The digits, sign and prefix are built backwards in one buffer and go out
// as one run between the paddings.
void putNumber(Sink &s, const Spec &sp, uint64_t num, bool neg, unsigned base, bool upperCase, bool sharp)
{
    char nbuf[kWorkSize];
    char *const end = nbuf + sizeof nbuf;
    char *b = end;
    // Constant divisors for the common bases: the compiler turns them into
    // multiplications and shifts.
    if (base == 10) {
        while (num >= 100) {
            const unsigned r = static_cast<unsigned>(num % 100);
            num /= 100;
            b -= 2;
            memcpy(b, kPairs.d + 2 * r, 2);
        }
        if (num >= 10) {
            b -= 2;
            memcpy(b, kPairs.d + 2 * num, 2);
        } else {
            *--b = static_cast<char>('0' + num);
        }
    } else if (base == 16) {
        const char *digits = upperCase ? kDigitsUpper : kDigits;
        do {
            *--b = digits[num & 15];
            num >>= 4;
        } while (num);
    } else {
        do {
            *--b = kDigits[num % base];
            num /= base;
        } while (num);
    }
    const bool prefix = sharp && !(end - b == 1 && *b == '0');
    if (prefix && base == 16) {
        b -= 2;
        b[0] = '0';
        b[1] = 'x';
    } else if (prefix && base == 8) {
        *--b = '0';
    }
    if (neg)
        *--b = '-';
    const int len = static_cast<int>(end - b);
    if (!sp.ladjust)
        s.pad(sp.padc, sp.width - len);
    s.put(b, static_cast<size_t>(len));
    if (sp.ladjust)
        s.pad(sp.padc, sp.width - len);
}

int precisionOf(const Spec &sp)
{
    if (!sp.dot)
        return 6;
    return sp.prec > 125 ? 6 : sp.prec;
}

// Fraction digits by repeated multiplication, truncated.
int fraction(char *out, int n, double a, int prec)
{
    for (int i = 0; i < prec; ++i) {
        a *= 10.0;
        out[n++] = static_cast<char>('0' + static_cast<int>(fmod(a, 10.0)));
    }
    return n;
}

void putFixed(Sink &s, const Spec &sp, double v)
{
    int prec = precisionOf(sp);
    if (isnan(v)) {
        s.put("nan", 3);
        return;
    }
    char buf[kWorkSize];
    int n = 0;
    double a = fabs(v);
    if (v < 0)
        buf[n++] = '-';
    char ip[kWorkSize];
    int ni = 0;
    if (a < 1.0) {
        ip[ni++] = '0';
    } else {
        for (double t = a; t >= 1.0; t /= 10.0) {
            if (ni >= kWorkSize) {
                s.put("nan", 3);
                return;
            }
            ip[ni++] = static_cast<char>('0' + static_cast<int>(fmod(t, 10.0)));
        }
    }
    if (n + ni + (prec ? 1 + prec : 0) >= kWorkSize) {
        s.put("nan", 3);
        return;
    }
    while (ni)
        buf[n++] = ip[--ni];
    if (prec) {
        buf[n++] = '.';
        n = fraction(buf, n, a, prec);
    }
    s.put(buf, static_cast<size_t>(n));
}

void putExp(Sink &s, const Spec &sp, double v)
{
    int prec = precisionOf(sp);
    if (!isfinite(v)) {
        s.put("nan", 3);
        return;
    }
    double a = fabs(v);
    int exp = 0;
    bool negExp = false;
    if (a != 0.0) {
        while (a >= 10.0) {
            a /= 10.0;
            ++exp;
        }
        while (a < 1.0) {
            a *= 10.0;
            ++exp;
            negExp = true;
        }
    }
    char buf[kWorkSize];
    int n = 0;
    if (v < 0)
        buf[n++] = '-';
    if (n + 2 + prec + 6 >= kWorkSize) {
        s.put("nan", 3);
        return;
    }
    buf[n++] = static_cast<char>('0' + static_cast<int>(a));
    if (prec) {
        buf[n++] = '.';
        n = fraction(buf, n, a, prec);
    }
    buf[n++] = 'e';
    if (negExp)
        buf[n++] = '-';
    char eb[8];
    int ne = 0;
    do {
        eb[ne++] = static_cast<char>('0' + exp % 10);
        exp /= 10;
    } while (exp);
    if (ne < 2)
        eb[ne++] = '0';
    while (ne)
        buf[n++] = eb[--ne];
    s.put(buf, static_cast<size_t>(n));
}

int32_t engine(const char *fmt, Sink &s, int radix, va_list ap)
{
    if (!fmt)
        fmt = "(pcFmt null)\n";
    if (radix < 2 || radix > 36)
        radix = 10;
    for (;;) {
        char c;
        const char *run = fmt;
        while ((c = *fmt) != '%' && c != '\0')
            ++fmt;
        if (fmt != run)
            s.put(run, static_cast<size_t>(fmt - run));
        if (c == '\0')
            return s.count;
        const char *percent = fmt++;
        if (*fmt == '\0') {
            s.put('%');
            return s.count;
        }
        Spec sp;
        bool done = false;
        while (!done) {
            c = *fmt++;
            switch (c) {
            case '-': sp.ladjust = true; break;
            case '#': sp.sharp = true; break;
            case '+': sp.plus = true; break;
            case '.': sp.dot = true; break;
            case '0':
                if (!sp.dot)
                    sp.padc = '0';
                else if (sp.prec < 100000)
                    sp.prec = sp.prec * 10; // absurd precisions are capped like widths
                break;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
                int n = c - '0';
                while (*fmt >= '0' && *fmt <= '9' && n < 100000)
                    n = n * 10 + (*fmt++ - '0');
                while (*fmt >= '0' && *fmt <= '9')
                    ++fmt; // absurd widths are capped
                (sp.dot ? sp.prec : sp.width) = n;
                break;
            }
            case 'l': sp.lflag++; break;
            case 'z': sp.lflag = 2; break;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'r': {
                done = true;
                if (sp.lflag >= 3)
                    break;
                bool wide = sp.lflag > 0;
                bool isSigned = c == 'd' || c == 'i' || (c == 'r' && sp.plus);
                unsigned base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : c == 'r' ? static_cast<unsigned>(radix) : 10;
                uint64_t mag;
                bool neg = false;
                if (isSigned) {
                    int64_t v = wide ? va_arg(ap, int64_t) : va_arg(ap, int);
                    neg = v < 0;
                    mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                } else {
                    mag = wide ? va_arg(ap, uint64_t) : va_arg(ap, unsigned int);
                }
                bool sharp = sp.sharp && (c == 'o' || c == 'x' || c == 'X');
                putNumber(s, sp, mag, neg, base, c == 'X', sharp);
                break;
            }
            case 'p': {
                done = true;
                auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
                putNumber(s, sp, v, false, 16, false, sp.width == 0);
                break;
            }
            case 'c':
                done = true;
                s.put(static_cast<char>(va_arg(ap, int)));
                break;
            case 's': {
                done = true;
                const char *t = va_arg(ap, const char *);
                if (!t)
                    t = "(null)";
                size_t n = strlen(t);
                if (sp.dot && static_cast<size_t>(sp.prec) < n)
                    n = static_cast<size_t>(sp.prec);
                int padn = sp.width - static_cast<int>(n);
                if (!sp.ladjust)
                    s.pad(sp.padc, padn);
                s.put(t, n);
                if (sp.ladjust)
                    s.pad(sp.padc, padn);
                break;
            }
            case 'f':
                done = true;
                putFixed(s, sp, va_arg(ap, double));
                break;
            case 'e':
                done = true;
                putExp(s, sp, va_arg(ap, double));
                break;
            case '%':
                done = true;
                s.put('%');
                break;
            case '\0':
                // The format ends inside a conversion: copy it and stop.
                s.put(percent, static_cast<size_t>(fmt - 1 - percent));
                return s.count;
            default:
                done = true;
                s.put(percent, static_cast<size_t>(fmt - percent));
                break;
            }
        }
    }
}

void osPrint(const char *text)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_PRINT>(Zos_OsdepFind(ZOS_OSDEP_PRINT));
    if (fn)
        fn(text);
}

ST_ZOS_PRINT_ENV *printEnv()
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    return env ? &env->stPrint : nullptr;
}

// Emits the accumulated line to the data buffer, or prints it.
uint32_t emitLine(void *dbuf, const char *text, uint32_t len)
{
    if (dbuf)
        return Zos_DbufPstAddMultD(static_cast<ST_ZOS_DBUF *>(dbuf), text, len);
    return Zos_Printf("%s", text);
}

uint32_t appendLine(void *dbuf, char *buf, uint32_t *pos, const char *text, uint32_t len)
{
    if (*pos + len > kLineSize - 1) {
        if (*pos)
            emitLine(dbuf, buf, *pos);
        *pos = 0;
        buf[0] = '\0';
    }
    if (len > kLineSize - 1)
        len = kLineSize - 1;
    memcpy(buf + *pos, text, len);
    *pos += len;
    buf[*pos] = '\0';
    return 0;
}

} // namespace

extern "C" {

int32_t Zos_Kvprintf(const char *pcFmt, PFN_ZOSPRINTCHAR pfnChar, void *pCtx, int32_t iRadix,
                     va_list ap)
{
    Sink s;
    ST_ZOS_SNPRINTF_CTX *bounded = nullptr;
    if (!pfnChar) {
        // The caller's buffer, without bound; none: only counted.
        s.cur = static_cast<char *>(pCtx);
        s.room = pCtx ? SIZE_MAX : 0;
    } else if (pfnChar == Zos_SnprintfFunc && pCtx) {
        bounded = static_cast<ST_ZOS_SNPRINTF_CTX *>(pCtx);
        s.cur = bounded->pcCursor;
        s.room = bounded->iRoom > 1 ? bounded->iRoom - 1 : 0;
    } else if (pfnChar != Zos_SPrintfNull && pfnChar != Zos_SnprintfFunc) {
        s.fn = pfnChar;
        s.ctx = pCtx;
    }
    int32_t n = engine(pcFmt, s, iRadix, ap);
    if (bounded) {
        bounded->iRoom -= static_cast<uint32_t>(s.cur - bounded->pcCursor);
        bounded->pcCursor = s.cur;
    }
    return n;
}

void Zos_SnprintfFunc(int32_t iChr, void *pCtx)
{
    auto *s = static_cast<ST_ZOS_SNPRINTF_CTX *>(pCtx);
    if (s->iRoom > 1) {
        *s->pcCursor++ = static_cast<char>(iChr);
        s->iRoom--;
    }
}

void Zos_SPrintfNull(int32_t, void *) {}

int32_t Zos_VSPrintf(char *pcBuf, const char *pcFmt, va_list ap)
{
    if (!pcBuf)
        return 0;
    int32_t n = Zos_Kvprintf(pcFmt, nullptr, pcBuf, 10, ap);
    pcBuf[n] = '\0';
    return n;
}

int32_t Zos_SPrintf(char *pcBuf, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    int32_t n = Zos_VSPrintf(pcBuf, pcFmt, ap);
    va_end(ap);
    return n;
}

int32_t Zos_VSNPrintf(char *pcBuf, uint32_t iSize, const char *pcFmt, va_list ap)
{
    ST_ZOS_SNPRINTF_CTX ctx{pcBuf, pcBuf ? iSize : 0};
    int32_t n = Zos_Kvprintf(pcFmt, Zos_SnprintfFunc, &ctx, 10, ap);
    if (pcBuf && iSize)
        *ctx.pcCursor = '\0';
    return static_cast<uint32_t>(n) < iSize ? n : static_cast<int32_t>(iSize);
}

int32_t Zos_SNPrintf(char *pcBuf, uint32_t iSize, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    int32_t n = Zos_VSNPrintf(pcBuf, iSize, pcFmt, ap);
    va_end(ap);
    return n;
}

int32_t Zos_PrintVSize(const char *pcFmt, va_list ap)
{
    return Zos_Kvprintf(pcFmt, Zos_SPrintfNull, nullptr, 10, ap);
}

namespace {

const ST_ZOS_BKT_INFO m_astZosPrintBktInfoGrp[7] = {
    {32, 0, 2}, {64, 0, 2}, {128, 0, 2}, {256, 0, 2}, {1024, 0, 2}, {4096, 0, 2}, {8192, 0, 1}};

// The print pool while printing is set up; texts made before that come from the
// general allocator.
ST_ZOS_POOL *printPool()
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env || !env->stPrint.iInitCount)
        return nullptr;
    return static_cast<ST_ZOS_POOL *>(env->stPrint.pPool);
}

uint32_t poolInUse(const ST_ZOS_POOL *pool)
{
    uint32_t used = 0;
    for (uint8_t i = 0; i < pool->ucBktCnt; ++i)
        used += pool->pstBkts[i].iTotal - pool->pstBkts[i].iFree;
    return used;
}

} // namespace

void *Zos_PrintAlloc(uint32_t iSize)
{
    if (iSize == 0 || iSize > 2147483646u)
        return nullptr;
    ST_ZOS_POOL *pool = printPool();
    return pool ? Zos_PoolAlloc(pool, iSize) : Zos_Malloc(iSize);
}

void *Zos_PrintAllocClrd(uint32_t iSize)
{
    void *p = Zos_PrintAlloc(iSize);
    if (p)
        memset(p, 0, iSize);
    return p;
}

void Zos_PrintFree(void *pMem)
{
    if (!pMem)
        return;
    // A text may have been made before printing was set up (general allocator)
    // or while it was (print pool): each goes back where it came from.
    ST_ZOS_ENV *env = Zos_EnvLocate();
    ST_ZOS_POOL *pool = env ? static_cast<ST_ZOS_POOL *>(env->stPrint.pPool) : nullptr;
    if (pool && Zos_PoolHoldD(pool, pMem))
        Zos_PoolFree(pool, pMem);
    else
        Zos_Free(pMem);
}

char *Zos_PrintVStrAllocBy(PFN_ZOSPRINTSTRALLOC pfnAlloc, const char *pcFmt, va_list ap)
{
    if (!pfnAlloc || !pcFmt)
        return nullptr;
    va_list ap2;
    va_copy(ap2, ap);
    int32_t n = Zos_PrintVSize(pcFmt, ap2);
    va_end(ap2);
    char *p = n > 0 ? pfnAlloc(static_cast<uint32_t>(n)) : nullptr;
    if (p)
        Zos_VSPrintf(p, pcFmt, ap);
    return p;
}

char *Zos_PrintStrFAlloc(const char *pcFmt, ...)
{
    if (!pcFmt)
        return nullptr;
    va_list ap;
    va_start(ap, pcFmt);
    bool empty = Zos_PrintVSize(pcFmt, ap) == 0;
    va_end(ap);
    if (empty)
        return nullptr;
    va_start(ap, pcFmt);
    char *p = Zos_PrintVStrAllocBy(
        [](uint32_t len) { return static_cast<char *>(Zos_PrintAlloc(len + 1)); }, pcFmt, ap);
    va_end(ap);
    if (!p)
        osPrint("PrintStrFAlloc alloc mem.\r\n");
    return p;
}

char *Zos_PrintStrAlloc(const char *pcText)
{
    if (!pcText || !*pcText)
        return nullptr;
    size_t n = strlen(pcText);
    auto *p = static_cast<char *>(Zos_PrintAlloc(static_cast<uint32_t>(n + 1)));
    if (p)
        memcpy(p, pcText, n + 1);
    return p;
}

uint32_t Zos_PrintStrByOs(const char *pcText)
{
    osPrint(pcText);
    return 0;
}

uint32_t Zos_Printf(const char *pcFmt, ...)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    PFN_ZOSPRINTDISP disp = Zos_CfgGetPrintDisp();
    bool ready = pe && pe->iInitCount;
    if (ready && !pe->bOpen)
        return 0;
    auto *buf = static_cast<char *>(ready ? Zos_PrintAlloc(kPrintBlock) : Zos_Malloc(kPrintBlock));
    if (!buf) {
        if (ready)
            osPrint("zos print alloc buffer failed.\r\n");
        return 1;
    }
    va_list ap;
    va_start(ap, pcFmt);
    int32_t n = Zos_VSNPrintf(buf, kPrintBlock, pcFmt, ap);
    va_end(ap);
    if (n == 0) {
        ready ? Zos_PrintFree(buf) : Zos_Free(buf);
        return 1;
    }
    if (!ready) {
        disp ? disp(buf) : osPrint(buf);
        Zos_Free(buf);
        return 0;
    }
    Zos_MutexLock(&pe->stMutex);
    if (!disp)
        osPrint(buf);
    Zos_MutexUnlock(&pe->stMutex);
    if (disp)
        disp(buf);
    Zos_PrintFree(buf);
    return 0;
}

uint32_t Zos_PrintNStr(const char *pcText, uint32_t iLen)
{
    if (!pcText || iLen == 0)
        return 1;
    auto *buf = static_cast<char *>(Zos_PrintAlloc(kLineSize));
    if (!buf)
        return 1;
    for (uint32_t off = 0; off < iLen;) {
        uint32_t n = iLen - off < kLineSize - 1 ? iLen - off : kLineSize - 1;
        memcpy(buf, pcText + off, n);
        buf[n] = '\0';
        Zos_Printf("%s", buf);
        off += n;
    }
    Zos_PrintFree(buf);
    return 0;
}

uint32_t Zos_PrintInit(void)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    if (!pe)
        return 1;
    if (pe->iInitCount)
        return 0;
    bool made = false;
    if (!pe->pPool) {
        ST_ZOS_POOL_INFO info = {"zos print", m_astZosPrintBktInfoGrp, nullptr, nullptr, 1, 0, 0, 7};
        pe->pPool = Zos_PoolCreate(&info);
        if (!pe->pPool)
            return 1;
        made = true;
    }
    if (Zos_MutexCreate(&pe->stMutex) != 0) {
        if (made) {
            Zos_PoolDelete(static_cast<ST_ZOS_POOL *>(pe->pPool));
            pe->pPool = nullptr;
        }
        return 1;
    }
    pe->bOpen = 1;
    pe->iInitCount++;
    return 0;
}

void Zos_PrintDestroy(void)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    if (!pe || !pe->iInitCount)
        return;
    Zos_MutexDelete(&pe->stMutex);
    pe->bOpen = 0;
    pe->iInitCount = 0;
    // A text still held by its owner keeps the pool, so that freeing it later
    // finds the pool it came from; the next set-up takes the pool up again.
    ST_ZOS_POOL *pool = static_cast<ST_ZOS_POOL *>(pe->pPool);
    if (pool && poolInUse(pool) == 0) {
        Zos_PoolDelete(pool);
        pe->pPool = nullptr;
    }
}

uint32_t Zos_PrintOpen(void)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    if (!pe)
        return 1;
    pe->bOpen = 1;
    return 0;
}

uint32_t Zos_PrintClose(void)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    if (!pe)
        return 1;
    pe->bOpen = 0;
    return 0;
}

uint32_t Zos_PrintDbgShow(void)
{
    ST_ZOS_PRINT_ENV *pe = printEnv();
    ST_ZOS_POOL *pool = pe ? static_cast<ST_ZOS_POOL *>(pe->pPool) : nullptr;
    if (!pool)
        return 1;
    Zos_Printf("\r\n    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n");
    Zos_Printf("    ------      -----       ----  ----------    -------    -------\r\n");
    uint32_t total = 0, used = 0;
    for (uint8_t i = 0; i < pool->ucBktCnt; ++i) {
        Zos_MutexLock(&pool->stMutex);
        ST_ZOS_BKT b = pool->pstBkts[i];
        Zos_MutexUnlock(&pool->stMutex);
        Zos_Printf("%10u %10d %10d %11u %10u %10u\r\n", b.iSize, (int)b.iTotal, (int)b.iFree, b.iPeak, b.iAlloc,
                   b.iRelease);
        total += b.iSize * b.iTotal;
        used += b.iSize * (b.iTotal - b.iFree);
    }
    Zos_Printf("\r\n             total       used       free\r\n");
    Zos_Printf("Mem:    %10u %10u %10u\r\n", total, used, total - used);
    Zos_Printf("\r\n");
    return 0;
}

uint32_t Zos_PrintOutStart(char *pcBuf, char **ppcText, uint32_t *piPos)
{
    if (!pcBuf || !ppcText || !piPos)
        return 1;
    pcBuf[0] = '\0';
    *ppcText = pcBuf;
    *piPos = 0;
    return 0;
}

uint32_t Zos_PrintOutPutFmt(void *zDbuf, char *pcBuf, uint32_t *piPos, const char *pcFmt, ...)
{
    if (!pcBuf || !piPos)
        return 1;
    char scratch[128];
    va_list ap;
    va_start(ap, pcFmt);
    int32_t n = Zos_VSNPrintf(scratch, sizeof scratch, pcFmt, ap);
    va_end(ap);
    if (n <= 0)
        return 1;
    uint32_t len = static_cast<uint32_t>(strlen(scratch));
    return appendLine(zDbuf, pcBuf, piPos, scratch, len);
}

uint32_t Zos_PrintOutPutStr(void *zDbuf, char *pcBuf, uint32_t *piPos, const char *pcText)
{
    if (!pcBuf || !piPos || !pcText || !*pcText)
        return 1;
    return appendLine(zDbuf, pcBuf, piPos, pcText, static_cast<uint32_t>(strlen(pcText)));
}

uint32_t Zos_PrintOutEnd(void *zDbuf, char *pcText, uint32_t iLen)
{
    if (!pcText || iLen == 0)
        return 1;
    return emitLine(zDbuf, pcText, iLen);
}

} // extern "C"
