// Data buffers over the "zos dbuf" pool.
#include "zos/zos_dbuf.h"

#include <string.h>

#include "zos/zos_dump.h"
#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"
#include "zos/zos_pool.h"

namespace {

// Keeps byte strings and scratch memory in reference-counted buffers, built as chains of pool
// blocks. Zos_DbufInit must run first: it makes the default pool held in g_dbuf, and creation is
// refused without it. Bytes enter at the end through the PstAdd calls or as reserved pieces
// through the Alloc calls, leave from either end through cut, and are read by offset through
// blockAt. Calls that take a Dbuf check it with Zos_DbufChkValid before touching its chain.
// Nothing here locks a Dbuf, so threads that share one must take turns.
struct DbufEnv {
    uint8_t ucInit = 0;
    ST_ZOS_POOL *pstPool = nullptr;
    ST_ZOS_MUTEX stMutex;
};
DbufEnv g_dbuf;

// iStart and iEnd count from this address. The live bytes lie between them, with iLen = iEnd -
// iStart and iEnd at most iCap: 100 bytes written and 30 cut from the front leave 30, 100 and a
// length of 70.
inline uint8_t *blkData(ST_ZOS_DBLK *b) { return (uint8_t *)b + ZOS_DBUF_BLK_HDR; }

// cap is the data room without the header. The block comes back unlinked, with its data area
// uncleared; on failure nothing is logged, which is left to the callers.
ST_ZOS_DBLK *newBlock(ST_ZOS_POOL *pool, uint32_t cap)
{
    ST_ZOS_DBLK *b = (ST_ZOS_DBLK *)Zos_PoolAlloc(pool, (size_t)cap + ZOS_DBUF_BLK_HDR);
    if (!b) return nullptr;
    b->pstNext = b->pstPrev = nullptr;
    b->iCap = cap;
    b->iLen = b->iStart = b->iEnd = 0;
    return b;
}

// Leaves d->iLen alone; the callers add the bytes themselves.
void linkLast(ST_ZOS_DBUF *d, ST_ZOS_DBLK *b)
{
    b->pstNext = nullptr;
    b->pstPrev = d->pstLast;
    if (d->pstLast) d->pstLast->pstNext = b;
    else d->pstFirst = b;
    d->pstLast = b;
}

// Also returns the block to the pool, so b is gone afterwards. d->iLen is not reduced here; cut
// has done that beforehand.
void unlinkBlk(ST_ZOS_DBUF *d, ST_ZOS_DBLK *b)
{
    if (b->pstPrev) b->pstPrev->pstNext = b->pstNext;
    else d->pstFirst = b->pstNext;
    if (b->pstNext) b->pstNext->pstPrev = b->pstPrev;
    else d->pstLast = b->pstPrev;
    Zos_PoolFree(d->pstPool, b);
}

// Drops the chain but keeps the head with its type, block size and references, so the Dbuf can be
// filled again.
void freeAll(ST_ZOS_DBUF *d)
{
    ST_ZOS_DBLK *b = d->pstFirst;
    while (b) {
        ST_ZOS_DBLK *n = b->pstNext;
        Zos_PoolFree(d->pstPool, b);
        b = n;
    }
    d->pstFirst = d->pstLast = nullptr;
    d->iLen = 0;
}

// The block holding byte `off` and the offset within its data.
ST_ZOS_DBLK *blockAt(ST_ZOS_DBUF *d, uint32_t off, uint32_t *inBlk)
{
    // With blocks of 100 and 50 bytes, offset 120 gives the second block and 20. The result is
    // relative to the live data, so callers still add iStart.
    for (ST_ZOS_DBLK *b = d->pstFirst; b; b = b->pstNext) {
        if (off < b->iLen) {
            *inBlk = off;
            return b;
        }
        off -= b->iLen;
    }
    return nullptr;
}

// Removes n bytes from the front (front = true) or the end, copying them to dst when given.
void cut(ST_ZOS_DBUF *d, uint32_t n, bool front, uint8_t *dst)
{
    // An end cut meets the last block first, so dst is filled backwards to keep the byte order.
    // Cutting 4 from "abc" and "de" writes "de" at 2, then "bc" at 0, giving "bcde".
    if (!front && dst) dst += n;
    // n must not exceed the length, or the loop would run out of blocks; the callers check this
    // first.
    d->iLen -= n;
    while (n) {
        ST_ZOS_DBLK *b = front ? d->pstFirst : d->pstLast;
        uint32_t take = b->iLen < n ? b->iLen : n;
        if (front) {
            if (dst) {
                memcpy(dst, blkData(b) + b->iStart, take);
                dst += take;
            }
        } else if (dst) {
            dst -= take;
            memcpy(dst, blkData(b) + b->iEnd - take, take);
        }
        n -= take;
        // A block that is used up goes back to the pool, so a cut leaves no empty blocks in the
        // chain.
        if (take == b->iLen) {
            unlinkBlk(d, b);
        } else {
            if (front) b->iStart += take;
            else b->iEnd -= take;
            b->iLen -= take;
        }
    }
}

void *allocPiece(ST_ZOS_DBUF *d, uint32_t size, bool lastOnly, const char *noData)
{
    // Memory buffers hand out 8-byte aligned sizes: a request for 13 takes 16, and the Dbuf's
    // length grows by 16 too.
    if (d->ucType == ZOS_DBUF_TYPE_MEM) size = (uint32_t)ZOS_ALIGN_UP((size_t)size, 8);
    // The last block has no successor, so with lastOnly the loop makes a single pass.
    for (ST_ZOS_DBLK *b = lastOnly ? d->pstLast : d->pstFirst; b; b = b->pstNext) {
        uint8_t *p = nullptr;
        // Room behind the data is tried first, then room that an earlier front cut left before it.
        // With capacity 128, start 40 and end 120, a piece of 16 does not fit behind, so the start
        // moves to 24 and the piece lies there. Blocks are not moved or resized, so the pointer
        // holds until the bytes are cut or freed.
        if (b->iCap - b->iEnd >= size) {
            p = blkData(b) + b->iEnd;
            b->iEnd += size;
        } else if (b->iStart >= size) {
            b->iStart -= size;
            p = blkData(b) + b->iStart;
        }
        if (p) {
            b->iLen += size;
            d->iLen += size;
            return p;
        }
    }
    // A piece larger than the block size gets a block of its own size; a smaller one leaves the
    // rest of the block for later requests.
    ST_ZOS_DBLK *b = newBlock(d->pstPool, size > d->iBlkSize ? size : d->iBlkSize);
    if (!b) {
        ZOS_LOGE("%s", noData);
        return nullptr;
    }
    b->iEnd = b->iLen = size;
    linkLast(d, b);
    d->iLen += size;
    return blkData(b);
}

// True means usable. excl names the type to refuse, not the one wanted: passing ZOS_DBUF_TYPE_MEM
// admits message buffers.
bool kindOk(ST_ZOS_DBUF *d, uint8_t excl, bool owner, bool data)
{
    return Zos_DbufChkValid(d, excl, owner, data) == 0;
}

} // namespace

