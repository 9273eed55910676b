/* Intrusive lists whose nodes are the caller's records (a double-list node
 * starts with its next and previous links, a single-list node with its next
 * link), a FIFO queue of pointers and the priority queue of pointers that
 * carries every module task's messages. Lists are not locked; queues take
 * their own mutex when created with one. */
#ifndef ZOS_LIST_H
#define ZOS_LIST_H

#include <stdint.h>

#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_LIST_UNLIMITED 0xFFFFFFFFu
#define ZOS_QUEUE_MAGIC 0xFF8800FFu
#define ZOS_PQUEUE_MAGIC 0xCCDD00FFu
#define ZOS_PQUEUE_MAX_LEVEL 31u
#define ZOS_PQUEUE_NO_LEVEL 0xFFFFFFFFu

typedef struct tagZOS_DLIST_NODE {
    struct tagZOS_DLIST_NODE *pstNext;
    struct tagZOS_DLIST_NODE *pstPrev;
} ST_ZOS_DLIST_NODE;

typedef struct tagZOS_SLIST_NODE {
    struct tagZOS_SLIST_NODE *pstNext;
} ST_ZOS_SLIST_NODE;

/* The same 24-byte header for both lists. */
typedef struct tagZOS_DLIST {
    uint32_t iMaxNum; /* 0xFFFFFFFF: no limit */
    uint32_t iCount;
    ST_ZOS_DLIST_NODE *pstFirst;
    ST_ZOS_DLIST_NODE *pstLast;
} ST_ZOS_DLIST;

typedef struct tagZOS_SLIST {
    uint32_t iMaxNum;
    uint32_t iCount;
    ST_ZOS_SLIST_NODE *pstFirst;
    ST_ZOS_SLIST_NODE *pstLast;
} ST_ZOS_SLIST;

struct tagZOS_DBKT;

typedef struct tagZOS_QUEUE {
    uint32_t iMagic;
    uint8_t bMutex;
    uint8_t bSem;
    ST_ZOS_MUTEX stMutex;
    ST_ZOS_SEM stSem;
    struct tagZOS_DBKT *pstBkt; /* 24-byte entries: links, then the pointer */
    ST_ZOS_DLIST stList;
} ST_ZOS_QUEUE;

typedef struct tagZOS_PQUEUE {
    uint32_t iMagic;
    uint8_t bMutex;
    uint8_t bSem;
    uint32_t iInitNum;
    uint32_t iMaxNum;
    uint32_t iMaxLevel;  /* levels 0 (most urgent) to iMaxLevel */
    uint32_t iLowLevel;  /* lowest non-empty level, 0xFFFFFFFF when empty */
    uint32_t iCount;
    ST_ZOS_MUTEX stMutex;
    ST_ZOS_SEM stSem;
    struct tagZOS_DBKT *pstBkt;
    ST_ZOS_DLIST *pstLevels;
    ST_ZOS_DLIST astLevel[1]; /* iMaxLevel + 1 lists */
} ST_ZOS_PQUEUE;

uint32_t Zos_DlistCreate(ST_ZOS_DLIST *pstList, uint32_t iMaxNum);
uint32_t Zos_DlistDelete(ST_ZOS_DLIST *pstList);
uint32_t Zos_DlistInsert(ST_ZOS_DLIST *pstList, void *pAfter, void *pNode);
uint32_t Zos_DlistRemove(ST_ZOS_DLIST *pstList, void *pNode);
void *Zos_DlistDequeue(ST_ZOS_DLIST *pstList);
void *Zos_DlistFindByIndex(ST_ZOS_DLIST *pstList, uint32_t iIndex);

uint32_t Zos_SlistCreate(ST_ZOS_SLIST *pstList, uint32_t iMaxNum);
uint32_t Zos_SlistDelete(ST_ZOS_SLIST *pstList);
uint32_t Zos_SlistInsert(ST_ZOS_SLIST *pstList, void *pAfter, void *pNode);
uint32_t Zos_SlistRemove(ST_ZOS_SLIST *pstList, void *pNode);
void *Zos_SlistFindByIndex(ST_ZOS_SLIST *pstList, uint32_t iIndex);

uint32_t Zos_QueueCreate(uint32_t bMutex, uint32_t bSem, uint32_t iInitNum, uint32_t iMaxNum,
                         ST_ZOS_QUEUE **ppstQueue);
uint32_t Zos_QueueDelete(ST_ZOS_QUEUE *pstQueue);
uint32_t Zos_QueueAdd(ST_ZOS_QUEUE *pstQueue, void *pData);
uint32_t Zos_QueuePoll(ST_ZOS_QUEUE *pstQueue, uint32_t bWait, void **ppData);

uint32_t Zos_PQueueCreate(uint32_t bMutex, uint32_t bSem, uint32_t iInitNum, uint32_t iMaxNum,
                          uint32_t iMaxLevel, ST_ZOS_PQUEUE **ppstQueue);
uint32_t Zos_PQueueDelete(ST_ZOS_PQUEUE *pstQueue);
uint32_t Zos_PQueueAdd(ST_ZOS_PQUEUE *pstQueue, uint32_t iLevel, void *pData);
uint32_t Zos_PQueuePoll(ST_ZOS_PQUEUE *pstQueue, uint32_t bWait, uint32_t *piLevel, void **ppData);
uint32_t Zos_PQueueFind(ST_ZOS_PQUEUE *pstQueue, uint32_t iLevel, void *pData);
uint32_t Zos_PQueueGetBusyCount(ST_ZOS_PQUEUE *pstQueue);
uint32_t Zos_PQueueGetCount(ST_ZOS_PQUEUE *pstQueue, uint32_t *piFree, uint32_t *piInUse,
                            uint32_t *piAlloc, uint32_t *piRelease, uint32_t *piPeak,
                            uint32_t *piListFree, uint32_t *piListBusy);

#ifdef __cplusplus
}
#endif

#endif
