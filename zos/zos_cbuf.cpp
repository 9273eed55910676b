// Cbuf memory blocks and their bitmap block pool.
#include "zos/zos_cbuf.h"

#include <string.h>

#include <initializer_list>

#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"
#include "zos/zos_walk_ahead.h"

extern "C" {
// Indexed by a bitmap byte (bit 0 is the lowest unit, 1 = in use): clear bits
// from bit 0 up, clear bits from bit 7 down, longest clear run, its lowest start.
const uint8_t m_aucZosBpoolRightFreeBits[256] = {
    8, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
};
const uint8_t m_aucZosBpoolLeftFreeBits[256] = {
    8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint8_t m_aucZosBpoolMaxFreeBits[256] = {
    8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    5, 4, 3, 3, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2,
    4, 3, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2,
    6, 5, 4, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2,
    4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 1,
    5, 4, 3, 3, 2, 2, 2, 2, 3, 2, 1, 1, 2, 1, 1, 1,
    4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 1,
    7, 6, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 3, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2,
    5, 4, 3, 3, 2, 2, 2, 2, 3, 2, 1, 1, 2, 1, 1, 1,
    4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 1,
    6, 5, 4, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2,
    4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 1,
    5, 4, 3, 3, 2, 2, 2, 2, 3, 2, 1, 1, 2, 1, 1, 1,
    4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 0,
};
const uint8_t m_aucZosBpoolMaxFreeBitsStart[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
    0, 1, 5, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5, 5,
    0, 1, 2, 2, 0, 3, 3, 3, 0, 1, 6, 6, 0, 6, 6, 6,
    0, 1, 2, 2, 0, 6, 6, 6, 0, 1, 6, 6, 0, 6, 6, 6,
    0, 1, 2, 2, 3, 3, 3, 3, 0, 1, 4, 4, 0, 4, 4, 4,
    0, 1, 2, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 5,
    0, 1, 2, 2, 0, 3, 3, 3, 0, 1, 0, 2, 0, 1, 0, 4,
    0, 1, 2, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 7,
    0, 1, 2, 2, 3, 3, 3, 3, 0, 4, 4, 4, 4, 4, 4, 4,
    0, 1, 2, 2, 0, 5, 5, 5, 0, 1, 5, 5, 0, 5, 5, 5,
    0, 1, 2, 2, 0, 3, 3, 3, 0, 1, 0, 2, 0, 1, 0, 4,
    0, 1, 2, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 6,
    0, 1, 2, 2, 3, 3, 3, 3, 0, 1, 4, 4, 0, 4, 4, 4,
    0, 1, 2, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 5,
    0, 1, 2, 2, 0, 3, 3, 3, 0, 1, 0, 2, 0, 1, 0, 4,
    0, 1, 2, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 0,
};
} // extern "C"

namespace {

const size_t kLargeHdr = 24; // links, size, marker
const uint16_t kSmallMark = 0xFDFE;
const uint32_t kLongMark = 0x0D1A2A3Cu;

// Unit sizes are powers of two: divisions by them are shifts.
inline uint32_t unitShift(const ST_ZOS_BPOOL *p) { return (uint32_t)__builtin_ctz(p->iUnitSize | 0x80000000u); }

inline bool cbufValid(const ST_ZOS_CBUF *c) { return c && c->iMagic == ZOS_CBUF_MAGIC; }
inline bool bpoolValid(const ST_ZOS_BPOOL *p) { return p && p->iMagic == ZOS_BPOOL_MAGIC; }

inline void setBits(uint8_t *bm, uint32_t start, uint32_t n, bool on)
{
    if (n == 0) return;
    uint32_t first = start >> 3, last = (start + n - 1) >> 3;
    uint8_t lo = (uint8_t)(0xFFu << (start & 7));
    uint8_t hi = (uint8_t)(0xFFu >> (7 - ((start + n - 1) & 7)));
    if (first == last) {
        uint8_t m = lo & hi;
        bm[first] = on ? (uint8_t)(bm[first] | m) : (uint8_t)(bm[first] & ~m);
        return;
    }
    bm[first] = on ? (uint8_t)(bm[first] | lo) : (uint8_t)(bm[first] & ~lo);
    // Runs of a bucket are short: whole bytes in between are stored in place.
    uint8_t v = on ? 0xFF : 0;
    if (last - first <= 16) {
        for (uint32_t j = first + 1; j < last; j++) bm[j] = v;
    } else {
        memset(bm + first + 1, v, last - first - 1);
    }
    bm[last] = on ? (uint8_t)(bm[last] | hi) : (uint8_t)(bm[last] & ~hi);
}

// True when bits start to start + n - 1 (n > 0) are all set; whole bytes at a time.
bool bitsAllSet(const uint8_t *bm, uint32_t start, uint32_t n)
{
    uint32_t first = start >> 3, last = (start + n - 1) >> 3;
    uint8_t lo = (uint8_t)(0xFFu << (start & 7));
    uint8_t hi = (uint8_t)(0xFFu >> (7 - ((start + n - 1) & 7)));
    if (first == last) return (bm[first] & lo & hi) == (lo & hi);
    if ((bm[first] & lo) != lo || (bm[last] & hi) != hi) return false;
    for (uint32_t j = first + 1; j < last; j++)
        if (bm[j] != 0xFF) return false;
    return true;
}

// bInCbuf bits: the header lives in the Cbuf's record; so do its units.
const uint32_t kHdrInRecord = 1;
const uint32_t kUnitsInRecord = 2;

inline void freeBucket(ST_ZOS_BBKT *b)
{
    b->iMagic = 0;
    if (!(b->bInCbuf & kUnitsInRecord)) Zos_Free(b->pucMem);
    if (!b->bInCbuf) Zos_Free(b);
}

inline void freeBucketList(ST_ZOS_MLIST *l)
{
    ST_ZOS_BBKT *b;
    while ((b = (ST_ZOS_BBKT *)ZosMl_Dequeue(l)) != nullptr) freeBucket(b);
}

ST_ZOS_BBKT *bucketHolding(ST_ZOS_BPOOL *p, const void *addr)
{
    for (int k = 0; k < 2; k++) {
        ST_ZOS_MLIST *l = k == 0 ? &p->stSpaceList : &p->stFullList;
        for (ST_ZOS_MLNODE *n = l->pstHead; n; n = n->pstNext) {
            ST_ZOS_BBKT *b = (ST_ZOS_BBKT *)n;
            if ((const uint8_t *)addr >= b->pucStart && (const uint8_t *)addr < b->pucEnd) return b;
        }
    }
    return nullptr;
}

uint32_t bucketBytes(uint32_t e)
{
    uint32_t h = ((e + 31) / 2) & ~0xFu;
    if (h == 0) return 32;
    if (h > 2047) return 4096;
    if (h < 32) return 32;
    uint32_t p = 32;
    while (p <= h) p <<= 1;
    return p;
}

void poolInit(ST_ZOS_BPOOL *p, uint32_t iType, uint32_t iDftBytes, uint32_t iUnitSize)
{
    static const uint8_t hdr[4] = {4, 12, 8, 16};
    p->ucType = (uint8_t)iType;
    p->ucHdrSize = hdr[iType];
    p->ucSmallNode = iType <= 1;
    p->ucBktPtr = iType == 1 || iType == 3;
    p->iDftBytes = (uint32_t)ZOS_ALIGN_UP((size_t)iDftBytes, 32);
    uint32_t u = 4;
    if (iUnitSize >= 2) {
        u = 1;
        while (u <= iUnitSize / 2) u <<= 1;
    }
    p->iUnitSize = u;
    ZosMl_Init(&p->stSpaceList);
    ZosMl_Init(&p->stFullList);
    p->iMagic = ZOS_BPOOL_MAGIC;
}

// A Cbuf, its block pool and the header of its first bucket are one
// allocation; the bitmap of that bucket follows the record.
// What a release reads (the words in front, the Cbuf, its pool's lists) comes
// first, on as few cache lines as the records allow; the slot follows.
struct CbufRecord {
    uint32_t iSpareBytes; // unit memory kept after the bitmap for the slot (0: none)
    uint16_t bSlotUnits; // the slot's bucket, while in use, has its units there
    uint16_t usPieceEnd; // where the record's pool piece is taken to end, in 8-byte steps
    ST_ZOS_CBUF stCbuf;
    ST_ZOS_BPOOL stPool;
    ST_ZOS_BBKT stSlot; // marker set while it serves as a bucket
};
static_assert(sizeof(CbufRecord) % 8 == 0, "bitmap follows the record");

inline CbufRecord *recordOf(ST_ZOS_CBUF *c)
{
    return reinterpret_cast<CbufRecord *>((uint8_t *)c - offsetof(CbufRecord, stCbuf));
}

// Bitmap bytes kept after the record: enough for a bucket of the default size
// (a Cbuf's pool has 4-byte units).
inline uint32_t slotBitmapBytes(uint32_t dftBytes) { return (dftBytes / 4 + 7) / 8; }

// The allocator checks a guard word just past a piece when it is freed, a
// line the Cbuf itself never touches. Its classes are powers of two: the
// piece of a record is taken to end at the power of two that holds it (only
// a hint for the prefetch).
inline uint16_t pieceEnd(size_t bytes)
{
    size_t p = 32;
    while (p < bytes && p < 0x40000) p <<= 1;
    return (uint16_t)(p / 8);
}

// Unit memory kept in a record starts on 8 bytes after the bitmap.
inline uint8_t *recordUnits(CbufRecord *r)
{
    return (uint8_t *)r + ZOS_ALIGN_UP(sizeof(CbufRecord) + slotBitmapBytes(r->stPool.iDftBytes), 8);
}

// What a new bucket may take from its Cbuf's record: the spare header (with
// room for bm bitmap bytes) and, when mem is set, bytes of unit memory.
struct RecordSpare {
    ST_ZOS_BBKT *slot;
    uint32_t bm;
    uint8_t *mem;
    uint32_t bytes;
    uint16_t *unitsIn; // told whether the units went there
};

// Header fields of a new bucket of units whose unit memory (mem, bias bytes in
// front of the units) is taken; the bitmap is at b + 1 and zeroed.
void bucketInit(ST_ZOS_BPOOL *pool, ST_ZOS_BBKT *b, uint32_t units, uint8_t *mem, size_t bias)
{
    uint32_t bmLen = (units + 7) / 8;
    b->iTotal = units;
    b->iFree = units;
    b->iBitmapLen = bmLen;
    b->pstPool = pool;
    b->pucBitmap = (uint8_t *)(b + 1);
    // Bits past the last unit are marked taken so no run reaches beyond the memory.
    if (units & 7) setBits(b->pucBitmap, units, bmLen * 8 - units, true);
    b->pucMem = mem;
    b->pucStart = mem + bias;
    b->pucEnd = b->pucStart + (size_t)units * pool->iUnitSize;
    b->iMagic = ZOS_BBKT_MAGIC;
    ZosMl_Append(&pool->stSpaceList, b);
}

// Bytes in front of a bucket's units. Runs are whole 8-byte steps and start
// just before an 8-byte boundary, so the pieces handed out after their header
// hold pointers and 64-bit fields aligned. With 4-byte units a bucket with a
// unit to spare needs no shift of its memory (runs then start on odd units,
// see takeRun), which keeps a power-of-two bucket in the pool class of its size.
size_t bucketBias(const ST_ZOS_BPOOL *pool, uint32_t iDftUnits, uint32_t iNeedUnits)
{
    size_t bias = (8 - pool->ucHdrSize % 8) % 8;
    if (bias == 4 && pool->iUnitSize == 4 && iDftUnits > iNeedUnits) bias = 0;
    return bias;
}

// Creates a bucket; its header goes into slot (a Cbuf's spare header with
// room for slotBm bitmap bytes) when given and large enough.
uint32_t bucketCreate(ST_ZOS_BPOOL *pool, uint32_t iDftUnits, uint32_t iNeedUnits, const RecordSpare *spare,
                      ST_ZOS_BBKT **ppstBkt)
{
    uint32_t units = iDftUnits > iNeedUnits ? iDftUnits : iNeedUnits;
    uint32_t bmLen = (units + 7) / 8;
    bool inSlot = spare && bmLen <= spare->bm;
    ST_ZOS_BBKT *b = inSlot ? spare->slot : (ST_ZOS_BBKT *)Zos_Malloc(sizeof(ST_ZOS_BBKT) + bmLen);
    if (!b) {
        ZOS_LOGE("BbktCreate alloc bucket.");
        return 1;
    }
    size_t bias = bucketBias(pool, iDftUnits, iNeedUnits);
    size_t memBytes = (size_t)units * pool->iUnitSize + bias;
    bool unitsIn = inSlot && spare->mem && memBytes <= spare->bytes;
    uint8_t *mem = unitsIn ? spare->mem : (uint8_t *)Zos_Malloc(memBytes);
    if (!mem) {
        ZOS_LOGE("BbktCreate alloc memory.");
        if (!inSlot) Zos_Free(b);
        return 1;
    }
    b->stLink.pstNext = b->stLink.pstPrev = nullptr;
    b->bInCbuf = inSlot ? (unitsIn ? kHdrInRecord | kUnitsInRecord : kHdrInRecord) : 0;
    if (inSlot) *spare->unitsIn = unitsIn;
    memset(b + 1, 0, bmLen);
    bucketInit(pool, b, units, mem, bias);
    *ppstBkt = b;
    return 0;
}

} // namespace

extern "C" {

/* ------------------------------------------------------------ block pool */

ST_ZOS_BPOOL *Zos_BpoolCreate(uint32_t iType, uint32_t iDftBytes, uint32_t iUnitSize)
{
    if (iType >= 4) {
        ZOS_LOGE("BpoolCreate unknown type.");
        return nullptr;
    }
    ST_ZOS_BPOOL *p = (ST_ZOS_BPOOL *)Zos_Malloc(sizeof(ST_ZOS_BPOOL));
    if (!p) {
        ZOS_LOGE("BpoolCreate alloc memory.");
        return nullptr;
    }
    poolInit(p, iType, iDftBytes, iUnitSize);
    return p;
}

void Zos_BpoolDelete(ST_ZOS_BPOOL *pstPool)
{
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolDelete invalid pool.");
        return;
    }
    freeBucketList(&pstPool->stSpaceList);
    freeBucketList(&pstPool->stFullList);
    pstPool->iMagic = 0;
    Zos_Free(pstPool);
}

void Zos_BpoolClean(ST_ZOS_BPOOL *pstPool)
{
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolClean invalid pool.");
        return;
    }
    freeBucketList(&pstPool->stSpaceList);
    freeBucketList(&pstPool->stFullList);
}

