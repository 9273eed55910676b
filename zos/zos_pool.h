/* Pools of the OS layer: the Zos pool (size classes of nodes with a header and
 * a red zone) and the power pool (header-less nodes aligned on their size). */
#ifndef ZOS_POOL_H
#define ZOS_POOL_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_cfg.h"
#include "zos/zos_task.h"
#include "zos/zos_mem_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_POOL_MAGIC 0x0E1E2E3Eu
#define ZOS_POOL_NODE_MAGIC 0xAC1D2D3Du
#define ZOS_POOL_FREE_MAGIC 0x6E5A7B7Du
#define ZOS_POOL_HEAP_MAGIC 0xACACACACu
#define ZOS_REDZONE 0x5A5A5A5Au
#define ZOS_POOL_NODE_FREE 0x40000000u
#define ZOS_PPOOL_MAGIC 0x1C2C3C4Cu

#define ZOS_POOL_FLAG_MUTEX 1
#define ZOS_POOL_FLAG_FREE_EMPTY 2
#define ZOS_POOL_FLAG_LOG 4
#define ZOS_POOL_FLAG_CACHE 8 /* threads keep small node caches */

/* Counters are 32-bit so a class may hold more than 65535 nodes. */
typedef struct tagZOS_BKT {
    uint32_t iSize;
    uint32_t iStride;
    uint32_t iInitCnt;
    uint32_t iIncCnt;
    uint32_t iTotal;
    uint32_t iFree;
    ST_ZOS_MLIST stBlkList;
    ST_ZOS_MLIST stFreeList;
    uint32_t iPeak;
    uint32_t iAlloc;
    uint32_t iRelease;
    void *pSpare;       /* released growth blocks, chained through their first word */
    uint32_t iSpareCnt; /* blocks on that chain, reused by the next growths */
} ST_ZOS_BKT;

typedef struct tagZOS_POOL {
    uint32_t iMagic;
    uint8_t ucBktCnt;
    uint8_t ucAlign;
    uint16_t wFlags;
    ST_ZOS_MUTEX stMutex;
    uint32_t iMinSize;
    uint32_t iMaxSize;
    const char *pcName;
    ST_ZOS_BKT *pstBkts;
    PFN_ZOSPOOLALLOC pfnAlloc;
    PFN_ZOSPOOLFREE pfnFree;
    uint32_t iHeapBytes;    /* bytes held by live large pieces */
    ST_ZOS_MLIST stHeapList; /* live large pieces, released at delete */
    void *pIndex;            /* blocks and large pieces by address */
    PFN_ZOSOSDEP_LOCKOP pfnLock;   /* the platform's mutex lock and unlock, */
    PFN_ZOSOSDEP_LOCKOP pfnUnlock; /* looked up once at create (null: none) */
    size_t zSpareBytes;            /* bytes of all classes' spare blocks */
    uint64_t iGen;                 /* tells the pool from an earlier one at its address */
    void *pCaches;                 /* threads' node caches of the pool */
} ST_ZOS_POOL;

/* Released growth blocks a pool keeps for later growth, in bytes over all its
 * classes: a class that goes up and down by blocks does not churn the heap. */
#define ZOS_POOL_SPARE_MAX ((size_t)64 << 20)

typedef struct tagZOS_PBKT {
    uint32_t iSize;
    uint32_t iTotal;
    uint32_t iIncCnt;
    uint32_t iFree;
    uint32_t iPeak;
    uint32_t iAlloc;
    uint32_t iRelease;
    ST_ZOS_MLIST stBlkList;
    ST_ZOS_MLIST stFreeList;
} ST_ZOS_PBKT;

typedef struct tagZOS_PPOOL {
    uint32_t iMagic;
    uint8_t ucBktCnt;
    uint8_t ucMutex;
    uint8_t ucFreeEmpty;
    ST_ZOS_MUTEX stMutex;
    uint32_t iMinSize;
    uint32_t iMaxSize;
    const char *pcName;
    ST_ZOS_PBKT *pstBkts;
} ST_ZOS_PPOOL;

