// Pointer queues: the FIFO queue and the priority queue. Entries live in a
// node bucket, so adding and polling do not call the allocator once it grew.
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "zos/zos_dbkt.h"
#include "zos/zos_list.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

// A queue entry: list links, then the queued pointer (24 bytes).
struct Entry {
    // Must stay the first member: the list functions are handed Entry pointers as list nodes, and
    // a dequeued node is cast straight back to Entry.
    ST_ZOS_DLIST_NODE links;
    void *data;
};

constexpr uint32_t kEntrySize = sizeof(Entry);
// Level limit a priority poll uses when its caller passes no level pointer.
constexpr uint32_t kAllLevels = 32;
// Longest wait per round for a poll that accepts level 0 alone.
constexpr uint32_t kLevelZeroWaitMs = 100;

// Serves both queue types because they share the field names bMutex and stMutex. A queue created
// without a mutex skips the call, so its users must serialise access themselves.
template <typename Q>
void lockQ(Q *q)
{
    if (q->bMutex)
        Zos_MutexLock(&q->stMutex);
}

template <typename Q>
void unlockQ(Q *q)
{
    if (q->bMutex)
        Zos_MutexUnlock(&q->stMutex);
}

// Creates the mutex and the semaphore a queue asked for; undoes on failure.
template <typename Q>
bool makeLocks(Q *q, uint32_t bMutex, uint32_t bSem)
{
    if (bMutex && Zos_MutexCreate(&q->stMutex) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueCreate create mutex.");
        return false;
    }
    if (bSem && Zos_SemCreateOne(&q->stSem) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueCreate create semaphore.");
        // The flags are not set yet and the callers' failure paths release just the bucket and the
        // queue block, so the mutex has to be deleted here.
        if (bMutex)
            Zos_MutexDelete(&q->stMutex);
        return false;
    }
    // Set after both creations have succeeded, because locking, posting, waiting and dropQueue go
    // by these flags. Whatever non-zero value was passed is stored as 1.
    q->bMutex = bMutex ? 1 : 0;
    q->bSem = bSem ? 1 : 0;
    return true;
}

// Shared teardown. The caller works out valid, since the two queue types carry different magics,
// and q is not touched when valid is false. Queued pointers are dropped without being freed. The
// mutex is deleted without being taken, so no other thread may still be using the queue.
template <typename Q>
uint32_t dropQueue(Q *q, bool valid, const char *invalidText)
{
    if (!valid) {
        Zos_LogError(Zos_LogGetZosId(), 0, "%s", invalidText);
        return 1;
    }
    if (q->bMutex)
        Zos_MutexDelete(&q->stMutex);
    if (q->bSem)
        Zos_SemDelete(&q->stSem);
    Zos_DbktDelete(q->pstBkt);
    q->iMagic = 0;
    Zos_Free(q);
    return 0;
}

uint16_t to16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

// The null test comes first, so both checks accept a null pointer and answer false.
bool validQ(const ST_ZOS_QUEUE *q) { return q && q->iMagic == ZOS_QUEUE_MAGIC; }
bool validPQ(const ST_ZOS_PQUEUE *q) { return q && q->iMagic == ZOS_PQUEUE_MAGIC; }

} // namespace

extern "C" {

// Creates a FIFO queue and returns 0, or returns 1 with *ppstQueue null. One of the two sizes may
// be 0 but not both. The steps run block, bucket, locks, and a failure releases what was built
// before it.
uint32_t Zos_QueueCreate(uint32_t bMutex, uint32_t bSem, uint32_t iInitNum, uint32_t iMaxNum,
                         ST_ZOS_QUEUE **ppstQueue)
{
    if (ppstQueue)
        *ppstQueue = nullptr;
    if (!ppstQueue)
        return 1;
    if (iInitNum == 0 && iMaxNum == 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueCreate queue size is 0.");
        return 1;
    }
    auto *q = static_cast<ST_ZOS_QUEUE *>(Zos_MallocClrd(sizeof(ST_ZOS_QUEUE)));
    if (!q) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueCreate alloc queue.");
        return 1;
    }
    // The maximum is never below the initial size: initial 16 with maximum 0 gives a maximum of
    // 16.
    uint32_t max = iMaxNum > iInitNum ? iMaxNum : iInitNum;
    q->pstBkt = Zos_DbktCreate(0, 1, kEntrySize, to16(iInitNum), to16(max), 8);
    if (!q->pstBkt) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueCreate create bucket mem.");
        Zos_Free(q);
        return 1;
    }
    if (!makeLocks(q, bMutex, bSem)) {
        Zos_DbktDelete(q->pstBkt);
        Zos_Free(q);
        return 1;
    }
    Zos_DlistCreate(&q->stList, ZOS_LIST_UNLIMITED);
    // Set last, so the queue passes validQ only once its bucket, locks and list exist.
    q->iMagic = ZOS_QUEUE_MAGIC;
    *ppstQueue = q;
    return 0;
}