uint32_t Zos_BbktCreate(ST_ZOS_BPOOL *pstPool, uint32_t iDftUnits, uint32_t iNeedUnits, ST_ZOS_BBKT **ppstBkt)
{
    return bucketCreate(pstPool, iDftUnits, iNeedUnits, nullptr, ppstBkt);
}

uint32_t Zos_BbktAlloc(ST_ZOS_BBKT *pstBkt, uint32_t iUnits, uint32_t iUnitSize, void **ppMem)
{
    const uint8_t *bm = pstBkt->pucBitmap;
    bool open = false;
    uint32_t start = 0, got = 0;
    for (uint32_t j = 0; j < pstBkt->iBitmapLen; j++) {
        uint8_t b = bm[j];
        if (open) {
            uint32_t rem = iUnits - got;
            if (m_aucZosBpoolRightFreeBits[b] >= rem) {
                got = iUnits;
                break;
            }
            if (b == 0) {
                got += 8;
                continue;
            }
            open = false; // the run is broken; look at this byte afresh
        }
        if (m_aucZosBpoolMaxFreeBits[b] >= iUnits) {
            start = j * 8 + m_aucZosBpoolMaxFreeBitsStart[b];
            got = iUnits;
            break;
        }
        if (m_aucZosBpoolLeftFreeBits[b]) {
            open = true;
            got = m_aucZosBpoolLeftFreeBits[b];
            start = j * 8 + 8 - got;
        }
    }
    if (got < iUnits) return 1;
    setBits(pstBkt->pucBitmap, start, iUnits, true);
    pstBkt->iFree -= iUnits;
    *ppMem = pstBkt->pucStart + (size_t)start * iUnitSize;
    return 0;
}

