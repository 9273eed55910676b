/* OS environment anchor, the OS-dependent function table and the system
 * registry. The OS layer reaches the platform only through the numbered
 * slots of the table, which the platform port fills once per environment. */
#ifndef ZOS_OSDEP_H
#define ZOS_OSDEP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_OSDEP_SLOT_COUNT 115 /* slots 0 to 114 */
#define ZOS_SYS_SLOT_COUNT 252   /* registry ids 0 to 251 */

/* Slot numbers: the contract between the OS layer and the port. */
enum {
    ZOS_OSDEP_MALLOC = 0,
    ZOS_OSDEP_REALLOC = 1,
    ZOS_OSDEP_FREE = 2,
    ZOS_OSDEP_PRINT = 3,
    ZOS_OSDEP_TIME_INIT = 4,
    ZOS_OSDEP_TIME_DESTROY = 5,
    ZOS_OSDEP_GET_EPOCH_TIME = 6,
    ZOS_OSDEP_GET_HIRES_TIME = 7,
    ZOS_OSDEP_GET_HR_TIME = 8,
    ZOS_OSDEP_GET_TICK_TIME = 9,
    ZOS_OSDEP_TIME = 10,
    ZOS_OSDEP_LOCAL_TIME = 11,
    ZOS_OSDEP_MK_TIME = 12,
    ZOS_OSDEP_TIME_ZONE = 13,
    ZOS_OSDEP_FILE_FIRST = 14, /* 14-28 files */
    ZOS_OSDEP_FILE_LAST = 28,
    ZOS_OSDEP_DIR_FIRST = 29, /* 29-33 directories */
    ZOS_OSDEP_DIR_LAST = 33,
    ZOS_OSDEP_MUTEX_CREATE = 34,
    ZOS_OSDEP_MUTEX_DELETE = 35,
    ZOS_OSDEP_MUTEX_LOCK = 36,
    ZOS_OSDEP_MUTEX_UNLOCK = 37,
    ZOS_OSDEP_SHAREX_CREATE = 38,
    ZOS_OSDEP_SHAREX_DELETE = 39,
    ZOS_OSDEP_SHAREX_LOCK = 40,
    ZOS_OSDEP_SHAREX_UNLOCK = 41,
    ZOS_OSDEP_SHAREX_LOCK_EX = 42,
    ZOS_OSDEP_SHAREX_UNLOCK_EX = 43,
    ZOS_OSDEP_SEM_CREATE = 44,
    ZOS_OSDEP_SEM_CREATE_ONE = 45,
    ZOS_OSDEP_SEM_DELETE = 46,
    ZOS_OSDEP_SEM_WAIT = 47,
    ZOS_OSDEP_SEM_POST = 48,
    ZOS_OSDEP_NET_START = 49,
    ZOS_OSDEP_NET_STOP = 50,
    ZOS_OSDEP_INET_FIRST = 51, /* 51-55 IPv4 text and byte order */
    ZOS_OSDEP_INET_LAST = 55,
    ZOS_OSDEP_FDSET_FIRST = 56, /* 56-62 descriptor sets */
    ZOS_OSDEP_FDSET_LAST = 62,
    ZOS_OSDEP_HOST_FIRST = 63, /* 63-66 host look-up, local address */
    ZOS_OSDEP_HOST_LAST = 66,
    ZOS_OSDEP_SOCKET_FIRST = 67, /* 67-82, 85-88 sockets */
    ZOS_OSDEP_MOD_POST_DRV = 89,
    ZOS_OSDEP_TASK_SPAWN = 90,
    ZOS_OSDEP_TASK_DELETE = 91,
    ZOS_OSDEP_TASK_DELAY = 92,
    ZOS_OSDEP_TASK_ENTER = 93,
    ZOS_OSDEP_TASK_LEAVE = 94,
    ZOS_OSDEP_TASK_IS_CURRENT = 95,
    ZOS_OSDEP_TASK_IS_MAIN_THREAD = 96,
    ZOS_OSDEP_TASK_GET_CURRENT = 97,
    ZOS_OSDEP_TASK_SET_THREAD_NAME = 98,
    ZOS_OSDEP_TASK_GET_THREAD_NAME = 99,
    ZOS_OSDEP_UI_PROC_EVNT = 100,
    ZOS_OSDEP_TIMER_FIRST = 101, /* 101-105 platform timer */
    ZOS_OSDEP_HTTP_FIRST = 106,  /* 106-114 HTTP client */
    ZOS_OSDEP_LAST = 114
};