extern "C" {

uint32_t Zos_DbufInit(void)
{
    // A repeated call succeeds without making a second pool.
    if (g_dbuf.ucInit) return 0;
    ST_ZOS_CFG *cfg = Zos_CfgLocate();
    if (!cfg) return 1;
    if (Zos_MutexCreate(&g_dbuf.stMutex) != 0) {
        ZOS_LOGE("DbufInit create mutex.");
        return 1;
    }
    g_dbuf.pstPool = Zos_PoolCreate(&cfg->stDbufPoolInfo);
    if (!g_dbuf.pstPool) {
        ZOS_LOGE("DbufInit create pool.");
        Zos_MutexDelete(&g_dbuf.stMutex);
        return 1;
    }
    // Set after both parts exist, as the other functions take this flag to mean that the pool is
    // there.
    g_dbuf.ucInit = 1;
    return 0;
}

// A Dbuf keeps a pointer to its pool, so those drawn from the default pool must be deleted before
// this call.
uint32_t Zos_DbufDestroy(void)
{
    if (!g_dbuf.ucInit) return 0;
    Zos_PoolDelete(g_dbuf.pstPool);
    g_dbuf.pstPool = nullptr;
    Zos_MutexDelete(&g_dbuf.stMutex);
    g_dbuf.ucInit = 0;
    return 0;
}

ST_ZOS_POOL *Zos_DbufGetPool(void) { return g_dbuf.ucInit ? g_dbuf.pstPool : nullptr; }

// Returns 0 when the Dbuf passes. The magic is tested before the other fields are relied on; type
// 255 switches the type test off.
uint32_t Zos_DbufChkValid(ST_ZOS_DBUF *pstDbuf, uint8_t ucExclType, uint32_t bOwner, uint32_t bData)
{
    if (!pstDbuf) {
        ZOS_LOGW("DbufChkValid null buffer.");
        return 1;
    }
    if (pstDbuf->iMagic != ZOS_DBUF_MAGIC) {
        ZOS_LOGE("DbufChkValid invalid magic.");
        return 1;
    }
    if (pstDbuf->ucRefCnt == 0) {
        ZOS_LOGE("DbufChkValid not in use.");
        return 1;
    }
    if (ucExclType != 255 && pstDbuf->ucType == ucExclType) {
        ZOS_LOGE("DbufChkValid invalid type.");
        return 1;
    }
    // Changing data is reserved to a sole holder, because the other holders of a shared Dbuf would
    // see the change.
    if (bOwner && pstDbuf->ucRefCnt >= 2) {
        ZOS_LOGE("DbufChkValid buffer reuse.");
        return 1;
    }
    if (bData && pstDbuf->iLen == 0) {
        ZOS_LOGE("DbufChkValid no data.");
        return 1;
    }
    return 0;
}

ST_ZOS_DBUF *Zos_DbufCreate(ST_ZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize)
{
    if (!g_dbuf.ucInit) return nullptr;
    if (ucType != ZOS_DBUF_TYPE_MSG && ucType != ZOS_DBUF_TYPE_MEM) {
        ZOS_LOGE("DbufCreate invalid type.");
        return nullptr;
    }
    ST_ZOS_POOL *pool = pstPool ? pstPool : g_dbuf.pstPool;
    // A smallest size no larger than the block header would make the subtraction below wrap
    // around.
    if (pool->iMagic != ZOS_POOL_MAGIC || pool->ucBktCnt == 0 || pool->iMinSize <= ZOS_DBUF_BLK_HDR) {
        ZOS_LOGE("DbufCreate invalid type.");
        return nullptr;
    }
    size_t minBlk = pool->iMinSize - ZOS_DBUF_BLK_HDR;
    size_t maxBlk = pool->iMaxSize - ZOS_DBUF_BLK_HDR;
    // An unsuitable block size is not an error: it is replaced by the smallest one the pool
    // offers, with a warning.
    if (iBlkSize < minBlk || iBlkSize > maxBlk) {
        ZOS_LOGW("DbufCreate invalid size %d, use %zu.", (int)iBlkSize, minBlk);
        iBlkSize = (uint32_t)minBlk;
    }
    ST_ZOS_DBUF *d = (ST_ZOS_DBUF *)Zos_PoolAllocClrd(pool, 56);
    if (!d) {
        ZOS_LOGE("DbufCreate alloc memory.");
        return nullptr;
    }
    if (ucType == ZOS_DBUF_TYPE_MEM) iBlkSize = (uint32_t)ZOS_ALIGN_UP((size_t)iBlkSize, 8);
    if (iBlkSize < minBlk) iBlkSize = (uint32_t)minBlk;
    d->iBlkSize = iBlkSize;
    d->pstPool = pool;
    d->ucType = ucType;
    d->ucRefCnt = 1;
    d->iMagic = ZOS_DBUF_MAGIC;
    return d;
}

static ST_ZOS_DBUF *createWith(ST_ZOS_POOL *pool, uint8_t type, uint32_t blk, uint32_t len, void **out, bool clrd)
{
    // Without clearing, length and out pointer must be given together or both left out: 10 bytes
    // with no pointer is refused, since the caller could not reach them. The cleared variant
    // allows that, as the zeros are usable data.
    if (!clrd && ((len == 0) != (out == nullptr))) {
        ZOS_LOGE("DbufCreateD invalid size or data.");
        return nullptr;
    }
    if (out) *out = nullptr;
    ST_ZOS_DBUF *d = Zos_DbufCreate(pool, type, blk);
    if (!d) {
        ZOS_LOGE("DbufCreateD create buffer.");
        return nullptr;
    }
    if (len) {
        void *p = clrd ? Zos_DbufAllocClrd(d, len) : Zos_DbufAlloc(d, len);
        if (!p) {
            ZOS_LOGE("DbufCreateD alloc data.");
            // The new Dbuf has one reference, so this frees it completely and the caller gets
            // nothing to clean up.
            Zos_DbufDelete(d);
            return nullptr;
        }
        if (out) *out = p;
    }
    return d;
}

ST_ZOS_DBUF *Zos_DbufCreateD(ST_ZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize, uint32_t iLen, void **ppData)
{
    return createWith(pstPool, ucType, iBlkSize, iLen, ppData, false);
}

ST_ZOS_DBUF *Zos_DbufCreateClrd(ST_ZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize, uint32_t iLen,
                                void **ppData)
{
    return createWith(pstPool, ucType, iBlkSize, iLen, ppData, true);
}

// Gives up one reference; the chain and head are freed when the last one goes. Null is accepted
// quietly.
void Zos_DbufDelete(ST_ZOS_DBUF *pstDbuf)
{
    if (!pstDbuf) return;
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufDelete invalid id.");
        return;
    }
    // The dump record serves the holders together, so it is deleted only with the last reference
    // and before the head is freed.
    if (pstDbuf->ucRefCnt == 1 && pstDbuf->pstDump) {
        Zos_DumpDelete(pstDbuf->pstDump);
        pstDbuf->pstDump = nullptr;
    }
    if (--pstDbuf->ucRefCnt) return;
    freeAll(pstDbuf);
    // Cleared before the head returns to the pool, so that a stale pointer fails the magic test
    // and dumpOne skips the node.
    pstDbuf->iMagic = 0;
    pstDbuf->ucType = 0;
    Zos_PoolFree(pstDbuf->pstPool, pstDbuf);
}

