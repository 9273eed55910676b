// The threads that dispatch events, and the barrier that lets a registry
// change know which of them may still read an old copy (see mme_evnt.h).
#include "mme/mme_evnt.h"

#include <linux/membarrier.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

__thread MmeEvntThread *g_pstMmeEvntThread = nullptr;
std::atomic<uint64_t> g_qwMmeEvntGen{2};

namespace mme_evnt {

// Whether changes issue membarrier: chosen once, before any record exists.
bool g_bLight = false;
// The record of a thread while g_pstMmeEvntThread stays null (no membarrier).
__thread MmeEvntThread *t_pstFenced = nullptr;

std::mutex g_mu;                    // the list, the key and the barrier choice
MmeEvntThread *g_pstThreads = nullptr; // every record, never freed
pthread_key_t g_key;
bool g_bKeyMade = false;

// At thread exit: the record goes back for a later thread. Its word is 0
// (no dispatch runs on an ending thread), so a change that noted it busy
// sees it changed.
void threadGone(void *p)
{
    auto *t = static_cast<MmeEvntThread *>(p);
    std::lock_guard<std::mutex> g(g_mu);
    if (g_pstMmeEvntThread == t)
        g_pstMmeEvntThread = nullptr;
    if (t_pstFenced == t)
        t_pstFenced = nullptr;
    t->bFree = true;
}

long sysMembarrier(int cmd)
{
    return syscall(__NR_membarrier, cmd, 0);
}


MmeEvntThread *threadEnter()
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_bKeyMade) {
        g_bKeyMade = pthread_key_create(&g_key, threadGone) == 0;
        // The light dispatch is chosen before any thread dispatches, under
        // the mutex that every change's barrier also takes.
        const char *fenced = getenv("WEXO_MME_EVNT_FENCED");
        long q = fenced && fenced[0] == '1' ? 0 : sysMembarrier(MEMBARRIER_CMD_QUERY);
        if (q > 0 && (q & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
            sysMembarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0)
            g_bLight = true;
    }
    MmeEvntThread *t = g_pstThreads;
    while (t && !t->bFree)
        t = t->pstNext;
    if (t) {
        t->bFree = false;
    } else {
        t = new MmeEvntThread;
        t->pstNext = g_pstThreads;
        g_pstThreads = t;
    }
    if (g_bKeyMade)
        pthread_setspecific(g_key, t);
    (g_bLight ? g_pstMmeEvntThread : t_pstFenced) = t;
    return t;
}

// Whether `t` waits, directly or through others, for `self`.
bool waitsFor(MmeEvntThread *t, const MmeEvntThread *self)
{
    MmeEvntThread *x = t->pstWaitsFor.load();
    for (int hops = 0; x && hops < 64; hops++) {
        if (x == self)
            return true;
        x = x->pstWaitsFor.load();
    }
    return false;
}

// Between two looks at a waited-for word: a yield at first, then short sleeps.
void pause(unsigned n)
{
    if (n < 64) {
        sched_yield();
        return;
    }
    const long us = n < 128 ? 20 : 200;
    struct timespec ts = {0, us * 1000};
    nanosleep(&ts, nullptr);
}

} // namespace mme_evnt

MmeEvntThread *MmeEvnt_Enter(const void *pvReg, bool *pbOuter)
{
    MmeEvntThread *t = mme_evnt::t_pstFenced;
    if (!t)
        t = mme_evnt::threadEnter();
    *pbOuter = t->qwBusy.load(std::memory_order_relaxed) == 0;
    if (*pbOuter) {
        t->qwBusy.store(g_qwMmeEvntGen.load(std::memory_order_relaxed) | 1, std::memory_order_relaxed);
        t->pvReg.store(pvReg, std::memory_order_relaxed);
    } else if (t->pvReg.load(std::memory_order_relaxed) != pvReg) {
        t->pvReg.store(kMmeEvntAnyReg, std::memory_order_relaxed);
    }
    // Pairs with a change's fence when there is no membarrier (with it, this
    // is only a thread's first dispatch).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return t;
}

void MmeEvnt_Barrier()
{
    // Under the mutex: a thread registering after this sees the new copy by
    // the mutex, one registered before is covered by the barrier chosen.
    std::lock_guard<std::mutex> g(mme_evnt::g_mu);
    g_qwMmeEvntGen.fetch_add(2, std::memory_order_relaxed);
    if (mme_evnt::g_bLight)
        mme_evnt::sysMembarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void MmeEvnt_Busy(MmeEvntBusyList &busy, const void *pvReg, MmeEvntBusyList *pMine)
{
    std::lock_guard<std::mutex> g(mme_evnt::g_mu);
    for (MmeEvntThread *t = mme_evnt::g_pstThreads; t; t = t->pstNext) {
        uint64_t w = t->qwBusy.load(std::memory_order_acquire);
        if (!w)
            continue;
        busy.emplace_back(t, w);
        // Read after the word: the barrier made both stores of a dispatch
        // that may hold the old copy visible.
        const void *reg = t->pvReg.load(std::memory_order_relaxed);
        if (pMine && (reg == pvReg || reg == kMmeEvntAnyReg))
            pMine->emplace_back(t, w);
    }
}

void MmeEvnt_Wait(const MmeEvntBusyList &busy)
{
    MmeEvntThread *self = g_pstMmeEvntThread ? g_pstMmeEvntThread : mme_evnt::t_pstFenced;
    // Only a removal inside a dispatch can be waited for in turn.
    const bool inside = self && self->qwBusy.load(std::memory_order_relaxed) != 0;
    for (const auto &[t, w] : busy) {
        if (t == self)
            continue;
        for (unsigned n = 0; t->qwBusy.load(std::memory_order_acquire) == w; n++) {
            if (inside) {
                // Published before the look at t's chain: of two removals
                // waiting for each other at least one sees the other.
                self->pstWaitsFor.store(t);
                if (mme_evnt::waitsFor(t, self))
                    break;
            }
            mme_evnt::pause(n);
        }
    }
    if (inside)
        self->pstWaitsFor.store(nullptr);
}
