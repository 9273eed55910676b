// Events and their typed parameters; messages that carry them between tasks.
#include "zos/zos_evnt.h"

#include <string.h>

#include "zos/zos_cbuf.h"
#include "zos/zos_gate.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_str.h"

namespace {

constexpr uint32_t kEvntExpectSize = 512;
constexpr uint32_t kMsgExpectSize = 32;
char g_emptyText[1] = {0};

#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)

bool valid(const ST_ZOS_EVNT *e) { return e && e->iMagic == ZOS_EVNT_MAGIC; }
bool validMsg(const ST_ZOS_MSG *m) { return m && m->iMagic == ZOS_MSG_MAGIC; }

ST_ZOS_EPARM *findParm(const ST_ZOS_EVNT *e, uint32_t id)
{
    for (ST_ZOS_EPARM *p = e->ppstBkts[id % ZOS_EVNT_BKT_NUM]; p; p = p->pstNext)
        if (p->iId == id)
            return p;
    return nullptr;
}

ST_ZOS_EVNT *initEvnt(ST_ZOS_EVNT *e, ST_ZOS_CBUF *blk)
{
    e->iMagic = ZOS_EVNT_MAGIC;
    e->wBktNum = ZOS_EVNT_BKT_NUM;
    e->wRefCnt = 1;
    e->pstCbuf = blk;
    e->ppstBkts = e->apstBkt;
    return e;
}

// Adds a parameter of the kind after refusing an id already held; the error
// texts carry the setter's name.
ST_ZOS_EPARM *addTyped(ST_ZOS_EVNT *e, uint32_t id, uint8_t kind, const char *name)
{
    if (!valid(e)) {
        ZLOG_ERR("%s invalid id.", name);
        return nullptr;
    }
    if (findParm(e, id)) {
        ZLOG_ERR("%s exist parm", name);
        return nullptr;
    }
    ST_ZOS_EPARM *p = nullptr;
    if (Zos_EParmAdd(e, id, &p) != 0) {
        ZLOG_ERR("%s add parm", name);
        return nullptr;
    }
    p->ucKind = kind;
    return p;
}

uint32_t setInt(ST_ZOS_EVNT *e, uint32_t id, uint8_t kind, const char *name, uint64_t v)
{
    ST_ZOS_EPARM *p = addTyped(e, id, kind, name);
    if (!p)
        return 1;
    p->u.ullValue = v;
    return 0;
}

// A parameter description's text read as a value of the kind.
uint64_t fromText(const char *text, uint8_t kind)
{
    auto sx = [](int64_t v) { return static_cast<uint64_t>(v); };
    switch (kind) {
    case ZOS_EPARM_CHAR: { int8_t v = 0; Zos_StrToChar(text, 0, &v); return sx(v); }
    case ZOS_EPARM_UCHAR: { uint8_t v = 0; Zos_StrToUc(text, 0, &v); return v; }
    case ZOS_EPARM_SHORT: { int16_t v = 0; Zos_StrToShort(text, 0, &v); return sx(v); }
    case ZOS_EPARM_USHORT: { uint16_t v = 0; Zos_StrToUs(text, 0, &v); return v; }
    case ZOS_EPARM_INT: { int32_t v = 0; Zos_StrToInt(text, 0, &v); return sx(v); }
    case ZOS_EPARM_UINT: { uint32_t v = 0; Zos_StrToUint(text, 0, &v); return v; }
    case ZOS_EPARM_LONG:
    case ZOS_EPARM_INT64: { long v = 0; Zos_StrToLong(text, 0, &v); return sx(v); }
    case ZOS_EPARM_ULONG:
    case ZOS_EPARM_UINT64: { unsigned long v = 0; Zos_StrToUl(text, 0, &v); return v; }
    default: return 0;
    }
}

// The stored value of a parameter of the kind; another kind reads the
// parameter's description text when there is one, else 0.
uint64_t getRaw(ST_ZOS_EVNT *e, uint32_t id, uint8_t kind)
{
    if (!valid(e))
        return 0;
    ST_ZOS_EPARM *p = findParm(e, id);
    if (!p)
        return 0;
    if (p->ucKind == kind)
        return p->u.ullValue;
    ST_ZOS_SYS_PARM *desc = nullptr;
    if (Zos_SysParmLocate(id, &desc) != 0 || !desc || !desc->pcValue)
        return 0;
    return fromText(desc->pcValue, kind);
}

struct Conv {
    uint8_t kind;
    bool star;
};

// Reads one conversion after its "%"; returns false for an unknown letter
// (letter stores the offending character, or 0 at the end of the format).
bool parseConv(const char *&f, Conv &c, int &letter)
{
    int h = 0, l = 0;
    bool z = false;
    c.star = false;
    for (;; ++f) {
        if (*f == 'h')
            ++h;
        else if (*f == 'l')
            ++l;
        else if (*f == 'z')
            z = true;
        else if (*f == '*')
            c.star = true;
        else
            break;
    }
    letter = static_cast<unsigned char>(*f);
    if (*f)
        ++f;
    switch (letter) {
    case 'd':
        c.kind = h >= 2 ? ZOS_EPARM_CHAR : h == 1 ? ZOS_EPARM_SHORT : l >= 2 ? ZOS_EPARM_INT64 : l == 1 ? ZOS_EPARM_LONG : ZOS_EPARM_INT;
        return true;
    case 'u':
        c.kind = z ? ZOS_EPARM_COOKIE : h >= 2 ? ZOS_EPARM_UCHAR : h == 1 ? ZOS_EPARM_USHORT : l >= 2 ? ZOS_EPARM_UINT64 : l == 1 ? ZOS_EPARM_ULONG : ZOS_EPARM_UINT;
        return true;
    case 'p':
        c.kind = c.star ? ZOS_EPARM_MEM : ZOS_EPARM_PTR;
        return true;
    case 's':
        c.kind = ZOS_EPARM_STR;
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

ST_ZOS_EVNT *Zos_EvntCreate(void)
{
    void *rec = nullptr;
    ST_ZOS_CBUF *blk = Zos_CbufCreateClrd(kEvntExpectSize, sizeof(ST_ZOS_EVNT), &rec);
    if (!blk) {
        ZLOG_ERR("EvntCreate alloc memory.");
        return nullptr;
    }
    return initEvnt(static_cast<ST_ZOS_EVNT *>(rec), blk);
}

ST_ZOS_EVNT *Zos_EvntCreateX(ST_ZOS_CBUF *pstCbuf)
{
    if (!pstCbuf)
        return Zos_EvntCreate();
    auto *e = static_cast<ST_ZOS_EVNT *>(Zos_CbufAllocClrd(pstCbuf, sizeof(ST_ZOS_EVNT)));
    if (!e) {
        ZLOG_ERR("EvntCreateX alloc memory.");
        return nullptr;
    }
    if (!Zos_CbufClone(pstCbuf)) {
        Zos_CbufFree(pstCbuf, e);
        ZLOG_ERR("EvntCreateX alloc memory.");
        return nullptr;
    }
    return initEvnt(e, pstCbuf);
}

ST_ZOS_EVNT *Zos_EvntClone(ST_ZOS_EVNT *pstEvnt)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntClone invalid id.");
        return nullptr;
    }
    // Sender and receiver may hold an event at once: the count is atomic.
    uint16_t n = __atomic_load_n(&pstEvnt->wRefCnt, __ATOMIC_RELAXED);
    do {
        if (n >= ZOS_EVNT_MAX_REF) {
            ZLOG_ERR("EvntClone too many reference.");
            return nullptr;
        }
    } while (!__atomic_compare_exchange_n(&pstEvnt->wRefCnt, &n, static_cast<uint16_t>(n + 1), true,
                                          __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    return pstEvnt;
}

void Zos_EvntDelete(ST_ZOS_EVNT *pstEvnt)
{
    if (!pstEvnt)
        return;
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntDelete invalid id.");
        return;
    }
    if (__atomic_sub_fetch(&pstEvnt->wRefCnt, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    ST_ZOS_CBUF *blk = pstEvnt->pstCbuf;
    pstEvnt->iMagic = 0;
    Zos_CbufDelete(blk);
}

void *Zos_EvntAlloc(ST_ZOS_EVNT *pstEvnt, uint32_t iSize)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntAlloc invalid id.");
        return nullptr;
    }
    return Zos_CbufAlloc(pstEvnt->pstCbuf, iSize);
}

ST_ZOS_CBUF *Zos_EvntGetMemBuf(ST_ZOS_EVNT *pstEvnt)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntGetMemBuf invalid id.");
        return nullptr;
    }
    return pstEvnt->pstCbuf;
}

