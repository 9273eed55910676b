// The port manager: the one process-wide anchor of the OS environment and
// the socket event callbacks. Created without a lock: the environment is
// made on one thread before any OS-layer task exists.
#include "zos/port/zpios.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct ZpiosOsenvMgr {
    void *pAnchor;
    PFN_ZPIOSSOCKEVNT apfnSock[ZPIOS_SOCK_CB_COUNT];
};

ZpiosOsenvMgr *m_pZpiosOsenvMgr = nullptr;

ZpiosOsenvMgr *mgrNew()
{
    if (!m_pZpiosOsenvMgr)
        m_pZpiosOsenvMgr = static_cast<ZpiosOsenvMgr *>(calloc(1, sizeof(ZpiosOsenvMgr)));
    return m_pZpiosOsenvMgr;
}

} // namespace

extern "C" {

uint32_t Zpios_OsenvAttach(uint32_t iSize, void **ppAnchor)
{
    ZpiosOsenvMgr *mgr = mgrNew();
    if (!mgr)
        return 1;
    if (!mgr->pAnchor) {
        mgr->pAnchor = calloc(1, iSize ? iSize : 1);
        if (!mgr->pAnchor)
            return 1;
    }
    if (ppAnchor)
        *ppAnchor = mgr->pAnchor;
    return 0;
}

uint32_t Zpios_OsenvLocate(void **ppAnchor)
{
    if (ppAnchor)
        *ppAnchor = nullptr;
    if (!m_pZpiosOsenvMgr || !m_pZpiosOsenvMgr->pAnchor)
        return 1;
    if (ppAnchor)
        *ppAnchor = m_pZpiosOsenvMgr->pAnchor;
    return 0;
}

void Zpios_OsenvDetach(void)
{
    // The layer's quick pointers lead into the environment that goes now.
    zosdep::quickForget();
    if (!m_pZpiosOsenvMgr)
        return;
    free(m_pZpiosOsenvMgr->pAnchor);
    free(m_pZpiosOsenvMgr);
    m_pZpiosOsenvMgr = nullptr;
}

PFN_ZPIOSSOCKEVNT *Zpios_OsenvSockCallbacks(void)
{
    ZpiosOsenvMgr *mgr = mgrNew();
    return mgr ? mgr->apfnSock : nullptr;
}

} // extern "C"