namespace {

// Takes a run of units from a bucket so that the piece after its header is
// 8-byte aligned. In a bucket whose 4-byte units start on 8 bytes with a
// 4-byte header, that is a run at an odd unit: one unit more is searched and
// the one not needed given back.
uint32_t takeRun(const ST_ZOS_BPOOL *pool, ST_ZOS_BBKT *b, uint32_t units, void **run)
{
    bool odd = pool->iUnitSize == 4 && (((uintptr_t)b->pucStart + pool->ucHdrSize) & 7) == 4;
    if (b->iFree == b->iTotal && b->iTotal >= units + odd) {
        // An empty bucket: the first fit is its first unit (the second when odd).
        setBits(b->pucBitmap, odd, units, true);
        b->iFree -= units;
        *run = b->pucStart + (size_t)odd * pool->iUnitSize;
        return 0;
    }
    if (!odd) return b->iFree >= units ? Zos_BbktAlloc(b, units, pool->iUnitSize, run) : 1;
    if (b->iFree < units + 1 || Zos_BbktAlloc(b, units + 1, 4, run) != 0) return 1;
    uint32_t start = (uint32_t)(((uint8_t *)*run - b->pucStart) / 4);
    uint32_t spare = (start & 1) ? start + units : start;
    setBits(b->pucBitmap, spare, 1, false);
    b->iFree++;
    if (!(start & 1)) *run = (uint8_t *)*run + 4;
    return 0;
}

} // namespace