ST_ZOS_CBUF *Zos_EvntCloneMemBuf(ST_ZOS_EVNT *pstEvnt)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntCloneMemBuf invalid id.");
        return nullptr;
    }
    return Zos_CbufClone(pstEvnt->pstCbuf);
}

uint32_t Zos_EvntSetMsgId(ST_ZOS_EVNT *pstEvnt, ST_ZOS_MSG *pstMsg)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EvntSetMsgId invalid id");
        return 1;
    }
    pstEvnt->pstMsg = pstMsg;
    return 0;
}

ST_ZOS_EVNT_FIX *Zos_EParmFindZ(ST_ZOS_EVNT *pstEvnt, uint32_t iSlot)
{
    if (!valid(pstEvnt)) {
        ZLOG_ERR("EParmFindZ invalid id");
        return nullptr;
    }
    return iSlot < ZOS_EVNT_FIX_NUM ? &pstEvnt->astFix[iSlot] : nullptr;
}

uint32_t Zos_EParmAdd(ST_ZOS_EVNT *pstEvnt, uint32_t iId, ST_ZOS_EPARM **ppstParm)
{
    if (ppstParm)
        *ppstParm = nullptr;
    if (!valid(pstEvnt) || !ppstParm) {
        ZLOG_ERR("EParmAdd invalid id");
        return 1;
    }
    auto *p = static_cast<ST_ZOS_EPARM *>(Zos_CbufAllocClrd(pstEvnt->pstCbuf, sizeof(ST_ZOS_EPARM)));
    if (!p) {
        ZLOG_ERR("EParmAdd alloc");
        return 1;
    }
    p->iId = iId;
    ST_ZOS_EPARM **link = &pstEvnt->ppstBkts[iId % ZOS_EVNT_BKT_NUM];
    while (*link)
        link = &(*link)->pstNext;
    *link = p;
    *ppstParm = p;
    return 0;
}

