/* Module manager: the task table shared by module tasks and plain spawned
 * tasks, the message queues of module tasks, posted calls and the event hub.
 *
 * A module task either has a thread of its own, taking messages from its own
 * priority queue, or is driven: its messages go to the manager's queue and
 * are handed to its entry function one at a time, by the "MOD_MGR" thread
 * (active drive mode) or on the application's main queue, one message per
 * turn (passive drive mode). Task 15 is the application's main thread and -1
 * any of the four delegate tasks; both take posted calls only. */
#ifndef ZOS_MOD_H
#define ZOS_MOD_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_TASK_ID_BASE 240u
#define ZOS_TASK_ID_UI 15u
#define ZOS_TASK_ID_ANY 0xFFFFFFFFu
#define ZOS_TASK_NAME_SIZE 16
#define ZOS_MOD_MAX_PRIORITY 8u
#define ZOS_MOD_MAX_ARGS 14u
#define ZOS_MOD_DELEGATE_NUM 4u

/* Parameter ids of a posted call. */
#define ZOS_MOD_PARM_FUNC 0x10000u
#define ZOS_MOD_PARM_FORMAT 0x10001u
#define ZOS_MOD_PARM_SEM 0x10003u

struct tagZOS_PQUEUE;
struct tagZOS_MSG;
struct tagZOS_EVNT;
struct tagZOS_CBUF;
struct tagZOS_RBT;

typedef int32_t (*PFN_ZOSMODENTRY)(struct tagZOS_MSG *pstMsg);
typedef uint32_t (*PFN_ZOSMODINIT)(const char *pcName, uint32_t iTaskId);
typedef void (*PFN_ZOSMODDESTROY)(const char *pcName, uint32_t iTaskId);
/* A posted function: called with its argument words (0 to 14); callers cast
 * their function to this type. */
typedef void (*PFN_ZOSMODPROC)(void);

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

/* A delegate task's record in the hub. */
typedef struct tagZOS_EHUB_POLL {
    struct tagZOS_EHUB_POLL *pstNext;
    struct tagZOS_EHUB_POLL *pstPrev;
    uint32_t iTaskId;
} ST_ZOS_EHUB_POLL;

/* Event hub callback: (event name, user data, published values...), each
 * word-sized; callers cast their function to this type. */
typedef void (*PFN_ZOSEHCB)(void);

typedef struct tagZOS_EHUB_SUBER {
    uint32_t iUsed;
    uint32_t iTaskId;
    uint64_t ullUserData;
    char *pcTopic; /* copy in the hub's memory */
    PFN_ZOSEHCB pfnCb;
} ST_ZOS_EHUB_SUBER;

/* One category's subscribers; capacity 4, doubled when full, at most 128. */
typedef struct tagZOS_EHUB_ENTRY {
    uint8_t ucUsed;
    uint8_t ucCap;
    ST_ZOS_EHUB_SUBER astSuber[1]; /* ucCap slots */
} ST_ZOS_EHUB_ENTRY;

typedef struct tagZOS_EHUB {
    struct tagZOS_CBUF *pstCbuf;
    struct tagZOS_RBT *pstRbt; /* category hash -> entry */
    ST_ZOS_DLIST stPollList;   /* delegate tasks, next to use first */
    uint8_t bPollStarted;
    uint32_t iDropCount; /* deliveries lost to a full subscriber queue */
} ST_ZOS_EHUB;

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
    ST_ZOS_EHUB *pstEhub;
    ST_ZOS_MOD_TASK *pstSlots;
    ST_ZOS_DLIST stUsedList;
} ST_ZOS_MOD_MGR;

/* Manager. */
uint32_t Zos_ModInit(void);
/* Tests: the waits of Zos_ModTaskStop go to this function instead of the
 * platform's delay (null restores it). */
typedef uint32_t (*PFN_ZOSMODDELAY)(uint32_t iMs);
void Zos_ModSetDelayHook(PFN_ZOSMODDELAY pfnDelay);
void Zos_ModDestroy(void);
uint32_t Zos_ModLock(void);
uint32_t Zos_ModUnlock(void);

/* Slots (shared with plain tasks and timers). */
ST_ZOS_MOD_TASK *Zos_ModGetTask(const char *pcName, uint32_t iPriority);
uint32_t Zos_ModPutTask(uint32_t iTaskId);
ST_ZOS_MOD_TASK *Zos_ModFindTask(uint32_t iTaskId);
uint32_t Zos_ModTaskSetWaitDelete(uint32_t iTaskId);
uint32_t Zos_ModTaskSetDelete(uint32_t iTaskId);

/* Module tasks. */
uint32_t Zos_ModTaskStart(const char *pcName, uint32_t iPriority, uint32_t iQueueSize, uint32_t iStackSize,
                          uint32_t bOwnThread, PFN_ZOSMODINIT pfnInit, PFN_ZOSMODDESTROY pfnDestroy,
                          PFN_ZOSMODENTRY pfnEntry, uint32_t *piTaskId);
uint32_t Zos_ModTaskStop(uint32_t iTaskId);
uint32_t Zos_ModTaskLock(uint32_t iTaskId);
uint32_t Zos_ModTaskUnlock(uint32_t iTaskId);
uint32_t Zos_ModTaskEntry(void *pIdState);
uint32_t Zos_ModMgrEntry(void *pIdState);

/* Messages. */
uint32_t Zos_ModPostMsg(struct tagZOS_MSG *pstMsg);

/* Posted calls. Zos_ModPerformX waits until the call has run and answers 0;
 * it answers 1 when the call will never run: the hand-over failed, or the
 * target's queue was dropped or the module manager stopped first (a call to
 * task 15 waiting while the main thread stops the OS layer is let go). */
uint32_t Zos_ModPerform(uint32_t iTaskId, PFN_ZOSMODPROC pfnProc, const char *pcFmt, ...);
uint32_t Zos_ModPerformX(uint32_t iTaskId, PFN_ZOSMODPROC pfnProc, const char *pcFmt, ...);
uint32_t Zos_ModTaskPerform(uint32_t iTaskId, struct tagZOS_EVNT *pstEvnt, uint32_t iType);
uint32_t Zos_ModProcEvnt(struct tagZOS_EVNT *pstEvnt);
uint32_t Zos_ModEvntProc(struct tagZOS_EVNT *pstEvnt);
uint32_t Zos_ModEvntInvoke(PFN_ZOSMODPROC pfnProc, const uintptr_t *pWords, uint32_t iCount);
uint32_t Zos_ModStrToArray(struct tagZOS_EVNT *pstEvnt, uint32_t iStartId, const char *pcFmt,
                           uintptr_t *pWords, uint32_t *piCount);

/* Passive drive. */
uint32_t Zos_ModDriveMsg(void);
uint32_t Zos_ModSilence(void);

/* Event hub: names are category/topic; a publication of cat/a reaches the
 * subscriptions to cat/a and below it. Callbacks are called on the
 * subscribing task with (event name, user data, published values...). */
uint32_t Zos_ModSubEvnt(const char *pcEvntName, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb);
uint32_t Zos_ModUnSubEvnt(const char *pcEvntName, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb);
uint32_t Zos_ModPubEvnt(const char *pcEvntName, const char *pcFmt, ...);
uint32_t Zos_ModEhPollTask(uint32_t *piTaskId);

#ifdef __cplusplus
}
#endif

#endif