void *Zos_BpoolAlloc(ST_ZOS_BPOOL *pstPool, size_t zSize)
{
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolAlloc invalid pool.");
        return nullptr;
    }
    if (zSize == 0) return nullptr;
    return Zos_BpoolAllocX(pstPool, pstPool->iDftBytes, zSize);
}

} // extern "C"

namespace {

// Allocation from a valid pool, size above 0. A new bucket's header goes into
// slot (see bucketCreate) when one is given.
void *bpoolAllocIn(ST_ZOS_BPOOL *pstPool, uint32_t iDftBytes, size_t zSize, const RecordSpare *spare)
{
    if (zSize > 0xFFFFFFFFu - 64) {
        ZOS_LOGE("BpoolAllocX size too large.");
        return nullptr;
    }
    size_t step = pstPool->iUnitSize < 8 ? 8 : pstPool->iUnitSize;
    size_t bytes = ZOS_ALIGN_UP(zSize + pstPool->ucHdrSize, step);
    const uint32_t sh = unitShift(pstPool);
    size_t units = bytes >> sh;
    if (pstPool->ucSmallNode && units >= 0xFFFF) {
        ZOS_LOGE("BpoolAllocX size too large for small node.");
        return nullptr;
    }
    if (units > (0xFFFFFFF0u >> sh)) {
        ZOS_LOGE("BpoolAllocX size too large.");
        return nullptr;
    }
    void *run = nullptr;
    ST_ZOS_BBKT *b = nullptr;
    for (ST_ZOS_MLNODE *n = pstPool->stSpaceList.pstHead; n; n = n->pstNext) {
        ST_ZOS_BBKT *c = (ST_ZOS_BBKT *)n;
        if (c->iFree >= units && takeRun(pstPool, c, (uint32_t)units, &run) == 0) {
            b = c;
            break;
        }
    }
    if (!b) {
        uint32_t dft = (uint32_t)(ZOS_ALIGN_UP((size_t)iDftBytes, 32) >> sh);
        if (dft == 0) dft = 1;
        if (bucketCreate(pstPool, dft, (uint32_t)units, spare, &b) != 0) {
            ZOS_LOGE("BpoolAllocX create new bucket.");
            return nullptr;
        }
        if (takeRun(pstPool, b, (uint32_t)units, &run) != 0) {
            ZOS_LOGE("BpoolAllocX alloc the memory.");
            return nullptr;
        }
    }
    uint8_t *h = (uint8_t *)run;
    switch (pstPool->ucType) {
    case 0: {
        uint16_t w[2] = {kSmallMark, (uint16_t)units};
        memcpy(h, w, 4);
        break;
    }
    case 1: {
        uint16_t w[2] = {kSmallMark, (uint16_t)units};
        memcpy(h, &b, sizeof(b));
        memcpy(h + 8, w, 4);
        break;
    }
    default: {
        uint32_t w[2] = {kLongMark, (uint32_t)units};
        memcpy(h, w, 8);
        if (pstPool->ucType == 3) memcpy(h + 8, &b, sizeof(b));
        break;
    }
    }
    if (b->iFree < 2) {
        ZosMl_Remove(&pstPool->stSpaceList, b);
        ZosMl_Append(&pstPool->stFullList, b);
    }
    return h + pstPool->ucHdrSize;
}

} // namespace

extern "C" {

void *Zos_BpoolAllocX(ST_ZOS_BPOOL *pstPool, uint32_t iDftBytes, size_t zSize)
{
    if (zSize == 0) return nullptr;
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolAllocX invalid pool.");
        return nullptr;
    }
    return bpoolAllocIn(pstPool, iDftBytes, zSize, nullptr);
}