uint32_t Zos_EParmRmv(ST_ZOS_EVNT *pstEvnt, ST_ZOS_EPARM *pstParm)
{
    if (!valid(pstEvnt) || !pstParm) {
        ZLOG_ERR("EParmRmv invalid id");
        return 1;
    }
    for (ST_ZOS_EPARM **link = &pstEvnt->ppstBkts[pstParm->iId % ZOS_EVNT_BKT_NUM]; *link;
         link = &(*link)->pstNext) {
        if (*link == pstParm) {
            *link = pstParm->pstNext;
            Zos_CbufFree(pstEvnt->pstCbuf, pstParm);
            return 0;
        }
    }
    ZLOG_ERR("EParmRmv invalid id");
    return 1;
}

uint32_t Zos_EParmSetChar(ST_ZOS_EVNT *e, uint32_t id, int8_t v)
{
    return setInt(e, id, ZOS_EPARM_CHAR, "EParmSetChar", static_cast<uint64_t>(static_cast<int64_t>(v)));
}
uint32_t Zos_EParmSetUchar(ST_ZOS_EVNT *e, uint32_t id, uint8_t v)
{
    return setInt(e, id, ZOS_EPARM_UCHAR, "EParmSetUchar", v);
}
uint32_t Zos_EParmSetShort(ST_ZOS_EVNT *e, uint32_t id, int16_t v)
{
    return setInt(e, id, ZOS_EPARM_SHORT, "EParmSetShort", static_cast<uint64_t>(static_cast<int64_t>(v)));
}
uint32_t Zos_EParmSetUshort(ST_ZOS_EVNT *e, uint32_t id, uint16_t v)
{
    return setInt(e, id, ZOS_EPARM_USHORT, "EParmSetUshort", v);
}
uint32_t Zos_EParmSetInt(ST_ZOS_EVNT *e, uint32_t id, int32_t v)
{
    return setInt(e, id, ZOS_EPARM_INT, "EParmSetInt", static_cast<uint64_t>(static_cast<int64_t>(v)));
}
uint32_t Zos_EParmSetUint(ST_ZOS_EVNT *e, uint32_t id, uint32_t v)
{
    return setInt(e, id, ZOS_EPARM_UINT, "EParmSetUint", v);
}
uint32_t Zos_EParmSetLong(ST_ZOS_EVNT *e, uint32_t id, long v)
{
    return setInt(e, id, ZOS_EPARM_LONG, "EParmSetLong", static_cast<uint64_t>(static_cast<int64_t>(v)));
}
uint32_t Zos_EParmSetUlong(ST_ZOS_EVNT *e, uint32_t id, unsigned long v)
{
    return setInt(e, id, ZOS_EPARM_ULONG, "EParmSetUlong", v);
}
uint32_t Zos_EParmSetInt64(ST_ZOS_EVNT *e, uint32_t id, int64_t v)
{
    return setInt(e, id, ZOS_EPARM_INT64, "EParmSetInt64", static_cast<uint64_t>(v));
}
uint32_t Zos_EParmSetUint64(ST_ZOS_EVNT *e, uint32_t id, uint64_t v)
{
    return setInt(e, id, ZOS_EPARM_UINT64, "EParmSetUint64", v);
}
uint32_t Zos_EParmSetPtr(ST_ZOS_EVNT *e, uint32_t id, void *v)
{
    return setInt(e, id, ZOS_EPARM_PTR, "EParmSetPtr", reinterpret_cast<uintptr_t>(v));
}
uint32_t Zos_EParmSetCookie(ST_ZOS_EVNT *e, uint32_t id, size_t v)
{
    return setInt(e, id, ZOS_EPARM_COOKIE, "EParmSetCookie", v);
}

