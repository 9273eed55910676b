// The video adapter over the video engine: the object, its engine road and
// the registry lock its engine-thread handlers hold.
#include "mme/mvdw_engine.h"

#include "mme/mme_frame.h"

MvdwVideoEngine::MvdwVideoEngine(MvdwVie *pVie) : m_vie(pVie ? pVie : new MvdwVie) {}

MvdwVideoEngine::~MvdwVideoEngine() = default;

std::shared_mutex &Mvdw_RegistryLock()
{
    static std::shared_mutex mu;
    return mu;
}

MvdwVideoEngine *Mvdw_VideoAdapter(int *piErr)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        *piErr = MVD_ERR_NO_ENV;
        return nullptr;
    }
    auto *a = dynamic_cast<MvdwVideoEngine *>(m->pEngine);
    if (!a)
        *piErr = MVD_ERR_NO_ENGINE;
    return a;
}

void Mvdw_FillAdapterSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    Mvdw_FillSetupSlots(pstTbl);
    Mvdw_FillStrmSlots(pstTbl);
    Mvdw_FillTptSlots(pstTbl);
    Mvdw_FillCapSlots(pstTbl);
    Mvdw_FillHookSlots(pstTbl);
}

void Mvdw_FillSetupSlots(ST_MVD_FUNC_TBL *) {}
