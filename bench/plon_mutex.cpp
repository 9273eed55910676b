// The actor layer's locks against the POSIX calls under them: one lock and
// unlock of a recursive mutex, uncontended, paired in alternating blocks on
// one CPU (bench/paired_legs.h). Target: fenra at most 1.1 times pthread.
#include "utils/fenra/fenra.h"

#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

namespace {

constexpr int kRounds = 2001, kBlock = 4096;

struct Locks {
    fenra_mutex_t *fenra = fenra_mutex_new(FENRA_MUTEX_RECURSIVE);
    pthread_mutex_t posix;
    Locks()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&posix, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~Locks()
    {
        fenra_mutex_term(fenra);
        pthread_mutex_destroy(&posix);
    }
};

void BM_FenraMutex(benchmark::State &state)
{
    Locks l;
    for (auto _ : state) {
        fenra_mutex_lock(l.fenra, 0);
        fenra_mutex_unlock(l.fenra, 0);
    }
}
BENCHMARK(BM_FenraMutex);

void BM_PthreadMutex(benchmark::State &state)
{
    Locks l;
    for (auto _ : state) {
        pthread_mutex_lock(&l.posix);
        pthread_mutex_unlock(&l.posix);
    }
}
BENCHMARK(BM_PthreadMutex);

void BM_FenraMutexPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Locks l;
    auto fenraLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            fenra_mutex_lock(l.fenra, 0);
            fenra_mutex_unlock(l.fenra, 0);
        }
        return true;
    };
    auto posixLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            pthread_mutex_lock(&l.posix);
            pthread_mutex_unlock(&l.posix);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 16, kRounds, wexo::bench::steadySeconds, fenraLeg, posixLeg, "lock failed",
                               "fenra_ns", "pthread_ns", 1e9 / kBlock);
}
BENCHMARK(BM_FenraMutexPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
