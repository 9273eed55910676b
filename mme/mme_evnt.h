/* The event registry that the voice and video adapters share: one single
 * callback with its mask (initially every bit), and a map of callbacks by
 * cookie, each with its mask, walked in ascending cookie order.
 *
 * A dispatch reads a copy of the registry published at its last change,
 * without the event mutex, so a callback may register or remove callbacks
 * (an entry removed by an earlier callback of the same dispatch is skipped).
 * Old copies are freed once no dispatch is running: a dispatch counts itself
 * before it loads the copy, so one that began after a change sees the new one.
 *
 * Threads: every member may be called from any thread. */
#ifndef WEXO_MME_MME_EVNT_H
#define WEXO_MME_MME_EVNT_H

#include <atomic>
#include <map>
#include <stdint.h>
#include <vector>

#include "zos/zos_task.h"

template <class Evnt>
class MmeEvntRegistry {
public:
    using Cb = void (*)(Evnt *pstEvnt, unsigned long ulCookie);

    MmeEvntRegistry() { m_bMutexMade = Zos_MutexCreate(&m_stMutex) == 0; }
    ~MmeEvntRegistry()
    {
        delete m_pSnap.load();
        for (Snapshot *r : m_retired)
            delete r;
        if (m_bMutexMade)
            Zos_MutexDelete(&m_stMutex);
    }
    MmeEvntRegistry(const MmeEvntRegistry &) = delete;
    MmeEvntRegistry &operator=(const MmeEvntRegistry &) = delete;

    void Invoke(uint32_t dwType, Evnt *pstEvnt)
    {
        const uint32_t bit = 1u << (dwType % 32);
        m_iDispatching.fetch_add(1);
        const Snapshot *snap = m_pSnap.load();
        if (snap) {
            if (snap->pfnPrimary && (snap->dwPrimaryMask & bit))
                snap->pfnPrimary(pstEvnt, snap->ulPrimaryCookie);
            if (snap->dwUnionMask & bit)
                for (const SnapEntry &e : snap->entries) {
                    if (!(e.dwMask & bit))
                        continue;
                    if (m_pSnap.load() != snap) {
                        // Changed during this dispatch: an entry removed by an
                        // earlier callback is skipped.
                        Zos_MutexLock(&m_stMutex);
                        auto it = m_cbMap.find(e.ulCookie);
                        bool still = it != m_cbMap.end() && it->second.pfnCb == e.pfnCb && (it->second.dwMask & bit);
                        Zos_MutexUnlock(&m_stMutex);
                        if (!still)
                            continue;
                    }
                    e.pfnCb(pstEvnt, e.ulCookie);
                }
        }
        m_iDispatching.fetch_sub(1);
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

private:
    struct CbEntry {
        Cb pfnCb;
        uint32_t dwMask;
    };
    struct SnapEntry {
        Cb pfnCb;
        unsigned long ulCookie;
        uint32_t dwMask;
    };
    struct Snapshot {
        Cb pfnPrimary;
        unsigned long ulPrimaryCookie;
        uint32_t dwPrimaryMask;
        uint32_t dwUnionMask;
        std::vector<SnapEntry> entries;
    };
    // Under the mutex: a new copy, the union mask of the entries with a
    // function, and the old copies freed when no dispatch runs.
    void publish()
    {
        uint32_t m = 0;
        auto *snap = new Snapshot{m_pfnPrimary, m_ulPrimaryCookie, m_dwPrimaryMask, 0, {}};
        for (const auto &[cookie, e] : m_cbMap)
            if (e.pfnCb) {
                m |= e.dwMask;
                snap->entries.push_back({e.pfnCb, cookie, e.dwMask});
            }
        snap->dwUnionMask = m;
        Snapshot *old = m_pSnap.exchange(snap);
        if (old)
            m_retired.push_back(old);
        if (m_iDispatching.load() == 0) {
            for (Snapshot *r : m_retired)
                delete r;
            m_retired.clear();
        }
    }

    Cb m_pfnPrimary = nullptr;
    unsigned long m_ulPrimaryCookie = 0;
    uint32_t m_dwPrimaryMask = 0xFFFFFFFFu;
    std::map<unsigned long, CbEntry> m_cbMap;
    std::atomic<Snapshot *> m_pSnap{nullptr};
    std::atomic<int> m_iDispatching{0};
    std::vector<Snapshot *> m_retired;
    ST_ZOS_MUTEX m_stMutex{};
    bool m_bMutexMade = false;
};

#endif
