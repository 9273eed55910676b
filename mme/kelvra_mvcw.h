/* The quality recorder of one voice stream: 21 keyed values (measurements
 * 0-10 output on every fetch, settings 11-20 once after each change), up to
 * 128 events kept 10 s, eleven readers fetching what is new for them as a
 * JSON fragment, and subscribers called per event code by cookie.
 *
 * Threads: records come from the "MVC" task and voice API callers, fetches
 * and subscriptions from callers. The data mutex guards values, events,
 * registrations and the output text; the callback map has its own mutex,
 * never held while a callback runs (callbacks run on a copy, on the
 * recording thread, before the event is stored). */
#ifndef WEXO_MME_KELVRA_MVCW_H
#define WEXO_MME_KELVRA_MVCW_H

#include <stdint.h>

#include <list>
#include <map>
#include <set>
#include <string>

#include "mme/mvc.h"
#include "zos/zos_task.h"

class KelvraMvcw {
public:
    enum { kKeys = 21, kFirstSetting = 11, kReaders = 11, kMaxEvents = 128 };
    // Wall-clock milliseconds; replaceable so that ageing runs on a fake clock.
    typedef int64_t (*PFN_NOWMS)(void);

    explicit KelvraMvcw(uint32_t iStrmId);
    ~KelvraMvcw();
    KelvraMvcw(const KelvraMvcw &) = delete;
    KelvraMvcw &operator=(const KelvraMvcw &) = delete;

    int KelvraRegister(bool bAll);
    void KelvraDeregister(int iId);
    int KelvraRecord(const int *piKeys, const int *piValues, int iCount, bool bSkipRepeats);
    // The fragment stays valid until the next call; null with the last
    // error set for an invalid or unregistered reader.
    const char *GetKelvraData(int iLevel, int iFlags, int iId);
    int KelvraSetCallback(uint64_t ulCookie, PFN_MVCKELVRACB pfnCb, bool bAll0, bool bAll1);
    int KelvraSubscribeEvent(uint64_t ulCookie, int iEventCode);
    int KelvraUnsubscribeEvent(uint64_t ulCookie, int iEventCode);
    const char *GetStrFromKey(int iKey);

    void SetClock(PFN_NOWMS pfnNow) { m_pfnNow = pfnNow ? pfnNow : WallNowMs; }
    static int64_t WallNowMs(void);

private:
    struct Event {
        int64_t time;
        int code;
        int extra;
        uint64_t serial; // tells apart events of one millisecond
    };
    struct EventInformInfo {
        PFN_MVCKELVRACB pfnCb;
        bool bAll0, bAll1;
        std::set<int> codes;
    };

    void InvokeCallback(int iCode, int iExtra, int iKind);
    void EventLog(int iStored, int iCode, int iExtra);

    uint32_t m_dwStrmId;
    int m_aiValues[kKeys];
    uint8_t m_abChanged[kKeys - kFirstSetting];
    std::list<Event> m_events;
    uint16_t m_wEventCount = 0;
    ST_ZOS_MUTEX m_stDataMutex;
    std::map<uint64_t, EventInformInfo> m_callbacks;
    ST_ZOS_MUTEX m_stCbMutex;
    int64_t m_alRegs[kReaders];
    uint64_t m_aulSeen[kReaders] = {}; // last event serial each reader's fetch covered
    uint64_t m_ulSerial = 0;
    std::string m_output;
    std::string m_keyText;
    PFN_NOWMS m_pfnNow = WallNowMs;
};

#endif
