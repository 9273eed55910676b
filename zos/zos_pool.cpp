// Zos pool and power pool.
#include "zos/zos_pool.h"

#include <string.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>


#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"

namespace {

const char kUnknownName[] = "unknown";
const uint32_t kPoolMaxReq = 0x7FFFFFFEu;
const size_t kBlkHdr = 40;   // links, first node, end of nodes, node count, free count
const size_t kHeapPre = 24;  // links (and padding) in front of a large piece's size word
// A free node kept by a thread (its cache, keep or a class's exchange), off
// the free list: this bit beside the free flag in its header word (class
// indexes stay below 4096, so it is otherwise clear). In the header, not in
// the payload: a free into a cache then writes the header's line only.
const uint32_t kNodeCached = 0x20000000u;

struct PoolBlk {
    ST_ZOS_MLNODE stLink;
    uint8_t *pucFirst;
    uint8_t *pucEnd;
    uint32_t iCnt;
    uint32_t iFree;
};
static_assert(sizeof(PoolBlk) == kBlkHdr, "block header");

// First 32 payload bytes of a free node.
struct FreeNode {
    ST_ZOS_MLNODE stLink;
    PoolBlk *pstBlk;
    uint32_t iFreeMagic;
    uint32_t iCheck; // guards the links against writes after free
};
static_assert(sizeof(FreeNode) == 32, "free node");

// Live blocks and large pieces by address, so that a pointer is recognised
// without reading memory the pool may not own: blocks under every 4 KiB page
// they cover, large pieces under their exact payload address. Open addressing
// in memory of the pool's own allocate function: nothing under the lock
// touches the C++ heap, and look-up, insert and erase are constant time.
// Changes are made under the pool's mutex; the block table is also read
// without it (frees checked in the calling thread), so its words are stored
// atomically, a sequence count brackets every change and replaced arrays stay
// until the pool goes.
const uint32_t kLargeCls = 0xFFFFFFFFu;
const unsigned kPageShift = 12;
struct Span {
    uintptr_t key; // 0: empty slot
    uintptr_t lo;
    uintptr_t hi;
    void *owner; // the block, or a large piece's raw memory
    uintptr_t cls; // class index, or kLargeCls
};
struct SpanHash {
    Span *v;
    uint32_t cap; // a power of two, or 0
    uint32_t n;
};
// First class, in table order, whose size holds a request of 8 * k bytes (k
// below kFitCnt): the scan starts there instead of at the smallest class.
const uint32_t kFitCnt = 1024;
const uint32_t kRetiredMax = 64; // arrays replaced by growth (each table doubles up to 2^30)
struct SpanTable {
    SpanHash blocks;
    SpanHash large;
    uint8_t fit[kFitCnt];
    void *ex; // the classes' exchanges (Exchange), with thread caches only
    void *retired[kRetiredMax];
    uint32_t nRetired;
    size_t blockBytes; // bytes of the classes' live blocks
    std::atomic<uint32_t> seq; // odd while the block table changes
    std::atomic<uint32_t> dropGen; // bumped by every block taken out of the table
    // On a line of its own: every lock writes it, and the tables above are
    // read by every thread.
    char pad0[64];
    std::atomic<uint32_t> held; // the pool's mutex is taken (a hint for waiters)
    char pad1[60];
};
inline SpanTable *spansOf(const ST_ZOS_POOL *p) { return (SpanTable *)p->pIndex; }

template <class T> inline T ld(const T &x) { return std::atomic_ref<T>(const_cast<T &>(x)).load(std::memory_order_relaxed); }
template <class T> inline void st(T &x, T v) { std::atomic_ref<T>(x).store(v, std::memory_order_relaxed); }
inline void stSpan(Span &d, const Span &s)
{
    st(d.lo, s.lo);
    st(d.hi, s.hi);
    st(d.owner, s.owner);
    st(d.cls, s.cls);
    st(d.key, s.key);
}

void fillFit(ST_ZOS_POOL *pool)
{
    SpanTable *t = spansOf(pool);
    for (uint32_t k = 0; k < kFitCnt; k++) {
        uint32_t i = 0;
        while (i < pool->ucBktCnt && pool->pstBkts[i].iSize < k * 8) i++;
        t->fit[k] = (uint8_t)(i < 255 ? i : 255);
    }
}

// Where the class scan may start for a request: classes before it are smaller.
inline uint32_t firstFit(const ST_ZOS_POOL *pool, size_t zSize)
{
    size_t k = (zSize + 7) >> 3;
    return k < kFitCnt ? spansOf(pool)->fit[k] : 0;
}

inline uint32_t homeOf(uint32_t cap, uintptr_t key)
{
    return (uint32_t)(((uint64_t)key * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}

inline Span *hashFind(const SpanHash &h, uintptr_t key, uintptr_t a)
{
    if (!h.n) return nullptr;
    for (uint32_t i = homeOf(h.cap, key);; i = (i + 1) & (h.cap - 1)) {
        Span *s = &h.v[i];
        if (s->key == 0) return nullptr;
        if (s->key == key && a >= s->lo && a < s->hi) return s;
    }
}

void hashPut(SpanHash &h, const Span &sp)
{
    uint32_t i = homeOf(h.cap, sp.key);
    while (h.v[i].key != 0) i = (i + 1) & (h.cap - 1);
    stSpan(h.v[i], sp);
    h.n++;
}

// Room for more entries (load at most one half). The array replaced is kept
// until the pool goes: a thread may still be reading it.
bool hashReserve(ST_ZOS_POOL *pool, SpanHash &h, uint32_t more)
{
    if ((uint64_t)(h.n + more) * 2 <= h.cap) return true;
    SpanTable *t = spansOf(pool);
    if (h.v && t->nRetired == kRetiredMax) return false;
    uint64_t cap = h.cap ? h.cap : 64;
    while ((uint64_t)(h.n + more) * 2 > cap) cap *= 2;
    if (cap > 0x40000000u) return false;
    Span *v = (Span *)pool->pfnAlloc(sizeof(Span) * cap);
    if (!v) return false;
    memset(v, 0, sizeof(Span) * cap);
    SpanHash old = h;
    SpanHash grown{v, (uint32_t)cap, 0};
    for (uint32_t i = 0; i < old.cap; i++)
        if (old.v[i].key) hashPut(grown, old.v[i]);
    // A reader that sees the new capacity sees the new array.
    st(h.v, v);
    std::atomic_ref<uint32_t>(h.cap).store(grown.cap, std::memory_order_release);
    st(h.n, grown.n);
    if (old.v) t->retired[t->nRetired++] = old.v;
    return true;
}

void hashErase(SpanHash &h, uintptr_t key, const void *owner)
{
    uint32_t mask = h.cap - 1, i = homeOf(h.cap, key);
    for (;; i = (i + 1) & mask) {
        if (h.v[i].key == 0) return;
        if (h.v[i].key == key && h.v[i].owner == owner) break;
    }
    // Backward shift: later entries of the probe run move into the hole.
    for (uint32_t j = i;;) {
        j = (j + 1) & mask;
        if (h.v[j].key == 0) break;
        uint32_t k = homeOf(h.cap, h.v[j].key);
        bool movable = (j > i) ? (k <= i || k > j) : (k <= i && k > j);
        if (movable) {
            stSpan(h.v[i], h.v[j]);
            i = j;
        }
    }
    st(h.v[i].key, (uintptr_t)0);
    st(h.n, h.n - 1);
}

// Brackets a change of the block table for readers without the lock.
inline void seqBegin(SpanTable *t)
{
    t->seq.store(t->seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}
inline void seqEnd(SpanTable *t) { t->seq.store(t->seq.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

bool blockInsert(ST_ZOS_POOL *pool, PoolBlk *blk, uint32_t cls)
{
    SpanTable *t = spansOf(pool);
    SpanHash &h = t->blocks;
    uintptr_t lo = (uintptr_t)blk->pucFirst, hi = (uintptr_t)blk->pucEnd;
    uintptr_t p0 = lo >> kPageShift, p1 = (hi - 1) >> kPageShift;
    seqBegin(t);
    bool ok = hashReserve(pool, h, (uint32_t)(p1 - p0 + 1));
    if (ok)
        for (uintptr_t pg = p0; pg <= p1; pg++) hashPut(h, Span{pg, lo, hi, blk, cls});
    seqEnd(t);
    return ok;
}

void blockErase(ST_ZOS_POOL *pool, PoolBlk *blk)
{
    SpanTable *t = spansOf(pool);
    SpanHash &h = t->blocks;
    uintptr_t p0 = (uintptr_t)blk->pucFirst >> kPageShift, p1 = ((uintptr_t)blk->pucEnd - 1) >> kPageShift;
    seqBegin(t);
    t->dropGen.store(t->dropGen.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    for (uintptr_t pg = p0; pg <= p1; pg++) hashErase(h, pg, blk);
    seqEnd(t);
}

// A block kept as a spare keeps its entries in the table, so neither the
// drop count nor the table's probe runs change while a class goes up and down
// by blocks (the threads' near spans stay valid: a spare comes back at the
// same addresses in the same class). Its header's free count says it is a
// spare; the look-ups under the mutex then miss it exactly as if it were gone
// (a pointer into it is refused as unknown), and the checks without the mutex
// see its nodes marked free and leave such a free to them.
const uint32_t kSpareMark = 0xFFFFFFFFu;
inline bool isSpare(const PoolBlk *blk) { return blk->iFree == kSpareMark; }

// The block span holding the address, or null (under the mutex).
inline Span *spanFindAny(const ST_ZOS_POOL *pool, uintptr_t a)
{
    return hashFind(spansOf(pool)->blocks, a >> kPageShift, a);
}

// The same for live blocks only.
inline Span *spanFind(const ST_ZOS_POOL *pool, uintptr_t a)
{
    Span *s = spanFindAny(pool, a);
    return s && !isSpare((const PoolBlk *)s->owner) ? s : nullptr;
}

// The same without the mutex: a copy of the span taken while the table did
// not change. False when there is none or the table changed meanwhile.
bool spanSnap(const ST_ZOS_POOL *pool, uintptr_t a, Span *out)
{
    const SpanTable *t = spansOf(pool);
    uint32_t s0 = t->seq.load(std::memory_order_acquire);
    if (s0 & 1) return false;
    const SpanHash &h = t->blocks;
    uint32_t cap = std::atomic_ref<uint32_t>(const_cast<uint32_t &>(h.cap)).load(std::memory_order_acquire);
    const Span *v = ld(h.v);
    if (!cap || !v) return false;
    uintptr_t key = a >> kPageShift;
    bool found = false;
    for (uint32_t i = homeOf(cap, key), k = 0; k < cap; i = (i + 1) & (cap - 1), k++) {
        uintptr_t sk = ld(v[i].key);
        if (sk == 0) break;
        if (sk != key) continue;
        uintptr_t lo = ld(v[i].lo), hi = ld(v[i].hi);
        if (a < lo || a >= hi) continue;
        *out = Span{sk, lo, hi, ld(v[i].owner), ld(v[i].cls)};
        found = true;
        break;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return found && t->seq.load(std::memory_order_relaxed) == s0;
}

// The block holding p and its class, or null.
PoolBlk *blockOf(const ST_ZOS_POOL *pool, const void *p, uint32_t *cls)
{
    Span *s = spanFind(pool, (uintptr_t)p);
    if (!s) return nullptr;
    if (cls) *cls = (uint32_t)s->cls;
    return (PoolBlk *)s->owner;
}

// The large piece whose payload is exactly p, or null.
inline Span *largeOf(const ST_ZOS_POOL *pool, const void *p)
{
    return hashFind(spansOf(pool)->large, (uintptr_t)p, (uintptr_t)p);
}

void freeSpanTable(ST_ZOS_POOL *pool)
{
    SpanTable *t = spansOf(pool);
    if (t->blocks.v) pool->pfnFree(t->blocks.v);
    if (t->large.v) pool->pfnFree(t->large.v);
    for (uint32_t i = 0; i < t->nRetired; i++) pool->pfnFree(t->retired[i]);
    t->nRetired = 0;
    t->blocks = SpanHash{};
    t->large = SpanHash{};
}

inline uint32_t hdrWord(const uint8_t *node) { uint32_t w; memcpy(&w, node, 4); return w; }
inline void setHdrWord(uint8_t *node, uint32_t w) { memcpy(node, &w, 4); }
inline uint32_t rd32(const void *p) { uint32_t w; memcpy(&w, p, 4); return w; }
inline void wr32(void *p, uint32_t w) { memcpy(p, &w, 4); }

inline uint32_t linkCheck(const FreeNode *f)
{
    uint64_t v = (uint64_t)(uintptr_t)f->stLink.pstNext ^ ((uint64_t)(uintptr_t)f->stLink.pstPrev << 1) ^
                 ((uint64_t)(uintptr_t)f->pstBlk << 2) ^ 0x5bd1e995u;
    return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> 32);
}
inline void seal(FreeNode *f) { f->iCheck = linkCheck(f); }

inline bool poolValid(const ST_ZOS_POOL *p) { return p && p->iMagic == ZOS_POOL_MAGIC; }
inline bool logOn(const ST_ZOS_POOL *p) { return (p->wFlags & ZOS_POOL_FLAG_LOG) != 0; }
// The platform's lock and unlock were looked up once when the pool was made.
// Holds are short: a thread waits a little while the mutex is held before it
// asks for it, rather than being put to sleep by the platform's mutex.
inline void lock(ST_ZOS_POOL *p)
{
    if (!p->pfnLock) return;
    std::atomic<uint32_t> &held = spansOf(p)->held;
    for (int i = 0; i < 2000 && held.load(std::memory_order_relaxed); i++) __builtin_ia32_pause();
    p->pfnLock(&p->stMutex);
    held.store(1, std::memory_order_relaxed);
}
inline void unlock(ST_ZOS_POOL *p)
{
    if (!p->pfnUnlock) return;
    spansOf(p)->held.store(0, std::memory_order_relaxed); // a hint only: nested holds may clear it early
    p->pfnUnlock(&p->stMutex);
}

inline uint8_t *nodeOfPayload(void *p) { return (uint8_t *)p - 8; }
inline FreeNode *freeOf(uint8_t *node) { return (FreeNode *)(node + 8); }

// The class index of a header word, without its free and cached bits.
inline uint32_t classOf(uint32_t hdr) { return (hdr >> 16) & 0x9FFFu; }

// A free node (on the free list) whose markers and links are intact.
bool freeNodeSound(const ST_ZOS_POOL *pool, const ST_ZOS_BKT *b, uint8_t *node)
{
    FreeNode *f = freeOf(node);
    return rd32(node + 4) == ZOS_POOL_NODE_MAGIC &&
           (hdrWord(node) & (ZOS_POOL_NODE_FREE | kNodeCached)) == ZOS_POOL_NODE_FREE &&
           classOf(hdrWord(node)) == (uint32_t)(b - pool->pstBkts) &&
           f->iFreeMagic == ZOS_POOL_FREE_MAGIC && f->iCheck == linkCheck(f) &&
           rd32(node + 8 + b->iSize) == ZOS_REDZONE;
}

void appendFree(ST_ZOS_BKT *b, FreeNode *f)
{
    FreeNode *tail = (FreeNode *)b->stFreeList.pstTail;
    ZosMl_Append(&b->stFreeList, f);
    seal(f);
    if (tail) seal(tail);
}

void unlinkFree(ST_ZOS_BKT *b, FreeNode *f)
{
    FreeNode *prev = (FreeNode *)f->stLink.pstPrev;
    FreeNode *next = (FreeNode *)f->stLink.pstNext;
    ZosMl_Remove(&b->stFreeList, f);
    if (prev) seal(prev);
    if (next) seal(next);
}

// Takes a block's free nodes (all of them, checked sound) off the class's
// free list. Neighbours inside the block go too, so only the nodes left
// beside it are sealed again, once, at the end. With chain set, each node is
// linked to its neighbours in block order and sealed as it leaves: kept so, a
// spare goes back on the free list whole (only its ends are touched). A node
// off the list is no other node's neighbour, so its links are its own.
void detachNodes(ST_ZOS_BKT *b, PoolBlk *blk, bool chain)
{
    const uint32_t kEdges = 32;
    FreeNode *edge[kEdges];
    uint32_t ne = 0;
    uintptr_t lo = (uintptr_t)blk->pucFirst, span = (uintptr_t)(blk->pucEnd - blk->pucFirst);
    auto keep = [&](ST_ZOS_MLNODE *x) {
        if (!x || (uintptr_t)x - lo < span) return;
        if (ne == kEdges) {
            // A node sealed here and changed again later is noted again.
            for (uint32_t i = 0; i < ne; i++) seal(edge[i]);
            ne = 0;
        }
        edge[ne++] = (FreeNode *)x;
    };
    FreeNode *before = nullptr;
    for (uint8_t *node = blk->pucFirst; node < blk->pucEnd; node += b->iStride) {
        FreeNode *f = freeOf(node);
        ST_ZOS_MLNODE *prev = f->stLink.pstPrev, *next = f->stLink.pstNext;
        ZosMl_Remove(&b->stFreeList, f);
        keep(prev);
        keep(next);
        if (chain) {
            f->stLink.pstPrev = before ? &before->stLink : nullptr;
            f->stLink.pstNext = node + b->iStride < blk->pucEnd ? &freeOf(node + b->iStride)->stLink : nullptr;
            f->pstBlk = blk;
            seal(f);
            before = f;
        }
    }
    for (uint32_t i = 0; i < ne; i++) seal(edge[i]);
}

// Puts a chained spare's nodes at the end of the class's free list.
void spliceNodes(ST_ZOS_BKT *b, PoolBlk *blk)
{
    FreeNode *first = freeOf(blk->pucFirst);
    FreeNode *last = freeOf(blk->pucEnd - b->iStride);
    FreeNode *tail = (FreeNode *)b->stFreeList.pstTail;
    if (tail) {
        tail->stLink.pstNext = &first->stLink;
        first->stLink.pstPrev = &tail->stLink;
        seal(tail);
        seal(first);
    } else {
        b->stFreeList.pstHead = &first->stLink;
    }
    b->stFreeList.pstTail = &last->stLink;
    b->stFreeList.iCount += blk->iCnt;
}

// Rebuilds a class's free list from its blocks after a damaged free node was
// seen. Free nodes whose markers are damaged are taken out of circulation.
// Nodes in threads' caches stay there and stay counted as free.
void rebuildFreeList(ST_ZOS_POOL *pool, ST_ZOS_BKT *b)
{
    uint32_t unlisted = b->iFree - b->stFreeList.iCount; // cached
    ZosMl_Init(&b->stFreeList);
    b->iFree = unlisted;
    for (ST_ZOS_MLNODE *l = b->stBlkList.pstHead; l; l = l->pstNext) {
        PoolBlk *blk = (PoolBlk *)l;
        blk->iFree = 0;
        for (uint8_t *node = blk->pucFirst; node < blk->pucEnd; node += b->iStride) {
            if (!(hdrWord(node) & ZOS_POOL_NODE_FREE)) continue;
            FreeNode *f = freeOf(node);
            if ((hdrWord(node) & kNodeCached) && rd32(node + 4) == ZOS_POOL_NODE_MAGIC) continue;
            if (rd32(node + 4) != ZOS_POOL_NODE_MAGIC || f->iFreeMagic != ZOS_POOL_FREE_MAGIC ||
                classOf(hdrWord(node)) != (uint32_t)(b - pool->pstBkts) ||
                rd32(node + 8 + b->iSize) != ZOS_REDZONE) {
                setHdrWord(node, hdrWord(node) & ~ZOS_POOL_NODE_FREE);
                if (logOn(pool)) ZOS_LOGE("PoolAlloc <%s> invalid id(ex.magic id).", pool->pcName);
                continue;
            }
            f->pstBlk = blk;
            appendFree(b, f);
            b->iFree++;
            blk->iFree++;
        }
    }
}

// Size of the allocation holding a block of n nodes.
inline size_t blockBytes(const ST_ZOS_POOL *pool, const ST_ZOS_BKT *b, uint32_t n)
{
    return (size_t)pool->ucAlign + (size_t)b->iStride * n + kBlkHdr;
}

void freeBlocks(ST_ZOS_POOL *pool, ST_ZOS_BKT *b)
{
    ST_ZOS_MLNODE *l;
    while ((l = (ST_ZOS_MLNODE *)ZosMl_Dequeue(&b->stBlkList)) != nullptr) {
        blockErase(pool, (PoolBlk *)l);
        spansOf(pool)->blockBytes -= blockBytes(pool, b, ((PoolBlk *)l)->iCnt);
        pool->pfnFree(l);
    }
    while (b->pSpare) {
        void *next = *(void **)b->pSpare;
        blockErase(pool, (PoolBlk *)b->pSpare);
        pool->pfnFree(b->pSpare);
        b->pSpare = next;
    }
    pool->zSpareBytes -= (size_t)b->iSpareCnt * blockBytes(pool, b, b->iIncCnt);
    b->iSpareCnt = 0;
    ZosMl_Init(&b->stFreeList);
    b->iTotal = 0;
    b->iFree = 0;
}

// ---------------------------------------------------------------- frees under the lock

enum : uint32_t {
    kLogBadId = 1,
    kLogTwice = 2,
    kLogRedzone = 4,
    kLogHeapMagic = 8,
    kLogHeapBktId = 16,
    kLogHeapRedzone = 32,
};

// Logged once the pool's mutex is released.
void logFree(const ST_ZOS_POOL *pool, uint32_t logs)
{
    if (!logs || !logOn(pool)) return;
    if (logs & kLogHeapMagic) ZOS_LOGE("PoolHeapFree invalid magic value.");
    if (logs & kLogHeapBktId) ZOS_LOGE("PoolHeapFree invalid bucket id.");
    if (logs & kLogHeapRedzone) ZOS_LOGE("PoolHeapFree invalid redzone.");
    if (logs & kLogTwice) ZOS_LOGE("PoolFree <%s> free twice.", pool->pcName);
    if (logs & kLogBadId) ZOS_LOGE("PoolFree <%s> invalid id(ex.magic id).", pool->pcName);
    if (logs & kLogRedzone) ZOS_LOGE("PoolFree <%s> invalid redzone.", pool->pcName);
}

// Takes a large piece out of the pool; its raw memory is released by the
// caller after the mutex.
uint8_t *heapFreeLocked(ST_ZOS_POOL *pool, void *pMem, uint32_t *logs)
{
    Span *sp = largeOf(pool, pMem);
    uint8_t *hdr = (uint8_t *)pMem - 8;
    if (!sp || rd32(hdr + 4) != ZOS_POOL_HEAP_MAGIC) {
        *logs |= kLogHeapMagic;
        return nullptr;
    }
    uint32_t w = rd32(hdr);
    if (!(w & 0x80000000u)) {
        *logs |= kLogHeapBktId;
        return nullptr;
    }
    uint32_t rounded = w & 0x7FFFFFFFu;
    if (rd32(hdr + 8 + rounded) != ZOS_REDZONE) *logs |= kLogHeapRedzone;
    uint8_t *raw = hdr - kHeapPre;
    wr32(hdr + 4, 0);
    wr32(hdr, 0);
    hashErase(spansOf(pool)->large, (uintptr_t)pMem, sp->owner);
    pool->iHeapBytes -= rounded + 12;
    ZosMl_Remove(&pool->stHeapList, raw);
    return raw;
}

// Nodes a thread has at hand per class: 64 of a class up to 2 KiB (a batch of
// small pieces is long), 32 of a larger one. Half of them move at once out of
// and into a cache.
const uint32_t kCacheNodes = 64;
const uint32_t kMove = kCacheNodes / 2;
inline uint32_t cacheCap(uint32_t size) { return size <= 2048 ? kCacheNodes : kCacheNodes / 2; }

// Cached nodes moved as one: a batch a thread keeps beyond its cache, or one
// waiting in the pool's exchange for any thread of the class. The nodes stay
// as in a cache (marked free, counted free, off the free list).
struct Batch {
    Batch *next;
    uint32_t n;
    uint8_t *node[kMove];
    uint32_t hdr[kMove];
};

struct ClsCache {
    uint32_t n;
    uint32_t allocs; // handed out since the class figures last took them in
    uint32_t frees;  // taken back since then
    uint32_t size;   // the class's size and stride, read here: the class
    uint32_t stride; // record's line is written by every thread
    uint32_t cap;    // nodes at hand at most
    uint8_t *node[kCacheNodes];
    uint32_t hdr[kCacheNodes]; // each node's header word, read when it came in:
                               // a hand-out writes it without reading the node
    Batch *keep;               // batches kept beyond the cache, newest first
    uint32_t nKeep;
    uint32_t keepMax;   // batches the thread keeps now: grows (to keepBound)
    uint32_t keepBound; // when the thread needs back what it gave away
    uint32_t gave;      // batches went past the keep since it last ran dry
    uint8_t pad[208];   // a power of two: the record is found by a shift
};
static_assert(sizeof(ClsCache) == 1024, "class cache record");

// Per class, full batches that any thread of the pool takes before it goes to
// the class under the pool's mutex: where a thread's frees beyond what it
// keeps go, so that nodes freed by one thread and allocated by another move
// a batch per hold of a short lock of their own. Empty batch records wait
// here too. Holds are a few stores: waiters spin, and yield when it lasts.
struct alignas(64) Exchange {
    std::atomic<uint32_t> lk;
    uint32_t nFull;
    uint32_t maxFull;
    Batch *full;
    Batch *empty;
};

inline void xLock(Exchange &x)
{
    for (uint32_t spins = 0; x.lk.exchange(1, std::memory_order_acquire);)
        while (x.lk.load(std::memory_order_relaxed)) {
            if (++spins % 256 == 0) sched_yield();
            else __builtin_ia32_pause();
        }
}
inline void xUnlock(Exchange &x) { x.lk.store(0, std::memory_order_release); }
// The full list is looked at without the lock, to pass by an empty exchange.
inline void setFull(Exchange &x, Batch *r) { std::atomic_ref<Batch *>(x.full).store(r, std::memory_order_relaxed); }

// Batches a class keeps or exchanges within a byte bound: none where one
// batch alone would pass it.
inline uint32_t batchesWithin(size_t bytes, uint32_t size) { return (uint32_t)(bytes / ((size_t)cacheCap(size) / 2 * size)); }

// A block span this thread found in the block table, kept while no block has
// left the table since (dropGen): most frees then skip the shared table.
struct NearSpan {
    uintptr_t lo; // lo == hi: empty
    uintptr_t hi;
    uint32_t cls;
    uint32_t gen;
};
// Two ways a 2 KiB granule, on one cache line: small blocks often share a
// granule with a neighbour, and with one entry their frees evicted each
// other (finer granules cover too little of the address space).
struct alignas(64) NearSet {
    NearSpan way[2];
};
const uint32_t kNearSets = 512;
const unsigned kNearShift = 11;

struct ThreadCache {
    NearSet near[kNearSets];
    ThreadCache *next; // the pool's caches, under cacheMu()
    ThreadCache *prev;
    std::atomic<ST_ZOS_POOL *> pool; // null once the pool is deleted
    Batch *spare;     // empty batch records of this thread
    uint32_t nCls;    // class records that follow
    // then one ClsCache a class, in the same allocation (clsOf)
};
const size_t kCacheHead = (sizeof(ThreadCache) + 15) & ~(size_t)15;
inline ClsCache *clsOf(ThreadCache *tc) { return (ClsCache *)((uint8_t *)tc + kCacheHead); }

void giveBack(ST_ZOS_POOL *pool, ST_ZOS_BKT *b, ClsCache &c, uint32_t keep);

// Sets a node's free flag (and the given bits) unless it is set already (a
// free racing another free of the same node on another thread loses).
inline bool markFree(uint8_t *node, uint32_t hdr, uint32_t bits)
{
    return std::atomic_ref<uint32_t>(*(uint32_t *)node)
        .compare_exchange_strong(hdr, hdr | ZOS_POOL_NODE_FREE | bits, std::memory_order_relaxed);
}

// Checks and frees one piece under the mutex. A sound node goes into the
// thread's cache when it has room there, else back to its class. Returns a
// large piece's raw memory for release after the mutex.
uint8_t *freeLocked(ST_ZOS_POOL *pool, void *pMem, uint32_t *logs, ThreadCache *tc)
{
    if (largeOf(pool, pMem)) return heapFreeLocked(pool, pMem, logs);
    // Only the start of a node of a live block is looked at; the node number
    // in the header finds it without a division, which is checked by position.
    // A spare block's nodes are all marked free: it is told apart (its
    // header read) only when the node looks free.
    uint8_t *node = nodeOfPayload(pMem);
    Span *sp = spanFindAny(pool, (uintptr_t)node);
    PoolBlk *blk = sp ? (PoolBlk *)sp->owner : nullptr;
    ST_ZOS_BKT *b = blk ? &pool->pstBkts[sp->cls] : nullptr;
    size_t off = blk ? (size_t)((uintptr_t)node - sp->lo) : 0; // lo: the block's first node
    if (!blk || (off & 7) != 0 ||
        (off != (size_t)(hdrWord(node) & 0xFFFFu) * b->iStride && off % b->iStride != 0)) {
        *logs |= kLogBadId;
        return nullptr;
    }
    uint32_t cls = (uint32_t)sp->cls;
    uint32_t hdr = hdrWord(node);
    uint32_t magic = rd32(node + 4);
    if (magic == ZOS_POOL_NODE_MAGIC && (hdr & ZOS_POOL_NODE_FREE)) {
        *logs |= isSpare(blk) ? kLogBadId : kLogTwice;
        return nullptr;
    }
    if (magic != ZOS_POOL_NODE_MAGIC || classOf(hdr) != cls) {
        *logs |= kLogBadId;
        return nullptr;
    }
    if (rd32(node + 8 + b->iSize) != ZOS_REDZONE) {
        *logs |= kLogRedzone;
        wr32(node + 8 + b->iSize, ZOS_REDZONE);
    }
    ClsCache *c = tc ? &clsOf(tc)[cls] : nullptr;
    if (!markFree(node, hdr, c ? kNodeCached : 0)) {
        *logs |= kLogTwice;
        return nullptr;
    }
    b->iFree++;
    b->iRelease++;
    if (c && c->n >= c->cap) giveBack(pool, b, *c, c->cap / 2);
    if (c) {
        c->hdr[c->n] = hdr | ZOS_POOL_NODE_FREE | kNodeCached;
        c->node[c->n++] = node;
        return nullptr;
    }
    FreeNode *f = freeOf(node);
    f->pstBlk = blk;
    f->iFreeMagic = ZOS_POOL_FREE_MAGIC;
    if (pool->wFlags & ZOS_POOL_FLAG_FREE_EMPTY) Zos_BktFree(pool, b, node);
    else appendFree(b, f);
    return nullptr;
}

// ---------------------------------------------------------------- thread caches

// Guards every pool's list of caches and a cache's pool pointer changing.
std::mutex &cacheMu()
{
    static std::mutex m;
    return m;
}

std::atomic<uint64_t> g_poolGen{0};

struct CacheSlot {
    ST_ZOS_POOL *pool;
    uint64_t gen;
    ThreadCache *tc;
};
const int kCacheSlots = 4; // pools a thread caches at once

struct CacheReaper {
    bool armed = false;
    ~CacheReaper();
};

// One thread-local record: the fast paths find it with one address.
struct ThreadSlots {
    CacheSlot slot[kCacheSlots];
    bool busy;   // in a cache operation (logs under it take the locked path)
    bool reaped; // the thread's caches have gone back
};
// The default TLS model: initial-exec would mark libwexo.so static-TLS, and
// dlopen refuses it once its thread-local data outgrow glibc's surplus.
thread_local ThreadSlots t_tls;
thread_local CacheReaper t_reaper;

// Takes the hand-outs and returns of a class's cache into its figures (under
// the mutex). The peak counts the hand-outs before the returns: it may read
// high, never low.
void foldAllocs(ST_ZOS_BKT *b, ClsCache &c)
{
    if (!c.allocs && !c.frees) return;
    uint32_t inUse = b->iTotal - b->iFree + c.allocs;
    if (inUse > b->iTotal) inUse = b->iTotal;
    if (inUse > b->iPeak) b->iPeak = inUse;
    b->iFree = b->iFree + c.frees - c.allocs;
    b->iAlloc += c.allocs;
    b->iRelease += c.frees;
    c.allocs = 0;
    c.frees = 0;
}

// Puts cached nodes on their class's free list (under the mutex). A free into
// a cache wrote only the header: the block is looked up here.
void returnNodes(ST_ZOS_POOL *pool, ST_ZOS_BKT *b, uint8_t *const *nodes, uint32_t n)
{
    for (uint32_t k = 0; k < n; k++) {
        uint8_t *node = nodes[k];
        FreeNode *f = freeOf(node);
        setHdrWord(node, hdrWord(node) & ~kNodeCached);
        f->pstBlk = blockOf(pool, node, nullptr);
        f->iFreeMagic = ZOS_POOL_FREE_MAGIC;
        if (pool->wFlags & ZOS_POOL_FLAG_FREE_EMPTY) Zos_BktFree(pool, b, node);
        else appendFree(b, f);
    }
}

// Gives a class's cached nodes back to it, the oldest first, down to keep
// (under the mutex).
void giveBack(ST_ZOS_POOL *pool, ST_ZOS_BKT *b, ClsCache &c, uint32_t keep)
{
    foldAllocs(b, c);
    if (c.n <= keep) return;
    uint32_t out = c.n - keep;
    returnNodes(pool, b, c.node, out);
    memmove(c.node, c.node + out, sizeof(c.node[0]) * keep);
    memmove(c.hdr, c.hdr + out, sizeof(c.hdr[0]) * keep);
    c.n = keep;
}

inline Exchange *exOf(const ST_ZOS_POOL *pool) { return (Exchange *)spansOf(pool)->ex; }

// Puts a chain of batches on a list of records to release.
void chainOnto(Batch **list, Batch *chain)
{
    while (chain) {
        Batch *next = chain->next;
        chain->next = *list;
        *list = chain;
        chain = next;
    }
}

void freeBatches(Batch *list)
{
    while (list) {
        Batch *next = list->next;
        free(list);
        list = next;
    }
}

// Gives the nodes waiting in the classes' exchanges back to their classes
// (under the mutex); their records go on the list.
void drainExchanges(ST_ZOS_POOL *pool, Batch **gone)
{
    Exchange *ex = exOf(pool);
    if (!ex) return;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        Exchange &x = ex[i];
        xLock(x);
        Batch *full = x.full, *empty = x.empty;
        setFull(x, nullptr);
        x.empty = nullptr;
        x.nFull = 0;
        xUnlock(x);
        for (Batch *r = full; r; r = r->next) returnNodes(pool, &pool->pstBkts[i], r->node, r->n);
        chainOnto(gone, full);
        chainOnto(gone, empty);
    }
}

// Gives every node the thread keeps back to its class, and the nodes waiting
// in the exchanges (under the mutex); the records go on the list.
void returnCached(ST_ZOS_POOL *pool, ThreadCache *tc, Batch **gone)
{
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        ClsCache &c = clsOf(tc)[i];
        giveBack(pool, &pool->pstBkts[i], c, 0);
        for (Batch *r = c.keep; r; r = r->next) returnNodes(pool, &pool->pstBkts[i], r->node, r->n);
        chainOnto(gone, c.keep);
        c.keep = nullptr;
        c.nKeep = 0;
        c.gave = 0;
    }
    chainOnto(gone, tc->spare);
    tc->spare = nullptr;
    drainExchanges(pool, gone);
}

// Everything the thread keeps, and the exchanges, back to the pool.
void flushCache(ST_ZOS_POOL *pool, ThreadCache *tc)
{
    bool busy = t_tls.busy;
    t_tls.busy = true;
    Batch *gone = nullptr;
    lock(pool);
    if (tc) returnCached(pool, tc, &gone);
    else drainExchanges(pool, &gone);
    unlock(pool);
    freeBatches(gone);
    t_tls.busy = busy;
}

// Lets go of a cache's batch records (its nodes have gone back, or went with
// their pool).
void releaseBatches(ThreadCache *tc)
{
    for (uint32_t i = 0; i < tc->nCls; i++) {
        freeBatches(clsOf(tc)[i].keep);
        clsOf(tc)[i].keep = nullptr;
    }
    freeBatches(tc->spare);
    tc->spare = nullptr;
}

// Takes a class cache's hand-outs and returns into the class figures now and
// then, for a thread that seldom needs the mutex otherwise.
const uint32_t kFoldOps = 4096;
inline void foldNowAndThen(ST_ZOS_POOL *pool, uint32_t i, ClsCache &c)
{
    if (c.allocs + c.frees < kFoldOps) return;
    t_tls.busy = true;
    lock(pool);
    foldAllocs(&pool->pstBkts[i], c);
    unlock(pool);
    t_tls.busy = false;
}

Batch *newBatch(ThreadCache *tc)
{
    if (Batch *r = tc->spare) {
        tc->spare = r->next;
        return r;
    }
    return (Batch *)malloc(sizeof(Batch));
}

inline void putBatch(ThreadCache *tc, Batch *r)
{
    r->next = tc->spare;
    tc->spare = r;
}

// A class's cache is full: its oldest half moves out, into the thread's keep
// while that has room, else to the class's exchange, else back to the class
// under the mutex. Nothing moves when no record can be had (the free then
// gives the half back under the mutex).
void spill(ST_ZOS_POOL *pool, ThreadCache *tc, uint32_t i)
{
    ClsCache &c = clsOf(tc)[i];
    foldNowAndThen(pool, i, c);
    Batch *r = newBatch(tc);
    if (!r) return;
    uint32_t move = c.cap / 2;
    r->n = move;
    memcpy(r->node, c.node, sizeof(r->node[0]) * move);
    memcpy(r->hdr, c.hdr, sizeof(r->hdr[0]) * move);
    c.n -= move;
    memmove(c.node, c.node + move, sizeof(c.node[0]) * c.n);
    memmove(c.hdr, c.hdr + move, sizeof(c.hdr[0]) * c.n);
    if (c.nKeep < c.keepMax) {
        r->next = c.keep;
        c.keep = r;
        c.nKeep++;
        return;
    }
    c.gave = 1;
    Exchange &x = exOf(pool)[i];
    xLock(x);
    if (x.nFull < x.maxFull) {
        r->next = x.full;
        setFull(x, r);
        x.nFull++;
        Batch *e = tc->spare ? nullptr : x.empty; // a record for the next time
        if (e) x.empty = e->next;
        xUnlock(x);
        if (e) putBatch(tc, e);
        return;
    }
    xUnlock(x);
    t_tls.busy = true;
    lock(pool);
    foldAllocs(&pool->pstBkts[i], c);
    returnNodes(pool, &pool->pstBkts[i], r->node, r->n);
    unlock(pool);
    t_tls.busy = false;
    putBatch(tc, r);
}

// A class's cache is empty: a batch the thread kept, else one from the
// class's exchange. False when neither has one.
bool takeBatch(ST_ZOS_POOL *pool, ThreadCache *tc, uint32_t i)
{
    ClsCache &c = clsOf(tc)[i];
    foldNowAndThen(pool, i, c);
    if (Batch *r = c.keep) {
        c.keep = r->next;
        c.nKeep--;
        memcpy(c.node, r->node, sizeof(r->node[0]) * r->n);
        memcpy(c.hdr, r->hdr, sizeof(r->hdr[0]) * r->n);
        c.n = r->n;
        putBatch(tc, r);
        return true;
    }
    // Dry after giving batches away: the thread frees and allocates more than
    // it keeps, so it keeps more from now on.
    if (c.gave) {
        c.gave = 0;
        c.keepMax = c.keepMax * 2 < c.keepBound ? c.keepMax * 2 : c.keepBound;
    }
    Exchange &x = exOf(pool)[i];
    if (std::atomic_ref<Batch *>(x.full).load(std::memory_order_relaxed) == nullptr) return false;
    xLock(x);
    Batch *r = x.full;
    if (r) {
        setFull(x, r->next);
        x.nFull--;
        memcpy(c.node, r->node, sizeof(r->node[0]) * r->n);
        memcpy(c.hdr, r->hdr, sizeof(r->hdr[0]) * r->n);
        c.n = r->n;
        r->next = x.empty;
        x.empty = r;
    }
    xUnlock(x);
    return r != nullptr;
}

// Fills a class's cache halfway from its free list, growing the class once
// if the list is empty (under the mutex).
void refillLocked(ST_ZOS_POOL *pool, ThreadCache *tc, uint32_t i)
{
    ST_ZOS_BKT *b = &pool->pstBkts[i];
    ClsCache &c = clsOf(tc)[i];
    foldAllocs(b, c);
    if (b->stFreeList.iCount == 0 && Zos_BktCreate(pool, b, i, 0) != 0) return;
    while (c.n < c.cap / 2 && b->stFreeList.pstHead) {
        FreeNode *f = (FreeNode *)b->stFreeList.pstHead;
        uint8_t *node = (uint8_t *)f - 8;
        if (!freeNodeSound(pool, b, node)) {
            // Its links cannot be trusted: rebuild the free list from the blocks.
            if (logOn(pool)) ZOS_LOGE("PoolAlloc <%s> fatal error, bad memory.", pool->pcName);
            rebuildFreeList(pool, b);
            continue;
        }
        unlinkFree(b, f);
        if ((pool->wFlags & ZOS_POOL_FLAG_FREE_EMPTY) && f->pstBlk) f->pstBlk->iFree--;
        uint32_t hdr = hdrWord(node) | kNodeCached;
        setHdrWord(node, hdr);
        c.hdr[c.n] = hdr;
        c.node[c.n++] = node;
    }
}

// Unhooks a cache from its pool after handing everything back; the pool
// cannot be deleted meanwhile.
void detachCache(ThreadCache *tc)
{
    std::lock_guard<std::mutex> g(cacheMu());
    ST_ZOS_POOL *pool = tc->pool.load(std::memory_order_relaxed);
    if (!pool) return;
    flushCache(pool, tc);
    if (tc->prev) tc->prev->next = tc->next;
    else pool->pCaches = tc->next;
    if (tc->next) tc->next->prev = tc->prev;
    tc->pool.store(nullptr, std::memory_order_relaxed);
}

CacheReaper::~CacheReaper()
{
    t_tls.busy = true;
    for (CacheSlot &s : t_tls.slot) {
        if (!s.tc) continue;
        detachCache(s.tc);
        releaseBatches(s.tc);
        free(s.tc);
        s = CacheSlot{};
    }
    t_tls.reaped = true;
}

ThreadCache *attachCache(ST_ZOS_POOL *pool)
{
    if (t_tls.reaped) return nullptr;
    CacheSlot *slot = nullptr;
    for (CacheSlot &s : t_tls.slot) {
        // A slot of a deleted pool is taken over.
        if (s.tc && s.tc->pool.load(std::memory_order_relaxed) == nullptr) {
            std::lock_guard<std::mutex> g(cacheMu());
            releaseBatches(s.tc);
            free(s.tc);
            s = CacheSlot{};
        }
        if (!s.tc) {
            slot = &s;
            break;
        }
    }
    if (!slot) return nullptr;
    size_t bytes = (kCacheHead + sizeof(ClsCache) * pool->ucBktCnt + 63) & ~(size_t)63;
    ThreadCache *tc = (ThreadCache *)aligned_alloc(alignof(ThreadCache), bytes);
    if (!tc) return nullptr;
    memset((void *)tc, 0, bytes);
    new (tc) ThreadCache{};
    tc->nCls = pool->ucBktCnt;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        ClsCache &c = clsOf(tc)[i];
        c.size = pool->pstBkts[i].iSize;
        c.stride = pool->pstBkts[i].iStride;
        c.cap = cacheCap(c.size);
        c.keepBound = batchesWithin(ZOS_POOL_KEEP_BYTES, c.size);
        c.keepMax = c.keepBound < 2 ? c.keepBound : 2;
    }
    t_reaper.armed = true; // its destructor hands the caches back when the thread ends
    {
        std::lock_guard<std::mutex> g(cacheMu());
        tc->pool.store(pool, std::memory_order_relaxed);
        tc->next = (ThreadCache *)pool->pCaches;
        if (tc->next) tc->next->prev = tc;
        pool->pCaches = tc;
    }
    *slot = CacheSlot{pool, pool->iGen, tc};
    return tc;
}

// The calling thread's cache of the pool, or null where the pool has none.
__attribute__((noinline)) ThreadCache *findCache(const ST_ZOS_POOL *pool)
{
    for (CacheSlot &s : t_tls.slot)
        if (s.pool == pool && s.gen == pool->iGen) return s.tc;
    return nullptr;
}

// The entry paths' case: the pool is the first the thread caches. Anything
// else takes the slow paths, so that the entry paths make no call and keep
// no stack frame.
inline ThreadCache *firstCache(const ST_ZOS_POOL *pool)
{
    ThreadSlots &t = t_tls;
    if (!(pool->wFlags & ZOS_POOL_FLAG_CACHE) || t.busy) return nullptr;
    if (t.slot[0].pool == pool && t.slot[0].gen == pool->iGen) return t.slot[0].tc;
    return nullptr;
}

// The same for any pool the thread caches already (nothing set up).
inline ThreadCache *cacheIfAny(const ST_ZOS_POOL *pool)
{
    if (ThreadCache *tc = firstCache(pool)) return tc;
    return (pool->wFlags & ZOS_POOL_FLAG_CACHE) && !t_tls.busy ? findCache(pool) : nullptr;
}

inline ThreadCache *myCache(ST_ZOS_POOL *pool)
{
    ThreadCache *tc = cacheIfAny(pool);
    if (tc || !(pool->wFlags & ZOS_POOL_FLAG_CACHE) || t_tls.busy) return tc;
    return attachCache(pool);
}

// Deleting a pool: the threads' caches let go of it (the blocks go anyway).
void orphanCaches(ST_ZOS_POOL *pool)
{
    std::lock_guard<std::mutex> g(cacheMu());
    for (ThreadCache *tc = (ThreadCache *)pool->pCaches; tc; tc = tc->next)
        tc->pool.store(nullptr, std::memory_order_relaxed);
    pool->pCaches = nullptr;
}

// Hands out the newest node of a class's cache (not empty). The header word
// was read when the node came in: only it is written, so that a hand-out
// touches no other line of the node (whatever a free list left in the
// payload is the caller's data now: every reader of a free marker looks at
// the free flag first).
inline void *popCached(ClsCache &c)
{
    uint32_t top = --c.n;
    uint8_t *node = c.node[top];
    c.allocs++;
    setHdrWord(node, c.hdr[top] & ~(ZOS_POOL_NODE_FREE | kNodeCached));
    return node + 8;
}

// The class a cached request takes (ucBktCnt when none): the fit table is
// exact for the sizes it covers; a larger request scans on from the class of
// the largest size the table covers (every class before that one is smaller).
inline uint32_t cacheClass(const ST_ZOS_POOL *pool, ThreadCache *tc, size_t zSize)
{
    size_t k = (zSize + 7) >> 3;
    if (k < kFitCnt) return spansOf(pool)->fit[k];
    uint32_t i = spansOf(pool)->fit[kFitCnt - 1];
    while (i < pool->ucBktCnt && clsOf(tc)[i].size < zSize) i++;
    return i;
}

// A node from the cache of its class, refilled under the mutex when empty.
void *cachedAlloc(ST_ZOS_POOL *pool, ThreadCache *tc, size_t zSize)
{
    uint32_t i = cacheClass(pool, tc, zSize);
    if (i >= pool->ucBktCnt) return nullptr;
    ClsCache &c = clsOf(tc)[i];
    if (!c.n && !takeBatch(pool, tc, i)) {
        t_tls.busy = true;
        lock(pool);
        refillLocked(pool, tc, i);
        unlock(pool);
        t_tls.busy = false;
        if (!c.n) return nullptr;
    }
    return popCached(c);
}

// The block span holding a node address: the thread's near copy when no
// block has left the table since it was taken, else the shared table (the
// copy then refreshed). Null when the address lies in no live block or the
// table is changing.
__attribute__((noinline)) const NearSpan *nearSpanMiss(const ST_ZOS_POOL *pool, NearSet &set, uintptr_t a,
                                                        uint32_t gen)
{
    const NearSpan &e = set.way[1];
    if (a - e.lo < e.hi - e.lo && e.gen == gen) {
        // The newest span found goes first.
        NearSpan hit = e;
        set.way[1] = set.way[0];
        set.way[0] = hit;
        return &set.way[0];
    }
    Span sp;
    if (!spanSnap(pool, a, &sp)) return nullptr;
    set.way[1] = set.way[0];
    set.way[0] = NearSpan{sp.lo, sp.hi, (uint32_t)sp.cls, gen};
    return &set.way[0];
}

// The first way when it holds the address (null otherwise).
inline const NearSpan *nearFirst(const ST_ZOS_POOL *pool, ThreadCache *tc, uintptr_t a)
{
    const NearSpan &e = tc->near[(a >> kNearShift) & (kNearSets - 1)].way[0];
    uint32_t gen = spansOf(pool)->dropGen.load(std::memory_order_acquire);
    return a - e.lo < e.hi - e.lo && e.gen == gen ? &e : nullptr;
}

inline const NearSpan *nearSpan(const ST_ZOS_POOL *pool, ThreadCache *tc, uintptr_t a)
{
    if (const NearSpan *e = nearFirst(pool, tc, a)) return e;
    uint32_t gen = spansOf(pool)->dropGen.load(std::memory_order_acquire);
    return nearSpanMiss(pool, tc->near[(a >> kNearShift) & (kNearSets - 1)], a, gen);
}

// Checks a free in the calling thread, without the mutex, and keeps the node
// in the thread's cache: its block is found through the thread's near spans
// or the block table, and the node read only once the pointer is known to lie
// in a live block. False leaves the free to the checks under the mutex, which
// log what they find (large pieces, unknown pointers, damaged or freed nodes,
// a full cache, a table changing).
__attribute__((always_inline)) inline bool quickFreeIn(ThreadCache *tc, void *pMem, const NearSpan &sp)
{
    uint8_t *node = nodeOfPayload(pMem);
    ClsCache &c = clsOf(tc)[sp.cls];
    size_t off = (size_t)((uintptr_t)node - sp.lo);
    uint32_t hdr = std::atomic_ref<uint32_t>(*(uint32_t *)node).load(std::memory_order_relaxed);
    // The node number finds the node without a division; anything else is
    // checked by position.
    if (off != (size_t)(hdr & 0xFFFFu) * c.stride && ((off & 7) != 0 || off % c.stride != 0)) return false;
    // One branch for the rest: each term is zero for a sound node in use (the
    // header's upper half is the class index alone: no free flag).
    uint32_t bad = (rd32(node + 4) ^ ZOS_POOL_NODE_MAGIC) | ((hdr ^ (sp.cls << 16)) & 0xFFFF0000u) |
                   (rd32(node + 8 + c.size) ^ ZOS_REDZONE) | (uint32_t)(c.n >= c.cap);
    if (bad) return false;
    // A plain store: a locked exchange would cost as much as the rest of the
    // free. Only two threads freeing one node at the same instant get past it.
    uint32_t freed = hdr | ZOS_POOL_NODE_FREE | kNodeCached;
    std::atomic_ref<uint32_t>(*(uint32_t *)node).store(freed, std::memory_order_relaxed);
    c.hdr[c.n] = freed;
    c.node[c.n++] = node;
    c.frees++;
    return true;
}

// A free into the thread's cache, checked under the mutex when the quick
// checks do not settle it.
__attribute__((noinline)) void cachedFree(ST_ZOS_POOL *pool, ThreadCache *tc, void *pMem)
{
    if (const NearSpan *sp = nearSpan(pool, tc, (uintptr_t)nodeOfPayload(pMem))) {
        if (clsOf(tc)[sp->cls].n >= clsOf(tc)[sp->cls].cap) spill(pool, tc, sp->cls);
        if (quickFreeIn(tc, pMem, *sp)) return;
    }
    uint32_t logs = 0;
    t_tls.busy = true;
    lock(pool);
    uint8_t *raw = freeLocked(pool, pMem, &logs, tc);
    unlock(pool);
    if (raw) pool->pfnFree(raw);
    logFree(pool, logs);
    t_tls.busy = false;
}

} // namespace

extern "C" {

ST_ZOS_POOL *Zos_PoolCreate(const ST_ZOS_POOL_INFO *pstInfo)
{
    if (!pstInfo || !pstInfo->pstBktInfo || pstInfo->ucBktCount == 0) {
        Zos_OsdepTrace("PoolCreate null config.", "zos_pool", __LINE__);
        return nullptr;
    }
    PFN_ZOSPOOLALLOC pfnAlloc = Zos_HeapAlloc;
    PFN_ZOSPOOLFREE pfnFree = Zos_HeapFree;
    if (pstInfo->pfnAlloc && pstInfo->pfnFree) {
        pfnAlloc = pstInfo->pfnAlloc;
        pfnFree = pstInfo->pfnFree;
    }
    ST_ZOS_POOL *pool = (ST_ZOS_POOL *)pfnAlloc(sizeof(ST_ZOS_POOL));
    if (!pool) {
        Zos_OsdepTrace("PoolCreate alloc pool.", "zos_pool", __LINE__);
        return nullptr;
    }
    memset(pool, 0, sizeof(*pool));
    pool->pstBkts = (ST_ZOS_BKT *)pfnAlloc(sizeof(ST_ZOS_BKT) * pstInfo->ucBktCount);
    if (!pool->pstBkts) {
        Zos_OsdepTrace("PoolCreate allc bkt group.", "zos_pool", __LINE__);
        pfnFree(pool);
        return nullptr;
    }
    pool->ucBktCnt = pstInfo->ucBktCount;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        ST_ZOS_BKT *b = &pool->pstBkts[i];
        memset(b, 0, sizeof(*b));
        uint32_t sz = (uint32_t)ZOS_ALIGN_UP((size_t)pstInfo->pstBktInfo[i].iSize, 8);
        b->iSize = sz < 32 ? 32 : sz;
        b->iInitCnt = pstInfo->pstBktInfo[i].iInitNum;
        b->iIncCnt = pstInfo->pstBktInfo[i].iGrowNum;
        ZosMl_Init(&b->stBlkList);
        ZosMl_Init(&b->stFreeList);
        if (b->iIncCnt == 0) {
            b->stBlkList.iMax = 1;
            b->stFreeList.iMax = b->iInitCnt;
        }
    }
    if (pstInfo->bMutex) {
        if (Zos_MutexCreate(&pool->stMutex) != 0) {
            Zos_OsdepTrace("PoolCreate create mutex.", "zos_pool", __LINE__);
            pfnFree(pool->pstBkts);
            pfnFree(pool);
            return nullptr;
        }
        pool->wFlags |= ZOS_POOL_FLAG_MUTEX;
    }
    if (pstInfo->bFreeEmpty) pool->wFlags |= ZOS_POOL_FLAG_FREE_EMPTY;
    if (pstInfo->bLog) pool->wFlags |= ZOS_POOL_FLAG_LOG;
    pool->ucAlign = 8;
    pool->pcName = (pstInfo->pcName && pstInfo->pcName[0]) ? pstInfo->pcName : kUnknownName;
    pool->pfnAlloc = pfnAlloc;
    pool->pfnFree = pfnFree;
    pool->iHeapBytes = 0;
    ZosMl_Init(&pool->stHeapList);
    if (pool->wFlags & ZOS_POOL_FLAG_MUTEX && Zos_CfgGetOsMutexSupt()) {
        pool->pfnLock = (PFN_ZOSOSDEP_LOCKOP)Zos_OsdepFind(ZOS_OSDEP_MUTEX_LOCK);
        pool->pfnUnlock = (PFN_ZOSOSDEP_LOCKOP)Zos_OsdepFind(ZOS_OSDEP_MUTEX_UNLOCK);
        if (!pool->pfnLock || !pool->pfnUnlock) pool->pfnLock = pool->pfnUnlock = nullptr;
    }
    pool->pIndex = pfnAlloc(sizeof(SpanTable));
    if (pool->pIndex) {
        new (pool->pIndex) SpanTable{};
        fillFit(pool);
    }
    if (!pool->pIndex || Zos_BktGrpCreate(pool) != 0) {
        if (pool->pIndex) {
            freeSpanTable(pool);
            pfnFree(pool->pIndex);
        }
        if (pool->wFlags & ZOS_POOL_FLAG_MUTEX) Zos_MutexDelete(&pool->stMutex);
        pfnFree(pool->pstBkts);
        pfnFree(pool);
        return nullptr;
    }
    pool->iGen = ++g_poolGen;
    pool->pCaches = nullptr;
    pool->iMagic = ZOS_POOL_MAGIC;
    return pool;
}

uint32_t Zos_PoolEnableCache(ST_ZOS_POOL *pstPool)
{
    if (!poolValid(pstPool) || !pstPool->pfnLock) return 1;
    SpanTable *t = spansOf(pstPool);
    if (!t->ex) {
        size_t bytes = (sizeof(Exchange) * pstPool->ucBktCnt + 63) & ~(size_t)63;
        Exchange *ex = (Exchange *)aligned_alloc(alignof(Exchange), bytes);
        if (!ex) return 1;
        for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
            new (&ex[i]) Exchange{};
            ex[i].maxFull = batchesWithin(ZOS_POOL_EXCHANGE_BYTES, pstPool->pstBkts[i].iSize);
        }
        t->ex = ex;
    }
    pstPool->wFlags |= ZOS_POOL_FLAG_CACHE;
    return 0;
}

uint32_t Zos_PoolFlush(ST_ZOS_POOL *pstPool)
{
    if (!poolValid(pstPool)) return 1;
    ThreadCache *tc = findCache(pstPool);
    if (tc || exOf(pstPool)) flushCache(pstPool, tc);
    return 0;
}

uint32_t Zos_BktGrpCreate(ST_ZOS_POOL *pstPool)
{
    pstPool->iMinSize = 0xFFFFFFFFu;
    pstPool->iMaxSize = 0;
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
        ST_ZOS_BKT *b = &pstPool->pstBkts[i];
        if (Zos_BktCreate(pstPool, b, i, 1) != 0) {
            for (uint32_t j = 0; j < i; j++) freeBlocks(pstPool, &pstPool->pstBkts[j]);
            if (pstPool->wFlags & ZOS_POOL_FLAG_LOG)
                ZOS_LOGE("BktGrpCreate <%s> create bucket.", pstPool->pcName);
            return 1;
        }
        if (b->iSize < pstPool->iMinSize) pstPool->iMinSize = b->iSize;
        if (b->iSize > pstPool->iMaxSize) pstPool->iMaxSize = b->iSize;
    }
    return 0;
}

uint32_t Zos_BktCreate(ST_ZOS_POOL *pstPool, ST_ZOS_BKT *pstBkt, uint32_t iBktId, uint32_t bFirst)
{
    bool log = logOn(pstPool);
    if (pstBkt->iSize == 0 || (pstBkt->iInitCnt == 0 && pstBkt->iIncCnt == 0)) {
        if (log) ZOS_LOGE("BktCreate <%s> invalid size.", pstPool->pcName);
        return 1;
    }
    if (iBktId >= 4096) {
        if (log) ZOS_LOGE("BktCreate <%s> invalid bucket id.", pstPool->pcName);
        return 1;
    }
    uint32_t n;
    if (bFirst) {
        pstBkt->iStride = (uint32_t)((pstBkt->iSize + pstPool->ucAlign + 11) & ~(uint32_t)(pstPool->ucAlign - 1));
        if (pstBkt->iInitCnt == 0) return 0;
        n = pstBkt->iInitCnt;
    } else {
        if (pstBkt->iIncCnt == 0) {
            if (log) ZOS_LOGE("BktCreate <%s> increase zero size.", pstPool->pcName);
            return 1;
        }
        if (pstBkt->stBlkList.iCount >= pstBkt->stBlkList.iMax) return 1;
        n = pstBkt->iIncCnt;
    }
    size_t bytes = blockBytes(pstPool, pstBkt, n);
    uint8_t *raw;
    bool spare = !bFirst && pstBkt->pSpare;
    if (spare) {
        // A released growth block of the same size: its nodes were all free
        // and sound when it went, and nothing has written them since.
        raw = (uint8_t *)pstBkt->pSpare;
        pstBkt->pSpare = *(void **)raw;
        pstBkt->iSpareCnt--;
        pstPool->zSpareBytes -= bytes;
        // The next growth takes the next spare: its memory has usually left
        // the caches since it was released, so it is fetched now, while this
        // block's nodes are handed out.
        if (uint8_t *next = (uint8_t *)pstBkt->pSpare)
            for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(next + o, 1, 3);
    } else {
        raw = (uint8_t *)pstPool->pfnAlloc(bytes);
    }
    if (!raw) {
        if (log) ZOS_LOGE("BktCreate <%s> heap alloc.", pstPool->pcName);
        return 1;
    }
    PoolBlk *blk = (PoolBlk *)raw;
    blk->pucFirst = (uint8_t *)ZOS_ALIGN_UP((uintptr_t)(raw + kBlkHdr), pstPool->ucAlign);
    blk->pucEnd = blk->pucFirst + (size_t)pstBkt->iStride * n;
    blk->iCnt = n;
    blk->iFree = n;
    if (!spare && !blockInsert(pstPool, blk, iBktId)) {
        pstPool->pfnFree(raw);
        if (log) ZOS_LOGE("BktCreate <%s> heap alloc.", pstPool->pcName);
        return 1;
    }
    ZosMl_Append(&pstBkt->stBlkList, blk);
    spansOf(pstPool)->blockBytes += bytes;
    pstBkt->iTotal += n;
    pstBkt->iFree += n;
    if (spare) {
        // Its nodes are still chained and sealed as they were when it went;
        // each is checked again as it is taken off the free list.
        spliceNodes(pstBkt, blk);
        return 0;
    }
    // All nodes linked first, then each sealed once with its final links.
    FreeNode *tail = (FreeNode *)pstBkt->stFreeList.pstTail;
    uint8_t *node = blk->pucFirst;
    for (uint32_t i = 0; i < n; i++, node += pstBkt->iStride) {
        FreeNode *f = freeOf(node);
        setHdrWord(node, (iBktId << 16) | ZOS_POOL_NODE_FREE | (i & 0xFFFF));
        wr32(node + 4, ZOS_POOL_NODE_MAGIC);
        wr32(node + 8 + pstBkt->iSize, ZOS_REDZONE);
        f->iFreeMagic = ZOS_POOL_FREE_MAGIC;
        f->pstBlk = blk;
        ZosMl_Append(&pstBkt->stFreeList, f);
    }
    if (tail) seal(tail);
    node = blk->pucFirst;
    for (uint32_t i = 0; i < n; i++, node += pstBkt->iStride) seal(freeOf(node));
    return 0;
}

void Zos_PoolDelete(ST_ZOS_POOL *pstPool)
{
    if (!poolValid(pstPool)) {
        Zos_OsdepTrace("PoolDelete invalid magic.", "zos_pool", __LINE__);
        return;
    }
    orphanCaches(pstPool);
    lock(pstPool);
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) freeBlocks(pstPool, &pstPool->pstBkts[i]);
    ST_ZOS_MLNODE *l;
    while ((l = (ST_ZOS_MLNODE *)ZosMl_Dequeue(&pstPool->stHeapList)) != nullptr) pstPool->pfnFree(l);
    pstPool->iHeapBytes = 0;
    if (Exchange *ex = exOf(pstPool)) {
        for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
            freeBatches(ex[i].full);
            freeBatches(ex[i].empty);
        }
        free(ex);
        spansOf(pstPool)->ex = nullptr;
    }
    freeSpanTable(pstPool);
    unlock(pstPool);
    pstPool->pfnFree(pstPool->pIndex);
    pstPool->pIndex = nullptr;
    if (pstPool->wFlags & ZOS_POOL_FLAG_MUTEX) Zos_MutexDelete(&pstPool->stMutex);
    pstPool->iMagic = 0xFFFFFFFFu;
    PFN_ZOSPOOLFREE pfnFree = pstPool->pfnFree;
    pfnFree(pstPool->pstBkts);
    pfnFree(pstPool);
}

} // extern "C"