/* A slot's function; callers cast it to the operation's own type below. */
typedef void (*PFN_ZOSOSDEP)(void);

typedef struct tagZOS_OSDEP {
    PFN_ZOSOSDEP apfnOp[ZOS_OSDEP_SLOT_COUNT];
} ST_ZOS_OSDEP;

/* Epoch time record filled by slots 6 and 7. */
typedef struct tagZOS_EPOCH_TIME {
    int64_t llSec;  /* seconds since 1970-01-01 00:00:00 UTC */
    int64_t llNsec; /* nanoseconds within the second (multiple of 1000) */
} ST_ZOS_EPOCH_TIME;

struct tm;

/* Operation types of the slots this layer calls. */
typedef void *(*PFN_ZOSOSDEP_MALLOC)(size_t zSize);
typedef void *(*PFN_ZOSOSDEP_REALLOC)(void *pMem, size_t zSize);
typedef void (*PFN_ZOSOSDEP_FREE)(void *pMem);
typedef uint32_t (*PFN_ZOSOSDEP_PRINT)(const char *pcText);
typedef uint32_t (*PFN_ZOSOSDEP_TIMEINIT)(void);
typedef void (*PFN_ZOSOSDEP_TIMEDESTROY)(void);
typedef uint32_t (*PFN_ZOSOSDEP_GETEPOCHTIME)(ST_ZOS_EPOCH_TIME *pstTime);
typedef int64_t (*PFN_ZOSOSDEP_GETHRTIME)(void);
typedef uint32_t (*PFN_ZOSOSDEP_GETTICKTIME)(void);
typedef int64_t (*PFN_ZOSOSDEP_TIME)(int64_t *pllTime);
typedef struct tm *(*PFN_ZOSOSDEP_LOCALTIME)(int64_t llTime);
typedef int64_t (*PFN_ZOSOSDEP_MKTIME)(struct tm *pstTm);
typedef int32_t (*PFN_ZOSOSDEP_TIMEZONE)(void);
typedef uint32_t (*PFN_ZOSOSDEP_LOCKOP)(void *pLock);
typedef uint32_t (*PFN_ZOSOSDEP_SEMOP)(void **ppSem);
typedef uint32_t (*PFN_ZOSOSDEP_SEMWAIT)(void **ppSem, uint32_t iMs);
typedef uint32_t (*PFN_ZOSOSDEP_MODPOSTDRV)(void);
typedef uint32_t (*PFN_ZOSTASKENTRY)(void *pArg);
typedef uint32_t (*PFN_ZOSOSDEP_TASKSPAWN)(const char *pcName, uint32_t iPriority,
                                           uint32_t iStackSize, PFN_ZOSTASKENTRY pfnEntry,
                                           void *pArg, uintptr_t *pThreadId,
                                           uintptr_t *pHandle);
typedef uint32_t (*PFN_ZOSOSDEP_TASKDELETE)(uintptr_t hThread, uint32_t bGaveUp);
typedef uint32_t (*PFN_ZOSOSDEP_TASKDELAY)(uint32_t iMs);
typedef uint32_t (*PFN_ZOSOSDEP_TASKENTER)(uintptr_t hThread, uintptr_t *pCookie);
typedef uint32_t (*PFN_ZOSOSDEP_TASKLEAVE)(uintptr_t hThread, uintptr_t iCookie);
typedef uint32_t (*PFN_ZOSOSDEP_TASKISCURRENT)(uintptr_t iThreadId);
typedef uint32_t (*PFN_ZOSOSDEP_TASKISMAIN)(void);
typedef uintptr_t (*PFN_ZOSOSDEP_TASKGETCURRENT)(void);
typedef uint32_t (*PFN_ZOSOSDEP_TASKSETNAME)(const char *pcName);
typedef uint32_t (*PFN_ZOSOSDEP_TASKGETNAME)(char *pcBuf);
typedef void (*PFN_ZOSUIPROC)(void *pArg);
typedef uint32_t (*PFN_ZOSOSDEP_UIPROCEVNT)(void *pArg, PFN_ZOSUIPROC pfnProc);

/* Parameter description table of a registry slot (no module fills one). */
typedef struct tagZOS_SYS_PARM {
    uint16_t wParmId;
    const char *pcValue;
} ST_ZOS_SYS_PARM;

typedef struct tagZOS_SYS_PARM_TBL {
    uint32_t iCount;
    ST_ZOS_SYS_PARM *pstParms;
} ST_ZOS_SYS_PARM_TBL;

