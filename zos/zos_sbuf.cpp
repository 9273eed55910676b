// Sbuf page arenas, Ubuf dispatch and string copies, Ebuf writers.
#include "zos/zos_sbuf.h"

#include <initializer_list>
#include <string.h>

#include "zos/zos_cbuf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"

namespace {

struct SbufPage {
    ST_ZOS_MLNODE stLink;
    uint32_t iMagic;
    uint32_t iUsed;
    uint32_t iFree;
    uint8_t *pucNext;
    ST_ZOS_SBUF *pstOwner;
};
static_assert(sizeof(SbufPage) <= ZOS_SBUF_PAGE_HDR, "page header");

inline bool sbufValid(const ST_ZOS_SBUF *s) { return s && s->iMagic == ZOS_SBUF_MAGIC; }

inline uint32_t rd32(const void *p) { uint32_t w; memcpy(&w, p, 4); return w; }

enum class Kind { None, User, Cbuf, Dbuf, Sbuf, Pbuf };

Kind kindOf(void *block)
{
    if (!block) return Kind::None;
    if (rd32(block) == ZOS_UBUF_USER_MAGIC) return Kind::User;
    if (rd32((uint8_t *)block + offsetof(ST_ZOS_CBUF, iMagic)) == ZOS_CBUF_MAGIC) return Kind::Cbuf;
    if (rd32((uint8_t *)block + offsetof(ST_ZOS_DBUF, iMagic)) == ZOS_DBUF_MAGIC) return Kind::Dbuf;
    if (rd32(block) == ZOS_SBUF_MAGIC) return Kind::Sbuf;
    if (rd32(block) == ZOS_PBUF_MAGIC) return Kind::Pbuf;
    return Kind::None;
}

void *take(PFN_ZOSUBUFALLOC fn, void *block, size_t size)
{
    return fn ? fn(block, size) : Zos_UbufAlloc(block, size);
}

// Copies len bytes plus a NUL into memory of the block.
uint32_t copyN(PFN_ZOSUBUFALLOC fn, void *block, const char *src, size_t len, char **out, const char *failText)
{
    if (!out) return 1;
    *out = nullptr;
    if (!src || len == 0) return 0;
    char *p = (char *)take(fn, block, len + 1);
    if (!p) {
        ZOS_LOGE("%s", failText);
        return 1;
    }
    memcpy(p, src, len);
    p[len] = 0;
    *out = p;
    return 0;
}

uint32_t freeVia(PFN_ZOSUBUFFREE fn, void *block, void *mem)
{
    if (fn) return fn(block, mem);
    return Zos_UbufFree(block, mem);
}

} // namespace

