/* Timers of the OS layer: a fixed number of preallocated timers counted in
 * 10 ms ticks of the monotonic clock. A timer belongs to a task; on expiry
 * its callback runs, or an expiry message (type 256) goes to the owner.
 * Expiries are found by the "TIMER" thread (active drive mode) or by a
 * 100 ms tick of the platform on the main queue (passive drive mode). */
#ifndef ZOS_TIMER_H
#define ZOS_TIMER_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_TIMER_MODE_PERIODIC 1u
#define ZOS_TIMER_MODE_PURGE 4u
#define ZOS_TIMER_TICK_MS 10u
#define ZOS_TIMER_PLAT_LEN 100u
#define ZOS_TIMER_MAX_DRV_LEN 3600000u

enum { ZOS_TIMER_FREE = 0, ZOS_TIMER_IDLE = 1, ZOS_TIMER_RUNNING = 2 };

struct tagZOS_EVNT;

typedef void (*PFN_ZOSTIMERCB)(uint32_t iTimerId, uint32_t iType, size_t zParm);

typedef struct tagZOS_QTIMER_SLOT {
    struct tagZOS_QTIMER_SLOT *pstNext;
    struct tagZOS_QTIMER_SLOT *pstPrev;
    int64_t llExpire; /* 0 when free */
    ST_ZOS_DLIST stTimers;
} ST_ZOS_QTIMER_SLOT;

typedef struct tagZOS_QTIMER_NODE {
    struct tagZOS_QTIMER_NODE *pstNext;
    struct tagZOS_QTIMER_NODE *pstPrev;
    uint8_t ucState;
    uint8_t ucMode;
    uint32_t iId;
    uint32_t iType;
    uint32_t iLen; /* ticks */
    uint32_t iOwner;
    uint64_t ullParm;
    int64_t llStart;
    PFN_ZOSTIMERCB pfnCb;
    ST_ZOS_QTIMER_SLOT *pstSlot;
} ST_ZOS_QTIMER_NODE;

typedef struct tagZOS_QTIMER {
    ST_ZOS_MUTEX stMutex;
    uint32_t iSlotCount;
    uint32_t iTimerCount;
    uint32_t iSlotPeak;
    uint32_t iTimerPeak;
    ST_ZOS_QTIMER_SLOT *pstSlots;
    ST_ZOS_QTIMER_NODE *pstNodes;
    ST_ZOS_DLIST stFreeSlots;
    ST_ZOS_DLIST stActiveSlots;
    ST_ZOS_DLIST stFreeNodes;
} ST_ZOS_QTIMER;

typedef struct tagZOS_TMR_MGR {
    uint32_t bStarted;
    uint32_t iRunCount;
    uint32_t iPlatLen;
    uint32_t iDrvMode;
    ST_ZOS_SEM stSem;
    ST_ZOS_MUTEX stMutex;
    uint32_t iTaskId;
    ST_ZOS_QTIMER *pstQTimer;
} ST_ZOS_TMR_MGR;

uint32_t Zos_TimerInit(void);
void Zos_TimerDestroy(void);
uint32_t Zos_TimerCreate(uint32_t iOwner, uint32_t iMode, uint32_t *piTimerId);
uint32_t Zos_TimerCreateX(uint32_t iOwner, uint32_t iMode, uint32_t iType, size_t zParm, PFN_ZOSTIMERCB pfnCb,
                          uint32_t *piTimerId);
uint32_t Zos_TimerStart(uint32_t iTimerId, uint32_t iType, uint32_t iLenMs, size_t zParm, PFN_ZOSTIMERCB pfnCb);
uint32_t Zos_TimerStartX(uint32_t iTimerId, uint32_t iLenMs);
uint32_t Zos_TimerStop(uint32_t iTimerId);
uint32_t Zos_TimerDelete(uint32_t iTimerId);
uint32_t Zos_TimerIsRun(uint32_t iTimerId);
uint32_t Zos_TimerGetTaskId(void);
uint32_t Zos_TimerModDriven(uint32_t bPost);
uint32_t Zos_QTimerProcess(ST_ZOS_QTIMER *pstQTimer);
uint32_t Zos_QTimerTmrGetDrvLen(ST_ZOS_QTIMER *pstQTimer);

uint32_t Zos_TimerEvntGetId(struct tagZOS_EVNT *pstEvnt);
uint32_t Zos_TimerEvntGetType(struct tagZOS_EVNT *pstEvnt);
size_t Zos_TimerEvntGetParm(struct tagZOS_EVNT *pstEvnt);
uint32_t Zos_TimerEvntSetId(struct tagZOS_EVNT *pstEvnt, uint32_t iId);
uint32_t Zos_TimerEvntSetType(struct tagZOS_EVNT *pstEvnt, uint32_t iType);
uint32_t Zos_TimerEvntSetParm(struct tagZOS_EVNT *pstEvnt, size_t zParm);

/* Platform timer slots (101 to 105). */
typedef uint32_t (*PFN_ZOSTIMERDRV)(uint32_t bPost);
typedef uint32_t (*PFN_ZOSOSDEP_TIMERINIT)(void);
typedef uint32_t (*PFN_ZOSOSDEP_TIMERDESTROY)(void);
typedef uint32_t (*PFN_ZOSOSDEP_TIMERSCHED)(uint32_t iPeriodMs, PFN_ZOSTIMERDRV pfnDrv);
typedef uint32_t (*PFN_ZOSOSDEP_TIMERSTOP)(void);
#define ZOS_OSDEP_TIMER_INIT 101
#define ZOS_OSDEP_TIMER_DESTROY 102
#define ZOS_OSDEP_TIMER_SCHED 103
#define ZOS_OSDEP_TIMER_ONESHOT 104
#define ZOS_OSDEP_TIMER_STOP 105

#ifdef __cplusplus
}
#endif

#endif