namespace {

// The unit count in a piece's header, checked against the pool's type.
uint32_t readHeader(const ST_ZOS_BPOOL *pstPool, const uint8_t *h, uint32_t *piUnits)
{
    uint32_t units = 0;
    if (pstPool->ucType <= 1) {
        uint16_t w[2];
        memcpy(w, h + (pstPool->ucType == 1 ? 8 : 0), 4);
        if (w[0] != kSmallMark) {
            ZOS_LOGE(pstPool->ucType == 0 ? "BbktFromMem invalid snode." : "BbktFromMem invalid sqnode.");
            return 1;
        }
        units = w[1];
    } else {
        uint32_t w[2];
        memcpy(w, h, 8);
        if (w[0] != kLongMark) {
            ZOS_LOGE(pstPool->ucType == 2 ? "BbktFromMem invalid lnode." : "BbktFromMem invalid lqnode.");
            return 1;
        }
        units = w[1];
    }
    *piUnits = units;
    return 0;
}

// Frees the piece whose header is at h. A caller that has found the bucket
// holding the piece passes it, so that the buckets are searched once.
uint32_t bpoolFreeAt(ST_ZOS_BPOOL *pstPool, uint8_t *h, ST_ZOS_BBKT *b)
{
    if (!b || h < b->pucStart || h >= b->pucEnd) b = bucketHolding(pstPool, h);
    if (!b) {
        ZOS_LOGE("BpoolFree invalid memory.");
        return 1;
    }
    uint32_t units = 0;
    if (readHeader(pstPool, h, &units) != 0 || b->iMagic != ZOS_BBKT_MAGIC) return 1;
    size_t off = (size_t)(h - b->pucStart);
    uint32_t start = (uint32_t)(off >> unitShift(pstPool));
    bool ok = (off & (pstPool->iUnitSize - 1)) == 0 && units != 0 && units <= b->iTotal && start <= b->iTotal - units;
    ok = ok && bitsAllSet(b->pucBitmap, start, units);
    if (!ok) {
        ZOS_LOGE("BpoolFree invalid memory.");
        return 1;
    }
    memset(h, 0, pstPool->ucHdrSize);
    uint32_t before = b->iFree;
    b->iFree += units;
    setBits(b->pucBitmap, start, units, false);
    if (before < 2) {
        ZosMl_Remove(&pstPool->stFullList, b);
        ZosMl_Append(&pstPool->stSpaceList, b);
    }
    if (b->iFree == b->iTotal) {
        ZosMl_Remove(&pstPool->stSpaceList, b);
        freeBucket(b);
    }
    return 0;
}

} // namespace

uint32_t Zos_BbktFind(ST_ZOS_BPOOL *pstPool, void *pHdr, uint32_t *piUnits, ST_ZOS_BBKT **ppstBkt)
{
    uint8_t *h = (uint8_t *)pHdr;
    uint32_t units = 0;
    if (readHeader(pstPool, h, &units) != 0) return 1;
    // The bucket is always located by address: a pointer stored in the header
    // could have been overwritten.
    ST_ZOS_BBKT *b = bucketHolding(pstPool, h);
    if (!b || b->iMagic != ZOS_BBKT_MAGIC) return 1;
    *piUnits = units;
    *ppstBkt = b;
    return 0;
}

uint32_t Zos_BpoolFree(ST_ZOS_BPOOL *pstPool, void *pMem)
{
    if (!pMem) return 1;
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolFree invalid pool.");
        return 1;
    }
    return bpoolFreeAt(pstPool, (uint8_t *)pMem - pstPool->ucHdrSize, nullptr);
}

uint32_t Zos_BpoolHoldD(ST_ZOS_BPOOL *pstPool, const void *pMem)
{
    if (!pMem) return 0;
    if (!bpoolValid(pstPool)) {
        ZOS_LOGE("BpoolHoldD invalid pool.");
        return 0;
    }
    return bucketHolding(pstPool, pMem) ? 1 : 0;
}

/* ------------------------------------------------------------------ Cbuf */

} // extern "C"

namespace {

// A new Cbuf; with units, its record also keeps the unit memory of a first
// bucket of the default size, so a Cbuf holding one small object is one piece.
ST_ZOS_CBUF *cbufNew(uint32_t iExpectSize, bool units)
{
    uint32_t bytes = bucketBytes(iExpectSize);
    size_t head = sizeof(CbufRecord) + slotBitmapBytes(bytes);
    const size_t size = units ? ZOS_ALIGN_UP(head, 8) + bytes : head;
    CbufRecord *r = (CbufRecord *)Zos_Malloc(size);
    if (!r) {
        ZOS_LOGE("CbufCreate alloc memory.");
        return nullptr;
    }
    r->usPieceEnd = pieceEnd(size);
    ST_ZOS_CBUF *c = &r->stCbuf;
    c->stLink.pstNext = nullptr;
    c->stLink.pstPrev = nullptr;
    c->pstParent = nullptr;
    poolInit(&r->stPool, 0, bytes, 4);
    c->pstBpool = &r->stPool;
    r->stSlot.iMagic = 0; // not in use as a bucket yet
    r->iSpareBytes = units ? bytes : 0;
    r->bSlotUnits = 0;
    c->iRefCnt = 1;
    ZosMl_Init(&c->stLargeList);
    ZosMl_Init(&c->stChildList);
    c->iMagic = ZOS_CBUF_MAGIC;
    return c;
}

ST_ZOS_CBUF *cbufNewChild(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, bool units)
{
    if (pstParent && !cbufValid(pstParent)) {
        ZOS_LOGE("CbufCreateX invalid id.");
        return nullptr;
    }
    ST_ZOS_CBUF *c = cbufNew(iExpectSize, units);
    if (!c) {
        ZOS_LOGE("CbufCreateX create child.");
        return nullptr;
    }
    if (pstParent) {
        ZosMl_Append(&pstParent->stChildList, c);
        c->pstParent = pstParent;
    }
    return c;
}

} // namespace