namespace {

__attribute__((noinline)) void *poolAllocSlow(ST_ZOS_POOL *pstPool, size_t zSize)
{
    if (!poolValid(pstPool)) {
        if (pstPool && logOn(pstPool)) ZOS_LOGE("PoolAlloc invalid pool.");
        return nullptr;
    }
    bool log = logOn(pstPool);
    if (zSize == 0 || zSize > kPoolMaxReq) {
        if (log) ZOS_LOGE("PoolAlloc size is 0 or too big.");
        return nullptr;
    }
    if (zSize > pstPool->iMaxSize) return Zos_PoolHeapAlloc(pstPool, zSize);
    if (ThreadCache *tc = myCache(pstPool))
        if (void *p = cachedAlloc(pstPool, tc, zSize)) return p;

    for (;;) {
        lock(pstPool);
        ST_ZOS_BKT *b = nullptr;
        for (uint32_t i = firstFit(pstPool, zSize); i < pstPool->ucBktCnt; i++) {
            ST_ZOS_BKT *c = &pstPool->pstBkts[i];
            if (c->iSize < zSize) continue;
            if (c->stFreeList.iCount == 0 && Zos_BktCreate(pstPool, c, i, 0) != 0) continue;
            b = c;
            break;
        }
        if (!b) {
            unlock(pstPool);
            if (log) ZOS_LOGE("PoolAlloc <%s> bucket node is empty.", pstPool->pcName);
            return nullptr;
        }
        FreeNode *f = (FreeNode *)b->stFreeList.pstHead;
        if (!f) {
            unlock(pstPool);
            if (log) ZOS_LOGE("PoolAlloc <%s> fatal error, bad memory.", pstPool->pcName);
            return nullptr;
        }
        uint8_t *node = (uint8_t *)f - 8;
        if (!freeNodeSound(pstPool, b, node)) {
            // Its links cannot be trusted: rebuild the free list from the blocks.
            if (log) ZOS_LOGE("PoolAlloc <%s> fatal error, bad memory.", pstPool->pcName);
            rebuildFreeList(pstPool, b);
            unlock(pstPool);
            continue;
        }
        unlinkFree(b, f);
        b->iFree--;
        b->iAlloc++;
        if (b->iTotal - b->iFree > b->iPeak) b->iPeak = b->iTotal - b->iFree;
        setHdrWord(node, hdrWord(node) & ~ZOS_POOL_NODE_FREE);
        if ((pstPool->wFlags & ZOS_POOL_FLAG_FREE_EMPTY) && f->pstBlk) f->pstBlk->iFree--;
        f->iFreeMagic = 0;
        unlock(pstPool);
        return node + 8;
    }
}

__attribute__((noinline)) void poolFreeSlow(ST_ZOS_POOL *pstPool, void *pMem)
{
    if (!poolValid(pstPool)) {
        // The record is not a live pool: its name pointer may be gone with it.
        if (logOn(pstPool)) ZOS_LOGE("PoolFree <%s> invalid magic.", kUnknownName);
        return;
    }
    if (ThreadCache *tc = myCache(pstPool)) {
        cachedFree(pstPool, tc, pMem);
        return;
    }
    uint32_t logs = 0;
    lock(pstPool);
    uint8_t *raw = freeLocked(pstPool, pMem, &logs, nullptr);
    unlock(pstPool);
    if (raw) pstPool->pfnFree(raw);
    logFree(pstPool, logs);
}

} // namespace