extern "C" {

/* ------------------------------------------------------------------ Sbuf */

ST_ZOS_SBUF *Zos_SbufCreate(uint32_t iPageSize)
{
    size_t page = Zos_PMemBlkSize(iPageSize);
    if (page == 0 || page <= ZOS_SBUF_PAGE_HDR) {
        ZOS_LOGE("SbufCreate invalid page size.");
        return nullptr;
    }
    ST_ZOS_SBUF *s = (ST_ZOS_SBUF *)Zos_MallocClrd(96);
    if (!s) {
        ZOS_LOGE("SbufCreate alloc sbuf.");
        return nullptr;
    }
    s->iPageSize = (uint32_t)page;
    s->iLowCnt = 0;
    ZosMl_Init(&s->stSpaceList);
    ZosMl_Init(&s->stFullList);
    s->iMagic = ZOS_SBUF_MAGIC;
    return s;
}

static ST_ZOS_SBUF *sbufCreateWith(uint32_t page, uint32_t len, void **out, bool clrd)
{
    if (!clrd && ((len == 0) != (out == nullptr))) {
        ZOS_LOGE("SbufCreateD invalid parameter(s).");
        return nullptr;
    }
    if (out) *out = nullptr;
    ST_ZOS_SBUF *s = Zos_SbufCreate(page);
    if (!s) return nullptr;
    if (len) {
        void *p = clrd ? Zos_SbufAllocClrd(s, len) : Zos_SbufAlloc(s, len);
        if (!p) {
            ZOS_LOGE("SbufCreateD alloc memory.");
            Zos_SbufDelete(s);
            return nullptr;
        }
        if (out) *out = p;
    }
    return s;
}

ST_ZOS_SBUF *Zos_SbufCreateD(uint32_t iPageSize, uint32_t iLen, void **ppData)
{
    return sbufCreateWith(iPageSize, iLen, ppData, false);
}

ST_ZOS_SBUF *Zos_SbufCreateClrd(uint32_t iPageSize, uint32_t iLen, void **ppData)
{
    return sbufCreateWith(iPageSize, iLen, ppData, true);
}

void *Zos_SbufAlloc(ST_ZOS_SBUF *pstSbuf, size_t zSize)
{
    if (!sbufValid(pstSbuf)) {
        ZOS_LOGE("SbufAlloc invalid id.");
        return nullptr;
    }
    if (zSize == 0) return nullptr;
    if (zSize > pstSbuf->iPageSize) {
        ZOS_LOGE("SbufAlloc size(%d) too large.", (int)(zSize > 0x7FFFFFFF ? 0x7FFFFFFF : zSize));
        return nullptr;
    }
    uint32_t size = (uint32_t)ZOS_ALIGN_UP(zSize, 8);
    ST_ZOS_MLIST *space = &pstSbuf->stSpaceList;
    SbufPage *start = (SbufPage *)space->pstHead;
    SbufPage *tail = (SbufPage *)space->pstTail;
    if (size >= 32 && space->iCount && pstSbuf->iLowCnt + 1 >= space->iCount && tail->iFree >= 32) start = tail;
    SbufPage *pg = nullptr;
    for (SbufPage *p = start; p; p = (SbufPage *)p->stLink.pstNext)
        if (p->iFree >= size) {
            pg = p;
            break;
        }
    bool fresh = false;
    if (!pg) {
        if (size > pstSbuf->iPageSize - ZOS_SBUF_PAGE_HDR) {
            ZOS_LOGE("SbufAlloc size(%d) too large.", (int)size);
            return nullptr;
        }
        pg = (SbufPage *)Zos_PMemAlloc(pstSbuf->iPageSize);
        if (!pg) {
            ZOS_LOGE("SbufAlloc no free memory.");
            return nullptr;
        }
        pg->stLink.pstNext = pg->stLink.pstPrev = nullptr;
        pg->iMagic = ZOS_SBUF_PAGE_MAGIC;
        pg->iUsed = 0;
        pg->iFree = pstSbuf->iPageSize - ZOS_SBUF_PAGE_HDR;
        pg->pucNext = (uint8_t *)pg + ZOS_SBUF_PAGE_HDR;
        pg->pstOwner = pstSbuf;
        fresh = true;
    }
    uint32_t before = pg->iFree;
    void *piece = pg->pucNext;
    pg->iUsed += size;
    pg->iFree -= size;
    pg->pucNext += size;
    if (pg->iFree > 15) {
        if (fresh) {
            ZosMl_Append(space, pg);
            if (pg->iFree < 32) pstSbuf->iLowCnt++;
        } else if (before >= 32 && pg->iFree < 32) {
            pstSbuf->iLowCnt++;
        }
    } else {
        if (!fresh) {
            ZosMl_Remove(space, pg);
            if (before < 32) pstSbuf->iLowCnt--;
        }
        ZosMl_Append(&pstSbuf->stFullList, pg);
    }
    return piece;
}

void *Zos_SbufAllocClrd(ST_ZOS_SBUF *pstSbuf, size_t zSize)
{
    void *p = Zos_SbufAlloc(pstSbuf, zSize);
    if (p) memset(p, 0, zSize);
    return p;
}

void Zos_SbufDelete(ST_ZOS_SBUF *pstSbuf)
{
    if (!sbufValid(pstSbuf)) {
        ZOS_LOGE("SbufDelete invalid id.");
        return;
    }
    for (ST_ZOS_MLIST *l : {&pstSbuf->stSpaceList, &pstSbuf->stFullList}) {
        SbufPage *p;
        while ((p = (SbufPage *)ZosMl_Dequeue(l)) != nullptr) {
            p->iMagic = 0;
            Zos_PMemFree(pstSbuf->iPageSize, p);
        }
    }
    pstSbuf->iMagic = 0;
    pstSbuf->iLowCnt = 0;
    Zos_Free(pstSbuf);
}

/* ------------------------------------------------------------------ Ubuf */

void *Zos_UbufAlloc(void *pBlock, size_t zSize)
{
    switch (kindOf(pBlock)) {
    case Kind::User: {
        ST_ZOS_UBUF_USER *u = (ST_ZOS_UBUF_USER *)pBlock;
        return u->pfnAlloc ? u->pfnAlloc(u->pCtx, zSize) : nullptr;
    }
    case Kind::Cbuf: return Zos_CbufAlloc((ST_ZOS_CBUF *)pBlock, zSize);
    case Kind::Dbuf: return zSize > 0xFFFFFFFFu ? nullptr : Zos_DbufAlloc((ST_ZOS_DBUF *)pBlock, (uint32_t)zSize);
    case Kind::Sbuf: return Zos_SbufAlloc((ST_ZOS_SBUF *)pBlock, zSize);
    case Kind::Pbuf: return Zos_PbufAlloc((ST_ZOS_PBUF *)pBlock, zSize);
    case Kind::None:
        if (pBlock) ZOS_LOGE("UbufAlloc unknown buffer.");
        return nullptr;
    }
    return nullptr;
}

void *Zos_UbufAllocClrdT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, size_t zSize)
{
    void *p = take(pfnAlloc, pBlock, zSize);
    if (p) memset(p, 0, zSize);
    return p;
}

