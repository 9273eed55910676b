// The quality-event recorder of one media-client participant: 20 keyed
// metrics (0-12 given on every fetch, the limits 13-19 once to each reader
// after each change), up to 128 events with a number and 64 with a text
// (cut to 511 bytes), each kept at least 10 s, eleven readers fetching what
// is new for them as a JSON fragment ("ce_event_plon", always present when
// events are asked for), and cookie subscribers. Codes 216 and 217 are the
// error class ('E', fetched from level 1, logged at level 4, every error to a
// cookie's second all-flag); every other code is 'W' (level 2, logged at 8).
// The recorder template is mme/kelvra_recorder.h; threads as stated there.
//
// Reference counted: the creator holds the first reference; the last
// Release deletes the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "mme/kelvra_recorder.h"

typedef void (*PFN_KELVRACLIENTCB)(void *pCookie, int32_t iCode, const char *pcText, int32_t iLen);

struct KelvraClientTraits {
    enum { kKeys = 20, kFirstSetting = 13 };
    enum { kErrParm = -1, kErrReg = -1, kErrCb = -1 };
    enum { kLevelBase = 1, kTextEvents = 64, kTextMax = 511 };
    static constexpr bool kPerReaderChanges = true;
    static constexpr bool kAlwaysList = true;
    typedef PFN_KELVRACLIENTCB Callback;
    static void Call(Callback pfnCb, uint64_t ulCookie, int iCode, const char *pcText, int iLen)
    {
        pfnCb(reinterpret_cast<void *>(static_cast<uintptr_t>(ulCookie)), iCode, pcText, iLen);
    }
    static int ClassOf(int iCode) { return iCode == 216 || iCode == 217 ? 0 : 1; }
    static uint32_t LogLevel(int iClass) { return iClass == 0 ? 4 : 8; }
    static const char *KeyName(int iKey, bool bScreen);
    static const char *ListName(bool) { return "ce_event_plon"; }
    static void Log(uint32_t dwId, uint32_t dwLevel, const char *pcLine);
    // A fetch by a bad reader id tells nothing.
    static void SetLastError(const char *) {}
    static void QuoteText(const std::string &text, std::string &out);
};

class KelvraClient : public KelvraRecorder<KelvraClientTraits> {
public:
    KelvraClient() : KelvraRecorder(0) {}
    virtual ~KelvraClient() = default;

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops a reference; the last one deletes the client.
    void Release()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Ids 0 to 10 whose slot is taken.
    bool IsValidKelvraId(int iId)
    {
        if (iId < 0 || iId >= kReaders)
            return false;
        KelvraLock lock(&m_stDataMutex);
        return m_alRegs[iId] != -1;
    }

    // The cookie is the application's pointer (null: -1).
    int KelvraSetCallback(void *pCookie, PFN_KELVRACLIENTCB pfnCb, bool bAllA, bool bAllB)
    {
        return KelvraRecorder::KelvraSetCallback(Cookie(pCookie), pfnCb, bAllA, bAllB);
    }
    int KelvraSubscribeEvent(void *pCookie, int iCode)
    {
        return KelvraRecorder::KelvraSubscribeEvent(Cookie(pCookie), iCode);
    }
    int KelvraUnsubscribeEvent(void *pCookie, int iCode)
    {
        return KelvraRecorder::KelvraUnsubscribeEvent(Cookie(pCookie), iCode);
    }

private:
    static uint64_t Cookie(void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

    std::atomic<int32_t> m_refs{1};
};