extern "C" {

// A request the thread's cache holds a node for is served here; everything
// else (no cache yet, refill, growth, large pieces, errors) on the slow path.
void *Zos_PoolAlloc(ST_ZOS_POOL *pstPool, size_t zSize)
{
    if (pstPool && pstPool->iMagic == ZOS_POOL_MAGIC && zSize - 1 < pstPool->iMaxSize && zSize <= kPoolMaxReq) {
        if (ThreadCache *tc = firstCache(pstPool)) {
            uint32_t i = cacheClass(pstPool, tc, zSize);
            if (i < pstPool->ucBktCnt && clsOf(tc)[i].n) return popCached(clsOf(tc)[i]);
        }
    }
    return poolAllocSlow(pstPool, zSize);
}

void *Zos_PoolAllocClrd(ST_ZOS_POOL *pstPool, size_t zSize)
{
    void *p = Zos_PoolAlloc(pstPool, zSize);
    if (p) memset(p, 0, zSize);
    return p;
}

void Zos_PoolFree(ST_ZOS_POOL *pstPool, void *pMem)
{
    if (!pstPool || !pMem) return;
    if (pstPool->iMagic == ZOS_POOL_MAGIC)
        if (ThreadCache *tc = firstCache(pstPool)) {
            const NearSpan *sp = nearFirst(pstPool, tc, (uintptr_t)nodeOfPayload(pMem));
            if (!sp) return cachedFree(pstPool, tc, pMem);
            if (quickFreeIn(tc, pMem, *sp)) return;
        }
    poolFreeSlow(pstPool, pMem);
}

// Called under the pool's mutex with the node already marked free and counted.
uint32_t Zos_BktFree(ST_ZOS_POOL *pstPool, ST_ZOS_BKT *pstBkt, void *pNodeHdr)
{
    uint8_t *node = (uint8_t *)pNodeHdr;
    FreeNode *f = freeOf(node);
    PoolBlk *blk = f->pstBlk ? f->pstBlk : blockOf(pstPool, node, nullptr); // the free found it already
    f->pstBlk = blk;
    appendFree(pstBkt, f);
    if (!blk) {
        if (logOn(pstPool)) ZOS_LOGE("BktFree locate bucekt block.");
        return 1;
    }
    // Both counts read before the store: a wide read of a just-stored word
    // stalls on store forwarding.
    uint32_t blkCnt = blk->iCnt, blkFree = blk->iFree + 1;
    blk->iFree = blkFree;
    if (blkFree == blkCnt && pstBkt->iTotal != pstBkt->iInitCnt) {
        // Every node checked before any is unlinked: after a damaged one the
        // class's free list is rebuilt from its remaining blocks instead.
        bool sound = true;
        for (uint8_t *n = blk->pucFirst; n < blk->pucEnd; n += pstBkt->iStride) {
            if (!freeNodeSound(pstPool, pstBkt, n)) {
                sound = false;
                break;
            }
        }
        pstBkt->iTotal -= blk->iCnt;
        pstBkt->iFree -= blk->iCnt;
        ZosMl_Remove(&pstBkt->stBlkList, blk);
        // Released growth blocks are kept for the next growths, so that a
        // class going up and down by blocks does not churn the heap: up to
        // the larger of a fixed bound and the bytes the pool still has in
        // live blocks (a large structure freed is likely to be built again).
        // Only a block whose nodes were all sound: a reused one is not
        // written again node by node.
        size_t bytes = blockBytes(pstPool, pstBkt, blk->iCnt);
        size_t &live = spansOf(pstPool)->blockBytes;
        live -= bytes;
        bool keep = sound && blk->iCnt == pstBkt->iIncCnt && pstPool->pfnFree == Zos_HeapFree &&
                    pstPool->zSpareBytes + bytes <= (live > ZOS_POOL_SPARE_MAX ? live : ZOS_POOL_SPARE_MAX);
        if (sound) detachNodes(pstBkt, blk, keep);
        if (keep) {
            blk->iFree = kSpareMark;
            *(void **)blk = pstBkt->pSpare;
            pstBkt->pSpare = blk;
            pstBkt->iSpareCnt++;
            pstPool->zSpareBytes += bytes;
        } else {
            blockErase(pstPool, blk);
            pstPool->pfnFree(blk);
        }
        if (!sound) rebuildFreeList(pstPool, pstBkt);
    }
    return 0;
}

uint32_t Zos_PoolGetSize(ST_ZOS_POOL *pstPool, void *pMem, size_t *pzSize)
{
    if (!pstPool || !pMem || !pzSize) return 1;
    if (!poolValid(pstPool)) {
        if (logOn(pstPool)) ZOS_LOGE("PoolGetSize <%s> invalid magic.", kUnknownName);
        return 1;
    }
    uint32_t r = 1;
    lock(pstPool);
    uint8_t *node = nodeOfPayload(pMem);
    uint32_t cls = 0;
    PoolBlk *blk;
    if (largeOf(pstPool, pMem)) {
        *pzSize = hdrWord(node) & 0x7FFFFFFFu;
        r = 0;
    } else if ((blk = blockOf(pstPool, node, &cls)) != nullptr &&
               (size_t)(node - blk->pucFirst) % pstPool->pstBkts[cls].iStride == 0 &&
               rd32(node + 4) == ZOS_POOL_NODE_MAGIC && classOf(hdrWord(node)) == cls) {
        *pzSize = pstPool->pstBkts[cls].iSize;
        r = 0;
    }
    unlock(pstPool);
    if (r && logOn(pstPool)) ZOS_LOGE("PoolGetSize <%s> invalid id(ex.magic id).", pstPool->pcName);
    return r;
}

void *Zos_PoolHeapAlloc(ST_ZOS_POOL *pstPool, size_t zSize)
{
    if (!poolValid(pstPool)) return nullptr;
    if (zSize == 0 || zSize > 0x7FFFFFFFu) {
        if (logOn(pstPool)) ZOS_LOGE("PoolHeapAlloc size too big.");
        return nullptr;
    }
    size_t rounded = ZOS_ALIGN_UP(zSize, 8);
    if (rounded > 0x7FFFFFF0u) {
        if (logOn(pstPool)) ZOS_LOGE("PoolHeapAlloc size too big.");
        return nullptr;
    }
    uint8_t *raw = (uint8_t *)pstPool->pfnAlloc(kHeapPre + rounded + 12);
    if (!raw) {
        if (logOn(pstPool)) ZOS_LOGE("PoolHeapAlloc <%s> heap alloc %d bytes.", pstPool->pcName, (int)(rounded + 12));
        return nullptr;
    }
    uint8_t *hdr = raw + kHeapPre;
    wr32(hdr, (uint32_t)rounded | 0x80000000u);
    wr32(hdr + 4, ZOS_POOL_HEAP_MAGIC);
    wr32(hdr + 8 + rounded, ZOS_REDZONE);
    lock(pstPool);
    uintptr_t key = (uintptr_t)(hdr + 8);
    if (!hashReserve(pstPool, spansOf(pstPool)->large, 1)) {
        unlock(pstPool);
        pstPool->pfnFree(raw);
        if (logOn(pstPool)) ZOS_LOGE("PoolHeapAlloc <%s> heap alloc %d bytes.", pstPool->pcName, (int)(rounded + 12));
        return nullptr;
    }
    hashPut(spansOf(pstPool)->large, Span{key, key, key + 1, raw, kLargeCls});
    pstPool->iHeapBytes += (uint32_t)(rounded + 12);
    ZosMl_Append(&pstPool->stHeapList, raw);
    unlock(pstPool);
    return hdr + 8;
}

void Zos_PoolHeapFree(ST_ZOS_POOL *pstPool, void *pMem)
{
    if (!poolValid(pstPool) || !pMem) return;
    uint32_t logs = 0;
    lock(pstPool);
    uint8_t *raw = heapFreeLocked(pstPool, pMem, &logs);
    unlock(pstPool);
    if (raw) pstPool->pfnFree(raw);
    logFree(pstPool, logs);
}

uint32_t Zos_PoolHoldD(ST_ZOS_POOL *pstPool, const void *pMem)
{
    if (!poolValid(pstPool) || !pMem) return 0;
    lock(pstPool);
    uint32_t held = (largeOf(pstPool, pMem) || blockOf(pstPool, pMem, nullptr)) ? 1 : 0;
    unlock(pstPool);
    return held;
}

uint32_t Zos_PoolWalkBkt(ST_ZOS_POOL *pstPool, uint32_t iBktId, PFN_ZOSPOOLWALK pfnWalk, void *pCtx)
{
    if (!poolValid(pstPool) || iBktId >= pstPool->ucBktCnt || !pfnWalk) return 1;
    lock(pstPool);
    ST_ZOS_BKT *b = &pstPool->pstBkts[iBktId];
    for (ST_ZOS_MLNODE *l = b->stBlkList.pstHead; l; l = l->pstNext) {
        PoolBlk *blk = (PoolBlk *)l;
        for (uint8_t *node = blk->pucFirst; node < blk->pucEnd; node += b->iStride)
            if (!(hdrWord(node) & ZOS_POOL_NODE_FREE) && rd32(node + 4) == ZOS_POOL_NODE_MAGIC) pfnWalk(pCtx, node + 8);
    }
    unlock(pstPool);
    return 0;
}

/* ---------------------------------------------------------------- power pool */

namespace {

struct PBlk {
    ST_ZOS_MLNODE stLink;
    uint32_t iCnt;
    uint32_t iBusy;
    uint8_t *pucStart; // node memory from Zos_Malloc
    uint8_t *pucEnd;
    uint8_t *pucFirst; // first node, aligned on the class size
};
static_assert(sizeof(PBlk) <= 48, "power block record");

struct PFree {
    ST_ZOS_MLNODE stLink;
    PBlk *pstBlk;
};

inline bool ppoolValid(const ST_ZOS_PPOOL *p) { return p && p->iMagic == ZOS_PPOOL_MAGIC; }
inline void plock(ST_ZOS_PPOOL *p) { if (p->ucMutex) Zos_MutexLock(&p->stMutex); }
inline void punlock(ST_ZOS_PPOOL *p) { if (p->ucMutex) Zos_MutexUnlock(&p->stMutex); }

void pfreeBlocks(ST_ZOS_PBKT *b)
{
    PBlk *blk;
    while ((blk = (PBlk *)ZosMl_Dequeue(&b->stBlkList)) != nullptr) {
        Zos_Free(blk->pucStart);
        Zos_Free(blk);
    }
    ZosMl_Init(&b->stFreeList);
    b->iFree = 0;
}

} // namespace

ST_ZOS_PPOOL *Zos_PPoolCreate(const ST_ZOS_POOL_INFO *pstInfo)
{
    if (!pstInfo || !pstInfo->pstBktInfo || pstInfo->ucBktCount == 0) {
        ZOS_LOGE("PoolCreate invalid info group.");
        return nullptr;
    }
    ST_ZOS_PPOOL *pool = (ST_ZOS_PPOOL *)Zos_MallocClrd(sizeof(ST_ZOS_PPOOL));
    if (!pool) {
        ZOS_LOGE("PoolCreate alloc memory.");
        return nullptr;
    }
    pool->pstBkts = (ST_ZOS_PBKT *)Zos_MallocClrd(sizeof(ST_ZOS_PBKT) * pstInfo->ucBktCount);
    if (!pool->pstBkts) {
        ZOS_LOGE("PPoolCreate alloc bucket group.");
        Zos_Free(pool);
        return nullptr;
    }
    pool->ucBktCnt = pstInfo->ucBktCount;
    pool->iMinSize = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        ST_ZOS_PBKT *b = &pool->pstBkts[i];
        b->iSize = (uint32_t)ZOS_ALIGN_UP((size_t)pstInfo->pstBktInfo[i].iSize, 8);
        b->iTotal = pstInfo->pstBktInfo[i].iInitNum;
        b->iIncCnt = pstInfo->pstBktInfo[i].iGrowNum;
        ZosMl_Init(&b->stBlkList);
        if (b->iIncCnt == 0) b->stBlkList.iMax = 1;
        if (b->iSize < pool->iMinSize) pool->iMinSize = b->iSize;
        if (b->iSize > pool->iMaxSize) pool->iMaxSize = b->iSize;
    }
    pool->ucFreeEmpty = pstInfo->bFreeEmpty ? 1 : 0;
    pool->pcName = (pstInfo->pcName && pstInfo->pcName[0]) ? pstInfo->pcName : kUnknownName;
    if (pstInfo->bMutex) {
        if (Zos_MutexCreate(&pool->stMutex) != 0) {
            ZOS_LOGE("PPoolCreate create mutex.");
            Zos_Free(pool->pstBkts);
            Zos_Free(pool);
            return nullptr;
        }
        pool->ucMutex = 1;
    }
    if (Zos_PBktGrpCreate(pool) != 0) {
        ZOS_LOGE("PPoolCreate create bucket group.");
        if (pool->ucMutex) Zos_MutexDelete(&pool->stMutex);
        Zos_Free(pool->pstBkts);
        Zos_Free(pool);
        return nullptr;
    }
    pool->iMagic = ZOS_PPOOL_MAGIC;
    return pool;
}

