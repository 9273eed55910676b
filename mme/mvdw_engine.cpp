// The video adapter over the video engine: the object, its engine road and
// the registry lock its engine-thread handlers hold.
#include "mme/mvdw_engine.h"

#include "mme/mme_frame.h"
#include "zos/zos_log.h"

MvdwVideoEngine::MvdwVideoEngine(MvdwVie *pVie) : m_vie(pVie ? pVie : new MvdwVie) {}

MvdwVideoEngine::~MvdwVideoEngine() = default;

int MvdwVideoEngine::engineFail(uint32_t iId, const char *pcFunc, const char *pcStep, int iResult)
{
    int code = m_vie->LastError();
    if (code == 0)
        code = iResult;
    MvdSetLastError(static_cast<uint32_t>(code < 0 ? -code : code), "%s", pcStep);
    MvdLogCollection(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", pcFunc, pcStep, code);
    return MVD_ERR_ENGINE;
}

ST_MVDW_STRM *MvdwVideoEngine::strm(uint32_t iStrmId, const char *pcFunc, const char *pcWhat)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcWhat);
    return s;
}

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