/* Zos pool */
ST_ZOS_POOL *Zos_PoolCreate(const ST_ZOS_POOL_INFO *pstInfo);
void Zos_PoolDelete(ST_ZOS_POOL *pstPool);
void *Zos_PoolAlloc(ST_ZOS_POOL *pstPool, size_t zSize);
void *Zos_PoolAllocClrd(ST_ZOS_POOL *pstPool, size_t zSize);
void Zos_PoolFree(ST_ZOS_POOL *pstPool, void *pMem);
uint32_t Zos_PoolGetSize(ST_ZOS_POOL *pstPool, void *pMem, size_t *pzSize);
uint32_t Zos_BktGrpCreate(ST_ZOS_POOL *pstPool);
uint32_t Zos_BktCreate(ST_ZOS_POOL *pstPool, ST_ZOS_BKT *pstBkt, uint32_t iBktId, uint32_t bFirst);
uint32_t Zos_BktFree(ST_ZOS_POOL *pstPool, ST_ZOS_BKT *pstBkt, void *pNodeHdr);

/* Lets every thread keep free nodes of each class: at hand 64 of a class up
 * to 2 KiB and 32 of a larger one, and beyond them, as it frees more, batches
 * of half that many, up to ZOS_POOL_KEEP_BYTES of nodes a class (the share it
 * keeps grows when it later needs back what it had to give away). What a thread frees beyond that waits, a batch at a
 * time, in the class's exchange, up to ZOS_POOL_EXCHANGE_BYTES, for any
 * thread to take (nodes freed on another thread than the one that took them
 * go round this way); only then does it go back to the class under the
 * pool's mutex. A pool with a mutex only; call before other threads use the
 * pool. A free is checked in the calling thread at the call; what the quick
 * checks do not settle is checked, and logged, under the mutex. */
uint32_t Zos_PoolEnableCache(ST_ZOS_POOL *pstPool);
#define ZOS_POOL_KEEP_BYTES ((size_t)128 << 10)
#define ZOS_POOL_EXCHANGE_BYTES ((size_t)2 << 20)

/* Hands the calling thread's cached nodes, and the batches waiting in the
 * exchanges, back to the pool: afterwards the class figures hold exactly for
 * what this thread did (a thread's cache also goes back when the thread
 * ends, with the exchanges). */
uint32_t Zos_PoolFlush(ST_ZOS_POOL *pstPool);

/* Large pieces of a pool (requests above its largest class). */
void *Zos_PoolHeapAlloc(ST_ZOS_POOL *pstPool, size_t zSize);
void Zos_PoolHeapFree(ST_ZOS_POOL *pstPool, void *pMem);

/* True when the address lies in one of the pool's blocks or is one of its live
 * large pieces. */
uint32_t Zos_PoolHoldD(ST_ZOS_POOL *pstPool, const void *pMem);

/* Calls the function for every node in use of one class, under the pool's
 * mutex (the function must not allocate from or free to the pool). */
typedef void (*PFN_ZOSPOOLWALK)(void *pCtx, void *pMem);
uint32_t Zos_PoolWalkBkt(ST_ZOS_POOL *pstPool, uint32_t iBktId, PFN_ZOSPOOLWALK pfnWalk, void *pCtx);

/* Power pool */
ST_ZOS_PPOOL *Zos_PPoolCreate(const ST_ZOS_POOL_INFO *pstInfo);
void Zos_PPoolDelete(ST_ZOS_PPOOL *pstPool);
void *Zos_PPoolAlloc(ST_ZOS_PPOOL *pstPool, size_t zSize);
void Zos_PPoolFree(ST_ZOS_PPOOL *pstPool, size_t zSize, void *pMem);
size_t Zos_PPoolBlkSize(ST_ZOS_PPOOL *pstPool, size_t zSize);
uint32_t Zos_PPoolDbgShow(ST_ZOS_PPOOL *pstPool);
uint32_t Zos_PBktGrpCreate(ST_ZOS_PPOOL *pstPool);
uint32_t Zos_PBktCreate(ST_ZOS_PBKT *pstBkt, uint32_t bFirst);

#ifdef __cplusplus
}
#endif

#endif