uint32_t Zos_PBktGrpCreate(ST_ZOS_PPOOL *pstPool)
{
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
        ST_ZOS_PBKT *b = &pstPool->pstBkts[i];
        ZosMl_Init(&b->stFreeList);
        if (Zos_PBktCreate(b, 1) != 0) {
            ZOS_LOGE("PBktGrpCreate create bucket.");
            for (uint32_t j = 0; j < i; j++) pfreeBlocks(&pstPool->pstBkts[j]);
            return 1;
        }
    }
    return 0;
}

uint32_t Zos_PBktCreate(ST_ZOS_PBKT *pstBkt, uint32_t bFirst)
{
    uint32_t n;
    if (bFirst) {
        if (pstBkt->iTotal == 0) {
            if (pstBkt->iIncCnt == 0) {
                ZOS_LOGE("PBktCreate invalid size.");
                return 1;
            }
            return 0;
        }
        n = pstBkt->iTotal;
    } else {
        if (pstBkt->iIncCnt == 0) {
            ZOS_LOGE(pstBkt->iTotal == 0 ? "PBktCreate invalid size." : "PBktCreate increase zero size.");
            return 1;
        }
        if (pstBkt->stBlkList.iCount >= pstBkt->stBlkList.iMax) return 1;
        n = pstBkt->iIncCnt;
    }
    PBlk *blk = (PBlk *)Zos_Malloc(48);
    uint8_t *mem = blk ? (uint8_t *)Zos_Malloc((size_t)pstBkt->iSize * (n + 1)) : nullptr;
    if (!mem) {
        ZOS_LOGE("PBktCreate heap alloc.");
        Zos_Free(blk);
        return 1;
    }
    blk->iCnt = n;
    blk->iBusy = 0;
    blk->pucStart = mem;
    blk->pucEnd = mem + (size_t)pstBkt->iSize * (n + 1);
    uintptr_t a = (uintptr_t)mem;
    uintptr_t sz = pstBkt->iSize;
    bool pow2 = (sz & (sz - 1)) == 0;
    blk->pucFirst = (uint8_t *)(pow2 ? ((a + sz - 1) & ~(sz - 1)) : ((a + sz - 1) / sz * sz));
    if (!bFirst) pstBkt->iTotal += n;
    pstBkt->iFree += n;
    ZosMl_Append(&pstBkt->stBlkList, blk);
    uint8_t *node = blk->pucFirst;
    for (uint32_t i = 0; i < n; i++, node += sz) {
        PFree *f = (PFree *)node;
        f->pstBlk = blk;
        ZosMl_Append(&pstBkt->stFreeList, f);
    }
    return 0;
}