uint32_t Zos_EParmSetStr(ST_ZOS_EVNT *e, uint32_t id, const char *v)
{
    ST_ZOS_EPARM *p = addTyped(e, id, ZOS_EPARM_STR, "EParmSetStr");
    if (!p)
        return 1;
    if (!v || !*v) {
        p->u.pValue = g_emptyText;
        return 0;
    }
    size_t n = strlen(v);
    auto *copy = static_cast<char *>(Zos_CbufAlloc(e->pstCbuf, n + 1));
    if (!copy) {
        ZLOG_ERR("EParmSetStr set val");
        Zos_EParmRmv(e, p);
        return 1;
    }
    memcpy(copy, v, n + 1);
    p->u.pValue = copy;
    return 0;
}

uint32_t Zos_EParmSetMem(ST_ZOS_EVNT *e, uint32_t id, const void *v, uint32_t len)
{
    if (!v && len)
        ZLOG_WARN("EParmSetMem null val");
    ST_ZOS_EPARM *p = addTyped(e, id, ZOS_EPARM_MEM, "EParmSetMem");
    if (!p)
        return 1;
    p->iLen = len;
    if (len == 0 || !v) {
        // Without bytes to copy the caller's pointer is kept as it is.
        p->u.pValue = const_cast<void *>(v);
        if (!v)
            p->iLen = 0;
        return 0;
    }
    void *copy = Zos_CbufAlloc(e->pstCbuf, len);
    if (!copy) {
        ZLOG_ERR("EParmSetMem alloc val");
        Zos_EParmRmv(e, p);
        return 1;
    }
    memcpy(copy, v, len);
    p->u.pValue = copy;
    return 0;
}

