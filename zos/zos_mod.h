/* Module manager: the task table shared by module tasks and plain spawned
 * tasks. This holds the slot table, the manager mutex and the slot operations
 * that tasks need; message queues, posted calls and the event hub are added
 * by the module manager proper. */
#ifndef ZOS_MOD_H
#define ZOS_MOD_H

#include <stdint.h>

#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_TASK_ID_BASE 240u
#define ZOS_TASK_ID_UI 15u
#define ZOS_TASK_ID_ANY 0xFFFFFFFFu
#define ZOS_TASK_NAME_SIZE 16

struct tagZOS_PQUEUE;
struct tagZOS_MSG;

typedef int32_t (*PFN_ZOSMODENTRY)(struct tagZOS_MSG *pstMsg);
typedef uint32_t (*PFN_ZOSMODINIT)(const char *pcName, uint32_t iTaskId);
typedef void (*PFN_ZOSMODDESTROY)(const char *pcName, uint32_t iTaskId);

typedef struct tagZOS_MOD_TASK {
    struct tagZOS_MOD_TASK *pstNext; /* slots-in-use list links */
    struct tagZOS_MOD_TASK *pstPrev;
    char acName[ZOS_TASK_NAME_SIZE];
    uint8_t ucPriority;      /* 1 (most urgent) to 8 */
    uint8_t bMutexCreated;   /* task mutex made */
    uint8_t bOwnThread;
    uint8_t ucSpare;
    uint32_t aiDelNote[3];   /* sender 0xFFFF, receiver, type 16 */
    ST_ZOS_MUTEX stMutex;
    uintptr_t hThread;       /* OS thread handle recorded by the spawner */
    uintptr_t iThreadId;     /* OS thread id */
    struct tagZOS_PQUEUE *pstQueue;
    PFN_ZOSMODENTRY pfnEntry; /* null for a plain spawned task */
    PFN_ZOSMODDESTROY pfnDestroy;
    PFN_ZOSTASKFUNC pfnThread;
    void *pThreadArg;
    uint32_t iTaskId;        /* id and state: the pair handed to thread functions */
    uint32_t iState;
    uint32_t iTimerCount, iTimerPeak, iQueueCount, iQueuePeak;
    int64_t llFailTime;      /* first failed post not yet resolved, 0 = none */
    uint32_t iSerial;        /* changes each time the slot is taken */
} ST_ZOS_MOD_TASK;

typedef struct tagZOS_MOD_MGR {
    uint8_t bStarted;
    uint8_t bMgrRunning;
    uint32_t bDriving;
    uint32_t bSilence;
    uint32_t bOwnThreadMode;
    ST_ZOS_MUTEX stMutex;
    uint32_t iMgrTaskId;
    uint32_t iSlotCount;
    struct tagZOS_PQUEUE *pstQueue;
    void *pstEhub;
    ST_ZOS_MOD_TASK *pstSlots;
} ST_ZOS_MOD_MGR;

uint32_t Zos_ModInit(void);
void Zos_ModDestroy(void);
uint32_t Zos_ModLock(void);
uint32_t Zos_ModUnlock(void);
ST_ZOS_MOD_TASK *Zos_ModGetTask(const char *pcName, uint32_t iPriority);
uint32_t Zos_ModPutTask(uint32_t iTaskId);
ST_ZOS_MOD_TASK *Zos_ModFindTask(uint32_t iTaskId);
uint32_t Zos_ModTaskSetWaitDelete(uint32_t iTaskId);
uint32_t Zos_ModTaskStop(uint32_t iTaskId);
uint32_t Zos_ModDriveMsg(void);

#ifdef __cplusplus
}
#endif

#endif
