// Node buckets and the garbage bin.
#include "zos/zos_dbkt.h"

#include <string.h>

#include <initializer_list>

#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_time.h"

namespace {

// Hands out fixed-size nodes carved from blocks and, separately, holds memory whose release is to
// be delayed. Zos_DbktGetBkt takes a node from the free list, calling Zos_DblkCreate for another
// block when the list is empty; Zos_DbktPutBkt returns it and, with bFreeEmpty set, lets
// Zos_DblkPutNode release a block that has become wholly free. One free list runs through the
// blocks of a bucket, and wTotal and wFree count across them. The Zos_Dblk functions take no lock
// themselves. The bin appends its entries as they come, so Zos_GabCleanUp can stop at the first
// one that is too young.
constexpr uint32_t kBlockMagic = 0x5A5A5A5Au;
// A node's marker flips between these two values on get and put, which is how a second return of
// the same node is noticed.
constexpr uint32_t kNodeFree = 0x6E5A7B7Du;
constexpr uint32_t kNodeUsed = 0xAC1D2D3Du;
constexpr uint32_t kDeadMagic = 0xFFFFFFFFu;

// Block header (40 bytes), then its nodes.
struct Block {
    // Must stay the first member: the block list hands back link pointers that are cast straight
    // to Block.
    ST_ZOS_DLIST_NODE links;
    uint32_t magic;
    uint16_t count;
    // Kept up to date only when bFreeEmpty is set; otherwise it stays equal to count.
    uint16_t free;
    uint8_t *start;
    uint8_t *end;
};
// The sum is 16 for the links, 8 for magic and counters and 16 for the two pointers, so it holds
// with 8-byte pointers. A multiple of 8 also keeps the first node aligned.
static_assert(sizeof(Block) == 40, "block header is 40 bytes");

// A free node keeps its list links at the start of the caller's area and
// its block 16 bytes into it.
ST_ZOS_DLIST_NODE *freeLinks(ST_ZOS_DBKT_NODE *n)
{
    return reinterpret_cast<ST_ZOS_DLIST_NODE *>(reinterpret_cast<uint8_t *>(n) + 8);
}

ST_ZOS_DBKT_NODE *nodeOfLinks(void *links)
{
    return reinterpret_cast<ST_ZOS_DBKT_NODE *>(static_cast<uint8_t *>(links) - 8);
}

Block *&blockOf(ST_ZOS_DBKT_NODE *n)
{
    // Bytes 0-7 hold the node header, 8-23 the links and 24-31 this pointer, which is why a stride
    // is at least 32. The caller's data may overwrite it while the node is in use, so
    // Zos_DblkPutNode finds the block again by address.
    return *reinterpret_cast<Block **>(reinterpret_cast<uint8_t *>(n) + 24);
}

bool validBkt(const ST_ZOS_DBKT *b) { return b && b->iMagic == ZOS_DBKT_MAGIC; }

// Scope guard, so that the early returns release the lock too. With bMutex 0 it does nothing and
// the callers must serialise themselves.
struct BktLock {
    explicit BktLock(ST_ZOS_DBKT *b) : b_(b)
    {
        if (b_->bMutex)
            Zos_MutexLock(&b_->stMutex);
    }
    ~BktLock()
    {
        if (b_->bMutex)
            Zos_MutexUnlock(&b_->stMutex);
    }
    ST_ZOS_DBKT *b_;
};

struct GabEntry {
    // First member for the same reason as in Block: list nodes are cast to GabEntry.
    ST_ZOS_DLIST_NODE links;
    void *mem;
    PFN_ZOSGABFREE free;
    int64_t time;
};

bool validGab(const ST_ZOS_GAB *g) { return g && g->iMagic == ZOS_GAB_MAGIC; }

void gabLock(ST_ZOS_GAB *g)
{
    if (g->bMutex)
        Zos_MutexLock(&g->stMutex);
}

void gabUnlock(ST_ZOS_GAB *g)
{
    if (g->bMutex)
        Zos_MutexUnlock(&g->stMutex);
}

// Frees whole blocks without unhooking their nodes, so the free list dangles afterwards. Use it
// only on a bucket that is about to be freed.
void freeBlocks(ST_ZOS_DBKT *b)
{
    while (b->stBlkList.iCount)
        Zos_Free(Zos_DlistDequeue(&b->stBlkList));
}

} // namespace

