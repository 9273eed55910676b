/* The event registry that the voice and video adapters share: one single
 * callback with its mask (initially every bit), and a map of callbacks by
 * cookie, each with its mask, walked in ascending cookie order.
 *
 * A dispatch reads a copy of the registry published at its last change,
 * without the event mutex, so a callback may register or remove callbacks
 * (an entry removed by an earlier callback of the same dispatch is skipped).
 *
 * Each copy lists the calls of each event bit. A dispatch makes no
 * read-modify-write: it marks its thread as dispatching with a store to a
 * word that only this thread writes, then loads the copy (acquire). A
 * change publishes the new copy with a release store, issues a process-wide
 * barrier (membarrier where the kernel has it, else every dispatch fences)
 * and notes which threads were inside a dispatch; an old copy is freed at a
 * later change once each of those threads has left the dispatch it was in.
 * So the copies kept are the current one and those retired while a dispatch
 * that began before them still runs: bounded by the changes made during the
 * longest running dispatch, plus those of the last change, and all are freed
 * with the registry.
 *
 * A removal (Remove, or Set replacing the single callback) returns only once
 * every dispatch of this registry that could still call the removed callback
 * has left, so the caller may free the callback's context at once: it waits,
 * outside the mutex, for the threads it noted inside a dispatch of this
 * registry. It never waits for its own thread (a callback removing itself or
 * another), and a removal made inside a callback does not wait for a thread
 * that waits for it in turn (two callbacks removing each other). Nothing
 * waits when no dispatch runs. Do not hold, while removing, a lock that a
 * callback takes.
 *
 * WEXO_MME_EVNT_FENCED=1 in the environment (read at the first dispatch)
 * keeps the fenced dispatch even where the kernel has membarrier (tests).
 *
 * Threads: every member may be called from any thread. */
#ifndef WEXO_MME_MME_EVNT_H
#define WEXO_MME_MME_EVNT_H

#include <atomic>
#include <map>
#include <stdint.h>
#include <utility>
#include <vector>

#include "zos/zos_task.h"

/* One per thread that has dispatched; reused by a later thread after its
 * own ends, never freed. */
struct MmeEvntThread {
    // 0, or the change generation (odd) that the thread's outermost running
    // dispatch began under
    std::atomic<uint64_t> qwBusy{0};
    // The registry of that dispatch, or kMmeEvntAnyReg once a dispatch of
    // another registry ran nested in it; written by the owner only.
    std::atomic<const void *> pvReg{nullptr};
    // The thread that a removal made inside a dispatch waits for, else null.
    std::atomic<MmeEvntThread *> pstWaitsFor{nullptr};
    MmeEvntThread *pstNext = nullptr;
    bool bFree = false;
};

#define kMmeEvntAnyReg (reinterpret_cast<const void *>(1))

/* Threads inside a dispatch at a change, with their words then. */
using MmeEvntBusyList = std::vector<std::pair<MmeEvntThread *, uint64_t>>;

/* The calling thread's record once it has dispatched, while changes issue
 * the process-wide barrier (a dispatch then needs no fence of its own);
 * else null, and each dispatch begins in MmeEvnt_Enter. */
extern __thread MmeEvntThread *g_pstMmeEvntThread;
/* Counts the changes of every registry, by 2. */
extern std::atomic<uint64_t> g_qwMmeEvntGen;

/* A dispatch's beginning without g_pstMmeEvntThread: the calling thread's
 * record (made and registered on its first dispatch), marked busy in
 * registry pvReg unless *pbOuter comes back false (a nested dispatch), with
 * the fence when there is no process-wide barrier. */
MmeEvntThread *MmeEvnt_Enter(const void *pvReg, bool *pbOuter);

/* After a change's publish: the next generation and the barrier against
 * dispatchers, then the threads inside a dispatch now with their words;
 * those inside a dispatch of registry pvReg also go to *pMine. */
void MmeEvnt_Barrier();
void MmeEvnt_Busy(MmeEvntBusyList &busy, const void *pvReg, MmeEvntBusyList *pMine);
/* Returns once each thread of the list but the caller's own has left the
 * dispatch it was in (see the removal rule above). */
void MmeEvnt_Wait(const MmeEvntBusyList &busy);

template <class Evnt>
class MmeEvntRegistry {
public:
    using Cb = void (*)(Evnt *pstEvnt, unsigned long ulCookie);

