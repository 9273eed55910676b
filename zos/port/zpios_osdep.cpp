// The OS-dependent table as this port fills it. One place for every slot:
// the ports of files, sockets, HTTP, host look-up and the platform timer add
// their operations here.
#include "zos/port/zpios.h"
#include "zos/port/zpios_file.h"
#include "zos/port/zpios_inet.h"
#include "zos/port/zpios_resolve.h"
#include "zos/port/zpios_http.h"
#include "zos/port/zpios_sock.h"

namespace {

using zosdep::op;

} // namespace

// Fills the OS-dependent table through which callers reach this platform by slot number. It stores
// the operations for memory, time, files, locks, semaphores, addresses, tasks and timers itself,
// then hands the same table to the socket and HTTP ports for their ranges. It does not clear the
// table first, so a slot that nobody fills keeps what the caller left in it. A null table gives 1
// before anything is written.
extern "C" uint32_t Zpios_OsdepAttach(ST_ZOS_OSDEP *pstOsdep)
{
    if (!pstOsdep)
        return 1;
    PFN_ZOSOSDEP *t = pstOsdep->apfnOp;

    // Functions of many signatures share one element type in this table, so a slot's function must
    // match what the callers of that slot expect; the table itself cannot tell a mismatch.
    t[ZOS_OSDEP_MALLOC] = op(Zpios_Malloc);
    t[ZOS_OSDEP_REALLOC] = op(Zpios_Realloc);
    t[ZOS_OSDEP_FREE] = op(Zpios_Free);
    t[ZOS_OSDEP_PRINT] = op(Zpios_Print);

    t[ZOS_OSDEP_TIME_INIT] = op(Zpios_TimeInit);
    t[ZOS_OSDEP_TIME_DESTROY] = op(Zpios_TimeDestroy);
    t[ZOS_OSDEP_GET_EPOCH_TIME] = op(Zpios_GetEpochTime);
    t[ZOS_OSDEP_GET_HIRES_TIME] = op(Zpios_GetHiresTime);
    t[ZOS_OSDEP_GET_HR_TIME] = op(Zpios_GetHrTime);
    t[ZOS_OSDEP_GET_TICK_TIME] = op(Zpios_GetTickTime);
    t[ZOS_OSDEP_TIME] = op(Zpios_Time);
    t[ZOS_OSDEP_LOCAL_TIME] = op(Zpios_LocalTime);
    t[ZOS_OSDEP_MK_TIME] = op(Zpios_MkTime);
    t[ZOS_OSDEP_TIME_ZONE] = op(Zpios_TimeZone);

    // File slots are set by offset from the first, so the order is part of the contract. Inserting
    // an operation in the middle would move the later ones onto slots whose callers expect
    // something else.
    t[ZOS_OSDEP_FILE_FIRST + 0] = op(Zpios_FileOpen);
    t[ZOS_OSDEP_FILE_FIRST + 1] = op(Zpios_FileClose);
    t[ZOS_OSDEP_FILE_FIRST + 2] = op(Zpios_FileRemove);
    t[ZOS_OSDEP_FILE_FIRST + 3] = op(Zpios_FileRemoveX);
    t[ZOS_OSDEP_FILE_FIRST + 4] = op(Zpios_FileRename);
    t[ZOS_OSDEP_FILE_FIRST + 5] = op(Zpios_FileEof);
    t[ZOS_OSDEP_FILE_FIRST + 6] = op(Zpios_FileRead);
    t[ZOS_OSDEP_FILE_FIRST + 7] = op(Zpios_FileWrite);
    t[ZOS_OSDEP_FILE_FIRST + 8] = op(Zpios_FileFlush);
    t[ZOS_OSDEP_FILE_FIRST + 9] = op(Zpios_FileGets);
    t[ZOS_OSDEP_FILE_FIRST + 10] = op(Zpios_FileSeek);
    t[ZOS_OSDEP_FILE_FIRST + 11] = op(Zpios_FileTell);
    t[ZOS_OSDEP_FILE_FIRST + 12] = op(Zpios_FileSize);
    t[ZOS_OSDEP_FILE_FIRST + 13] = op(Zpios_FileStat);
    // The end of the range has a name of its own; when the range grows, the offsets above and this
    // name must still meet without a gap or an overlap.
    t[ZOS_OSDEP_FILE_LAST] = op(Zpios_FileGetLastErr);
    t[ZOS_OSDEP_DIR_FIRST + 0] = op(Zpios_DirOpen);
    t[ZOS_OSDEP_DIR_FIRST + 1] = op(Zpios_DirClose);
    t[ZOS_OSDEP_DIR_FIRST + 2] = op(Zpios_DirRead);
    t[ZOS_OSDEP_DIR_FIRST + 3] = op(Zpios_DirMake);
    t[ZOS_OSDEP_DIR_LAST] = op(Zpios_DirRemove);

    t[ZOS_OSDEP_MUTEX_CREATE] = op(Zpios_MutexCreate);
    t[ZOS_OSDEP_MUTEX_DELETE] = op(Zpios_MutexDelete);
    t[ZOS_OSDEP_MUTEX_LOCK] = op(Zpios_MutexLock);
    t[ZOS_OSDEP_MUTEX_UNLOCK] = op(Zpios_MutexUnlock);

    t[ZOS_OSDEP_SHAREX_CREATE] = op(Zpios_SharexCreate);
    t[ZOS_OSDEP_SHAREX_DELETE] = op(Zpios_SharexDelete);
    t[ZOS_OSDEP_SHAREX_LOCK] = op(Zpios_SharexLock);
    t[ZOS_OSDEP_SHAREX_UNLOCK] = op(Zpios_SharexUnlock);
    t[ZOS_OSDEP_SHAREX_LOCK_EX] = op(Zpios_SharexLockEx);
    t[ZOS_OSDEP_SHAREX_UNLOCK_EX] = op(Zpios_SharexUnlockEx);

    t[ZOS_OSDEP_SEM_CREATE] = op(Zpios_SemCreate);
    t[ZOS_OSDEP_SEM_CREATE_ONE] = op(Zpios_SemCreateOne);
    t[ZOS_OSDEP_SEM_DELETE] = op(Zpios_SemDelete);
    t[ZOS_OSDEP_SEM_WAIT] = op(Zpios_SemWait);
    t[ZOS_OSDEP_SEM_POST] = op(Zpios_SemPost);

    // 49-50 network start/stop: empty on this platform.
    t[ZOS_OSDEP_INET_FIRST + 0] = op(Zpios_NsInetAddr);
    // With the range at 51-55, offsets 0 to 3 give slots 51 to 54 and the last name gives 55.
    t[ZOS_OSDEP_INET_FIRST + 1] = op(Zpios_NsInetNtohl);
    t[ZOS_OSDEP_INET_FIRST + 2] = op(Zpios_NsInetHtonl);
    t[ZOS_OSDEP_INET_FIRST + 3] = op(Zpios_NsInetNtohs);
    t[ZOS_OSDEP_INET_LAST] = op(Zpios_NsInetHtons);
    // The four host slots are 63 to 66: the blocking look-up is 63, the local address 66, and the
    // asynchronous pair sits between them at offsets 1 and 2, which are 64 and 65.
    t[ZOS_OSDEP_HOST_FIRST] = op(Zpios_NsInetGetHostByName);
    t[ZOS_OSDEP_HOST_LAST] = op(Zpios_NsInetGetLocalIp);
    t[ZOS_OSDEP_HOST_FIRST + 1] = op(Zpios_InetGetHostByNameAsync);
    t[ZOS_OSDEP_HOST_FIRST + 2] = op(Zpios_InetCancelGetHostByName);
    // 56-62 descriptor sets, 67-82 and 85-88 sockets: filled by their
    // ports. 83-84 empty.

    t[ZOS_OSDEP_MOD_POST_DRV] = op(Zpios_ModPostDrv);
    t[ZOS_OSDEP_TASK_SPAWN] = op(Zpios_TaskSpawn);
    t[ZOS_OSDEP_TASK_DELETE] = op(Zpios_TaskDelete);
    t[ZOS_OSDEP_TASK_DELAY] = op(Zpios_TaskDelay);
    // 93-94 thread enter/leave hooks: empty on this platform.
    t[ZOS_OSDEP_TASK_IS_CURRENT] = op(Zpios_TaskIsCurrent);
    t[ZOS_OSDEP_TASK_IS_MAIN_THREAD] = op(Zpios_TaskIsMainThread);
    t[ZOS_OSDEP_TASK_GET_CURRENT] = op(Zpios_TaskGetCurrent);
    t[ZOS_OSDEP_TASK_SET_THREAD_NAME] = op(Zpios_TaskSetThreadName);
    t[ZOS_OSDEP_TASK_GET_THREAD_NAME] = op(Zpios_TaskGetThreadName);
    t[ZOS_OSDEP_UI_PROC_EVNT] = op(Zpios_UiProcEvnt);

    // Each slot should be set in one place only: if a slot were assigned both here and in the
    // socket port, the later write would silently win.
    Zpios_SockOsdepFill(t); // 56-62, 67-82, 85-88

    t[ZOS_OSDEP_TIMER_INIT] = op(Zpios_TimerInit);
    t[ZOS_OSDEP_TIMER_DESTROY] = op(Zpios_TimerDestroy);
    t[ZOS_OSDEP_TIMER_SCHED] = op(Zpios_TimerSched);
    t[ZOS_OSDEP_TIMER_STOP] = op(Zpios_TimerStop);

    Zpios_HttpOsdepFill(t); // 106-114
    return 0;
}
