// The event registry as it was before a removal waited for the dispatches
// that may still call the removed callback: the anchor of bench/mme_evnt.cpp.
// Its calls into the shared thread records take their present forms; the
// work they do for it is the same.
#pragma once

#include "mme/mme_evnt.h"

template <class Evnt>
class MmeEvntRegistryBefore {
public:
    using Cb = void (*)(Evnt *pstEvnt, unsigned long ulCookie);

    MmeEvntRegistryBefore()
    {
        m_bMutexMade = Zos_MutexCreate(&m_stMutex) == 0;
        m_pSnap.store(new Snapshot{}, std::memory_order_relaxed);
    }
    ~MmeEvntRegistryBefore()
    {
        delete m_pSnap.load();
        for (Retired &r : m_retired)
            delete r.pstSnap;
        if (m_bMutexMade)
            Zos_MutexDelete(&m_stMutex);
    }
    MmeEvntRegistryBefore(const MmeEvntRegistryBefore &) = delete;
    MmeEvntRegistryBefore &operator=(const MmeEvntRegistryBefore &) = delete;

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
            if (outer)
                t->qwBusy.store(g_qwMmeEvntGen.load(std::memory_order_relaxed) | 1, std::memory_order_relaxed);
            // A change's membarrier orders the store before the load below.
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
    void Set(Cb pfnCb, unsigned long ulCookie)
    {
        Zos_MutexLock(&m_stMutex);
        m_pfnPrimary = pfnCb;
        m_ulPrimaryCookie = ulCookie;
        publish();
        Zos_MutexUnlock(&m_stMutex);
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
        Zos_MutexLock(&m_stMutex);
        if (m_cbMap.erase(ulCookie))
            publish();
        Zos_MutexUnlock(&m_stMutex);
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
        std::vector<std::pair<MmeEvntThread *, uint64_t>> busy;
    };
    // Under the mutex: a new copy; the old one retired, and the retired ones
    // that no running dispatch can hold freed.
    void publish()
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
        std::vector<std::pair<MmeEvntThread *, uint64_t>> busy;
        MmeEvnt_Busy(busy, this, nullptr);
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

