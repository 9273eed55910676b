// Port operations for locks, semaphores, threads and the main-thread hooks.
#include "zos/port/zpios.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "platform/mainqueue/main_queue.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"

// Maps locks, semaphores, threads and main-thread hand-offs onto pthreads, POSIX semaphores and
// the main queue. Locks are built inside storage the caller provides, which these checks prove
// large enough, while semaphores are heap objects reached through a handle. Thread ids travel as
// plain words. A spawn passes its entry and argument through a heap block that the new thread
// frees, and its scheduling depends on a process-wide switch read at that moment.
static_assert(sizeof(pthread_mutex_t) <= sizeof(ST_ZOS_MUTEX), "mutex storage too small");
static_assert(sizeof(pthread_rwlock_t) <= sizeof(ST_ZOS_SHAREX), "lock storage too small");
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "thread id does not fit a word");

namespace {

// Read once per spawn, so a change affects later threads only.
std::atomic<bool> g_rtSched{false};
// Stays empty until the thread names itself; 15 characters and the terminator fit.
thread_local char t_threadName[16];

// Lives on the heap because the spawning call may return before the new thread reads it.
struct SpawnArg {
    PFN_ZOSTASKENTRY entry;
    void *arg;
};

void *threadStart(void *p)
{
    // Copied and freed before the entry runs, so nothing leaks even if the entry never returns.
    SpawnArg a = *static_cast<SpawnArg *>(p);
    free(p);
    a.entry(a.arg);
    return nullptr;
}

pthread_t toThread(uintptr_t v)
{
    pthread_t t;
    memcpy(&t, &v, sizeof t);
    return t;
}

uintptr_t fromThread(pthread_t t)
{
    // Zeroed first so that any bytes a narrower pthread_t leaves unwritten compare equal.
    uintptr_t v = 0;
    memcpy(&v, &t, sizeof t);
    return v;
}

} // namespace

extern "C" {

uint32_t Zpios_MutexCreate(void *pMutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive: the owner may lock again without blocking, and must unlock as many times as it
    // locked.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(static_cast<pthread_mutex_t *>(pMutex), &attr);
    pthread_mutexattr_destroy(&attr);
    return 0;
}

uint32_t Zpios_MutexDelete(void *pMutex)
{
    return pthread_mutex_destroy(static_cast<pthread_mutex_t *>(pMutex)) == 0 ? 0 : 1;
}

uint32_t Zpios_MutexLock(void *pMutex)
{
    pthread_mutex_lock(static_cast<pthread_mutex_t *>(pMutex));
    return 0;
}

uint32_t Zpios_MutexUnlock(void *pMutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(pMutex));
    return 0;
}

uint32_t Zpios_SharexCreate(void *pLock)
{
    pthread_rwlock_init(static_cast<pthread_rwlock_t *>(pLock), nullptr);
    return 0;
}

uint32_t Zpios_SharexDelete(void *pLock)
{
    return pthread_rwlock_destroy(static_cast<pthread_rwlock_t *>(pLock)) == 0 ? 0 : 1;
}

uint32_t Zpios_SharexLock(void *pLock)
{
    pthread_rwlock_rdlock(static_cast<pthread_rwlock_t *>(pLock));
    return 0;
}

uint32_t Zpios_SharexUnlock(void *pLock)
{
    pthread_rwlock_unlock(static_cast<pthread_rwlock_t *>(pLock));
    return 0;
}

uint32_t Zpios_SharexLockEx(void *pLock)
{
    pthread_rwlock_wrlock(static_cast<pthread_rwlock_t *>(pLock));
    return 0;
}

// pthread_rwlock_unlock releases a read or a write hold alike, so both unlock calls can share it.
uint32_t Zpios_SharexUnlockEx(void *pLock) { return Zpios_SharexUnlock(pLock); }

