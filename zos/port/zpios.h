/* The Linux platform port: the only code of the OS layer that talks to the
 * operating system. The OS layer reaches these operations through the slots
 * of the OS-dependent table (zos_osdep.h); only the table and the
 * environment anchor are called by name. */
#ifndef ZPIOS_H
#define ZPIOS_H

#include "zos/zos_osdep.h"
#include "zos/zos_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Table and environment anchor. */
uint32_t Zpios_OsdepAttach(ST_ZOS_OSDEP *pstOsdep);
uint32_t Zpios_OsenvAttach(uint32_t iSize, void **ppAnchor);
uint32_t Zpios_OsenvLocate(void **ppAnchor);
void Zpios_OsenvDetach(void);

/* Socket event callbacks kept by the port manager (sockets fill them). */
typedef void (*PFN_ZPIOSSOCKEVNT)(void);
enum {
    ZPIOS_SOCK_CB_CONNECTED = 0,
    ZPIOS_SOCK_CB_DISCONNECTED,
    ZPIOS_SOCK_CB_ACCEPTED,
    ZPIOS_SOCK_CB_READABLE,
    ZPIOS_SOCK_CB_WRITABLE,
    ZPIOS_SOCK_CB_DATA_RECV,
    ZPIOS_SOCK_CB_COUNT
};
/* The manager's callback table (created on first use); null without memory. */
PFN_ZPIOSSOCKEVNT *Zpios_OsenvSockCallbacks(void);

/* Memory (slots 0-2). */
void *Zpios_Malloc(size_t zSize);
void *Zpios_Realloc(void *pMem, size_t zSize);
void Zpios_Free(void *pMem);

/* Console (slot 3) and trace. */
uint32_t Zpios_Print(const char *pcText);
uint32_t Zpios_Trace(const char *pcText, const char *pcFile, uint32_t iLine);

/* Clocks and calendar time (slots 4-13). Hr and tick times are monotonic;
 * the epoch and hires records and the calendar functions read the wall clock. */
uint32_t Zpios_TimeInit(void);
void Zpios_TimeDestroy(void);
uint32_t Zpios_GetEpochTime(ST_ZOS_EPOCH_TIME *pstTime);
uint32_t Zpios_GetHiresTime(ST_ZOS_EPOCH_TIME *pstTime);
int64_t Zpios_GetHrTime(void);
uint32_t Zpios_GetTickTime(void);
int64_t Zpios_Time(int64_t *pllTime);
struct tm *Zpios_LocalTime(int64_t llTime); /* per-thread record */
int64_t Zpios_MkTime(struct tm *pstTm);
int32_t Zpios_TimeZone(void);

/* Mutexes, reader-writer locks (in place on the OS layer's storage). */
uint32_t Zpios_MutexCreate(void *pMutex);
uint32_t Zpios_MutexDelete(void *pMutex);
uint32_t Zpios_MutexLock(void *pMutex);
uint32_t Zpios_MutexUnlock(void *pMutex);
uint32_t Zpios_SharexCreate(void *pLock);
uint32_t Zpios_SharexDelete(void *pLock);
uint32_t Zpios_SharexLock(void *pLock);
uint32_t Zpios_SharexUnlock(void *pLock);
uint32_t Zpios_SharexLockEx(void *pLock);
uint32_t Zpios_SharexUnlockEx(void *pLock);

/* Semaphores (the address of the OS layer's handle word). */
uint32_t Zpios_SemCreate(void **ppSem);
uint32_t Zpios_SemCreateOne(void **ppSem);
uint32_t Zpios_SemDelete(void **ppSem);
uint32_t Zpios_SemWait(void **ppSem, uint32_t iMs);
uint32_t Zpios_SemPost(void **ppSem);

/* Threads (slots 90-99). */
uint32_t Zpios_TaskSpawn(const char *pcName, uint32_t iPriority, uint32_t iStackSize,
                         PFN_ZOSTASKENTRY pfnEntry, void *pArg, uintptr_t *pThreadId,
                         uintptr_t *pHandle);
uint32_t Zpios_TaskDelete(uintptr_t hThread, uint32_t bGaveUp);
uint32_t Zpios_TaskDelay(uint32_t iMs);
uint32_t Zpios_TaskIsCurrent(uintptr_t iThreadId);
uint32_t Zpios_TaskIsMainThread(void);
uintptr_t Zpios_TaskGetCurrent(void);
uint32_t Zpios_TaskSetThreadName(const char *pcName);
uint32_t Zpios_TaskGetThreadName(char *pcBuf);

/* Priority of class 1 (highest) to 8 within the policy range [iMin, iMax]. */
int32_t Zpios_TaskMapPriority(uint32_t iClass, int32_t iMin, int32_t iMax);
/* Real-time round-robin scheduling of spawned threads: off by default; when
 * switched on and refused by the system, threads start with default scheduling. */
void Zpios_TaskSetRtSched(uint32_t bOn);

/* Platform timer (slots 101-105; 104, the one-shot timer, stays empty): one
 * repeating tick on the main queue calling the driver with 0. */
uint32_t Zpios_TimerInit(void);
uint32_t Zpios_TimerDestroy(void);
uint32_t Zpios_TimerSched(uint32_t iPeriodMs, PFN_ZOSTIMERDRV pfnDrv);
uint32_t Zpios_TimerStop(void);

/* Main-thread hooks (slots 89 and 100), run on the platform main queue. */
uint32_t Zpios_ModPostDrv(void);
uint32_t Zpios_OsenvDeliverMsg(void);
uint32_t Zpios_UiProcEvnt(void *pArg, PFN_ZOSUIPROC pfnProc);

#ifdef __cplusplus
}
#endif

#endif