// Discards the data but keeps the Dbuf, unlike Zos_DbufDelete. It needs a sole reference.
uint32_t Zos_DbufFree(ST_ZOS_DBUF *pstDbuf)
{
    if (!kindOk(pstDbuf, 255, true, false)) {
        ZOS_LOGE("DbufFree invalid dbuf.");
        return 1;
    }
    freeAll(pstDbuf);
    return 0;
}

// Takes the first block with enough room, so a later piece can lie in an earlier block than the
// one before it. The piece is not cleared.
void *Zos_DbufAlloc(ST_ZOS_DBUF *pstDbuf, uint32_t iSize)
{
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufAlloc invalid id.");
        return nullptr;
    }
    if (iSize == 0) {
        ZOS_LOGE("DbufAlloc alloc 0 size.");
        return nullptr;
    }
    return allocPiece(pstDbuf, iSize, false, "DbufAlloc alloc data.");
}

void *Zos_DbufAllocClrd(ST_ZOS_DBUF *pstDbuf, uint32_t iSize)
{
    void *p = Zos_DbufAlloc(pstDbuf, iSize);
    // Clears the size asked for, not the bytes added by rounding.
    if (p) memset(p, 0, iSize);
    return p;
}

// Looks for room in the last block alone and otherwise starts another, leaving gaps in earlier
// blocks unused.
void *Zos_DbufAllocX(ST_ZOS_DBUF *pstDbuf, uint32_t iSize)
{
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufAllocX invalid id.");
        return nullptr;
    }
    if (iSize == 0) {
        ZOS_LOGE("DbufAllocX alloc 0 size.");
        return nullptr;
    }
    return allocPiece(pstDbuf, iSize, true, "DbufAlloc alloc data.");
}