uint32_t Zpios_SemCreate(void **ppSem)
{
    if (!ppSem)
        return 1;
    *ppSem = nullptr;
    auto *s = static_cast<sem_t *>(malloc(sizeof(sem_t)));
    if (!s)
        return 1;
    // The count starts at 0, so a wait blocks until the first post. The middle 0 keeps the
    // semaphore private to this process.
    if (sem_init(s, 0, 0) != 0) {
        free(s);
        return 1;
    }
    *ppSem = s;
    return 0;
}

uint32_t Zpios_SemCreateOne(void **ppSem) { return Zpios_SemCreate(ppSem); }

// No thread may still be waiting here, since the memory goes at once. Clearing the handle makes
// later calls through it return 1.
uint32_t Zpios_SemDelete(void **ppSem)
{
    if (!ppSem || !*ppSem)
        return 1;
    auto *s = static_cast<sem_t *>(*ppSem);
    sem_destroy(s);
    free(s);
    *ppSem = nullptr;
    return 0;
}

// Returns 0 once a count was taken, and 1 on timeout, error or an empty handle. A signal
// interrupting a blocking wait does not end it.
uint32_t Zpios_SemWait(void **ppSem, uint32_t iMs)
{
    if (!ppSem || !*ppSem)
        return 1;
    auto *s = static_cast<sem_t *>(*ppSem);
    if (iMs == ZOS_WAIT_FOREVER) {
        while (sem_wait(s) != 0)
            if (errno != EINTR)
                return 1;
        return 0;
    }
    // Zero only polls and never blocks.
    if (iMs == 0)
        return sem_trywait(s) == 0 ? 0 : 1;
    struct timespec dl;
    clock_gettime(CLOCK_MONOTONIC, &dl);
    // The deadline is absolute and computed once, so retries after a signal do not lengthen the
    // wait. Widening before the multiplication avoids 32-bit overflow. With 900000000 ns on the
    // clock and 250 ms asked, ns is 1150000000, which carries one second and leaves 150000000.
    int64_t ns = dl.tv_nsec + static_cast<int64_t>(iMs) * 1000000LL;
    dl.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    dl.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (sem_clockwait(s, CLOCK_MONOTONIC, &dl) != 0)
        if (errno != EINTR)
            return 1;
    return 0;
}

uint32_t Zpios_SemPost(void **ppSem)
{
    if (!ppSem || !*ppSem)
        return 1;
    sem_post(static_cast<sem_t *>(*ppSem));
    return 0;
}

// Turns a priority class into a value between the two limits, where iMax is the most urgent end.
// For limits 1 and 99, mid is 50: class 1 gives 99, class 4 gives 50, class 8 gives 2, the others
// below 5 give 75 and the rest 25.
int32_t Zpios_TaskMapPriority(uint32_t iClass, int32_t iMin, int32_t iMax)
{
    int32_t mid = (iMin + iMax) / 2;
    int32_t step = iMax > iMin ? 1 : -1;
    if (iClass == 1)
        return iMax;
    if (iClass == 4)
        return mid;
    if (iClass == 8)
        return iMin + step;
    if (iClass < 5)
        return mid + (step * mid) / 2;
    return mid - (step * mid) / 2;
}

void Zpios_TaskSetRtSched(uint32_t bOn) { g_rtSched.store(bOn != 0); }

