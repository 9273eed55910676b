/* The video adapter's quality-event recorder operations: each finds the
 * stream and hands on to its KelvraMvdw. */
#include "mme/kelvra_mvdw.h"
#include "mme/mvdw_engine.h"

namespace {

// The stream's recorder, or null after the operation's error line.
KelvraMvdw *mvdwKelvraOf(uint32_t iStrmId, const char *pcFunc, const char *pcWhat)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    // A stream without a recorder gets the same log line and null as an unknown id, so callers
    // cannot tell the two apart and answer both with the stream id error.
    if (!s || !s->pKelvra) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcWhat);
        return nullptr;
    }
    return s->pKelvra;
}

// For the operations that return text: they have no result code to carry a failure, so the last
// error is set beside the null they return.
KelvraMvdw *mvdwKelvraText(uint32_t iStrmId, const char *pcFunc)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, pcFunc, "invalid stream id.");
    if (!k)
        MvdSetLastError(22103, "invalid stream id.");
    return k;
}

// Slot 193 takes the two switches as integers: non-zero is true.
int mvdwKelvraSetCallback(uint32_t iStrmId, unsigned long ulCookie, PFN_MVDKELVRACB pfnCb, int bAllErrors,
                          int bAllWarnings)
{
    return Mvdw_Forward<&MvdwVideoEngine::KelvraSetCallback>(iStrmId, ulCookie, pfnCb, bAllErrors != 0,
                                                             bAllWarnings != 0);
}

} // namespace

int MvdwVideoEngine::KelvraRegister(uint32_t iStrmId, int bAll)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, "KelvraRegister", "invalid stream id.");
    // The recorder's own result goes back unchanged; MVD_ERR_STRM_ID here also covers a stream
    // that has no recorder.
    return k ? k->KelvraRegister(bAll != 0) : MVD_ERR_STRM_ID;
}

int MvdwVideoEngine::KelvraDeregister(uint32_t iStrmId, uint32_t dwId)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, "KelvraDeregister", "invalid stream id.");
    if (!k)
        return MVD_ERR_STRM_ID;
    // The cast keeps large ids out of range: 0xFFFFFFFF becomes -1, which is outside 0..10. The 0
    // returned below therefore says that a recorder was found, not that the id was registered.
    k->KelvraDeregister(static_cast<int>(dwId)); // the recorder ignores ids out of 0..10
    return 0;
}

const char *MvdwVideoEngine::GetKelvraData(uint32_t iStrmId, uint32_t dwLevel, uint32_t dwFlags, uint32_t dwId)
{
    KelvraMvdw *k = mvdwKelvraText(iStrmId, "GetKelvraData");
    if (!k)
        return nullptr;
    // The recorder's pointer is handed on without a copy at this level, so how long the text stays
    // valid is the recorder's matter.
    return k->GetKelvraData(static_cast<int>(dwLevel), static_cast<int>(dwFlags), static_cast<int>(dwId));
}

const char *MvdwVideoEngine::GetMiniKelvraData(uint32_t iStrmId)
{
    KelvraMvdw *k = mvdwKelvraText(iStrmId, "GetMiniKelvraData");
    return k ? k->GetMiniKelvraData() : nullptr;
}

// The switches are bool here but integers in the function table, which is why the table holds
// mvdwKelvraSetCallback rather than a direct forward.
int MvdwVideoEngine::KelvraSetCallback(uint32_t iStrmId, unsigned long ulCookie, PFN_MVDKELVRACB pfnCb,
                                       bool bAllErrors, bool bAllWarnings)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, "KelvraSetCallback", "invalid id.");
    return k ? k->KelvraSetCallback(ulCookie, pfnCb, bAllErrors, bAllWarnings) : MVD_ERR_STRM_ID;
}

int MvdwVideoEngine::KelvraSubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, "KelvraSubscribeEvent", "invalid id.");
    // The cookie and event code pass through unchecked; only the stream and its recorder are
    // tested at this level.
    return k ? k->KelvraSubscribeEvent(ulCookie, iEventCode) : MVD_ERR_STRM_ID;
}

int MvdwVideoEngine::KelvraUnsubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode)
{
    KelvraMvdw *k = mvdwKelvraOf(iStrmId, "KelvraUnsubscribeEvent", "invalid id.");
    return k ? k->KelvraUnsubscribeEvent(ulCookie, iEventCode) : MVD_ERR_STRM_ID;
}

// Operations with an integer result go through Mvdw_Forward and those returning text through
// Mvdw_ForwardText. A new method with bool parameters needs a wrapper like mvdwKelvraSetCallback
// to fit an integer slot.
void Mvdw_FillKelvraSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnKelvraRegister = Mvdw_Forward<&MvdwVideoEngine::KelvraRegister, uint32_t, int>;
    pstTbl->pfnKelvraDeregister = Mvdw_Forward<&MvdwVideoEngine::KelvraDeregister, uint32_t, uint32_t>;
    pstTbl->pfnGetKelvraData = Mvdw_ForwardText<&MvdwVideoEngine::GetKelvraData>;
    pstTbl->pfnGetMiniKelvraData = Mvdw_ForwardText<&MvdwVideoEngine::GetMiniKelvraData>;
    pstTbl->pfnKelvraSetCallback = mvdwKelvraSetCallback;
    pstTbl->pfnKelvraSubscribeEvent =
        Mvdw_Forward<&MvdwVideoEngine::KelvraSubscribeEvent, uint32_t, unsigned long, int>;
    pstTbl->pfnKelvraUnsubscribeEvent =
        Mvdw_Forward<&MvdwVideoEngine::KelvraUnsubscribeEvent, uint32_t, unsigned long, int>;
}