uint32_t Zos_QueueDelete(ST_ZOS_QUEUE *pstQueue)
{
    return dropQueue(pstQueue, validQ(pstQueue), "QueueDelete invalid id.");
}

// Appends pData and returns 0, or 1 on bad input or when no entry is available. Null is refused,
// so a successful poll never yields a null pointer. The queue stores the pointer alone; the data
// behind it must live until the receiver is done.
uint32_t Zos_QueueAdd(ST_ZOS_QUEUE *pstQueue, void *pData)
{
    if (!pstQueue || !pData) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueAdd null parameter(s).");
        return 1;
    }
    if (!validQ(pstQueue)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueueAdd invalid id.");
        return 1;
    }
    lockQ(pstQueue);
    auto *e = static_cast<Entry *>(Zos_DbktGetBkt(pstQueue->pstBkt));
    if (!e) {
        unlockQ(pstQueue);
        return 1; // at its maximum
    }
    e->links.pstNext = e->links.pstPrev = nullptr;
    e->data = pData;
    // Read before the insert, under the lock. The semaphore is posted just on the change from
    // empty to non-empty, so its count does not follow the number of entries.
    bool wasEmpty = pstQueue->stList.iCount == 0;
    Zos_DlistInsert(&pstQueue->stList, pstQueue->stList.pstLast, e);
    unlockQ(pstQueue);
    if (wasEmpty && pstQueue->bSem)
        Zos_SemPost(&pstQueue->stSem);
    return 0;
}

// Takes the oldest entry. Without bWait an empty queue returns 1 at once, with *ppData null and
// nothing logged.
uint32_t Zos_QueuePoll(ST_ZOS_QUEUE *pstQueue, uint32_t bWait, void **ppData)
{
    if (ppData)
        *ppData = nullptr;
    if (!validQ(pstQueue) || !ppData) {
        Zos_LogError(Zos_LogGetZosId(), 0, "QueuePoll invalid id.");
        return 1;
    }
    for (;;) {
        lockQ(pstQueue);
        if (pstQueue->stList.iCount) {
            auto *e = static_cast<Entry *>(Zos_DlistDequeue(&pstQueue->stList));
            *ppData = e->data;
            // Goes back after its pointer was read and while the lock is held, because the next
            // add may be given this same entry.
            Zos_DbktPutBkt(pstQueue->pstBkt, e);
            unlockQ(pstQueue);
            return 0;
        }
        unlockQ(pstQueue);
        if (!bWait)
            return 1;
        // Waits with the lock released, so that an add can get in. A wake-up proves nothing by
        // itself and the list is checked again: if A was added and then taken by a poll that did
        // not wait, its post is still there and costs the next waiting poll one empty round.
        if (pstQueue->bSem)
            Zos_SemWait(&pstQueue->stSem, ZOS_WAIT_FOREVER);
    }
}