extern "C" {

ST_ZOS_DBKT *Zos_DbktCreate(uint32_t bMutex, uint32_t bFreeEmpty, uint32_t iNodeSize,
                            uint16_t wInitNum, uint16_t wMaxNum, uint16_t wGrowNum)
{
    // An initial count above a nonzero maximum is cut down: 10 with maximum 4 gives 4. A maximum
    // of 0 takes the initial count, so 0 with 8 gives 8 and leaves no room to grow. Both 0 is
    // refused below.
    if (wMaxNum && wInitNum > wMaxNum)
        wInitNum = wMaxNum;
    if (wMaxNum == 0 && wInitNum)
        wMaxNum = wInitNum;
    if (iNodeSize == 0 || wMaxNum == 0 || iNodeSize > 0x7FFF0000u) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktCreate invalid size.");
        return nullptr;
    }
    auto *b = static_cast<ST_ZOS_DBKT *>(Zos_MallocClrd(sizeof(ST_ZOS_DBKT)));
    if (!b) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktCreate alloc memory.");
        return nullptr;
    }
    b->bMutex = bMutex ? 1 : 0;
    b->bFreeEmpty = bFreeEmpty ? 1 : 0;
    b->wInitNum = wInitNum;
    b->wMaxNum = wMaxNum;
    b->wGrowNum = wGrowNum;
    // Examples: 20 gives 32, 24 gives 24 + 8 = 32, 25 gives 32 + 8 = 40. The upper limit checked
    // above keeps the rounding from overflowing.
    b->iStride = iNodeSize <= 23 ? 32 : ((iNodeSize + 7u) & ~7u) + 8u;
    Zos_DlistCreate(&b->stBlkList, wGrowNum ? ZOS_LIST_UNLIMITED : 1);
    Zos_DlistCreate(&b->stFreeList, wGrowNum ? ZOS_LIST_UNLIMITED : wMaxNum);
    if (b->bMutex && Zos_MutexCreate(&b->stMutex) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "BktCreate create mutex.");
        Zos_Free(b);
        return nullptr;
    }
    // With an initial count of 0 this succeeds without making a block; the first get then creates
    // one, if growth is set.
    if (Zos_DblkCreate(b, 1) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "BktCreate create the first block.");
        freeBlocks(b);
        if (b->bMutex)
            Zos_MutexDelete(&b->stMutex);
        Zos_Free(b);
        return nullptr;
    }
    // Set last, so the bucket passes validBkt only once it is complete.
    b->iMagic = ZOS_DBKT_MAGIC;
    return b;
}

uint32_t Zos_DblkCreate(ST_ZOS_DBKT *pstBkt, uint32_t bFirst)
{
    if (!pstBkt)
        return 1;
    uint32_t n;
    if (bFirst) {
        n = pstBkt->wInitNum;
        if (n == 0)
            return 0;
    } else {
        // Growth is clipped to what the maximum leaves: with maximum 10, total 8 and growth 4, two
        // nodes are added, and the next attempt fails.
        uint32_t room = pstBkt->wMaxNum > pstBkt->wTotal ? pstBkt->wMaxNum - pstBkt->wTotal : 0;
        n = pstBkt->wGrowNum < room ? pstBkt->wGrowNum : room;
        if (n == 0)
            return 1; // at its maximum
    }
    // Header and nodes share one allocation: ten nodes of stride 32 take 40 + 320 = 360 bytes.
    // Releasing a block is therefore a single Zos_Free.
    auto *blk = static_cast<Block *>(Zos_MallocClrd(static_cast<size_t>(pstBkt->iStride) * n + sizeof(Block)));
    if (!blk) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DblkCreate alloc block.");
        return 1;
    }
    pstBkt->wTotal = static_cast<uint16_t>(pstBkt->wTotal + n);
    pstBkt->wFree = static_cast<uint16_t>(pstBkt->wFree + n);
    blk->magic = kBlockMagic;
    blk->count = static_cast<uint16_t>(n);
    blk->free = static_cast<uint16_t>(n);
    blk->start = reinterpret_cast<uint8_t *>(blk + 1);
    blk->end = blk->start + static_cast<size_t>(pstBkt->iStride) * n;
    Zos_DlistInsert(&pstBkt->stBlkList, pstBkt->stBlkList.pstLast, blk);
    for (uint32_t i = 0; i < n; ++i) {
        auto *node = reinterpret_cast<ST_ZOS_DBKT_NODE *>(blk->start + static_cast<size_t>(i) * pstBkt->iStride);
        node->iMagic = kNodeFree;
        blockOf(node) = blk;
        Zos_DlistInsert(&pstBkt->stFreeList, pstBkt->stFreeList.pstLast, freeLinks(node));
    }
    return 0;
}

