// Memory manager: routing between the "zos memory" pool and the heap layer,
// power memory, page buffers and system strings.
#include "zos/zos_mem.h"

#include <atomic>
#include <mutex>
#include <string.h>
#include <unordered_set>

#include "zos/zos_dbuf.h"
#include "zos/zos_env.h"
#include "zos/zos_mem_deps.h"
#include "zos/zos_pool.h"

namespace {

// Serves allocations from a pool, from the heap layer over the port's functions, or from power
// memory, and builds page buffers and marked strings on top of them. The state in g_mem picks the
// route at each call: the pool if one is published, else the heap layer. Pieces taken from the
// heap layer while the manager is not started are remembered in a tracked set, which frees and
// reallocations consult first, so that such a piece goes back to the heap layer whatever the state
// is by then. Page buffers draw on power memory, so Zos_PMemInit has to come before them.
const size_t kMaxReq = ZOS_MEM_MAX_SIZE;

typedef void *(*PFN_OSMALLOC)(size_t);
typedef void *(*PFN_OSREALLOC)(void *, size_t);
typedef void (*PFN_OSFREE)(void *);

// With a null pool, ucInit 1 means that the platform allocator serves the requests, and ucInit 0
// that the manager is stopped or not yet started. The pool pointers are atomic because allocations
// read them without a lock.
struct MemState {
    uint8_t ucInit = 0;
    std::atomic<ST_ZOS_POOL *> pool{nullptr};
    uint8_t ucPInit = 0;
    std::atomic<ST_ZOS_PPOOL *> ppool{nullptr};
    bool bPoolGone = false; // a pool existed and was deleted: its pieces went with it
};
MemState g_mem;

// Heap-layer pieces taken while the manager is not started. They keep going
// back to the heap layer even when a pool exists by the time they are freed.
struct HeapTrack {
    std::mutex mtx;
    std::unordered_set<void *> set;
};
HeapTrack &heapTrack()
{
    static HeapTrack *t = new HeapTrack; // lives to the end of the process
    return *t;
}
// Pieces tracked, read by every free before anything else: a plain global, so
// that the common case (none) costs one load and no call.
constinit std::atomic<size_t> g_heapTracked{0};

// The count is stored while the lock is still held, so it agrees with the set whenever another
// thread gets the lock.
void trackHeap(void *p)
{
    HeapTrack &t = heapTrack();
    std::lock_guard<std::mutex> g(t.mtx);
    t.set.insert(p);
    g_heapTracked.store(t.set.size(), std::memory_order_release);
}

bool untrackHeapSlow(void *p)
{
    HeapTrack &t = heapTrack();
    std::lock_guard<std::mutex> g(t.mtx);
    bool had = t.set.erase(p) != 0;
    g_heapTracked.store(t.set.size(), std::memory_order_release);
    return had;
}

// True means that p was tracked and has just left the set, so the caller must now release it to
// the heap layer.
inline bool untrackHeap(void *p)
{
    return g_heapTracked.load(std::memory_order_acquire) != 0 && untrackHeapSlow(p);
}

bool isTracked(void *p)
{
    if (g_heapTracked.load(std::memory_order_acquire) == 0) return false;
    HeapTrack &t = heapTrack();
    std::lock_guard<std::mutex> g(t.mtx);
    return t.set.count(p) != 0;
}

// The OS layer's environment shows the memory state to its other modules.
void publish()
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env) return;
    env->stMem.ucMemInit = g_mem.ucInit;
    env->stMem.pPool = g_mem.pool.load();
    env->stMem.ucPMemInit = g_mem.ucPInit;
    env->stMem.pPPool = g_mem.ppool.load();
}

inline ST_ZOS_POOL *memPool() { return g_mem.pool.load(std::memory_order_acquire); }
inline ST_ZOS_PPOOL *pmemPool() { return g_mem.ppool.load(std::memory_order_acquire); }

} // namespace