int8_t Zos_EParmGetChar(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<int8_t>(getRaw(e, id, ZOS_EPARM_CHAR)); }
uint8_t Zos_EParmGetUchar(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<uint8_t>(getRaw(e, id, ZOS_EPARM_UCHAR)); }
int16_t Zos_EParmGetShort(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<int16_t>(getRaw(e, id, ZOS_EPARM_SHORT)); }
uint16_t Zos_EParmGetUshort(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<uint16_t>(getRaw(e, id, ZOS_EPARM_USHORT)); }
int32_t Zos_EParmGetInt(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<int32_t>(getRaw(e, id, ZOS_EPARM_INT)); }
uint32_t Zos_EParmGetUint(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<uint32_t>(getRaw(e, id, ZOS_EPARM_UINT)); }
long Zos_EParmGetLong(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<long>(getRaw(e, id, ZOS_EPARM_LONG)); }
unsigned long Zos_EParmGetUlong(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<unsigned long>(getRaw(e, id, ZOS_EPARM_ULONG)); }
int64_t Zos_EParmGetInt64(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<int64_t>(getRaw(e, id, ZOS_EPARM_INT64)); }
uint64_t Zos_EParmGetUint64(ST_ZOS_EVNT *e, uint32_t id) { return getRaw(e, id, ZOS_EPARM_UINT64); }
size_t Zos_EParmGetCookie(ST_ZOS_EVNT *e, uint32_t id) { return static_cast<size_t>(getRaw(e, id, ZOS_EPARM_COOKIE)); }

void *Zos_EParmGetPtr(ST_ZOS_EVNT *e, uint32_t id)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(getRaw(e, id, ZOS_EPARM_PTR)));
}

const char *Zos_EParmGetStr(ST_ZOS_EVNT *e, uint32_t id)
{
    if (!valid(e))
        return nullptr;
    ST_ZOS_EPARM *p = findParm(e, id);
    if (!p)
        return nullptr;
    if (p->ucKind == ZOS_EPARM_STR)
        return static_cast<const char *>(p->u.pValue);
    ST_ZOS_SYS_PARM *desc = nullptr;
    if (Zos_SysParmLocate(id, &desc) != 0 || !desc)
        return nullptr;
    return desc->pcValue;
}

void *Zos_EParmGetMem(ST_ZOS_EVNT *e, uint32_t id, uint32_t *piLen)
{
    if (piLen)
        *piLen = 0;
    if (!valid(e))
        return nullptr;
    ST_ZOS_EPARM *p = findParm(e, id);
    if (!p || p->ucKind != ZOS_EPARM_MEM)
        return nullptr;
    if (piLen)
        *piLen = p->iLen;
    return p->u.pValue;
}

ST_ZOS_EVNT *Zos_EvntCreateFmtS(uint32_t iStartId, const char *pcFmt, ...)
{
    if (!pcFmt) {
        ZLOG_ERR("EvntCreateFmtS null format.");
        return nullptr;
    }
    va_list ap;
    va_start(ap, pcFmt);
    ST_ZOS_EVNT *e = Zos_EvntCreateFmtSX(iStartId, pcFmt, ap);
    va_end(ap);
    return e;
}