void Zos_PPoolDelete(ST_ZOS_PPOOL *pstPool)
{
    if (!ppoolValid(pstPool)) {
        ZOS_LOGE("PPoolDelete invalid magic.");
        return;
    }
    plock(pstPool);
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
        pfreeBlocks(&pstPool->pstBkts[i]);
        pstPool->pstBkts[i].iTotal = 0;
    }
    punlock(pstPool);
    if (pstPool->ucMutex) Zos_MutexDelete(&pstPool->stMutex);
    pstPool->iMagic = 0;
    Zos_Free(pstPool->pstBkts);
    Zos_Free(pstPool);
}

void *Zos_PPoolAlloc(ST_ZOS_PPOOL *pstPool, size_t zSize)
{
    if (!ppoolValid(pstPool)) {
        ZOS_LOGE("PPoolAlloc invalid id.");
        return nullptr;
    }
    if (zSize == 0) return nullptr;
    if (zSize > 0x7FFFFFF0u || ZOS_ALIGN_UP(zSize, 8) > pstPool->iMaxSize) {
        ZOS_LOGE("PPoolAlloc size too big.");
        return nullptr;
    }
    zSize = ZOS_ALIGN_UP(zSize, 8);
    plock(pstPool);
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
        ST_ZOS_PBKT *b = &pstPool->pstBkts[i];
        if (b->iSize < zSize) continue;
        if (b->stFreeList.iCount == 0 && Zos_PBktCreate(b, 0) != 0) continue;
        PFree *f = (PFree *)ZosMl_Dequeue(&b->stFreeList);
        if (!f) continue;
        f->pstBlk->iBusy++;
        b->iFree--;
        b->iAlloc++;
        if (b->iTotal - b->iFree > b->iPeak) b->iPeak = b->iTotal - b->iFree;
        punlock(pstPool);
        return f;
    }
    punlock(pstPool);
    ZOS_LOGE("PPoolAlloc bucket node is empty.");
    return nullptr;
}

