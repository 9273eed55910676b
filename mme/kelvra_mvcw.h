/* The quality recorder of one voice stream: 21 keyed values (measurements
 * 0-10 output on every fetch, settings 11-20 once after each change), up to
 * 128 events kept 10 s, eleven readers fetching what is new for them as a
 * JSON fragment ("ce_event_aud"), and subscribers called per event code by
 * cookie. Code 159 is the one warning; every other code is information.
 * Threads as in mme/kelvra_recorder.h. */
#ifndef WEXO_MME_KELVRA_MVCW_H
#define WEXO_MME_KELVRA_MVCW_H

#include "mme/kelvra_recorder.h"
#include "mme/mvc.h"

struct KelvraMvcwTraits {
    enum { kKeys = 21, kFirstSetting = 11 };
    enum { kErrParm = MVC_ERR_PARM, kErrReg = MVC_ERR_KELVRA_REG, kErrCb = MVC_ERR_KELVRA_CB };
    typedef PFN_MVCKELVRACB Callback;
    static void Call(Callback pfnCb, uint64_t ulCookie, int iCode, const char *pcText, int iLen)
    {
        pfnCb(reinterpret_cast<void *>(static_cast<uintptr_t>(ulCookie)), iCode, pcText, iLen);
    }
    static int ClassOf(int iCode) { return iCode == 159 ? 1 : 2; }
    static const char *KeyName(int iKey, bool bScreen);
    static const char *ListName(bool) { return "ce_event_aud"; }
    static void Log(uint32_t dwStrmId, uint32_t dwLevel, const char *pcLine);
    static void SetLastError(const char *pcText);
};

class KelvraMvcw : public KelvraRecorder<KelvraMvcwTraits> {
public:
    explicit KelvraMvcw(uint32_t iStrmId) : KelvraRecorder(iStrmId) {}
};

#endif