extern "C" {

ST_ZOS_CBUF *Zos_CbufCreate(uint32_t iExpectSize) { return cbufNew(iExpectSize, false); }

} // extern "C"

namespace {

// Small piece from a valid Cbuf (0 < size <= 4096); a new bucket takes the
// record's spare header when it is free.
void *cbufAllocSmall(ST_ZOS_CBUF *c, size_t zSize)
{
    ST_ZOS_BPOOL *bp = c->pstBpool;
    if (!bpoolValid(bp)) {
        ZOS_LOGE("BpoolAlloc invalid pool.");
        return nullptr;
    }
    CbufRecord *r = recordOf(c);
    // The record's spare room is sized for its own pool only.
    if (r->stSlot.iMagic == ZOS_BBKT_MAGIC || bp != &r->stPool) return bpoolAllocIn(bp, bp->iDftBytes, zSize, nullptr);
    RecordSpare spare{&r->stSlot, slotBitmapBytes(bp->iDftBytes), r->iSpareBytes ? recordUnits(r) : nullptr,
                      r->iSpareBytes, &r->bSlotUnits};
    return bpoolAllocIn(bp, bp->iDftBytes, zSize, &spare);
}

void *cbufAllocValid(ST_ZOS_CBUF *c, size_t zSize)
{
    if (zSize == 0) return nullptr;
    if (zSize <= 4096) return cbufAllocSmall(c, zSize);
    if (zSize >= 0x7FFFFFE8u) {
        ZOS_LOGE("CbufAlloc size too large.");
        return nullptr;
    }
    size_t n = ZOS_ALIGN_UP(zSize, 8);
    uint8_t *p = (uint8_t *)Zos_Malloc(kLargeHdr + n);
    if (!p) {
        ZOS_LOGE("CbufAlloc alloc memory.");
        return nullptr;
    }
    uint32_t w[2] = {(uint32_t)n, ZOS_CBUF_LARGE_MAGIC};
    memcpy(p + 16, w, 8);
    ZosMl_Append(&c->stLargeList, p);
    return p + kLargeHdr;
}

ST_ZOS_CBUF *cbufCreateWith(ST_ZOS_CBUF *parent, bool child, uint32_t e, uint32_t len, void **out, bool clrd,
                            bool optionalOut, bool units = false)
{
    const char *badParm = child ? "CbufCreateXD invalid parameter(s)." : "CbufCreateD invalid parameter(s).";
    const char *noCreate = child ? "CbufCreateXD create." : "CbufCreateD create cbuf.";
    const char *noData = child ? "CbufCreateXD alloc data." : "CbufCreateD alloc data.";
    if (!optionalOut && ((len == 0) != (out == nullptr))) {
        ZOS_LOGE("%s", badParm);
        return nullptr;
    }
    if (out) *out = nullptr;
    if (e == 0) e = len;
    ST_ZOS_CBUF *c = child ? cbufNewChild(parent, e, units) : cbufNew(e, units);
    if (!c) {
        ZOS_LOGE("%s", noCreate);
        return nullptr;
    }
    if (len) {
        void *p = cbufAllocValid(c, len);
        if (!p) {
            ZOS_LOGE("%s", noData);
            Zos_CbufDelete(c);
            return nullptr;
        }
        if (clrd) memset(p, 0, len);
        if (out) *out = p;
    }
    return c;
}

// Asks for the lines of a Cbuf's record that its release reads, with the
// allocator's header word in front of the piece.
inline void prefetchRecord(const void *c)
{
    const char *r = (const char *)c - offsetof(CbufRecord, stCbuf);
    const long used = (long)offsetof(CbufRecord, stSlot);
    for (long off = -8; off < used; off += 64) __builtin_prefetch(r + off, 1);
    __builtin_prefetch(r + used - 1, 1);
}


inline void prefetchPieceEnd(const ST_ZOS_CBUF *c)
{
    const CbufRecord *r = recordOf(const_cast<ST_ZOS_CBUF *>(c));
    __builtin_prefetch((const char *)r + (size_t)r->usPieceEnd * 8);
}

// Look-ahead for the release of large trees: lanes walk the subtrees of later
// children of the first long list released and ask for their records. A lane
// only reads records the release has not reached: the lanes in a child's
// subtree stop before that child goes, and the feeding list moves past it.
struct ReleaseWalk {
    static void fetch(const ST_ZOS_MLNODE *k) { prefetchRecord(k); }
    static bool visit(const ST_ZOS_MLNODE *k, const ST_ZOS_MLNODE **child)
    {
        const ST_ZOS_CBUF *c = (const ST_ZOS_CBUF *)k;
        if (!cbufValid(c)) return false; // damaged: its links are not followed
        prefetchPieceEnd(c);
        *child = c->stChildList.pstHead;
        return true;
    }
};

class ReleaseAhead {
public:
    // The release enters the child list of c (already detached, first its
    // head): true when that list feeds the lanes.
    bool enter(const ST_ZOS_CBUF *c, ST_ZOS_MLNODE *first)
    {
        if (feeds_ || !first || c->stChildList.iCount < Lanes::kLongList) return false;
        feeds_ = true;
        lanes_.reset();
        lanes_.feed(first->pstNext);
        return true;
    }