    MmeEvntRegistry()
    {
        m_bMutexMade = Zos_MutexCreate(&m_stMutex) == 0;
        m_pSnap.store(new Snapshot{}, std::memory_order_relaxed);
    }
    ~MmeEvntRegistry()
    {
        delete m_pSnap.load();
        for (Retired &r : m_retired)
            delete r.pstSnap;
        if (m_bMutexMade)
            Zos_MutexDelete(&m_stMutex);
    }
    MmeEvntRegistry(const MmeEvntRegistry &) = delete;
    MmeEvntRegistry &operator=(const MmeEvntRegistry &) = delete;

    // Inlined in the callers: with the calls that is the whole dispatch.
    __attribute__((always_inline)) void Invoke(uint32_t dwType, Evnt *pstEvnt)
    {
        const uint32_t b = dwType % 32;
        // The thread's word takes the change generation (odd) before the copy
        // is loaded and 0 (release) after its last use; a nested dispatch
        // leaves it to the outer one.
        MmeEvntThread *t = g_pstMmeEvntThread;
        bool outer;
        if (__builtin_expect(t != nullptr, 1)) {
            outer = t->qwBusy.load(std::memory_order_relaxed) == 0;
            if (outer) {
                t->qwBusy.store(g_qwMmeEvntGen.load(std::memory_order_relaxed) | 1, std::memory_order_relaxed);
                t->pvReg.store(this, std::memory_order_relaxed);
            } else if (t->pvReg.load(std::memory_order_relaxed) != this) {
                t->pvReg.store(kMmeEvntAnyReg, std::memory_order_relaxed);
            }
            // A change's membarrier orders the stores before the load below.
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            t = MmeEvnt_Enter(this, &outer);
        }
        const Snapshot *snap = m_pSnap.load(std::memory_order_acquire);
        const First &f = snap->first[b];
        if (f.pfnCb) {
            f.pfnCb(pstEvnt, f.ulCookie);
            if (f.dwMore)
                InvokeRest(snap, b, pstEvnt);
        }
        if (outer)
            t->qwBusy.store(0, std::memory_order_release);
    }
    /* Replacing a set callback (or cookie) removes it: see the removal rule. */
    void Set(Cb pfnCb, unsigned long ulCookie)
    {
        MmeEvntBusyList mine;
        Zos_MutexLock(&m_stMutex);
        const bool removes = m_pfnPrimary && (m_pfnPrimary != pfnCb || m_ulPrimaryCookie != ulCookie);
        m_pfnPrimary = pfnCb;
        m_ulPrimaryCookie = ulCookie;
        publish(&mine);
        Zos_MutexUnlock(&m_stMutex);
        if (removes)
            MmeEvnt_Wait(mine);
    }
    /* False when the cookie is registered already (nothing changes then). */
    bool Add(unsigned long ulCookie, Cb pfnCb, uint32_t dwMask)
    {
        Zos_MutexLock(&m_stMutex);
        bool added = m_cbMap.emplace(ulCookie, CbEntry{pfnCb, dwMask}).second;
        if (added)
            publish();
        Zos_MutexUnlock(&m_stMutex);
        return added;
    }
    void Remove(unsigned long ulCookie)
    {
        MmeEvntBusyList mine;
        Zos_MutexLock(&m_stMutex);
        const bool erased = m_cbMap.erase(ulCookie) != 0;
        if (erased)
            publish(&mine);
        Zos_MutexUnlock(&m_stMutex);
        if (erased)
            MmeEvnt_Wait(mine);
    }
    void Get(Cb *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask)
    {
        Zos_MutexLock(&m_stMutex);
        if (ppfnCb)
            *ppfnCb = m_pfnPrimary;
        if (pulCookie)
            *pulCookie = m_ulPrimaryCookie;
        if (pdwMask)
            *pdwMask = m_dwPrimaryMask;
        Zos_MutexUnlock(&m_stMutex);
    }
    /* True while the single callback takes the type or any callback of the
     * map has a mask. */
    bool Listens(uint32_t dwType)
    {
        Zos_MutexLock(&m_stMutex);
        bool r = m_pfnPrimary && (m_dwPrimaryMask & (1u << (dwType % 32)));
        for (const auto &kv : m_cbMap)
            r = r || (kv.second.pfnCb && kv.second.dwMask);
        Zos_MutexUnlock(&m_stMutex);
        return r;
    }
    void Register(uint32_t dwMask, int bOn)
    {
        Zos_MutexLock(&m_stMutex);
        if (bOn)
            m_dwPrimaryMask |= dwMask;
        else
            m_dwPrimaryMask &= ~dwMask;
        publish();
        Zos_MutexUnlock(&m_stMutex);
    }
    /* Old copies not yet freed (for tests of the bound). */
    size_t RetiredCount()
    {
        Zos_MutexLock(&m_stMutex);
        size_t n = m_retired.size();
        Zos_MutexUnlock(&m_stMutex);
        return n;
    }

private:
    struct CbEntry {
        Cb pfnCb;
        uint32_t dwMask;
    };
    struct Call {
        Cb pfnCb;
        unsigned long ulCookie;
    };
    struct First {
        Cb pfnCb; // null: no call for the bit
        unsigned long ulCookie;
        uint32_t dwMore; // calls after it
    };
    // The calls of each event bit b, in order: first[b], then calls[start[b]]
    // and the dwMore - 1 after it, all of the map (the single callback,
    // when it takes the bit, is the first).
    struct Snapshot {
        First first[32];
        uint32_t start[32];
        std::vector<Call> calls;
    };
    // The calls after a bit's first: each one checked when the registry has
    // changed since the dispatch began.
    __attribute__((noinline)) void InvokeRest(const Snapshot *snap, uint32_t b, Evnt *pstEvnt)
    {
        const Call *c = snap->calls.data() + snap->start[b];
        for (const Call *e = c + snap->first[b].dwMore; c != e; ++c) {
            // An entry removed by an earlier callback is skipped.
            if (m_pSnap.load(std::memory_order_acquire) != snap && !Still(*c, b))
                continue;
            c->pfnCb(pstEvnt, c->ulCookie);
        }
    }
    // Whether an entry of a replaced copy is still registered for the bit.
    __attribute__((noinline)) bool Still(const Call &c, uint32_t b)
    {
        Zos_MutexLock(&m_stMutex);
        auto it = m_cbMap.find(c.ulCookie);
        bool still = it != m_cbMap.end() && it->second.pfnCb == c.pfnCb && (it->second.dwMask & (1u << b));
        Zos_MutexUnlock(&m_stMutex);
        return still;
    }
    struct Retired {
        Snapshot *pstSnap;
        // The threads that were inside a dispatch when it was replaced, with
        // their words then: it is freed once every word has changed (that
        // dispatch ended; a later one holds a later generation or 0).
        MmeEvntBusyList busy;
    };
    // Under the mutex: a new copy; the old one retired, and the retired ones
    // that no running dispatch can hold freed. *pMine: the threads inside a
    // dispatch of this registry, which a removal waits for.
    void publish(MmeEvntBusyList *pMine = nullptr)
    {
        auto *snap = new Snapshot{};
        for (uint32_t b = 0; b < 32; b++) {
            First &f = snap->first[b];
            snap->start[b] = static_cast<uint32_t>(snap->calls.size());
            auto add = [&](Cb pfnCb, unsigned long ulCookie) {
                if (!f.pfnCb)
                    f = {pfnCb, ulCookie, 0};
                else {
                    snap->calls.push_back({pfnCb, ulCookie});
                    f.dwMore++;
                }
            };
            if (m_pfnPrimary && (m_dwPrimaryMask & (1u << b)))
                add(m_pfnPrimary, m_ulPrimaryCookie);
            for (const auto &[cookie, e] : m_cbMap)
                if (e.pfnCb && (e.dwMask & (1u << b)))
                    add(e.pfnCb, cookie);
        }
        Snapshot *old = m_pSnap.load(std::memory_order_relaxed);
        m_pSnap.store(snap, std::memory_order_release);
        MmeEvnt_Barrier();
        MmeEvntBusyList busy;
        MmeEvnt_Busy(busy, this, pMine);
        m_retired.push_back({old, std::move(busy)});
        size_t kept = 0;
        for (size_t i = 0; i < m_retired.size(); i++) {
            Retired &r = m_retired[i];
            bool held = false;
            for (const auto &[t, seq] : r.busy)
                held = held || t->qwBusy.load(std::memory_order_acquire) == seq;
            if (!held)
                delete r.pstSnap;
            else if (kept++ != i)
                m_retired[kept - 1] = std::move(r);
        }
        m_retired.resize(kept);
    }

    Cb m_pfnPrimary = nullptr;
    unsigned long m_ulPrimaryCookie = 0;
    uint32_t m_dwPrimaryMask = 0xFFFFFFFFu;
    std::map<unsigned long, CbEntry> m_cbMap;
    std::atomic<Snapshot *> m_pSnap{nullptr}; // never null after the constructor
    std::vector<Retired> m_retired;
    ST_ZOS_MUTEX m_stMutex{};
    bool m_bMutexMade = false;
};

#endif