uint32_t Zos_UbufFree(void *pBlock, void *pMem)
{
    if (!pBlock) return 1;
    if (!pMem) return 0;
    switch (kindOf(pBlock)) {
    case Kind::User: {
        ST_ZOS_UBUF_USER *u = (ST_ZOS_UBUF_USER *)pBlock;
        return u->pfnFree ? u->pfnFree(u->pCtx, pMem) : 1;
    }
    case Kind::Cbuf: return Zos_CbufFree((ST_ZOS_CBUF *)pBlock, pMem);
    case Kind::Pbuf: return Zos_PbufFree((ST_ZOS_PBUF *)pBlock, pMem);
    default: return 1; // Dbuf and Sbuf pieces go with their block
    }
}

uint32_t Zos_UbufFreeX(PFN_ZOSUBUFFREE pfnFree, void *pBlock, void **ppMem)
{
    if (!ppMem || !*ppMem) return 0;
    uint32_t r = freeVia(pfnFree, pBlock, *ppMem);
    if (r == 0) *ppMem = nullptr;
    return r;
}

uint32_t Zos_UbufFreeSStrT(PFN_ZOSUBUFFREE pfnFree, void *pBlock, ST_ZOS_SSTR *pstStr)
{
    if (!pstStr || !pstStr->pcData) return 0;
    uint32_t r = freeVia(pfnFree, pBlock, pstStr->pcData);
    if (r == 0) {
        pstStr->pcData = nullptr;
        pstStr->iLen = 0;
    }
    return r;
}

uint32_t Zos_UbufFreeUStrT(PFN_ZOSUBUFFREE pfnFree, void *pBlock, ST_ZOS_USTR *pstStr)
{
    if (!pstStr || !pstStr->pcData) return 0;
    uint32_t r = freeVia(pfnFree, pBlock, pstStr->pcData);
    if (r == 0) {
        pstStr->pcData = nullptr;
        pstStr->iLen = 0;
    }
    return r;
}

uint32_t Zos_UbufCpyStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcText, char **ppcOut)
{
    return copyN(pfnAlloc, pBlock, pcText, pcText ? strlen(pcText) : 0, ppcOut, "UbufCpyNStr alloc memory.");
}

uint32_t Zos_UbufCpyNStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                          char **ppcOut)
{
    return copyN(pfnAlloc, pBlock, pcData, iLen, ppcOut, "UbufCpyNStr alloc memory.");
}

uint32_t Zos_UbufCpyNLStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                           char **ppcOut)
{
    return copyN(pfnAlloc, pBlock, pcData, iLen, ppcOut, "UbufCpyNLStr alloc memory.");
}

uint32_t Zos_UbufCpyXStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_SSTR *pstSrc, char **ppcOut)
{
    return copyN(pfnAlloc, pBlock, pstSrc ? pstSrc->pcData : nullptr, pstSrc ? pstSrc->iLen : 0, ppcOut,
                 "UbufCpyNStr alloc memory.");
}

uint32_t Zos_UbufCpyUXStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_USTR *pstSrc, char **ppcOut)
{
    return copyN(pfnAlloc, pBlock, pstSrc ? pstSrc->pcData : nullptr, pstSrc ? pstSrc->iLen : 0,
                 ppcOut, "UbufCpyNStr alloc memory.");
}