void Zos_PPoolFree(ST_ZOS_PPOOL *pstPool, size_t zSize, void *pMem)
{
    if (!pMem) return;
    if (!ppoolValid(pstPool)) {
        ZOS_LOGE("PPoolFree invalid id.");
        return;
    }
    ST_ZOS_PBKT *b = nullptr;
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++)
        if (pstPool->pstBkts[i].iSize >= zSize) { b = &pstPool->pstBkts[i]; break; }
    if (!b) {
        ZOS_LOGE("PPoolFree invalid block size.");
        return;
    }
    plock(pstPool);
    PBlk *blk = nullptr;
    for (ST_ZOS_MLNODE *l = b->stBlkList.pstTail; l; l = l->pstPrev) {
        PBlk *c = (PBlk *)l;
        if ((uint8_t *)pMem >= c->pucFirst && (uint8_t *)pMem < c->pucFirst + (size_t)b->iSize * c->iCnt &&
            ((uintptr_t)((uint8_t *)pMem - c->pucFirst)) % b->iSize == 0) {
            blk = c;
            break;
        }
    }
    if (!blk) {
        punlock(pstPool);
        ZOS_LOGE("PPoolFree invalid memory.");
        return;
    }
    PFree *f = (PFree *)pMem;
    f->pstBlk = blk;
    ZosMl_Append(&b->stFreeList, f);
    b->iFree++;
    b->iRelease++;
    blk->iBusy--;
    if (blk->iBusy == 0 && pstPool->ucFreeEmpty) {
        for (uint32_t i = 0; i < blk->iCnt; i++)
            ZosMl_Remove(&b->stFreeList, blk->pucFirst + (size_t)b->iSize * i);
        b->iTotal -= blk->iCnt;
        b->iFree -= blk->iCnt;
        ZosMl_Remove(&b->stBlkList, blk);
        Zos_Free(blk->pucStart);
        Zos_Free(blk);
    }
    punlock(pstPool);
}