uint32_t Zos_DblkGetNode(ST_ZOS_DBKT *pstBkt, ST_ZOS_DBKT_NODE **ppstNode)
{
    *ppstNode = nullptr;
    if (pstBkt->stFreeList.iCount == 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DblkGetNode fatal error, bad memory.");
        return 1;
    }
    ST_ZOS_DBKT_NODE *n = nodeOfLinks(Zos_DlistDequeue(&pstBkt->stFreeList));
    // A wrong marker shows that the node was overwritten while free. It goes back to the end of
    // the list, so the counters stay right and the call fails.
    if (n->iMagic != kNodeFree) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DblkGetNode invalid node address.");
        Zos_DlistInsert(&pstBkt->stFreeList, pstBkt->stFreeList.pstLast, freeLinks(n));
        return 1;
    }
    if (pstBkt->bFreeEmpty) {
        Block *blk = blockOf(n);
        if (!blk || blk->magic != kBlockMagic) {
            Zos_LogError(Zos_LogGetZosId(), 0, "DblkGetNode invalid block address.");
            Zos_DlistInsert(&pstBkt->stFreeList, pstBkt->stFreeList.pstLast, freeLinks(n));
            return 1;
        }
        blk->free--;
    }
    *ppstNode = n;
    return 0;
}

void *Zos_DbktGetBkt(ST_ZOS_DBKT *pstBkt)
{
    if (!validBkt(pstBkt)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktGetBkt invalid id.");
        return nullptr;
    }
    BktLock lock(pstBkt);
    if (pstBkt->stFreeList.iCount == 0 && Zos_DblkCreate(pstBkt, 0) != 0)
        return nullptr;
    ST_ZOS_DBKT_NODE *n = nullptr;
    if (Zos_DblkGetNode(pstBkt, &n) != 0)
        return nullptr;
    n->iMagic = kNodeUsed;
    pstBkt->wFree--;
    pstBkt->iAlloc++;
    uint32_t inUse = static_cast<uint32_t>(pstBkt->wTotal - pstBkt->wFree);
    if (inUse > pstBkt->iPeak)
        pstBkt->iPeak = inUse;
    // The caller's area starts after the 8-byte node header. It is not cleared and can still hold
    // old links or earlier data.
    return reinterpret_cast<uint8_t *>(n) + 8;
}