uint32_t Zos_DbufPstAddMultD(ST_ZOS_DBUF *pstDbuf, const void *pData, uint32_t iLen)
{
    // Byte-wise appending is for message buffers; the rounding in memory buffers would put padding
    // between the bytes.
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, true, false)) {
        ZOS_LOGE("DbufPstAddMultD invalid id.");
        return 1;
    }
    if (iLen == 0 || !pData) return 1;
    // Written as a subtraction so that the test itself cannot overflow; it keeps the total length
    // within 32 bits.
    if (iLen > 0xFFFFFFFFu - pstDbuf->iLen) {
        ZOS_LOGE("DbufPstAddMultD add data.");
        return 1;
    }
    const uint8_t *src = (const uint8_t *)pData;
    ST_ZOS_DBLK *last = pstDbuf->pstLast;
    uint32_t room = last ? last->iCap - last->iEnd : 0;
    if (room >= iLen) {
        memcpy(blkData(last) + last->iEnd, src, iLen);
        last->iEnd += iLen;
        last->iLen += iLen;
        pstDbuf->iLen += iLen;
        return 0;
    }
    uint32_t rest = iLen - room;
    uint32_t bs = pstDbuf->iBlkSize;
    // Build the new chain apart so that a failure leaves the Dbuf unchanged.
    ST_ZOS_DBLK *head = nullptr, *tail = nullptr;
    auto add = [&](ST_ZOS_DBLK *b) {
        b->pstPrev = tail;
        if (tail) tail->pstNext = b;
        else head = b;
        tail = b;
    };
    bool ok = false;
    // One block for the whole remainder is tried first. With block size 128, room 20 and 300
    // bytes, 280 remain: a single block of 280, or, if the pool cannot supply it, blocks holding
    // 128, 128 and 24.
    if (rest > bs) {
        ST_ZOS_DBLK *b = newBlock(pstDbuf->pstPool, rest);
        if (b) {
            b->iEnd = b->iLen = rest;
            add(b);
            ok = true;
        }
    }
    if (!ok) {
        ok = true;
        uint32_t full = rest / bs, rem = rest % bs;
        for (uint32_t i = 0; i < full + (rem ? 1 : 0); i++) {
            ST_ZOS_DBLK *b = newBlock(pstDbuf->pstPool, bs);
            if (!b) {
                ok = false;
                break;
            }
            // The last block may be partly filled, but its capacity is still the full block size,
            // so later appends can use the rest.
            b->iEnd = b->iLen = i < full ? bs : rem;
            add(b);
        }
        if (!ok) {
            while (head) {
                ST_ZOS_DBLK *n = head->pstNext;
                Zos_PoolFree(pstDbuf->pstPool, head);
                head = n;
            }
            ZOS_LOGE("DbufAddData alloc data.");
            ZOS_LOGE("DbufPstAddMultD add data.");
            return 1;
        }
    }
    // The old last block is written only now, when no further allocation can fail.
    if (room) {
        memcpy(blkData(last) + last->iEnd, src, room);
        last->iEnd += room;
        last->iLen += room;
        src += room;
    }
    for (ST_ZOS_DBLK *b = head; b; b = b->pstNext) {
        memcpy(blkData(b), src, b->iLen);
        src += b->iLen;
    }
    // head is not null here: room was less than iLen, so at least one byte needed a new block.
    head->pstPrev = pstDbuf->pstLast;
    if (pstDbuf->pstLast) pstDbuf->pstLast->pstNext = head;
    else pstDbuf->pstFirst = head;
    pstDbuf->pstLast = tail;
    pstDbuf->iLen += iLen;
    return 0;
}