// Starts a detached thread, so nobody can join it and its resources go when it ends. Returns 0
// only if the thread was created.
uint32_t Zpios_TaskSpawn(const char *pcName, uint32_t iPriority, uint32_t iStackSize,
                         PFN_ZOSTASKENTRY pfnEntry, void *pArg, uintptr_t *pThreadId,
                         uintptr_t *pHandle)
{
    (void)pcName; // the thread names itself when it starts
    if (!pfnEntry)
        return 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (iStackSize != 0) {
        // Sizes below the platform minimum are raised, because pthread_attr_setstacksize rejects
        // them; 0 keeps the default size.
        size_t sz = iStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : iStackSize;
        pthread_attr_setstacksize(&attr, sz);
    }
    // Kept in a local so that the retry below judges by the same value that shaped the attributes.
    bool rt = g_rtSched.load();
    if (rt) {
        int lo = sched_get_priority_min(SCHED_RR);
        int hi = sched_get_priority_max(SCHED_RR);
        if (lo == -1 || hi == -1) {
            pthread_attr_destroy(&attr);
            return 1;
        }
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        sp.sched_priority = Zpios_TaskMapPriority(iPriority, lo, hi);
        // Without this the new thread would inherit its creator's scheduling and the policy and
        // priority set next would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &sp);
    }
    auto *sa = static_cast<SpawnArg *>(malloc(sizeof(SpawnArg)));
    if (!sa) {
        pthread_attr_destroy(&attr);
        return 1;
    }
    sa->entry = pfnEntry;
    sa->arg = pArg;
    pthread_t th;
    int rc = pthread_create(&th, &attr, threadStart, sa);
    if (rc == EPERM && rt) {
        // Real-time scheduling refused to this process: default scheduling.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&th, &attr, threadStart, sa);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread started, so the argument block still belongs to this call.
        free(sa);
        return 1;
    }
    // Both outputs get the same value, and the new thread may already be running before they are
    // written.
    if (pThreadId)
        *pThreadId = fromThread(th);
    if (pHandle)
        *pHandle = fromThread(th);
    return 0;
}

uint32_t Zpios_TaskDelete(uintptr_t hThread, uint32_t bGaveUp)
{
    // Without the flag the call succeeds and does nothing.
    if (!bGaveUp)
        return 0;
    if (hThread == 0)
        return 1;
    // Threads are created detached; they are left to end on their own.
    return pthread_detach(toThread(hThread)) == 0 ? 0 : 1;
}

uint32_t Zpios_TaskDelay(uint32_t iMs)
{
    // Delays above 15 ms are shortened by 15: 1100 becomes 1085, which is 1 s and 85000000 ns,
    // while 15 stays 15.
    uint32_t m = iMs > 15 ? iMs - 15 : iMs;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(m / 1000);
    req.tv_nsec = static_cast<long>(m % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0) {
        if (errno != EINTR)
            return 1;
        // Goes on with the time left, so a signal does not restart the full delay.
        req = rem;
    }
    return 0;
}

uint32_t Zpios_TaskIsCurrent(uintptr_t iThreadId)
{
    return pthread_equal(pthread_self(), toThread(iThreadId)) ? 1 : 0;
}

uint32_t Zpios_TaskIsMainThread(void)
{
    return wexo::platform::MainQueue::instance().isMainThread() ? 1 : 0;
}

uintptr_t Zpios_TaskGetCurrent(void) { return fromThread(pthread_self()); }

uint32_t Zpios_TaskSetThreadName(const char *pcName)
{
    if (!pcName)
        return 1;
    // Longer names are cut to 15 characters, the most Linux accepts for a thread.
    size_t n = strnlen(pcName, 15);
    memcpy(t_threadName, pcName, n);
    t_threadName[n] = '\0';
    pthread_setname_np(pthread_self(), t_threadName);
    return 0;
}

// The buffer must hold 16 bytes, as the whole array is copied however short the name is. An
// unnamed thread reports "TASK", copied with its terminator.
uint32_t Zpios_TaskGetThreadName(char *pcBuf)
{
    if (!pcBuf)
        return 1;
    if (t_threadName[0])
        memcpy(pcBuf, t_threadName, sizeof t_threadName);
    else
        memcpy(pcBuf, "TASK", 5);
    return 0;
}

uint32_t Zpios_OsenvDeliverMsg(void)
{
    // Handed to the main queue so that messages are driven there and not on the calling thread.
    wexo::platform::MainQueue::instance().post([] { Zos_ModDriveMsg(); });
    return 0;
}

uint32_t Zpios_ModPostDrv(void) { return Zpios_OsenvDeliverMsg(); }

uint32_t Zpios_UiProcEvnt(void *pArg, PFN_ZOSUIPROC pfnProc)
{
    if (!pfnProc)
        return 1;
    // Only the pointer is captured, so what pArg points to must live until the callback has run.
    wexo::platform::MainQueue::instance().post([pArg, pfnProc] { pfnProc(pArg); });
    return 0;
}

} // extern "C"