uint32_t Zos_DblkPutNode(ST_ZOS_DBKT *pstBkt, ST_ZOS_DBKT_NODE *pstNode)
{
    auto *addr = reinterpret_cast<uint8_t *>(pstNode);
    Block *blk = nullptr;
    for (auto *l = pstBkt->stBlkList.pstFirst; l; l = l->pstNext) {
        auto *b = reinterpret_cast<Block *>(l);
        if (addr >= b->start && addr < b->end) {
            blk = b;
            break;
        }
    }
    if (!blk) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DblkPutNode locate bucket block.");
        return 1;
    }
    blockOf(pstNode) = blk;
    blk->free++;
    // A fully free block is kept while the bucket is at its initial size. With 8 initial nodes and
    // growth of 4, the total is 12 after growing; once the added block is empty it is freed and
    // the total returns to 8.
    if (blk->free == blk->count && pstBkt->wTotal != pstBkt->wInitNum) {
        // The node just returned is already on the free list, so the whole block is there. Its
        // nodes must be unhooked before the block is freed, or the list would point into released
        // memory.
        for (uint32_t i = 0; i < blk->count; ++i) {
            auto *n = reinterpret_cast<ST_ZOS_DBKT_NODE *>(blk->start + static_cast<size_t>(i) * pstBkt->iStride);
            Zos_DlistRemove(&pstBkt->stFreeList, freeLinks(n));
        }
        pstBkt->wTotal = static_cast<uint16_t>(pstBkt->wTotal - blk->count);
        pstBkt->wFree = static_cast<uint16_t>(pstBkt->wFree - blk->count);
        Zos_DlistRemove(&pstBkt->stBlkList, blk);
        Zos_Free(blk);
    }
    return 0;
}

uint32_t Zos_DbktPutBkt(ST_ZOS_DBKT *pstBkt, void *pMem)
{
    if (!pMem)
        return 0;
    if (!validBkt(pstBkt)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktPutBkt invalid id.");
        return 1;
    }
    // Steps back to the node header, so pMem has to be the exact pointer that Zos_DbktGetBkt
    // returned.
    auto *n = reinterpret_cast<ST_ZOS_DBKT_NODE *>(static_cast<uint8_t *>(pMem) - 8);
    BktLock lock(pstBkt);
    if (n->iMagic != kNodeUsed) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktPutBkt invalid node.");
        return 1;
    }
    n->iMagic = kNodeFree;
    ST_ZOS_DLIST_NODE *links = freeLinks(n);
    // These bytes held the caller's data until now, so the links are reset before the node is
    // inserted.
    links->pstNext = links->pstPrev = nullptr;
    Zos_DlistInsert(&pstBkt->stFreeList, pstBkt->stFreeList.pstLast, links);
    pstBkt->wFree++;
    pstBkt->iRelease++;
    if (pstBkt->bFreeEmpty)
        Zos_DblkPutNode(pstBkt, n);
    return 0;
}

uint32_t Zos_DbktGetCount(ST_ZOS_DBKT *pstBkt, uint32_t *piFree, uint32_t *piInUse,
                          uint32_t *piAlloc, uint32_t *piRelease, uint32_t *piPeak)
{
    for (uint32_t *p : {piFree, piInUse, piAlloc, piRelease, piPeak})
        if (p)
            *p = 0;
    if (!validBkt(pstBkt)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktGetCount invalid id.");
        return 1;
    }
    BktLock lock(pstBkt);
    if (piFree)
        *piFree = pstBkt->wFree;
    if (piInUse)
        *piInUse = static_cast<uint32_t>(pstBkt->wTotal - pstBkt->wFree);
    if (piAlloc)
        *piAlloc = pstBkt->iAlloc;
    if (piRelease)
        *piRelease = pstBkt->iRelease;
    if (piPeak)
        *piPeak = pstBkt->iPeak;
    return 0;
}

uint32_t Zos_DbktGetListCount(ST_ZOS_DBKT *pstBkt, uint32_t *piListFree, uint32_t *piListBusy)
{
    if (piListFree)
        *piListFree = 0;
    if (piListBusy)
        *piListBusy = 0;
    if (!validBkt(pstBkt)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktGetListCount invalid id.");
        return 1;
    }
    BktLock lock(pstBkt);
    if (piListFree)
        *piListFree = pstBkt->stFreeList.iCount;
    // Derived from the list's real length, whereas Zos_DbktGetCount uses wFree; the two agree as
    // long as list and counter are in step.
    if (piListBusy)
        *piListBusy = pstBkt->wTotal - pstBkt->stFreeList.iCount;
    return 0;
}