uint32_t Zos_DbufPstAddD(ST_ZOS_DBUF *pstDbuf, uint8_t ucByte)
{
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, true, false)) {
        ZOS_LOGE("DbufPstAddD invalid id.");
        return 1;
    }
    if (pstDbuf->iLen == 0xFFFFFFFFu) return 1;
    ST_ZOS_DBLK *b = pstDbuf->pstLast;
    // Room before iStart is not used here, because the byte has to follow the existing data.
    if (!b || b->iEnd >= b->iCap) {
        b = newBlock(pstDbuf->pstPool, pstDbuf->iBlkSize);
        if (!b) {
            ZOS_LOGE("DbufPstAddD alloc data.");
            return 1;
        }
        linkLast(pstDbuf, b);
    }
    blkData(b)[b->iEnd++] = ucByte;
    b->iLen++;
    pstDbuf->iLen++;
    return 0;
}

uint32_t Zos_DbufPstAddFmtD(ST_ZOS_DBUF *pstDbuf, const char *pcFmt, ...)
{
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, true, false)) {
        ZOS_LOGE("DbufPstAddFmtD invalid id.");
        return 1;
    }
    if (!pcFmt) return 1;
    va_list ap;
    va_start(ap, pcFmt);
    int n = Zos_PrintVSize(pcFmt, ap);
    va_end(ap);
    // A text that comes out empty is reported as failure, just like a formatting error.
    if (n <= 0) return 1;
    char local[128];
    char *buf = local;
    // Up to 127 characters fit in the local array with their terminator; from 128 on the text goes
    // to allocated memory.
    if (n >= (int)sizeof(local)) {
        buf = Zos_SysStrAllocN((size_t)n);
        if (!buf) {
            ZOS_LOGE("DbufPstAddFmtD alloc mem.");
            return 1;
        }
    }
    // The measuring pass used up the argument list, so it is started again.
    va_start(ap, pcFmt);
    Zos_VSPrintf(buf, pcFmt, ap);
    va_end(ap);
    // Passes the character count, so the terminator does not become part of the data.
    uint32_t r = Zos_DbufPstAddMultD(pstDbuf, buf, (uint32_t)n);
    if (buf != local) Zos_SysStrFree(buf);
    return r;
}

// A positive count removes bytes from the front, a negative one from the end: 5 drops the first
// five, -5 the last five. Zero is refused.
uint32_t Zos_DbufAdjD(ST_ZOS_DBUF *pstDbuf, int32_t iCount)
{
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, true, false)) {
        ZOS_LOGE("DbufAdjD invalid id.");
        return 1;
    }
    if (iCount == 0) return 1;
    // Negated in 64 bits because the smallest 32-bit value, -2147483648, has no positive
    // counterpart in 32 bits.
    uint32_t n = iCount > 0 ? (uint32_t)iCount : (uint32_t)(-(int64_t)iCount);
    if (n > pstDbuf->iLen) {
        ZOS_LOGE("DbufAdjD invalid length.");
        return 1;
    }
    if (n == pstDbuf->iLen) {
        freeAll(pstDbuf);
        return 0;
    }
    cut(pstDbuf, n, iCount > 0, nullptr);
    return 0;
}

