// The OS layer's lock operations against the pthread calls they make, on an
// uncontended lock: what the layer adds to each lock and unlock.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "zos/zos_cfg.h"
#include "zos/zos_osdep.h"
#include "zos/zos_task.h"

namespace {

void BM_PthreadMutexLockUnlock(benchmark::State &state)
{
    // Recursive, as the platform creates the layer's mutexes.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        benchmark::ClobberMemory();
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PthreadMutexLockUnlock);

void BM_ZosMutexLockUnlock(benchmark::State &state)
{
    Zos_OsenvDetach();
    ST_ZOS_MUTEX m{};
    if (Zos_MutexCreate(&m) != 0) {
        state.SkipWithError("Zos_MutexCreate failed");
        return;
    }
    for (auto _ : state) {
        Zos_MutexLock(&m);
        Zos_MutexUnlock(&m);
        benchmark::ClobberMemory();
    }
    Zos_MutexDelete(&m);
    Zos_OsenvDetach();
}
BENCHMARK(BM_ZosMutexLockUnlock);

void BM_PthreadRwlockRdLockUnlock(benchmark::State &state)
{
    pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
    for (auto _ : state) {
        pthread_rwlock_rdlock(&l);
        pthread_rwlock_unlock(&l);
        benchmark::ClobberMemory();
    }
    pthread_rwlock_destroy(&l);
}
BENCHMARK(BM_PthreadRwlockRdLockUnlock);

void BM_ZosSharexLockUnlock(benchmark::State &state)
{
    Zos_OsenvDetach();
    ST_ZOS_SHAREX x{};
    if (Zos_SharexCreate(&x) != 0) {
        state.SkipWithError("Zos_SharexCreate failed");
        return;
    }
    for (auto _ : state) {
        Zos_SharexLock(&x);
        Zos_SharexUnlock(&x);
        benchmark::ClobberMemory();
    }
    Zos_SharexDelete(&x);
    Zos_OsenvDetach();
}
BENCHMARK(BM_ZosSharexLockUnlock);

void BM_ZosSemPostWait(benchmark::State &state)
{
    Zos_OsenvDetach();
    ST_ZOS_SEM s{};
    if (Zos_SemCreateOne(&s) != 0) {
        state.SkipWithError("Zos_SemCreateOne failed");
        return;
    }
    for (auto _ : state) {
        Zos_SemPost(&s);
        Zos_SemWait(&s, 1000);
        benchmark::ClobberMemory();
    }
    Zos_SemDelete(&s);
    Zos_OsenvDetach();
}
BENCHMARK(BM_ZosSemPostWait);

} // namespace