ST_ZOS_EVNT *Zos_EvntCreateFmtSX(uint32_t iStartId, const char *pcFmt, va_list ap)
{
    if (!pcFmt) {
        ZLOG_ERR("EvntCreateFmtSX null format.");
        return nullptr;
    }
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    if (!e) {
        ZLOG_ERR("EvntCreateFmtSX create event.");
        return nullptr;
    }
    va_list args;
    va_copy(args, ap);
    uint32_t id = iStartId;
    for (const char *f = pcFmt; *f;) {
        if (*f++ != '%')
            continue;
        Conv c;
        int letter = 0;
        if (!parseConv(f, c, letter)) {
            ZLOG_ERR("EvntCreateFmtSX unknown type %d.", letter);
            va_end(args);
            Zos_EvntDelete(e);
            return nullptr;
        }
        switch (c.kind) {
        case ZOS_EPARM_CHAR: Zos_EParmSetChar(e, id, static_cast<int8_t>(va_arg(args, int))); break;
        case ZOS_EPARM_SHORT: Zos_EParmSetShort(e, id, static_cast<int16_t>(va_arg(args, int))); break;
        case ZOS_EPARM_INT: Zos_EParmSetInt(e, id, va_arg(args, int32_t)); break;
        case ZOS_EPARM_LONG: Zos_EParmSetLong(e, id, va_arg(args, long)); break;
        case ZOS_EPARM_INT64: Zos_EParmSetInt64(e, id, va_arg(args, long long)); break;
        case ZOS_EPARM_UCHAR: Zos_EParmSetUchar(e, id, static_cast<uint8_t>(va_arg(args, unsigned))); break;
        case ZOS_EPARM_USHORT: Zos_EParmSetUshort(e, id, static_cast<uint16_t>(va_arg(args, unsigned))); break;
        case ZOS_EPARM_UINT: Zos_EParmSetUint(e, id, va_arg(args, uint32_t)); break;
        case ZOS_EPARM_ULONG: Zos_EParmSetUlong(e, id, va_arg(args, unsigned long)); break;
        case ZOS_EPARM_UINT64: Zos_EParmSetUint64(e, id, va_arg(args, unsigned long long)); break;
        case ZOS_EPARM_COOKIE: Zos_EParmSetCookie(e, id, va_arg(args, size_t)); break;
        case ZOS_EPARM_PTR: Zos_EParmSetPtr(e, id, va_arg(args, void *)); break;
        case ZOS_EPARM_STR: Zos_EParmSetStr(e, id, va_arg(args, const char *)); break;
        case ZOS_EPARM_MEM: {
            int len = va_arg(args, int);
            const void *mem = va_arg(args, const void *);
            Zos_EParmSetMem(e, id, mem, len > 0 ? static_cast<uint32_t>(len) : 0);
            break;
        }
        default: break;
        }
        ++id;
    }
    va_end(args);
    return e;
}

uint32_t Zos_EvntReadS(ST_ZOS_EVNT *pstEvnt, const char *pcFmt, ...)
{
    if (!pstEvnt || !pcFmt) {
        ZLOG_ERR("EvntReadS null parameter.");
        return 1;
    }
    va_list ap;
    va_start(ap, pcFmt);
    uint32_t r = Zos_EvntReadSX(pstEvnt, pcFmt, ap);
    va_end(ap);
    return r;
}

uint32_t Zos_EvntReadSX(ST_ZOS_EVNT *pstEvnt, const char *pcFmt, va_list ap)
{
    if (!pstEvnt || !pcFmt) {
        ZLOG_ERR("EvntReadX null parameter.");
        return 1;
    }
    va_list args;
    va_copy(args, ap);
    uint32_t id = 0;
    ST_ZOS_EVNT *e = pstEvnt;
    for (const char *f = pcFmt; *f;) {
        if (*f++ != '%')
            continue;
        Conv c;
        int letter = 0;
        if (!parseConv(f, c, letter)) {
            ZLOG_ERR("EvntReadSX unknown type %%%d.", letter);
            va_end(args);
            return 1;
        }
        // A null destination is skipped but still takes its parameter number.
#define ZREAD(T, get)                       \
    {                                       \
        T *d = va_arg(args, T *);           \
        if (d)                              \
            *d = get(e, id);                \
        break;                              \
    }
        switch (c.kind) {
        case ZOS_EPARM_CHAR: ZREAD(int8_t, Zos_EParmGetChar)
        case ZOS_EPARM_SHORT: ZREAD(int16_t, Zos_EParmGetShort)
        case ZOS_EPARM_INT: ZREAD(int32_t, Zos_EParmGetInt)
        case ZOS_EPARM_LONG: ZREAD(long, Zos_EParmGetLong)
        case ZOS_EPARM_INT64: ZREAD(int64_t, Zos_EParmGetInt64)
        case ZOS_EPARM_UCHAR: ZREAD(uint8_t, Zos_EParmGetUchar)
        case ZOS_EPARM_USHORT: ZREAD(uint16_t, Zos_EParmGetUshort)
        case ZOS_EPARM_UINT: ZREAD(uint32_t, Zos_EParmGetUint)
        case ZOS_EPARM_ULONG: ZREAD(unsigned long, Zos_EParmGetUlong)
        case ZOS_EPARM_UINT64: ZREAD(uint64_t, Zos_EParmGetUint64)
        case ZOS_EPARM_COOKIE: ZREAD(size_t, Zos_EParmGetCookie)
        case ZOS_EPARM_PTR: ZREAD(void *, Zos_EParmGetPtr)
        case ZOS_EPARM_STR: ZREAD(const char *, Zos_EParmGetStr)
        case ZOS_EPARM_MEM: {
            int *len = va_arg(args, int *);
            void **mem = va_arg(args, void **);
            uint32_t n = 0;
            void *m = Zos_EParmGetMem(e, id, &n);
            if (len)
                *len = static_cast<int>(n);
            if (mem)
                *mem = m;
            break;
        }
        default: break;
        }
#undef ZREAD
        ++id;
    }
    va_end(args);
    return 0;
}