    // A child of the feeding list is about to go.
    void take(const ST_ZOS_MLNODE *child) { lanes_.reach(child); }

    // One record released: the lanes catch up (small trees stay in cache
    // and go faster without them).
    void step()
    {
        if (feeds_ && ++released_ >= Lanes::kLargeTree) lanes_.step();
    }

private:
    using Lanes = ZosWalkAhead<ST_ZOS_MLNODE, ReleaseWalk>;
    Lanes lanes_; // set up when a list starts feeding: most releases never use them
    bool feeds_ = false;
    uint32_t released_ = 0;
};

// Frees every bucket of a Cbuf's pool, its large pieces and its children
// (each loses one reference; the parent's list is let go in one step). On
// release the record goes too: its slot is not unlinked or marked.
void cbufCleanValid(ST_ZOS_CBUF *c, bool release, ReleaseAhead *ahead);

// The last reference of a Cbuf not linked to a parent is gone: free all.
void cbufRelease(ST_ZOS_CBUF *c, ReleaseAhead *ahead)
{
    cbufCleanValid(c, true, ahead);
    ST_ZOS_BPOOL *bp = c->pstBpool;
    if (bpoolValid(bp)) {
        bp->iMagic = 0; // its record goes with the Cbuf's
    } else {
        ZOS_LOGE("BpoolDelete invalid pool.");
    }
    c->iMagic = 0;
    c->iRefCnt = 0;
    ZosMl_Init(&c->stLargeList);
    ZosMl_Init(&c->stChildList);
    Zos_Free(recordOf(c));
    ahead->step();
}

// The buckets of a Cbuf about to be freed. The slot is only read when its
// units are a piece of their own; a bucket that is the last of its list is
// not read for its link.
void releaseBuckets(CbufRecord *r)
{
    ST_ZOS_BPOOL *bp = &r->stPool;
    for (ST_ZOS_MLIST *l : {&bp->stSpaceList, &bp->stFullList}) {
        ST_ZOS_MLNODE *n = l->pstHead;
        ST_ZOS_MLNODE *const tail = l->pstTail;
        ZosMl_Init(l);
        while (n) {
            ST_ZOS_MLNODE *next = n == tail ? nullptr : n->pstNext;
            ST_ZOS_BBKT *b = (ST_ZOS_BBKT *)n;
            if (b != &r->stSlot) {
                freeBucket(b);
            } else if (!r->bSlotUnits) {
                Zos_Free(b->pucMem);
            }
            n = next;
        }
    }
}

void cbufCleanValid(ST_ZOS_CBUF *c, bool release, ReleaseAhead *ahead)
{
    CbufRecord *r = recordOf(c);
    if (release && c->pstBpool == &r->stPool && bpoolValid(c->pstBpool)) {
        releaseBuckets(r);
    } else {
        Zos_BpoolClean(c->pstBpool);
    }
    uint8_t *p;
    while ((p = (uint8_t *)ZosMl_Dequeue(&c->stLargeList)) != nullptr) {
        uint32_t magic;
        memcpy(&magic, p + 20, 4);
        if (magic != ZOS_CBUF_LARGE_MAGIC) ZOS_LOGE("CbufClean invalid memory.");
        memset(p + 16, 0, 8);
        Zos_Free(p);
    }
    ST_ZOS_MLNODE *n = c->stChildList.pstHead;
    const bool feeds = ahead->enter(c, n);
    ZosMl_Init(&c->stChildList);
    if (n) prefetchRecord(n);
    while (n) {
        ST_ZOS_CBUF *child = (ST_ZOS_CBUF *)n;
        if (feeds) ahead->take(n);
        n = n->pstNext;
        // Siblings are scattered: the next record's lines load while this
        // child's subtree goes.
        if (n) prefetchRecord(n);
        if (!cbufValid(child)) {
            ZOS_LOGE("CbufDelete invalid id.");
            continue;
        }
        child->stLink.pstNext = nullptr;
        child->stLink.pstPrev = nullptr;
        child->pstParent = nullptr;
        if (child->iRefCnt > 1) {
            // Another holder keeps it alive: it becomes a root.
            child->iRefCnt--;
            continue;
        }
        cbufRelease(child, ahead);
    }
}

} // namespace