// Shared body of the two delete calls. An empty Dbuf is refused even for a count of 0.
static uint32_t delMult(ST_ZOS_DBUF *d, uint32_t count, void *dst, bool front)
{
    const char *badId = front ? "DbufPreDelMultD invalid id." : "DbufPstDelMultD invalid id.";
    const char *badLen = front ? "DbufPreDelMultD invalid length." : "DbufPstDelMultD invalid length.";
    if (!kindOk(d, ZOS_DBUF_TYPE_MEM, true, true)) {
        ZOS_LOGE("%s", badId);
        return 1;
    }
    if (count > d->iLen) {
        ZOS_LOGE("%s", badLen);
        return 1;
    }
    // Without a destination the work goes to Zos_DbufAdjD, whose signed count explains the limit.
    // A count of 0 then fails there, while with a destination it succeeds and changes nothing.
    if (!dst) {
        if (count > 0x7FFFFFFFu) {
            ZOS_LOGE("%s", badLen);
            return 1;
        }
        return Zos_DbufAdjD(d, front ? (int32_t)count : -(int32_t)count);
    }
    if (count) cut(d, count, front, (uint8_t *)dst);
    return 0;
}

uint32_t Zos_DbufPreDelMultD(ST_ZOS_DBUF *pstDbuf, uint32_t iCount, void *pDst)
{
    return delMult(pstDbuf, iCount, pDst, true);
}

uint32_t Zos_DbufPstDelMultD(ST_ZOS_DBUF *pstDbuf, uint32_t iCount, void *pDst)
{
    return delMult(pstDbuf, iCount, pDst, false);
}

// Reads without removing, so a shared Dbuf is allowed. A length of 0 succeeds if the offset lies
// inside the data.
uint32_t Zos_DbufCopyD(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint32_t iLen, void *pDst)
{
    if (!pDst) return 1;
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, false, true)) {
        ZOS_LOGE("DbufCopyD invalid id.");
        return 1;
    }
    if (iOffset >= pstDbuf->iLen) {
        ZOS_LOGE("DbufCopyD invalid offset.");
        return 1;
    }
    if (iLen > pstDbuf->iLen - iOffset) {
        ZOS_LOGE("DbufCopyD invalid length.");
        return 1;
    }
    uint32_t in = 0;
    ST_ZOS_DBLK *b = blockAt(pstDbuf, iOffset, &in);
    uint8_t *dst = (uint8_t *)pDst;
    while (iLen && b) {
        // Only the first block is entered part-way. Copying 40 bytes from offset 80 of blocks with
        // 100 and 50 takes 20 from each.
        uint32_t take = b->iLen - in;
        if (take > iLen) take = iLen;
        memcpy(dst, blkData(b) + b->iStart + in, take);
        dst += take;
        iLen -= take;
        in = 0;
        b = b->pstNext;
    }
    return 0;
}

// An invalid Dbuf also yields 0, so the result does not tell it from an empty one.
uint32_t Zos_DbufLen(ST_ZOS_DBUF *pstDbuf)
{
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufLen invalid id.");
        return 0;
    }
    return pstDbuf->iLen;
}

// The result is the number of blocks in the chain, not a size in bytes.
uint32_t Zos_DbufBlkSize(ST_ZOS_DBUF *pstDbuf)
{
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufBlkSize invalid id.");
        return 0;
    }
    uint32_t n = 0;
    for (ST_ZOS_DBLK *b = pstDbuf->pstFirst; b; b = b->pstNext) n++;
    return n;
}

// Blocks count from 0; an index past the end gives 0.
uint32_t Zos_DbufBlkLen(ST_ZOS_DBUF *pstDbuf, uint32_t iIndex)
{
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufBlkLen invalid id.");
        return 0;
    }
    ST_ZOS_DBLK *b = pstDbuf->pstFirst;
    while (b && iIndex--) b = b->pstNext;
    return b ? b->iLen : 0;
}

// Turns an offset into an address. The bytes there are contiguous only to the end of that block,
// so longer reads should use Zos_DbufCopyD or a flat copy.
uint32_t Zos_DbufO2D(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint8_t **ppData)
{
    if (ppData) *ppData = nullptr;
    if (iOffset == 0xFFFFFFFFu || !ppData) {
        ZOS_LOGE("DbufO2D invalid parameter(s).");
        return 1;
    }
    if (!kindOk(pstDbuf, 255, false, true)) {
        ZOS_LOGE("DbufO2D invalid parameter(s).");
        return 1;
    }
    if (iOffset >= pstDbuf->iLen) {
        ZOS_LOGE("DbufO2D invalid offset.");
        return 1;
    }
    uint32_t in = 0;
    ST_ZOS_DBLK *b = blockAt(pstDbuf, iOffset, &in);
    *ppData = blkData(b) + b->iStart + in;
    return 0;
}