uint32_t Zos_UbufCpyFStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, char **ppcOut, const char *pcFmt, ...)
{
    if (!ppcOut) return 1;
    *ppcOut = nullptr;
    if (!pcFmt) return 0;
    va_list ap;
    va_start(ap, pcFmt);
    int n = Zos_PrintVSize(pcFmt, ap);
    va_end(ap);
    if (n <= 0) return 0;
    char *p = (char *)take(pfnAlloc, pBlock, (size_t)n + 1);
    if (!p) {
        ZOS_LOGE("UbufCpyFStr alloc memory.");
        return 1;
    }
    va_start(ap, pcFmt);
    Zos_VSPrintf(p, pcFmt, ap);
    va_end(ap);
    p[n] = 0;
    *ppcOut = p;
    return 0;
}

uint32_t Zos_UbufCpyNSStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                           ST_ZOS_SSTR *pstOut)
{
    if (!pstOut) return 1;
    pstOut->pcData = nullptr;
    pstOut->iLen = 0;
    char *p = nullptr;
    if (copyN(pfnAlloc, pBlock, pcData, iLen, &p, "UbufCpyNStr alloc memory.") != 0) {
        ZOS_LOGE("UbufCpyNSStr copy the string.");
        return 1;
    }
    if (p) {
        pstOut->pcData = p;
        pstOut->iLen = iLen;
    }
    return 0;
}

uint32_t Zos_UbufCpySStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcText, ST_ZOS_SSTR *pstOut)
{
    size_t len = pcText ? strlen(pcText) : 0;
    if (len > 0xFFFFFFFFu) return 1;
    return Zos_UbufCpyNSStrT(pfnAlloc, pBlock, pcText, (uint32_t)len, pstOut);
}

uint32_t Zos_UbufCpyXSStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_SSTR *pstSrc,
                           ST_ZOS_SSTR *pstOut)
{
    return Zos_UbufCpyNSStrT(pfnAlloc, pBlock, pstSrc ? pstSrc->pcData : nullptr, pstSrc ? pstSrc->iLen : 0,
                             pstOut);
}

/* ------------------------------------------------------------------ Ebuf */

uint32_t Zos_EbufInit(ST_ZOS_EBUF *pstEbuf, ST_ZOS_DBUF *pstDbuf, uint32_t iPieceSize)
{
    if (!pstEbuf || !pstDbuf || iPieceSize == 0) return 1;
    pstEbuf->iMagic = ZOS_EBUF_MAGIC;
    pstEbuf->iPieceSize = iPieceSize;
    pstEbuf->iLeft = 0;
    pstEbuf->pucPos = nullptr;
    pstEbuf->pstDbuf = pstDbuf;
    return 0;
}

static uint32_t ebufWrite(ST_ZOS_EBUF *e, const uint8_t *src, uint32_t len, const char *allocText)
{
    while (len) {
        if (e->iLeft == 0) {
            uint8_t *p = (uint8_t *)Zos_DbufAllocX(e->pstDbuf, e->iPieceSize);
            if (!p) {
                ZOS_LOGE("%s", allocText);
                return 1;
            }
            e->pucPos = p;
            e->iLeft = e->iPieceSize;
        }
        uint32_t n = len < e->iLeft ? len : e->iLeft;
        memcpy(e->pucPos, src, n);
        e->pucPos += n;
        e->iLeft -= n;
        src += n;
        len -= n;
        if (e->iLeft == 0) e->pucPos = nullptr;
    }
    return 0;
}

uint32_t Zos_EbufAddChr(ST_ZOS_EBUF *pstEbuf, uint8_t ucChr)
{
    if (!pstEbuf || pstEbuf->iMagic != ZOS_EBUF_MAGIC) {
        ZOS_LOGE("EbufAddChr invalid ebuf.");
        return 1;
    }
    return ebufWrite(pstEbuf, &ucChr, 1, "EbufAddChr alloc memory.");
}

uint32_t Zos_EbufAddStr(ST_ZOS_EBUF *pstEbuf, const void *pData, uint32_t iLen)
{
    if (!pstEbuf || pstEbuf->iMagic != ZOS_EBUF_MAGIC) {
        ZOS_LOGE("EbufAddStr invalid ebuf.");
        return 1;
    }
    if (!pData || iLen == 0) {
        ZOS_LOGE("EbufAddStr invalid string.");
        return 1;
    }
    return ebufWrite(pstEbuf, (const uint8_t *)pData, iLen, "EbufAddStr alloc memory.");
}

} // extern "C"