extern "C" {

/* ------------------------------------------------------------ heap layer */

void *Zos_HeapAlloc(size_t zSize)
{
    // Rounds up to a multiple of 8, so 13 becomes 16. A size within 7 of the top of size_t wraps
    // to 0, which the next line refuses.
    size_t r = ZOS_ALIGN_UP(zSize, 8);
    if (zSize == 0 || r == 0 || r > 0x7FFFFFFDu) return nullptr;
    PFN_OSMALLOC fn = (PFN_OSMALLOC)Zos_OsdepFind(0);
    return fn ? fn(r) : nullptr;
}

void *Zos_HeapRealloc(void *pMem, size_t zSize)
{
    size_t r = ZOS_ALIGN_UP(zSize, 8);
    // A size of 0 is refused, not taken as a free: the old piece stays allocated and still belongs
    // to the caller.
    if (zSize == 0 || r == 0 || r > 0x7FFFFFFDu) return nullptr;
    PFN_OSREALLOC fn = (PFN_OSREALLOC)Zos_OsdepFind(1);
    return fn ? fn(pMem, r) : nullptr;
}

void Zos_HeapFree(void *pMem)
{
    if (!pMem) return;
    PFN_OSFREE fn = (PFN_OSFREE)Zos_OsdepFind(2);
    if (fn) fn(pMem);
}

/* ------------------------------------------------------- general allocator */

uint32_t Zos_MemInit(void)
{
    if (g_mem.ucInit) return 0;
    ST_ZOS_CFG *cfg = Zos_CfgLocate();
    if (!cfg) return 1;
    if (cfg->bUseOsMalloc) {
        g_mem.ucInit = 1;
        // Matters after this mode is stopped again: with the flag left set, Zos_Free would take
        // platform pieces for those of a deleted pool and drop them unreleased.
        g_mem.bPoolGone = false;
        publish();
        return 0;
    }
    ST_ZOS_POOL *pool = Zos_PoolCreate(&cfg->stMemPoolInfo);
    if (!pool) return 1;
    Zos_PoolEnableCache(pool); // threads allocate and free without contending for the mutex
    // Published after the cache is enabled. The release store pairs with the acquire load in
    // memPool, so a thread that sees the pointer sees a finished pool.
    g_mem.pool.store(pool, std::memory_order_release);
    g_mem.ucInit = 1;
    publish();
    return 0;
}

void Zos_MemDestroy(void)
{
    ST_ZOS_POOL *pool = memPool();
    if (pool) {
        // The pointer is withdrawn before the pool is deleted, so later look-ups no longer find
        // it.
        g_mem.pool.store(nullptr, std::memory_order_release);
        Zos_PoolDelete(pool);
        g_mem.bPoolGone = true;
    }
    g_mem.ucInit = 0;
    publish();
}

ST_ZOS_POOL *Zos_MemGetPool(void) { return memPool(); }

void *Zos_Malloc(size_t zSize)
{
    if (zSize == 0 || zSize > kMaxReq) return nullptr;
    ST_ZOS_POOL *pool = memPool();
    if (pool) return Zos_PoolAlloc(pool, zSize);
    void *p = Zos_HeapAlloc(zSize);
    // With the platform allocator running (ucInit 1) no tracking is needed, because frees without
    // a pool reach the heap layer anyway.
    if (p && !g_mem.ucInit) trackHeap(p);
    return p;
}

void *Zos_MallocClrd(size_t zSize)
{
    void *p = Zos_Malloc(zSize);
    if (p) memset(p, 0, zSize);
    return p;
}

void *Zos_Calloc(size_t zCount, size_t zSize)
{
    // Checks the product by division before multiplying. With zSize 16 the largest count let
    // through is 0x0FFFFFFF; the product then still has to pass the kMaxReq limit.
    if (zSize != 0 && zCount > 0xFFFFFFFFu / zSize) return nullptr;
    size_t total = zCount * zSize;
    if (total == 0 || total > kMaxReq) return nullptr;
    return Zos_MallocClrd(total);
}

void *Zos_Realloc(void *pMem, size_t zSize)
{
    ST_ZOS_POOL *pool = memPool();
    // Tracked pieces are handled before the pool is looked at, since the pool knows nothing of
    // them even when it exists now.
    if (pMem && isTracked(pMem)) {
        void *r = Zos_HeapRealloc(pMem, zSize);
        // If the piece grew in place its entry is still right. If the call failed, the old piece
        // stays valid and tracked.
        if (r && r != pMem) {
            untrackHeap(pMem);
            trackHeap(r);
        }
        return r;
    }
    if (!pool) {
        if (!pMem) return Zos_Malloc(zSize);
        if (g_mem.bPoolGone && !g_mem.ucInit) return nullptr; // piece of a deleted pool
        return Zos_HeapRealloc(pMem, zSize);
    }
    if (!pMem) {
        if (zSize == 0 || zSize > kMaxReq) return nullptr;
        return Zos_PoolAlloc(pool, zSize);
    }
    if (zSize == 0 || zSize > kMaxReq) {
        ZOS_LOGE("Realloc alloc size(%zu) invalid.", zSize);
        return nullptr;
    }
    size_t cap = 0;
    if (Zos_PoolGetSize(pool, pMem, &cap) != 0) {
        ZOS_LOGE("Realloc get memory size.");
        return nullptr;
    }
    // The pool reports what the block can hold, not what was asked for, so shrinking or growing
    // within the block returns the same address.
    if (cap >= zSize) return pMem;
    void *n = Zos_PoolAlloc(pool, zSize);
    if (!n) {
        ZOS_LOGE("Realloc pool alloc.");
        return nullptr;
    }
    // Here cap is below zSize, so the whole old block fits. For example, a block holding 64 bytes
    // asked to grow to 100 has its 64 bytes copied and is then freed. The earlier failure returns
    // leave the old block with the caller.
    memcpy(n, pMem, cap);
    Zos_PoolFree(pool, pMem);
    return n;
}

void Zos_Free(void *pMem)
{
    if (!pMem) return;
    // Must come before the pool test: a piece taken before the start would otherwise be handed to
    // a pool that did not issue it.
    if (untrackHeap(pMem)) {
        Zos_HeapFree(pMem);
        return;
    }
    ST_ZOS_POOL *pool = memPool();
    if (pool) {
        Zos_PoolFree(pool, pMem);
        return;
    }
    if (g_mem.bPoolGone && !g_mem.ucInit) return; // its pool has released it already
    Zos_HeapFree(pMem);
}

/* ------------------------------------------------------------ power memory */

uint32_t Zos_PMemInit(void)
{
    if (g_mem.ucPInit) return 0;
    ST_ZOS_CFG *cfg = Zos_CfgLocate();
    if (!cfg) return 1;
    ST_ZOS_PPOOL *pp = Zos_PPoolCreate(&cfg->stPMemPoolInfo);
    if (!pp) return 1;
    g_mem.ppool.store(pp, std::memory_order_release);
    g_mem.ucPInit = 1;
    publish();
    return 0;
}

uint32_t Zos_PMemDestroy(void)
{
    ST_ZOS_PPOOL *pp = pmemPool();
    if (pp) {
        g_mem.ppool.store(nullptr, std::memory_order_release);
        Zos_PPoolDelete(pp);
    }
    g_mem.ucPInit = 0;
    publish();
    return 0;
}

void *Zos_PMemAlloc(size_t zSize)
{
    if (zSize == 0 || zSize > kMaxReq) return nullptr;
    return Zos_PPoolAlloc(pmemPool(), zSize);
}

void Zos_PMemFree(size_t zSize, void *pMem)
{
    if (!pMem) return;
    Zos_PPoolFree(pmemPool(), zSize, pMem);
}

size_t Zos_PMemBlkSize(size_t zSize) { return Zos_PPoolBlkSize(pmemPool(), zSize); }

uint32_t Zos_PMemDbgShow(void)
{
    ST_ZOS_PPOOL *pp = pmemPool();
    if (!pp) return 1;
    return Zos_PPoolDbgShow(pp);
}

/* ---------------------------------------------------------------- page buffer */

namespace {
// Two links (16 bytes), two 32-bit counts (8) and two pointers (16) with 8-byte pointers. The
// assertion below ties the number to the struct, because Zos_PbufAlloc counts on it.
const size_t kPageHdr = 40;
// Sits at the start of each page, with the pieces after it. stLink has to stay the first member,
// as the list functions cast the page itself to a node.
struct PbufPage {
    ST_ZOS_MLNODE stLink;
    uint32_t iPageSize;
    uint32_t iUsed;
    uint8_t *pucFirst;
    uint8_t *pucCursor;
};
static_assert(sizeof(PbufPage) == kPageHdr, "page header");
} // namespace

ST_ZOS_PBUF *Zos_PbufCreate(uint32_t iPageSize)
{
    // The page size is the block size power memory gives for the request, so pages use their
    // blocks in full; 0 asks for 4096.
    size_t page = Zos_PMemBlkSize(iPageSize ? iPageSize : 4096);
    if (page == 0) return nullptr;
    ST_ZOS_PBUF *pb = (ST_ZOS_PBUF *)Zos_MallocClrd(sizeof(ST_ZOS_PBUF));
    if (!pb) return nullptr;
    pb->iPageSize = (uint32_t)page;
    ZosMl_Init(&pb->stPageList);
    pb->iMagic = ZOS_PBUF_MAGIC;
    return pb;
}

void Zos_PbufDelete(ST_ZOS_PBUF *pstPbuf)
{
    if (!pstPbuf || pstPbuf->iMagic != ZOS_PBUF_MAGIC) return;
    PbufPage *pg;
    while ((pg = (PbufPage *)ZosMl_Dequeue(&pstPbuf->stPageList)) != nullptr) Zos_PMemFree(pg->iPageSize, pg);
    pstPbuf->iMagic = 0;
    Zos_Free(pstPbuf);
}

// Each piece is a 4-byte length followed by the rounded payload. Space is taken from the tail page
// alone; room left in earlier pages is not searched.
void *Zos_PbufAlloc(ST_ZOS_PBUF *pstPbuf, size_t zSize)
{
    if (!pstPbuf || pstPbuf->iMagic != ZOS_PBUF_MAGIC) {
        ZOS_LOGE("PbufAlloc invalid id.");
        return nullptr;
    }
    if (zSize == 0) return nullptr;
    if (zSize >= 0x7FFFFFFBu) {
        ZOS_LOGE("PbufAlloc size is too big.");
        return nullptr;
    }
    // Rounding can pass the limit by itself, hence the second test: 0x7FFFFFF9 becomes 0x80000000.
    size_t r = ZOS_ALIGN_UP(zSize, 8);
    if (r >= 0x7FFFFFFBu) {
        ZOS_LOGE("PbufAlloc size is too big.");
        return nullptr;
    }
    PbufPage *pg = (PbufPage *)pstPbuf->stPageList.pstTail;
    if (!pg || (size_t)((uint8_t *)pg + pg->iPageSize - pg->pucCursor) < r + 4) {
        // 44 is the page header plus one length prefix. A request of 100 rounds to 104 and needs
        // 148, so it fits a 4096-byte page: the piece starts at offset 44 and the cursor moves to
        // 148. A request beyond the usual page size gets a larger page, which becomes the tail.
        size_t need = r + 44;
        size_t size = need <= pstPbuf->iPageSize ? pstPbuf->iPageSize : Zos_PMemBlkSize(need);
        if (size == 0) {
            ZOS_LOGE("PbufAlloc size too large.");
            return nullptr;
        }
        pg = (PbufPage *)Zos_PMemAlloc(size);
        if (!pg) {
            ZOS_LOGE("PbufAlloc no free bucket.");
            return nullptr;
        }
        pg->iPageSize = (uint32_t)size;
        pg->iUsed = 0;
        pg->pucFirst = (uint8_t *)pg + kPageHdr;
        pg->pucCursor = pg->pucFirst;
        ZosMl_Append(&pstPbuf->stPageList, pg);
    }
    uint8_t *at = pg->pucCursor;
    uint32_t len = (uint32_t)r;
    memcpy(at, &len, 4);
    pg->pucCursor = at + 4 + r;
    // Counts payload without the prefixes, so it returns to 0 exactly when every piece of the page
    // has been freed.
    pg->iUsed += len;
    return at + 4;
}

uint32_t Zos_PbufFree(ST_ZOS_PBUF *pstPbuf, void *pMem)
{
    if (!pstPbuf || !pMem) return 1;
    if (pstPbuf->iMagic != ZOS_PBUF_MAGIC) {
        ZOS_LOGE("PbufFree invalid id.");
        return 1;
    }
    uint8_t *p = (uint8_t *)pMem;
    PbufPage *pg = nullptr;
    // Searches from the tail, where the latest pieces are.
    for (ST_ZOS_MLNODE *l = pstPbuf->stPageList.pstTail; l; l = l->pstPrev) {
        PbufPage *c = (PbufPage *)l;
        if (c->pucFirst < p && (uint8_t *)c + c->iPageSize > p) {
            pg = c;
            break;
        }
    }
    if (!pg) {
        ZOS_LOGE("PbufAlloc invalid memory.");
        return 1;
    }
    uint32_t len;
    memcpy(&len, p - 4, 4);
    // The piece must end at its page's cursor, that is, be the last one still held there.
    // Otherwise moving the cursor back would give up space that later pieces occupy.
    if (p + len != pg->pucCursor) {
        ZOS_LOGE("PbufAlloc not the last memory.");
        return 1;
    }
    pg->pucCursor = p - 4;
    pg->iUsed -= len;
    // An empty page goes back to power memory at once, and if it was the tail, the page before it
    // serves the next request.
    if (pg->iUsed == 0) {
        ZosMl_Remove(&pstPbuf->stPageList, pg);
        Zos_PMemFree(pg->iPageSize, pg);
    }
    return 0;
}

/* ------------------------------------------------------------ system strings */

char *Zos_SysStrAllocN(size_t zLen)
{
    if (zLen == 0 || zLen + 8 > 0x7FFFFFFDu) return nullptr;
    // Nine extra bytes: 4 for the mark, 4 for the length and 1 for the NUL. A text of 5 takes 14
    // bytes, with the text at offset 8 and the NUL at 13. The text bytes are left for the caller
    // to fill.
    uint8_t *p = (uint8_t *)Zos_Malloc(zLen + 9);
    if (!p) return nullptr;
    uint32_t magic = ZOS_SYSSTR_MAGIC, len = (uint32_t)zLen;
    memcpy(p, &magic, 4);
    memcpy(p + 4, &len, 4);
    p[8 + zLen] = 0;
    return (char *)p + 8;
}

char *Zos_SysStrAlloc(const char *pcText)
{
    if (!pcText || !pcText[0]) return nullptr;
    return Zos_SysStrNAlloc(pcText, strlen(pcText));
}

char *Zos_SysStrNAlloc(const char *pcData, size_t zLen)
{
    if (!pcData || zLen == 0) return nullptr;
    char *s = Zos_SysStrAllocN(zLen);
    if (s) memcpy(s, pcData, zLen);
    return s;
}

char *Zos_SysStrFAlloc(const char *pcFmt, ...)
{
    if (!pcFmt) return nullptr;
    va_list ap;
    va_start(ap, pcFmt);
    int n = Zos_PrintVSize(pcFmt, ap);
    va_end(ap);
    char *s = n > 0 ? Zos_SysStrAllocN((size_t)n) : nullptr;
    if (!s) {
        ZOS_LOGE("SysStrFAlloc alloc mem.");
        return nullptr;
    }
    // The sizing pass has used up the argument list, so it is started again for the printing pass.
    va_start(ap, pcFmt);
    Zos_VSPrintf(s, pcFmt, ap);
    va_end(ap);
    return s;
}

char *Zos_SysStrDAlloc(ST_ZOS_DBUF *pstDbuf)
{
    uint32_t len = Zos_DbufLen(pstDbuf);
    if (len == 0) return nullptr;
    char *s = Zos_SysStrAllocN(len);
    if (!s) return nullptr;
    if (Zos_DbufCopyD(pstDbuf, 0, len, s) != 0) {
        Zos_SysStrFree(s);
        return nullptr;
    }
    return s;
}

void Zos_SysStrFree(char *pcStr)
{
    if (!pcStr) return;
    uint8_t *p = (uint8_t *)pcStr - 8;
    // The header is read only where it is known to be memory of a live piece
    // or of the pool: a string freed twice may already be gone.
    ST_ZOS_POOL *pool = memPool();
    // Heap pieces taken before the start pass through the tracked set, others are checked with the
    // pool. When nothing vouches for the header, magic stays 0 and the string is left alone.
    bool readable = isTracked(p) || (pool ? Zos_PoolHoldD(pool, p) != 0 : !(g_mem.bPoolGone && !g_mem.ucInit));
    uint32_t magic = 0;
    if (readable) memcpy(&magic, p, 4);
    if (magic != ZOS_SYSSTR_MAGIC) {
        ZOS_LOGE("SysStrFree invalid magic.");
        return;
    }
    // Wiping the mark makes a second free of the same string fail the magic test as long as the
    // block has not been reused.
    magic = 0;
    memcpy(p, &magic, 4);
    Zos_Free(p);
}

/* ------------------------------------------------------------ debug show */

uint32_t Zos_MemDbgShow(void)
{
    static char s_acBuf[4096];
    ST_ZOS_POOL *pool = memPool();
    if (!pool) return 1;
    size_t pos = 0;
    // Appends to the buffer. A print that reports more than fits is clamped to the last byte,
    // after which further calls add nothing.
    auto put = [&](const char *fmt, auto... args) {
        if (pos < sizeof(s_acBuf) - 1) {
            int n = Zos_SNPrintf(s_acBuf + pos, sizeof(s_acBuf) - pos, fmt, args...);
            if (n > 0) pos += (size_t)n;
            if (pos > sizeof(s_acBuf) - 1) pos = sizeof(s_acBuf) - 1;
        }
    };
    Zos_PoolFlush(pool);
    if (pool->wFlags & ZOS_POOL_FLAG_MUTEX) Zos_MutexLock(&pool->stMutex);
    s_acBuf[0] = 0;
    put("\r\n    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n");
    put("    ------      -----       ----  ----------    -------    -------\r\n");
    uint32_t total = 0, freeBytes = 0;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        ST_ZOS_BKT *b = &pool->pstBkts[i];
        put("%10u %10d %10d %11u %10u %10u\r\n", b->iSize, (int)b->iTotal, (int)b->iFree, b->iPeak, b->iAlloc,
            b->iRelease);
        // Bytes are block size times block count: 100 blocks of 64 with 25 free add 6400 to the
        // total and 1600 to the free sum, leaving 4800 used.
        total += b->iSize * b->iTotal;
        freeBytes += b->iSize * b->iFree;
    }
    put("\r\n             total       used       free  \r\n");
    put("Mem:    %10u %10u %10u \r\n", total, total - freeBytes, freeBytes);
    put("Heap:   %10u\r\n\r\n", pool->iHeapBytes);
    if (pool->wFlags & ZOS_POOL_FLAG_MUTEX) Zos_MutexUnlock(&pool->stMutex);
    ZOS_LOGI("%s", s_acBuf);
    return 0;
}

} // extern "C"
