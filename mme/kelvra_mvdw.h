/* The quality-event recorder of one video stream: 24 metrics (keys 0-15
 * named for a camera or a screen stream, 16-23 transport figures), up to 128
 * events ("ce_event_vid", "ce_event_scr" for a screen stream), eleven
 * readers, cookie subscribers, and the one-token status text. Code 213 is
 * the error; 212, 220, 221, 224 and 263 are warnings; the rest information.
 * Threads as in mme/kelvra_recorder.h; the compact text is built under the
 * data mutex and stays valid until the next call. */
#ifndef WEXO_MME_KELVRA_MVDW_H
#define WEXO_MME_KELVRA_MVDW_H

#include "mme/kelvra_recorder.h"
#include "mme/mvd.h"

struct KelvraMvdwTraits {
    enum { kKeys = 24, kFirstSetting = 24 };
    enum { kErrParm = MVD_ERR_PARM, kErrReg = -22126, kErrCb = -22129 };
    typedef PFN_MVDKELVRACB Callback;
    static void Call(Callback pfnCb, uint64_t ulCookie, int iCode, const char *pcText, int iLen)
    {
        pfnCb(static_cast<unsigned long>(ulCookie), iCode, pcText, iLen);
    }
    static int ClassOf(int iCode);
    static const char *KeyName(int iKey, bool bScreen);
    static const char *ListName(bool bScreen) { return bScreen ? "ce_event_scr" : "ce_event_vid"; }
    static void Log(uint32_t dwStrmId, uint32_t dwLevel, const char *pcLine);
    static void SetLastError(const char *pcText);
};

class KelvraMvdw : public KelvraRecorder<KelvraMvdwTraits> {
public:
    explicit KelvraMvdw(uint32_t iStrmId) : KelvraRecorder(iStrmId) {}

    /* Send mode 1 (screen sharing) names keys 0-15 and the list for a screen. */
    void SetScreen(bool bScreen)
    {
        KelvraLock lock(&m_stDataMutex);
        m_bScreen = bScreen;
    }
    /* "V<version>" followed by codec, bitrates, loss, RTT, frame rate and
     * scores, as far as the send bitrate (7) and receive score (15) are set. */
    const char *GetMiniKelvraData();

private:
    char m_acMini[256] = {};
};

#endif
