/* The quality-event recorder shared by the voice and video streams: keyed
 * values (-1 unset; keys from T::kFirstSetting on are output once after each
 * change), up to 128 events kept 10 s with an optional 5 s de-duplication,
 * eleven readers fetching what is new for them as a JSON fragment, and
 * subscribers called by cookie for their event codes or whole classes.
 *
 * T supplies what differs: kKeys, kFirstSetting, the callback type and its
 * call, ClassOf (0 error, 1 warning, 2 information), KeyName, ListName, Log,
 * SetLastError and the error codes kErrParm, kErrReg, kErrCb.
 *
 * Threads: records come from the media task, fetches and subscriptions from
 * callers. The data mutex guards events, readers and texts; the keyed values
 * are a sequence-locked record instead (a value update comes with every
 * statistics tick and notification, a fetch seldom): a writer makes the
 * sequence odd, stores, makes it even again and then raises the settings'
 * changed flags; a reader takes the flags first and then copies the values
 * until it saw one even sequence throughout, so each record's values arrive
 * together and no change is lost (one racing a fetch may be output twice).
 * The subscriber map has its own mutex, never held while a callback runs
 * (callbacks run on a copy, on the recording thread, before the event is
 * stored), so a callback may subscribe or unsubscribe itself. */
#ifndef WEXO_MME_KELVRA_RECORDER_H
#define WEXO_MME_KELVRA_RECORDER_H

#include <stdint.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string>

#include "platform/clock/wall_clock.h"
#include "zos/zos_log.h"
#include "zos/zos_task.h"

class KelvraLock {
public:
    explicit KelvraLock(ST_ZOS_MUTEX *m) : m_(m) { Zos_MutexLock(m_); }
    ~KelvraLock() { Zos_MutexUnlock(m_); }
    KelvraLock(const KelvraLock &) = delete;
    KelvraLock &operator=(const KelvraLock &) = delete;

private:
    ST_ZOS_MUTEX *m_;
};