// Takes no lock and does not look for nodes still in use. They vanish with their blocks, so the
// users of the bucket must have finished.
uint32_t Zos_DbktDelete(ST_ZOS_DBKT *pstBkt)
{
    if (!validBkt(pstBkt)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DbktDelete invalid id.");
        return 1;
    }
    freeBlocks(pstBkt);
    if (pstBkt->bMutex)
        Zos_MutexDelete(&pstBkt->stMutex);
    pstBkt->iMagic = kDeadMagic;
    Zos_Free(pstBkt);
    return 0;
}

ST_ZOS_GAB *Zos_GabCreate(uint32_t bMutex)
{
    auto *g = static_cast<ST_ZOS_GAB *>(Zos_MallocClrd(sizeof(ST_ZOS_GAB)));
    if (!g) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabCreate malloc fail.");
        return nullptr;
    }
    if (bMutex && Zos_MutexCreate(&g->stMutex) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabCreate create mutex.");
        Zos_Free(g);
        return nullptr;
    }
    Zos_DlistCreate(&g->stList, ZOS_LIST_UNLIMITED);
    g->iMagic = ZOS_GAB_MAGIC;
    g->bMutex = bMutex ? 1 : 0;
    return g;
}

// On success the bin takes over pMem and calls pfnFree on it later. On failure the memory stays
// with the caller.
uint32_t Zos_GabAddMem(ST_ZOS_GAB *pstGab, void *pMem, PFN_ZOSGABFREE pfnFree)
{
    if (!pstGab) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabAddMem null gab.");
        return 1;
    }
    if (!pMem || !pfnFree)
        return 1;
    if (!validGab(pstGab)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabAddMem invalid magic.");
        return 1;
    }
    auto *e = static_cast<GabEntry *>(Zos_Malloc(sizeof(GabEntry)));
    if (!e) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabAddMem malloc fail.");
        return 1;
    }
    e->links.pstNext = e->links.pstPrev = nullptr;
    e->mem = pMem;
    e->free = pfnFree;
    e->time = Zos_Time(nullptr);
    gabLock(pstGab);
    Zos_DlistInsert(&pstGab->stList, pstGab->stList.pstLast, e);
    gabUnlock(pstGab);
    Zos_LogFunc(Zos_LogGetZosId(), 0, "GabAddMem %p.", pMem);
    return 0;
}

uint32_t Zos_GabCleanUp(ST_ZOS_GAB *pstGab, int64_t llAgeSec)
{
    if (!pstGab)
        return 1;
    if (!validGab(pstGab)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabCleanUp invalid magic.");
        return 1;
    }
    int64_t now = Zos_Time(nullptr);
    gabLock(pstGab);
    while (pstGab->stList.pstFirst) {
        auto *e = reinterpret_cast<GabEntry *>(pstGab->stList.pstFirst);
        // Entries are in the order they were added, so the later ones are skipped as well. One
        // added at 100 with an age of 30 is freed from 130 on; an age of 0 frees those stamped up
        // to now.
        if (now < e->time + llAgeSec)
            break;
        Zos_DlistRemove(&pstGab->stList, e);
        // Runs with the bin's lock held, as in Zos_GabDelete, so a release function should not
        // call back into the same bin.
        e->free(e->mem);
        Zos_LogFunc(Zos_LogGetZosId(), 0, "GabCleanUp %p.", e->mem);
        Zos_Free(e);
    }
    gabUnlock(pstGab);
    return 0;
}

uint32_t Zos_GabDelete(ST_ZOS_GAB *pstGab)
{
    if (!validGab(pstGab)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "GabDelete invalid magic.");
        return 1;
    }
    gabLock(pstGab);
    // Empties the bin whatever the age of the entries, so nothing handed to it is left behind.
    while (pstGab->stList.iCount) {
        auto *e = static_cast<GabEntry *>(Zos_DlistDequeue(&pstGab->stList));
        e->free(e->mem);
        Zos_LogFunc(Zos_LogGetZosId(), 0, "GabDelete %p.", e->mem);
        Zos_Free(e);
    }
    pstGab->iMagic = 0;
    gabUnlock(pstGab);
    if (pstGab->bMutex)
        Zos_MutexDelete(&pstGab->stMutex);
    Zos_Free(pstGab);
    return 0;
}

} // extern "C"
