/* Tasks (OS threads registered in the module manager's task table) and the
 * OS layer's three locks: the recursive mutex, the shared/exclusive lock and
 * the semaphore. Each lock honours its support switch in the configuration
 * record: with the switch off every operation does nothing and returns 0. */
#ifndef ZOS_TASK_H
#define ZOS_TASK_H

#include <stdint.h>

#include "zos/zos_osdep.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage for the platform's recursive mutex, initialised in place. */
typedef struct tagZOS_MUTEX {
    union {
        uint8_t aucData[64];
        uint64_t ullAlign;
    } u;
} ST_ZOS_MUTEX;

/* Storage for the platform's reader-writer lock. */
typedef struct tagZOS_SHAREX {
    union {
        uint8_t aucData[64];
        uint64_t ullAlign;
    } u;
} ST_ZOS_SHAREX;

/* One word holding the platform's semaphore handle. */
typedef struct tagZOS_SEM {
    void *hSem;
} ST_ZOS_SEM;

#define ZOS_WAIT_FOREVER 0xFFFFFFFFu
#define ZOS_TASK_UNKNOWN_NAME "UNKNOWN_TASK"

/* Task states (the id and state pair lives in the task's slot). */
enum {
    ZOS_TASK_STATE_FREE = 0,
    ZOS_TASK_STATE_DELETED = 1,
    ZOS_TASK_STATE_WAIT_DELETE = 2,
    ZOS_TASK_STATE_READY = 3,
    ZOS_TASK_STATE_PENDING = 4,
    ZOS_TASK_STATE_RUNING = 5
};

/* A plain task's thread function gets the address of its slot's id and state
 * pair (two u32: id, then state) and should end when the state reads 2. */
typedef uint32_t (*PFN_ZOSTASKFUNC)(void *pIdState);

/* Abort callback of the stall watch: non-zero lets the system go on. */
typedef uint32_t (*PFN_ZOSABORT)(void *pCookie, const char *pcTaskName);

uint32_t Zos_TaskSpawn(const char *pcName, uint32_t iPriority, uint32_t iStackSize,
                       PFN_ZOSTASKFUNC pfnFunc, void *pArg, uint32_t *piTaskId);
uint32_t Zos_TaskSpawnX(void *pstSlot, uint32_t iStackSize, PFN_ZOSTASKFUNC pfnFunc);
uint32_t Zos_TaskIsSpawn(uint32_t iTaskId);
uint32_t Zos_TaskDelete(uint32_t iTaskId);
uint32_t Zos_TaskDelay(uint32_t iMs);
const char *Zos_TaskGetName(uint32_t iTaskId);
uint32_t Zos_TaskIsCurrent(uint32_t iTaskId);
uint32_t Zos_TaskIsMainThread(void);
uintptr_t Zos_TaskGetCurrent(void);
char *Zos_TaskGetThreadName(char *pcBuf);
uint32_t Zos_TaskQueueSizeInc(uint32_t iTaskId);
uint32_t Zos_TaskQueueSizeDec(uint32_t iTaskId);
uint32_t Zos_TaskTimerCountInc(uint32_t iTaskId);
uint32_t Zos_TaskTimerCountDec(uint32_t iTaskId);
uint32_t Zos_TaskUpdateQueueResult(uint32_t iTaskId, uint32_t bFailed);
uint32_t Zos_TaskDbgShow(void);

uint32_t Zos_MutexCreate(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexDelete(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexLock(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexUnlock(ST_ZOS_MUTEX *pstMutex);

uint32_t Zos_SharexCreate(ST_ZOS_SHAREX *pstLock);
uint32_t Zos_SharexDelete(ST_ZOS_SHAREX *pstLock);
uint32_t Zos_SharexLock(ST_ZOS_SHAREX *pstLock);
uint32_t Zos_SharexUnlock(ST_ZOS_SHAREX *pstLock);
uint32_t Zos_SharexLockEx(ST_ZOS_SHAREX *pstLock);
uint32_t Zos_SharexUnlockEx(ST_ZOS_SHAREX *pstLock);

uint32_t Zos_SemCreateOne(ST_ZOS_SEM *pstSem);
uint32_t Zos_SemDelete(ST_ZOS_SEM *pstSem);
uint32_t Zos_SemWait(ST_ZOS_SEM *pstSem, uint32_t iMs);
uint32_t Zos_SemPost(ST_ZOS_SEM *pstSem);

#ifdef __cplusplus
}
#endif

#endif