// Creates a queue with levels 0 to iMaxLevel inclusive, where a lower number is served first.
// Unlike Zos_QueueCreate, it refuses a zero in either size.
uint32_t Zos_PQueueCreate(uint32_t bMutex, uint32_t bSem, uint32_t iInitNum, uint32_t iMaxNum,
                          uint32_t iMaxLevel, ST_ZOS_PQUEUE **ppstQueue)
{
    if (!ppstQueue)
        return 1;
    *ppstQueue = nullptr;
    if (iInitNum == 0 || iInitNum == 0xFFFFFFFFu || iMaxNum == 0 || iMaxNum == 0xFFFFFFFFu) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueCreate size is 0 or too big.");
        return 1;
    }
    if (iMaxLevel > ZOS_PQUEUE_MAX_LEVEL) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueCreate priority size too big.");
        return 1;
    }
    // The level lists sit at the end of the same block, so one free releases them too. iMaxLevel 3
    // needs room for four lists.
    size_t size = offsetof(ST_ZOS_PQUEUE, astLevel) + sizeof(ST_ZOS_DLIST) * (iMaxLevel + 1);
    auto *q = static_cast<ST_ZOS_PQUEUE *>(Zos_MallocClrd(size));
    if (!q) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueCreate alloc queue.");
        return 1;
    }
    uint32_t max = iMaxNum > iInitNum ? iMaxNum : iInitNum;
    q->pstBkt = Zos_DbktCreate(0, 0, kEntrySize, to16(iInitNum), to16(max), 8);
    if (!q->pstBkt) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueCreate create bucket mem.");
        Zos_Free(q);
        return 1;
    }
    // iLowLevel is the lowest level holding an entry, or this marker when there is none. The
    // marker has to compare above every real level, or the first add would not replace it.
    q->iLowLevel = ZOS_PQUEUE_NO_LEVEL;
    q->pstLevels = q->astLevel;
    for (uint32_t i = 0; i <= iMaxLevel; ++i)
        Zos_DlistCreate(&q->pstLevels[i], ZOS_LIST_UNLIMITED);
    if (!makeLocks(q, bMutex, bSem)) {
        Zos_DbktDelete(q->pstBkt);
        Zos_Free(q);
        return 1;
    }
    q->iInitNum = iInitNum;
    q->iMaxNum = iMaxNum;
    q->iMaxLevel = iMaxLevel;
    q->iMagic = ZOS_PQUEUE_MAGIC;
    *ppstQueue = q;
    return 0;
}

uint32_t Zos_PQueueDelete(ST_ZOS_PQUEUE *pstQueue)
{
    return dropQueue(pstQueue, validPQ(pstQueue), "PQueueDelete invalid id.");
}

// Appends at the tail of the level's list, so entries of equal level leave in the order they came.
uint32_t Zos_PQueueAdd(ST_ZOS_PQUEUE *pstQueue, uint32_t iLevel, void *pData)
{
    if (!validPQ(pstQueue)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueAdd invalid id.");
        return 1;
    }
    if (!pData || iLevel > pstQueue->iMaxLevel) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueAdd invalid element.");
        return 1;
    }
    lockQ(pstQueue);
    auto *e = static_cast<Entry *>(Zos_DbktGetBkt(pstQueue->pstBkt));
    if (!e) {
        unlockQ(pstQueue);
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueAdd no free elem.");
        return 1;
    }
    e->links.pstNext = e->links.pstPrev = nullptr;
    e->data = pData;
    ST_ZOS_DLIST *list = &pstQueue->pstLevels[iLevel];
    Zos_DlistInsert(list, list->pstLast, e);
    if (iLevel < pstQueue->iLowLevel)
        pstQueue->iLowLevel = iLevel;
    // Counts entries over all levels, so an add to an empty level posts nothing while another
    // level still holds entries.
    bool wasEmpty = pstQueue->iCount++ == 0;
    unlockQ(pstQueue);
    if (wasEmpty && pstQueue->bSem)
        Zos_SemPost(&pstQueue->stSem);
    return 0;
}