typedef void (*PFN_ZOSCFGRELEASE)(void *pCfg);
typedef uint32_t (*PFN_ZOSCFGINIT)(void *pCfg);

typedef struct tagZOS_SYS_SLOT {
    void *pEnv;                   /* module environment record */
    void *pCfg;                   /* module configuration record */
    ST_ZOS_SYS_PARM_TBL *pstParm; /* parameter descriptions */
    PFN_ZOSCFGRELEASE pfnCfgRelease; /* kept, never called */
} ST_ZOS_SYS_SLOT;

typedef struct tagZOS_OSENV {
    ST_ZOS_OSDEP *pstOsdep;
    ST_ZOS_SYS_SLOT *pstSlots; /* ZOS_SYS_SLOT_COUNT entries */
} ST_ZOS_OSENV;

/* OS environment and function table. */
uint32_t Zos_OsenvAttach(void);
void Zos_OsenvDetach(void);
ST_ZOS_OSENV *Zos_OsenvLocate(void);
ST_ZOS_OSENV *Zos_OsenvLocateNew(void);
uint32_t Zos_OsdepAttach(void);
PFN_ZOSOSDEP Zos_OsdepFind(uint32_t iSlot);
void *Zos_OsdepAlloc(size_t zSize);
void Zos_OsdepFree(void *p);
uint32_t Zos_OsdepTrace(const char *pcText, const char *pcFile, uint32_t iLine);

/* Registry. */
uint32_t Zos_SysCfgAttach(uint32_t iId, uint32_t iSize, PFN_ZOSCFGINIT pfnInit,
                          PFN_ZOSCFGRELEASE pfnRelease, void **ppCfg);
uint32_t Zos_SysCfgLocate(uint32_t iId, void **ppCfg);
uint32_t Zos_SysEnvAttach(uint32_t iId, uint32_t iSize, void **ppEnv);
uint32_t Zos_SysEnvDetach(uint32_t iId);
uint32_t Zos_SysEnvLocate(uint32_t iId, void **ppEnv);
uint32_t Zos_SysEnvLocateNew(uint32_t iId, void **ppEnv);
uint32_t Zos_SysParmLocate(uint32_t iId, ST_ZOS_SYS_PARM **ppstParm);

#ifdef __cplusplus
}

struct tagZOS_CFG;
struct tagZOS_LOG_MGR;

namespace zosdep {

// The function in OS slot iSlot, as the caller's type.
template <typename F>
inline F slot(uint32_t iSlot)
{
    return reinterpret_cast<F>(Zos_OsdepFind(iSlot));
}

// An OS function as a table entry.
template <typename F>
inline PFN_ZOSOSDEP op(F f)
{
    return reinterpret_cast<PFN_ZOSOSDEP>(f);
}

// The OS layer's own quick way to its configuration record and its OS
// table: set when the environment makes them, cleared before anything frees
// or replaces them. The lock operations run on hot paths and read through
// these in one load each instead of walking the anchor; null: walk as usual.
// Only the OS layer's library uses them.
struct Quick {
    ::tagZOS_CFG *pstCfg;
    ST_ZOS_OSDEP *pstOsdep;
    // The environment's log manager (the record its pstLogMgr leads to):
    // every log call's Zos_LogGetZosId reads it instead of the five-step walk.
    ::tagZOS_LOG_MGR *pstLogMgr;
};
extern Quick g_stQuick;

inline ::tagZOS_CFG *quickCfg() { return __atomic_load_n(&g_stQuick.pstCfg, __ATOMIC_ACQUIRE); }
inline ST_ZOS_OSDEP *quickOsdep() { return __atomic_load_n(&g_stQuick.pstOsdep, __ATOMIC_ACQUIRE); }
inline void quickSetCfg(::tagZOS_CFG *c) { __atomic_store_n(&g_stQuick.pstCfg, c, __ATOMIC_RELEASE); }
inline void quickSetOsdep(ST_ZOS_OSDEP *t) { __atomic_store_n(&g_stQuick.pstOsdep, t, __ATOMIC_RELEASE); }
inline ::tagZOS_LOG_MGR *quickLogMgr() { return __atomic_load_n(&g_stQuick.pstLogMgr, __ATOMIC_ACQUIRE); }
inline void quickSetLogMgr(::tagZOS_LOG_MGR *m) { __atomic_store_n(&g_stQuick.pstLogMgr, m, __ATOMIC_RELEASE); }
inline void quickForget()
{
    quickSetCfg(nullptr);
    quickSetOsdep(nullptr);
    quickSetLogMgr(nullptr);
}

} // namespace zosdep
#endif

#endif