/* Messages. */

ST_ZOS_MSG *Zos_MsgCreateX(uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType, size_t zObject,
                           const void *pData, uint32_t iLen)
{
    void *rec = nullptr;
    ST_ZOS_CBUF *blk = Zos_CbufCreateClrd(kMsgExpectSize, sizeof(ST_ZOS_MSG), &rec);
    if (!blk) {
        ZLOG_ERR("MsgCreate alloc mem.");
        ZLOG_ERR("MsgCreateX alloc mem.");
        return nullptr;
    }
    auto *m = static_cast<ST_ZOS_MSG *>(rec);
    m->iSendTaskId = iSendTaskId;
    m->iRecvTaskId = iRecvTaskId;
    m->iType = iType;
    m->iMagic = ZOS_MSG_MAGIC;
    m->pstCbuf = blk;
    if (zObject) {
        ST_ZOS_EVNT *e = Zos_MsgGetEvntId(m);
        if (!e) {
            ZLOG_ERR("MsgCreateX set object.");
            Zos_MsgDelete(m);
            return nullptr;
        }
        e->astFix[ZOS_EVNT_FIX_MSG_OBJ].iFlag = 1;
        e->astFix[ZOS_EVNT_FIX_MSG_OBJ].ullValue = zObject;
    }
    if ((pData || iLen) && Zos_MsgSetData(m, pData, iLen) != 0) {
        ZLOG_ERR("MsgCreateX set data.");
        Zos_MsgDelete(m);
        return nullptr;
    }
    return m;
}

uint32_t Zos_MsgSetData(ST_ZOS_MSG *pstMsg, const void *pData, uint32_t iLen)
{
    ST_ZOS_EVNT *e = Zos_MsgGetEvntId(pstMsg);
    if (!e)
        return 1;
    ST_ZOS_EVNT_FIX *slot = &e->astFix[ZOS_EVNT_FIX_MSG_DATA];
    if (pData && iLen) {
        auto *copy = static_cast<char *>(Zos_EvntAlloc(e, iLen + 1));
        if (!copy) {
            ZLOG_ERR("MsgCreateX copy data.");
            return 1;
        }
        memcpy(copy, pData, iLen);
        copy[iLen] = '\0';
        slot->iFlag = iLen;
        slot->ullValue = reinterpret_cast<uintptr_t>(copy);
        return 0;
    }
    slot->iFlag = iLen;
    slot->ullValue = reinterpret_cast<uintptr_t>(pData);
    return 0;
}

uint32_t Zos_MsgSendX(uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType, size_t zObject,
                      const void *pData, uint32_t iLen)
{
    // Checked first: after shutdown nothing of the OS layer may be touched.
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MSG *m = Zos_MsgCreateX(iSendTaskId, iRecvTaskId, iType, zObject, pData, iLen);
    if (!m) {
        ZLOG_ERR("MsgSendX create message.");
        return 1;
    }
    if (Zos_ModPostMsg(m) != 0) {
        Zos_MsgDelete(m);
        return 1;
    }
    return 0;
}