// Takes the oldest entry of the lowest filled level, provided that level is within the caller's
// limit.
uint32_t Zos_PQueuePoll(ST_ZOS_PQUEUE *pstQueue, uint32_t bWait, uint32_t *piLevel, void **ppData)
{
    // *piLevel is the highest level to accept on entry and the level taken on success, so it must
    // be read before it is cleared and set again by the caller before each call. It is 0 after a
    // failure too; go by the return value.
    uint32_t accept = piLevel ? *piLevel : kAllLevels;
    if (piLevel)
        *piLevel = 0;
    if (ppData)
        *ppData = nullptr;
    if (!validPQ(pstQueue) || !ppData) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueuePoll invalid id.");
        return 1;
    }
    for (;;) {
        lockQ(pstQueue);
        uint32_t level = pstQueue->iLowLevel;
        if (pstQueue->iCount && level <= accept) {
            ST_ZOS_DLIST *list = &pstQueue->pstLevels[level];
            auto *e = static_cast<Entry *>(Zos_DlistDequeue(list));
            *ppData = e->data;
            if (piLevel)
                *piLevel = level;
            Zos_DbktPutBkt(pstQueue->pstBkt, e);
            pstQueue->iCount--;
            // This was the level's last entry, so the next filled one is searched upwards; nothing
            // lower can be filled. With entries at levels 0 and 3, taking the one at 0 moves
            // iLowLevel to 3. Once iCount is 0 the scan is skipped and the marker is stored.
            if (list->iCount == 0) {
                uint32_t next = ZOS_PQUEUE_NO_LEVEL;
                for (uint32_t l = level + 1; pstQueue->iCount && l <= pstQueue->iMaxLevel; ++l) {
                    if (pstQueue->pstLevels[l].iCount) {
                        next = l;
                        break;
                    }
                }
                pstQueue->iLowLevel = next;
            }
            unlockQ(pstQueue);
            return 0;
        }
        unlockQ(pstQueue);
        if (!bWait)
            return 1;
        // With a level 2 entry queued, adding one at level 0 posts nothing, as the queue was not
        // empty. A poll limited to level 0 therefore looks again after at most 100 ms.
        if (pstQueue->bSem)
            Zos_SemWait(&pstQueue->stSem, accept > 0 ? ZOS_WAIT_FOREVER : kLevelZeroWaitMs);
    }
}

// Returns 1 if this very pointer is queued at iLevel, else 0. Addresses are compared, not
// contents, and other levels are not searched.
uint32_t Zos_PQueueFind(ST_ZOS_PQUEUE *pstQueue, uint32_t iLevel, void *pData)
{
    if (!validPQ(pstQueue)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueFind invalid id.");
        return 0;
    }
    if (!pData || iLevel > pstQueue->iMaxLevel) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueFind invalid element.");
        return 0;
    }
    uint32_t found = 0;
    lockQ(pstQueue);
    for (auto *l = pstQueue->pstLevels[iLevel].pstFirst; l && !found; l = l->pstNext)
        found = reinterpret_cast<Entry *>(l)->data == pData;
    unlockQ(pstQueue);
    return found;
}

// Returns 0 for an invalid queue as well as for an empty one. The number may be out of date once
// the lock is released.
uint32_t Zos_PQueueGetBusyCount(ST_ZOS_PQUEUE *pstQueue)
{
    if (!validPQ(pstQueue)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueGetBusyCount invalid id.");
        return 0;
    }
    lockQ(pstQueue);
    uint32_t n = pstQueue->iCount;
    unlockQ(pstQueue);
    return n;
}

uint32_t Zos_PQueueGetCount(ST_ZOS_PQUEUE *pstQueue, uint32_t *piFree, uint32_t *piInUse,
                            uint32_t *piAlloc, uint32_t *piRelease, uint32_t *piPeak,
                            uint32_t *piListFree, uint32_t *piListBusy)
{
    // Outputs are optional and are cleared before the validity check, so a failed call leaves
    // zeros in them.
    for (uint32_t *p : {piFree, piInUse, piAlloc, piRelease, piPeak, piListFree, piListBusy})
        if (p)
            *p = 0;
    if (!validPQ(pstQueue)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "PQueueGetCount invalid id.");
        return 1;
    }
    lockQ(pstQueue);
    uint32_t r = Zos_DbktGetCount(pstQueue->pstBkt, piFree, piInUse, piAlloc, piRelease, piPeak);
    // Both calls are made even if the first fails, and the result is non-zero if either reports an
    // error.
    r |= Zos_DbktGetListCount(pstQueue->pstBkt, piListFree, piListBusy);
    unlockQ(pstQueue);
    return r;
}

} // extern "C"