template <class T> class KelvraRecorder {
public:
    enum { kKeys = T::kKeys, kFirstSetting = T::kFirstSetting, kReaders = 11, kMaxEvents = 128 };
    typedef typename T::Callback Callback;
    // Wall-clock milliseconds; replaceable so that ageing runs on a fake clock.
    typedef int64_t (*PFN_NOWMS)(void);

    explicit KelvraRecorder(uint32_t iStrmId) : m_dwStrmId(iStrmId)
    {
        for (int &v : m_aiValues)
            v = -1;
        for (uint8_t &c : m_abChanged)
            c = 0;
        m_alRegs[0] = 0;
        for (int i = 1; i < kReaders; i++)
            m_alRegs[i] = -1;
        Zos_MutexCreate(&m_stDataMutex);
        Zos_MutexCreate(&m_stCbMutex);
    }
    ~KelvraRecorder()
    {
        Zos_MutexDelete(&m_stCbMutex);
        Zos_MutexDelete(&m_stDataMutex);
    }
    KelvraRecorder(const KelvraRecorder &) = delete;
    KelvraRecorder &operator=(const KelvraRecorder &) = delete;

    // The platform's wall clock, which tests set.
    static int64_t WallNowMs(void) { return wexo::platform::wallNowUs() / 1000; }
    void SetClock(PFN_NOWMS pfnNow) { m_pfnNow = pfnNow ? pfnNow : WallNowMs; }

    int KelvraRegister(bool bAll)
    {
        KelvraLock lock(&m_stDataMutex);
        for (int i = 1; i < kReaders; i++)
            if (m_alRegs[i] == -1) {
                m_alRegs[i] = 0;
                m_aulSeen[i] = 0;
                if (!bAll)
                    return i;
            }
        return bAll ? 0 : T::kErrReg;
    }

    void KelvraDeregister(int iId)
    {
        if (iId < 0 || iId >= kReaders)
            return;
        KelvraLock lock(&m_stDataMutex);
        for (int i = iId ? iId : 1; i <= (iId ? iId : kReaders - 1); i++)
            m_alRegs[i] = -1;
    }

    // keys[0] >= 0: values for those keys, returns count. keys[0] -1 or -2:
    // the event values[1], with values[2] as extra information for -2;
    // returns 1 when stored, 0 when not.
    int KelvraRecord(const int *piKeys, const int *piValues, int iCount, bool bSkipRepeats)
    {
        if (iCount <= 0 || !piKeys || !piValues)
            return 0;
        // Values carry no time: the clock is read for events alone.
        if (piKeys[0] >= 0) {
            const uint32_t seq = BeginValues();
            for (int i = 0; i < iCount; i++) {
                const int key = piKeys[i];
                if (key < 0 || key >= kKeys)
                    continue; // no meaning here; the adapters never send them
                std::atomic_ref<int>(m_aiValues[key]).store(piValues[i], std::memory_order_release);
            }
            m_valueSeq.store(seq + 2, std::memory_order_release);
            if constexpr (kFirstSetting < kKeys) // the video recorder has no settings
                for (int i = 0; i < iCount; i++)
                    if (piKeys[i] >= kFirstSetting && piKeys[i] < kKeys)
                        std::atomic_ref<uint8_t>(m_abChanged[piKeys[i] - kFirstSetting])
                            .store(1, std::memory_order_release);
            return iCount;
        }
        if ((piKeys[0] != -1 && piKeys[0] != -2) || iCount < (piKeys[0] == -2 ? 3 : 2))
            return 0;
        const int64_t now = m_pfnNow();
        const int code = piValues[1];
        const int extra = piKeys[0] == -2 ? piValues[2] : -1;
        const int cls = T::ClassOf(code);
        InvokeCallback(code, extra, cls);

        int stored = 0;
        {
            KelvraLock lock(&m_stDataMutex);
            bool repeat = false;
            if (bSkipRepeats)
                for (const Event &e : m_events)
                    if (e.code == code && now - e.time <= 5000) {
                        repeat = true;
                        break;
                    }
            if (!repeat) {
                bool room = true;
                while (m_events.size() >= kMaxEvents) {
                    if (now - m_events.front().time <= 10000) {
                        room = false;
                        break;
                    }
                    m_events.pop_front();
                    m_wEventCount--;
                }
                if (room) {
                    m_events.push_back({now, code, extra, ++m_ulSerial});
                    m_wEventCount++;
                    stored = 1;
                }
            }
        }
        char line[96];
        if (extra == -1)
            std::snprintf(line, sizeof(line), "%d = ULMA: event_code %d.", stored, code);
        else
            std::snprintf(line, sizeof(line), "%d = ULMA: event_code %d, extend_info %d.", stored, code, extra);
        static const uint32_t kLevels[3] = {ZOS_LOG_LEVEL_ERROR, ZOS_LOG_LEVEL_WARN, ZOS_LOG_LEVEL_INFO};
        T::Log(m_dwStrmId, kLevels[cls], line);
        return stored;
    }

    // The fragment stays valid until the next call; null with the last
    // error set for an invalid or unregistered reader.
    const char *GetKelvraData(int iLevel, int iFlags, int iId)
    {
        char buf[128];
        if (iId < 0 || iId >= kReaders) {
            std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d): invalid id", "GetKelvraData", iLevel, iFlags, iId);
            T::SetLastError(buf);
            return nullptr;
        }
        KelvraLock lock(&m_stDataMutex);
        if (m_alRegs[iId] == -1) {
            std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d): not register", "GetKelvraData", iLevel, iFlags, iId);
            T::SetLastError(buf);
            return nullptr;
        }
        const int64_t now = m_pfnNow();
        m_output.clear();
        if ((iFlags & 1) && iLevel >= 2) {
            // The flags before the values: a value whose flag is taken here
            // is in the copy, a later one keeps its flag for the next fetch.
            uint8_t changed[kKeys - kFirstSetting + 1];
            for (int k = 0; k < kKeys - kFirstSetting; k++)
                changed[k] = std::atomic_ref<uint8_t>(m_abChanged[k]).exchange(0, std::memory_order_acq_rel);
            int values[kKeys];
            CopyValues(values);
            for (int key = 0; key < kKeys; key++) {
                if (values[key] == -1) {
                    if (key >= kFirstSetting && changed[key - kFirstSetting])
                        std::atomic_ref<uint8_t>(m_abChanged[key - kFirstSetting]).store(1, std::memory_order_release);
                    continue;
                }
                if (key >= kFirstSetting && !changed[key - kFirstSetting])
                    continue;
                std::snprintf(buf, sizeof(buf), "%s\"%s\":%d", m_output.empty() ? "" : ",",
                              T::KeyName(key, m_bScreen), values[key]);
                m_output += buf;
            }
        }
        if ((iFlags & 2) && !m_events.empty()) {
            if (!m_output.empty())
                m_output += ',';
            m_output += '"';
            m_output += T::ListName(m_bScreen);
            m_output += "\":[";
            bool first = true;
            for (const Event &e : m_events) {
                // Newer than the reader's last fetch, by serial rather than
                // by time: an event of the fetch's own millisecond is not lost.
                if (e.serial <= m_aulSeen[iId])
                    continue;
                const int cls = T::ClassOf(e.code);
                if (cls > iLevel)
                    continue;
                const char letter = "EWI"[cls];
                if (e.extra != -1)
                    std::snprintf(buf, sizeof(buf),
                                  "%s{\"event_code\":\"%c%d\",\"extend_info\":%d,\"timestamp\":%lld}",
                                  first ? "" : ",", letter, e.code, e.extra, static_cast<long long>(e.time));
                else
                    std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",\"timestamp\":%lld}",
                                  first ? "" : ",", letter, e.code, static_cast<long long>(e.time));
                m_output += buf;
                first = false;
            }
            m_output += ']';
            m_alRegs[iId] = now;
            m_aulSeen[iId] = m_ulSerial;
        }
        return m_output.c_str();
    }

    // A null callback removes the cookie's subscription.
    int KelvraSetCallback(uint64_t ulCookie, Callback pfnCb, bool bAllErrors, bool bAllWarnings)
    {
        if (ulCookie == 0)
            return T::kErrParm;
        KelvraLock lock(&m_stCbMutex);
        if (!pfnCb) {
            m_callbacks.erase(ulCookie);
            return 0;
        }
        Subscription &info = m_callbacks[ulCookie];
        info.pfnCb = pfnCb;
        info.bAllErrors = bAllErrors;
        info.bAllWarnings = bAllWarnings;
        return 0;
    }

    int KelvraSubscribeEvent(uint64_t ulCookie, int iEventCode)
    {
        if (ulCookie == 0 || iEventCode <= 0)
            return T::kErrParm;
        KelvraLock lock(&m_stCbMutex);
        auto it = m_callbacks.find(ulCookie);
        if (it == m_callbacks.end())
            return T::kErrCb;
        it->second.codes.insert(iEventCode);
        return 0;
    }

    int KelvraUnsubscribeEvent(uint64_t ulCookie, int iEventCode)
    {
        if (ulCookie == 0)
            return T::kErrParm;
        KelvraLock lock(&m_stCbMutex);
        auto it = m_callbacks.find(ulCookie);
        if (it == m_callbacks.end())
            return T::kErrCb;
        // -1 ends every subscription of the cookie; another code ends its own.
        if (iEventCode == -1)
            it->second.codes.clear();
        else
            it->second.codes.erase(iEventCode);
        return 0;
    }

    const char *GetStrFromKey(int iKey)
    {
        KelvraLock lock(&m_stDataMutex);
        if (iKey >= 0 && iKey < kKeys)
            m_keyText = T::KeyName(iKey, m_bScreen);
        else
            m_keyText = "unknown:" + std::to_string(iKey);
        return m_keyText.c_str();
    }