uint32_t Zos_MsgSendE(ST_ZOS_EVNT *pstEvnt, uint32_t iSendTaskId, uint32_t iRecvTaskId, uint32_t iType)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_CBUF *blk = Zos_EvntGetMemBuf(pstEvnt);
    auto *m = blk ? static_cast<ST_ZOS_MSG *>(Zos_CbufAllocClrd(blk, sizeof(ST_ZOS_MSG))) : nullptr;
    if (m && !Zos_CbufClone(blk)) {
        Zos_CbufFree(blk, m);
        m = nullptr;
    }
    if (!m) {
        ZLOG_ERR("MsgCreateE alloc mem.");
        ZLOG_ERR("MsgSendE create message.");
        return 1;
    }
    m->iSendTaskId = iSendTaskId;
    m->iRecvTaskId = iRecvTaskId;
    m->iType = iType;
    m->iMagic = ZOS_MSG_MAGIC;
    m->pstCbuf = blk;
    m->pstEvnt = pstEvnt;
    Zos_EvntSetMsgId(pstEvnt, m);
    if (Zos_ModPostMsg(m) != 0) {
        // The event stays the caller's; only the message's hold on the block goes.
        m->iMagic = 0;
        pstEvnt->pstMsg = nullptr;
        Zos_CbufFree(blk, m);
        Zos_CbufDelete(blk);
        return 1;
    }
    return 0;
}

void Zos_MsgDelete(ST_ZOS_MSG *pstMsg)
{
    if (!pstMsg)
        return;
    if (!validMsg(pstMsg)) {
        ZLOG_ERR("MsgDelete invalid magic.");
        return;
    }
    pstMsg->iMagic = 0;
    ST_ZOS_EVNT *e = pstMsg->pstEvnt;
    ST_ZOS_CBUF *blk = pstMsg->pstCbuf;
    // The block reference goes first: while the event is still held, only
    // this thread can be touching the block's count.
    if (e && e->pstCbuf == blk) {
        Zos_CbufDelete(blk);
        Zos_EvntDelete(e);
    } else {
        Zos_EvntDelete(e);
        Zos_CbufDelete(blk);
    }
}

uint32_t Zos_MsgGetSendTaskId(ST_ZOS_MSG *pstMsg)
{
    if (!pstMsg)
        return 0xFFFFFFFFu;
    if (!validMsg(pstMsg)) {
        ZLOG_ERR("MsgGetSendTaskId invalid magic.");
        return 0xFFFFFFFFu;
    }
    return pstMsg->iSendTaskId;
}

uint32_t Zos_MsgGetType(ST_ZOS_MSG *pstMsg)
{
    if (!pstMsg)
        return 0;
    if (!validMsg(pstMsg)) {
        ZLOG_ERR("MsgGetType invalid magic.");
        return 0;
    }
    return pstMsg->iType;
}

ST_ZOS_EVNT *Zos_MsgGetEvntId(ST_ZOS_MSG *pstMsg)
{
    if (!pstMsg)
        return nullptr;
    if (!validMsg(pstMsg)) {
        ZLOG_ERR("MsgGetEvntId invalid magic.");
        return nullptr;
    }
    if (!pstMsg->pstEvnt) {
        ST_ZOS_EVNT *e = Zos_EvntCreateX(pstMsg->pstCbuf);
        if (!e)
            return nullptr;
        e->pstMsg = pstMsg;
        pstMsg->pstEvnt = e;
    }
    return pstMsg->pstEvnt;
}

size_t Zos_MsgGetObject(ST_ZOS_MSG *pstMsg)
{
    ST_ZOS_EVNT *e = Zos_MsgGetEvntId(pstMsg);
    if (!e || !e->astFix[ZOS_EVNT_FIX_MSG_OBJ].iFlag)
        return 0;
    return static_cast<size_t>(e->astFix[ZOS_EVNT_FIX_MSG_OBJ].ullValue);
}

void *Zos_MsgGetData(ST_ZOS_MSG *pstMsg)
{
    ST_ZOS_EVNT *e = Zos_MsgGetEvntId(pstMsg);
    if (!e || !e->astFix[ZOS_EVNT_FIX_MSG_DATA].iFlag)
        return nullptr;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(e->astFix[ZOS_EVNT_FIX_MSG_DATA].ullValue));
}

uint32_t Zos_MsgGetDataLen(ST_ZOS_MSG *pstMsg)
{
    ST_ZOS_EVNT *e = Zos_MsgGetEvntId(pstMsg);
    return e ? e->astFix[ZOS_EVNT_FIX_MSG_DATA].iFlag : 0;
}

} // extern "C"