size_t Zos_PPoolBlkSize(ST_ZOS_PPOOL *pstPool, size_t zSize)
{
    if (!ppoolValid(pstPool)) return 0;
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++)
        if (pstPool->pstBkts[i].iSize >= zSize) return pstPool->pstBkts[i].iSize;
    return 0;
}

uint32_t Zos_PPoolDbgShow(ST_ZOS_PPOOL *pstPool)
{
    if (!ppoolValid(pstPool)) {
        Zos_Printf("power pool debug show invalid id.");
        return 1;
    }
    Zos_Printf("\r\n    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n");
    Zos_Printf("    ------      -----       ----  ----------    -------    -------\r\n");
    for (uint32_t i = 0; i < pstPool->ucBktCnt; i++) {
        ST_ZOS_PBKT *b = &pstPool->pstBkts[i];
        plock(pstPool);
        uint32_t size = b->iSize, total = b->iTotal, fl = b->stFreeList.iCount, peak = b->iPeak,
                 alloc = b->iAlloc, rel = b->iRelease;
        punlock(pstPool);
        Zos_Printf("%10d %10d %10u %11u %10u %10u\r\n", (int)size, (int)total, fl, peak, alloc, rel);
    }
    Zos_Printf("\r\n");
    return 0;
}

} // extern "C"