protected:
    // A consistent copy of the keyed values, taken without the data mutex.
    void CopyValues(int (&aiOut)[kKeys])
    {
        for (unsigned spins = 0;; spins++) {
            const uint32_t seq = m_valueSeq.load(std::memory_order_acquire);
            if ((seq & 1) == 0) {
                for (int k = 0; k < kKeys; k++)
                    aiOut[k] = std::atomic_ref<int>(m_aiValues[k]).load(std::memory_order_acquire);
                if (m_valueSeq.load(std::memory_order_relaxed) == seq)
                    return;
            }
            if (spins >= 64)
                sched_yield(); // a writer was preempted inside its record
        }
    }

    struct Event {
        int64_t time;
        int code;
        int extra;
        uint64_t serial; // tells apart events of one millisecond
    };
    struct Subscription {
        Callback pfnCb;
        bool bAllErrors, bAllWarnings;
        std::set<int> codes;
    };

    // Takes the value record for one writer (writers normally come from one
    // thread; others wait their turn); returns the even sequence found.
    uint32_t BeginValues()
    {
        for (unsigned spins = 0;; spins++) {
            uint32_t seq = m_valueSeq.load(std::memory_order_relaxed);
            if ((seq & 1) == 0 &&
                m_valueSeq.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return seq;
            if (spins >= 64)
                sched_yield();
        }
    }

    void InvokeCallback(int iCode, int iExtra, int iClass)
    {
        std::map<uint64_t, Subscription> copy;
        {
            KelvraLock lock(&m_stCbMutex);
            copy = m_callbacks;
        }
        char text[16];
        const char *pcText = nullptr;
        int len = 0;
        if (iExtra != -1) {
            len = std::snprintf(text, sizeof(text), "%d", iExtra);
            pcText = text;
        }
        for (const auto &[cookie, info] : copy) {
            const bool all = (iClass == 0 && info.bAllErrors) || (iClass == 1 && info.bAllWarnings);
            if (all || info.codes.count(iCode))
                T::Call(info.pfnCb, cookie, iCode, pcText, len);
        }
    }

    uint32_t m_dwStrmId;
    bool m_bScreen = false; // selects the key and list names where they differ
    int m_aiValues[kKeys];                          // read through CopyValues
    uint8_t m_abChanged[kKeys - kFirstSetting + 1]; // atomic flags, see the top
    std::atomic<uint32_t> m_valueSeq{0};            // odd while a writer stores
    std::list<Event> m_events;
    uint16_t m_wEventCount = 0;
    ST_ZOS_MUTEX m_stDataMutex;
    std::map<uint64_t, Subscription> m_callbacks;
    ST_ZOS_MUTEX m_stCbMutex;
    int64_t m_alRegs[kReaders];
    uint64_t m_aulSeen[kReaders] = {}; // last event serial each reader's fetch covered
    uint64_t m_ulSerial = 0;
    std::string m_output;
    std::string m_keyText;
    PFN_NOWMS m_pfnNow = WallNowMs;
};

#endif