extern "C" {

ST_ZOS_CBUF *Zos_CbufCreateD(uint32_t iExpectSize, uint32_t iLen, void **ppData)
{
    return cbufCreateWith(nullptr, false, iExpectSize, iLen, ppData, false, false);
}

ST_ZOS_CBUF *Zos_CbufCreateClrd(uint32_t iExpectSize, uint32_t iLen, void **ppData)
{
    return cbufCreateWith(nullptr, false, iExpectSize, iLen, ppData, true, false);
}

ST_ZOS_CBUF *Zos_CbufCreateX(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize)
{
    return cbufNewChild(pstParent, iExpectSize, false);
}

ST_ZOS_CBUF *Zos_CbufCreateXD(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData)
{
    return cbufCreateWith(pstParent, true, iExpectSize, iLen, ppData, false, false);
}

ST_ZOS_CBUF *Zos_CbufCreateXClrd(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData)
{
    return cbufCreateWith(pstParent, true, iExpectSize, iLen, ppData, true, true);
}

ST_ZOS_CBUF *Zos_CbufCreateXClrdSmall(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData)
{
    return cbufCreateWith(pstParent, true, iExpectSize, iLen, ppData, true, true, true);
}

void *Zos_CbufAlloc(ST_ZOS_CBUF *pstCbuf, size_t zSize)
{
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufAlloc invalid id.");
        return nullptr;
    }
    return cbufAllocValid(pstCbuf, zSize);
}

void *Zos_CbufAllocClrd(ST_ZOS_CBUF *pstCbuf, size_t zSize)
{
    void *p = Zos_CbufAlloc(pstCbuf, zSize);
    if (p) memset(p, 0, zSize);
    return p;
}

uint32_t Zos_CbufFree(ST_ZOS_CBUF *pstCbuf, void *pMem)
{
    if (!pMem) return 1;
    if (!pstCbuf) {
        ZOS_LOGW("CbufFree null id.");
        return 1;
    }
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufFree invalid id.");
        return 1;
    }
    ST_ZOS_BPOOL *bp = pstCbuf->pstBpool;
    if (!bpoolValid(bp)) {
        ZOS_LOGE("BpoolHoldD invalid pool.");
    } else if (ST_ZOS_BBKT *b = bucketHolding(bp, pMem)) {
        return bpoolFreeAt(bp, (uint8_t *)pMem - bp->ucHdrSize, b);
    }
    uint8_t *p = (uint8_t *)pMem - kLargeHdr;
    // Only a piece on this Cbuf's own list is released.
    bool mine = false;
    for (ST_ZOS_MLNODE *n = pstCbuf->stLargeList.pstHead; n; n = n->pstNext)
        if ((uint8_t *)n == p) { mine = true; break; }
    uint32_t w[2] = {0, 0};
    if (mine) memcpy(w, p + 16, 8);
    if (!mine || w[1] != ZOS_CBUF_LARGE_MAGIC) {
        ZOS_LOGE("CbufFree invalid memory.");
        return 1;
    }
    memset(p + 16, 0, 8);
    ZosMl_Remove(&pstCbuf->stLargeList, p);
    Zos_Free(p);
    return 0;
}

ST_ZOS_CBUF *Zos_CbufClone(ST_ZOS_CBUF *pstCbuf)
{
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufClone invalid id.");
        return nullptr;
    }
    if (pstCbuf->iRefCnt >= 0xFFFF) {
        ZOS_LOGE("CbufClone too many reference.");
        return nullptr;
    }
    pstCbuf->iRefCnt++;
    return pstCbuf;
}

void Zos_CbufClean(ST_ZOS_CBUF *pstCbuf)
{
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufClean invalid id.");
        return;
    }
    ReleaseAhead ahead;
    cbufCleanValid(pstCbuf, false, &ahead);
}

void Zos_CbufDelete(ST_ZOS_CBUF *pstCbuf)
{
    if (!pstCbuf) return;
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufDelete invalid id.");
        return;
    }
    if (pstCbuf->iRefCnt > 1) {
        pstCbuf->iRefCnt--;
        return;
    }
    if (pstCbuf->pstParent) {
        if (cbufValid(pstCbuf->pstParent)) {
            ZosMl_Remove(&pstCbuf->pstParent->stChildList, pstCbuf);
            pstCbuf->pstParent = nullptr;
        } else {
            ZOS_LOGE("CbufDetach invalid parent.");
        }
    }
    ReleaseAhead ahead;
    cbufRelease(pstCbuf, &ahead);
}

uint32_t Zos_CbufDetach(ST_ZOS_CBUF *pstCbuf)
{
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufDetach invalid id.");
        return 1;
    }
    if (!pstCbuf->pstParent) return 0;
    if (!cbufValid(pstCbuf->pstParent)) {
        ZOS_LOGE("CbufDetach invalid parent.");
        return 1;
    }
    ZosMl_Remove(&pstCbuf->pstParent->stChildList, pstCbuf);
    pstCbuf->pstParent = nullptr;
    return 0;
}

uint32_t Zos_CbufAttach(ST_ZOS_CBUF *pstParent, ST_ZOS_CBUF *pstCbuf)
{
    if (!cbufValid(pstCbuf)) {
        ZOS_LOGE("CbufAttach invalid source id.");
        return 1;
    }
    if (!cbufValid(pstParent)) {
        ZOS_LOGE("CbufAttach invalid parent.");
        return 1;
    }
    if (pstCbuf->pstParent == pstParent) return 0;
    if (pstCbuf->pstParent) {
        ZOS_LOGE("CbufAttach exist parent.");
        return 1;
    }
    // A Cbuf may not become a child of itself or of one of its descendants.
    for (ST_ZOS_CBUF *a = pstParent; a; a = a->pstParent) {
        if (a == pstCbuf) {
            ZOS_LOGE("CbufAttach invalid parent.");
            return 1;
        }
    }
    ZosMl_Append(&pstParent->stChildList, pstCbuf);
    pstCbuf->pstParent = pstParent;
    return 0;
}

} // extern "C"