uint32_t Zos_DbufBlkO2D(ST_ZOS_DBUF *pstDbuf, uint32_t iIndex, uint32_t iOffset, uint8_t **ppData)
{
    if (ppData) *ppData = nullptr;
    if (iIndex == 0xFFFFFFFFu || !ppData) {
        ZOS_LOGE("DbufBlkO2D invalid parameter(s).");
        return 1;
    }
    if (!kindOk(pstDbuf, 255, false, false)) {
        ZOS_LOGE("DbufBlkO2D invalid parameter(s).");
        return 1;
    }
    ST_ZOS_DBLK *b = pstDbuf->pstFirst;
    while (b && iIndex--) b = b->pstNext;
    if (!b || b->iLen == 0) {
        ZOS_LOGE("DbufBlkO2D invalid index.");
        return 1;
    }
    // This offset asks for the end of the block's data. The address is one past the last byte, the
    // same as for an offset equal to iLen, so it marks a limit and is not for reading.
    if (iOffset == 0xFFFFFFFFu) {
        *ppData = blkData(b) + b->iEnd;
        return 0;
    }
    if (iOffset > b->iLen) {
        ZOS_LOGE("DbufBlkO2D invalid offset.");
        return 1;
    }
    *ppData = blkData(b) + b->iStart + iOffset;
    return 0;
}

uint32_t Zos_DbufIsFlat(ST_ZOS_DBUF *pstDbuf)
{
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, false, true)) {
        ZOS_LOGE("DbufIsFlat invalid parameter.");
        return 0;
    }
    // Data is known to exist here, so equal ends mean exactly one block and not an empty chain.
    return pstDbuf->pstFirst == pstDbuf->pstLast ? 1 : 0;
}

ST_ZOS_DBUF *Zos_DbufFlat(ST_ZOS_DBUF *pstDbuf)
{
    uint32_t len = Zos_DbufLen(pstDbuf);
    // An invalid Dbuf gives length 0, and Zos_DbufFlatX refuses it as well, so null comes back.
    return Zos_DbufFlatX(pstDbuf, 0, len);
}

// The source stays unchanged; the result is a separate Dbuf that the caller releases with
// Zos_DbufDelete.
ST_ZOS_DBUF *Zos_DbufFlatX(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint32_t iLen)
{
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, false, true) || iLen == 0 || iOffset >= pstDbuf->iLen ||
        iLen > pstDbuf->iLen - iOffset) {
        ZOS_LOGE("DbufFlatX invalid parameter.");
        return nullptr;
    }
    void *p = nullptr;
    // The message type avoids rounding the length. A length above the block size gets one block of
    // its own, so the copy can be filled through a single pointer.
    ST_ZOS_DBUF *n = Zos_DbufCreateD(nullptr, ZOS_DBUF_TYPE_MSG, 128, pstDbuf->iLen, &p);
    if (!n) {
        ZOS_LOGE("DbufFlatX create buffer.");
        return nullptr;
    }
    if (Zos_DbufCopyD(pstDbuf, iOffset, iLen, p) != 0) {
        Zos_DbufDelete(n);
        return nullptr;
    }
    return n;
}

uint32_t Zos_DbufSaveFile(ST_ZOS_DBUF *pstDbuf, const char *pcPath)
{
    if (!pcPath || !pcPath[0]) {
        ZOS_LOGE("DbufSaveFile no file name.");
        return 1;
    }
    ST_ZFILE_SS *file = nullptr;
    if (Zfile_OpenS(pcPath, &file) != 0 || !file) {
        ZOS_LOGE("DbufSaveFile open file(%s).", pcPath);
        return 1;
    }
    if (!kindOk(pstDbuf, ZOS_DBUF_TYPE_MEM, true, false)) {
        ZOS_LOGE("DbufSaveFileX invalid id.");
        Zfile_CloseS(file);
        return 1;
    }
    uint32_t r = 0;
    for (ST_ZOS_DBLK *b = pstDbuf->pstFirst; b && r == 0; b = b->pstNext) {
        if (!b->iLen) continue;
        uint32_t len = b->iLen;
        // len goes in as the size wanted and comes back as the size written, so a short write
        // counts as failure and ends the loop.
        if (Zfile_WriteS(file, blkData(b) + b->iStart, &len) != 0 || len != b->iLen) r = 1;
    }
    // A failed write leaves the save abandoned and the old file in place.
    if (Zfile_CloseS(file) != 0) r = 1;
    return r;
}

uint32_t Zos_DbufDumpCreate(ST_ZOS_DBUF *pstDbuf, const char *pcName, uint32_t iDepth, const char *pcFile,
                            uint32_t iLine)
{
    // Depth 0 means tracing is off, which counts as success.
    if (iDepth == 0) return 0;
    if (!kindOk(pstDbuf, 255, false, false)) return 1;
    // One Dbuf carries one dump record, so an earlier one is released before the pointer is
    // replaced.
    if (pstDbuf->pstDump) Zos_DumpDelete(pstDbuf->pstDump);
    pstDbuf->pstDump = Zos_DumpCreate(pcName, iDepth);
    if (!pstDbuf->pstDump) return 1;
    return Zos_DumpStack(pstDbuf->pstDump, pcFile, iLine,
                         pstDbuf->ucType == ZOS_DBUF_TYPE_MEM ? "membuf create" : "msgbuf create", pstDbuf->ucRefCnt);
}

uint32_t Zos_DbufDumpStack(ST_ZOS_DBUF *pstDbuf, const char *pcFile, uint32_t iLine, uint32_t iEvent)
{
    if (!kindOk(pstDbuf, 255, false, false)) return 1;
    if (!pstDbuf->pstDump) return 0;
    // Logs the count as it will be after the release: with two references it shows 1. It must
    // therefore be called before Zos_DbufDelete. Event 0 is a creation and other values are logged
    // as a clone.
    if (iEvent == 1) return Zos_DumpStack(pstDbuf->pstDump, pcFile, iLine, "delete", pstDbuf->ucRefCnt - 1u);
    if (iEvent == 0)
        return Zos_DumpStack(pstDbuf->pstDump, pcFile, iLine,
                             pstDbuf->ucType == ZOS_DBUF_TYPE_MEM ? "membuf create" : "msgbuf create",
                             pstDbuf->ucRefCnt);
    return Zos_DumpStack(pstDbuf->pstDump, pcFile, iLine, "clone", pstDbuf->ucRefCnt);
}

uint32_t Zos_DbufDbgShow(void)
{
    ST_ZOS_POOL *pool = Zos_DbufGetPool();
    if (!pool) return 1;
    bool locked = (pool->wFlags & ZOS_POOL_FLAG_MUTEX) != 0;
    // Held for the whole report, so the figures of the different rows belong to the same moment.
    if (locked) Zos_MutexLock(&pool->stMutex);
    Zos_Printf("\r\n    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n");
    Zos_Printf("    ------      -----       ----  ----------    -------    -------\r\n");
    uint32_t total = 0, used = 0, freeB = 0;
    // Starts at 1 because size class 0 holds the Dbuf heads, which get their own row below.
    for (uint32_t i = 1; i < pool->ucBktCnt; i++) {
        ST_ZOS_BKT *b = &pool->pstBkts[i];
        Zos_Printf("%10zu %10d %10d %11u %10u %10u\r\n", (size_t)(b->iSize - ZOS_DBUF_BLK_HDR), (int)b->iTotal,
                   (int)b->iFree, b->iPeak, b->iAlloc, b->iRelease);
        // Uses full node sizes, headers included, whereas the size printed in the row leaves the
        // header out.
        total += b->iSize * b->iTotal;
        freeB += b->iSize * b->iFree;
    }
    used = total - freeB;
    ST_ZOS_BKT *r = &pool->pstBkts[0];
    Zos_Printf("\r\n             total       free       peek       request       release  \r\n");
    Zos_Printf("Dbuf:   %10d %10d %10u %13u %13u \r\n", (int)r->iTotal, (int)r->iFree, r->iPeak, r->iAlloc,
               r->iRelease);
    Zos_Printf("\r\n             total       used       free  \r\n");
    Zos_Printf("Mem:    %10u %10u %10u \r\n\r\n", total, used, freeB);
    if (locked) Zos_MutexUnlock(&pool->stMutex);
    return 0;
}

namespace {
struct DumpWalk {
    int iNo = 0;
};
// Called for one piece of memory at a time; the counter in ctx survives between calls and numbers
// the entries.
void dumpOne(void *ctx, void *mem)
{
    DumpWalk *w = (DumpWalk *)ctx;
    ST_ZOS_DBUF *d = (ST_ZOS_DBUF *)mem;
    // Skips memory that holds no live Dbuf, and Dbufs for which no dump was started.
    if (d->iMagic != ZOS_DBUF_MAGIC || !d->pstDump) return;
    if (w->iNo == 0) Zos_Printf("\r\n-----------------------------------\r\n");
    uint32_t blocks = 0;
    for (ST_ZOS_DBLK *b = d->pstFirst; b; b = b->pstNext) blocks++;
    Zos_Printf("[No.%d] (dbuf: %p ref: %d len: %u block: %u)\r\n", ++w->iNo, (void *)d, (int)d->ucRefCnt, d->iLen,
               blocks);
    Zos_DumpPrint(d->pstDump);
    Zos_Printf("------------------------------------\r\n\r\n");
}
} // namespace

uint32_t Zos_DbufDumpDbgShow(void)
{
    ST_ZOS_POOL *pool = Zos_DbufGetPool();
    if (!pool) return 1;
    DumpWalk w;
    // w lives on this stack frame, so the walk has to finish before the function returns.
    return Zos_PoolWalkBkt(pool, 0, dumpOne, &w);
}

} // extern "C"
