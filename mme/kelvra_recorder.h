/* The quality-event recorder shared by the voice and video streams and the
 * media client's participants: keyed values (-1 unset; keys from
 * T::kFirstSetting on are output once after each change), up to 128 events
 * kept 10 s with an optional 5 s de-duplication, eleven readers fetching what
 * is new for them as a JSON fragment, and subscribers called by cookie for
 * their event codes or whole classes.
 *
 * T supplies what differs: kKeys, kFirstSetting, the callback type and its
 * call, ClassOf (0 error, 1 warning, 2 information), KeyName, ListName, Log,
 * SetLastError and the error codes kErrParm, kErrReg, kErrCb. Options, each
 * off when T leaves it out:
 *   kPerReaderChanges  a setting's change reaches every reader once (else the
 *                      first fetch after the change takes it for all)
 *   kLevelBase         class c is fetched from level c + base on and is
 *                      callback mode c + base (mode 0 the first all-flag,
 *                      mode 1 the second)
 *   LogLevel(c)        the log level of class c (else error, warning, info)
 *   kAlwaysList        the event list is written, empty or not, whenever
 *                      events are asked for
 *   kTextEvents        a second list of that many events with a text
 *                      (cut to kTextMax bytes) written through
 *                      T::QuoteText, after the numbered ones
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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The options of a recorder's traits, with their defaults.
template <class T> struct KelvraOptions {
    static constexpr bool kPerReaderChanges = [] {
        if constexpr (requires { T::kPerReaderChanges; })
            return bool(T::kPerReaderChanges);
        else
            return false;
    }();
    static constexpr int kLevelBase = [] {
        if constexpr (requires { T::kLevelBase; })
            return int(T::kLevelBase);
        else
            return 0;
    }();
    static constexpr bool kAlwaysList = [] {
        if constexpr (requires { T::kAlwaysList; })
            return bool(T::kAlwaysList);
        else
            return false;
    }();
    static constexpr int kTextEvents = [] {
        if constexpr (requires { T::kTextEvents; })
            return int(T::kTextEvents);
        else
            return 0;
    }();
    static constexpr size_t kTextMax = [] {
        if constexpr (requires { T::kTextMax; })
            return size_t(T::kTextMax);
        else
            return size_t(0);
    }();
    static uint32_t LogLevel(int iClass)
    {
        if constexpr (requires { T::LogLevel(0); })
            return T::LogLevel(iClass);
        else {
            static const uint32_t kLevels[3] = {ZOS_LOG_LEVEL_ERROR, ZOS_LOG_LEVEL_WARN, ZOS_LOG_LEVEL_INFO};
            return kLevels[iClass];
        }
    }
};

template <class T> class KelvraRecorder {
    typedef KelvraOptions<T> Opt;

public:
    enum { kKeys = T::kKeys, kFirstSetting = T::kFirstSetting, kReaders = 11, kMaxEvents = 128 };
    typedef typename T::Callback Callback;
    // Wall-clock milliseconds; replaceable so that ageing runs on a fake clock.
    typedef int64_t (*PFN_NOWMS)(void);

    explicit KelvraRecorder(uint32_t iStrmId) : m_dwStrmId(iStrmId)
    {
        for (int &v : m_aiValues)
            v = -1;
        for (uint16_t &c : m_awChanged)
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
                        std::atomic_ref<uint16_t>(m_awChanged[piKeys[i] - kFirstSetting])
                            .store(kAllReaders, std::memory_order_release);
            return iCount;
        }
        if ((piKeys[0] != -1 && piKeys[0] != -2) || iCount < (piKeys[0] == -2 ? 3 : 2))
            return 0;
        const int code = piValues[1];
        const int extra = piKeys[0] == -2 ? piValues[2] : -1;
        const int cls = T::ClassOf(code);
        InvokeCallback(code, extra, cls);

        int stored = 0;
        {
            KelvraLock lock(&m_stDataMutex);
            const int64_t now = m_pfnNow();
            if (!(bSkipRepeats && IsRepeat(m_events, code, now)) &&
                MakeRoom(m_events, m_wEventCount, kMaxEvents, now)) {
                m_events.push_back({now, code, extra, ++m_ulSerial});
                m_wEventCount++;
                stored = 1;
            }
        }
        char line[96];
        if (extra == -1)
            std::snprintf(line, sizeof(line), "%d = ULMA: event_code %d.", stored, code);
        else
            std::snprintf(line, sizeof(line), "%d = ULMA: event_code %d, extend_info %d.", stored, code, extra);
        T::Log(m_dwStrmId, Opt::LogLevel(cls), line);
        return stored;
    }

    // keys[0] <= -2: the event whose code is the number in values[1], with
    // the text values[2] as extra information; returns 1 when stored, 0 when
    // not. keys[0] >= -1 records nothing and returns count.
    int KelvraRecord(const int *piKeys, const char *const *ppcValues, int iCount, bool bSkipRepeats)
        requires(Opt::kTextEvents > 0)
    {
        if (iCount <= 0 || !piKeys || !ppcValues)
            return 0;
        if (piKeys[0] >= -1)
            return iCount;
        if (iCount < 2 || !ppcValues[1])
            return 0;
        const int code = TextToInt(ppcValues[1]);
        const char *text = iCount >= 3 ? ppcValues[2] : nullptr;
        const int cls = T::ClassOf(code);
        InvokeCallback(code, text, cls);

        int stored = 0;
        const std::string kept = text ? std::string(text, strnlen(text, Opt::kTextMax)) : std::string();
        {
            KelvraLock lock(&m_stDataMutex);
            const int64_t now = m_pfnNow();
            if (!(bSkipRepeats && IsRepeat(m_textEvents, code, now)) &&
                MakeRoom(m_textEvents, m_wTextEventCount, Opt::kTextEvents, now)) {
                m_textEvents.push_back({now, code, kept, ++m_ulSerial});
                m_wTextEventCount++;
                stored = 1;
            }
        }
        const std::string line =
            std::to_string(stored) + " = ULMA: event_code " + std::to_string(code) + ", extend_info " + kept + ".";
        T::Log(m_dwStrmId, Opt::LogLevel(cls), line.c_str());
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
            const uint16_t bit = Opt::kPerReaderChanges ? uint16_t(1u << iId) : uint16_t(1);
            bool changed[kKeys - kFirstSetting + 1];
            for (int k = 0; k < kKeys - kFirstSetting; k++)
                changed[k] = std::atomic_ref<uint16_t>(m_awChanged[k]).fetch_and(uint16_t(~bit),
                                                                                 std::memory_order_acq_rel) &
                             bit;
            int values[kKeys];
            CopyValues(values);
            for (int key = 0; key < kKeys; key++) {
                if (values[key] == -1) {
                    if (key >= kFirstSetting && changed[key - kFirstSetting])
                        std::atomic_ref<uint16_t>(m_awChanged[key - kFirstSetting])
                            .fetch_or(bit, std::memory_order_acq_rel);
                    continue;
                }
                if (key >= kFirstSetting && !changed[key - kFirstSetting])
                    continue;
                std::snprintf(buf, sizeof(buf), "%s\"%s\":%d", m_output.empty() ? "" : ",",
                              T::KeyName(key, m_bScreen), values[key]);
                m_output += buf;
            }
        }
        if ((iFlags & 2) && (Opt::kAlwaysList || !m_events.empty() || !m_textEvents.empty())) {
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
                if (cls + Opt::kLevelBase > iLevel)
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
            if constexpr (Opt::kTextEvents > 0)
                for (const TextEvent &e : m_textEvents) {
                    if (e.serial <= m_aulSeen[iId])
                        continue;
                    const int cls = T::ClassOf(e.code);
                    if (cls + Opt::kLevelBase > iLevel)
                        continue;
                    std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",", first ? "" : ",", "EWI"[cls],
                                  e.code);
                    m_output += buf;
                    if (!e.text.empty()) {
                        m_output += "\"extend_info\":\"";
                        T::QuoteText(e.text, m_output);
                        m_output += "\",";
                    }
                    std::snprintf(buf, sizeof(buf), "\"timestamp\":%lld}", static_cast<long long>(e.time));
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
    struct TextEvent {
        int64_t time;
        int code;
        std::string text;
        uint64_t serial;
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
        char text[16];
        const char *pcText = nullptr;
        int len = 0;
        if (iExtra != -1) {
            len = std::snprintf(text, sizeof(text), "%d", iExtra);
            pcText = text;
        }
        Tell(iCode, pcText, len, iClass);
    }

    void InvokeCallback(int iCode, const char *pcText, int iClass)
    {
        const size_t len = pcText ? std::strlen(pcText) : 0;
        Tell(iCode, pcText, len > size_t(INT_MAX) ? INT_MAX : int(len), iClass);
    }

    void Tell(int iCode, const char *pcText, int iLen, int iClass)
    {
        std::map<uint64_t, Subscription> copy;
        {
            KelvraLock lock(&m_stCbMutex);
            copy = m_callbacks;
        }
        const int mode = iClass + Opt::kLevelBase;
        for (const auto &[cookie, info] : copy) {
            const bool all = (mode == 0 && info.bAllErrors) || (mode == 1 && info.bAllWarnings);
            if (all || info.codes.count(iCode))
                T::Call(info.pfnCb, cookie, iCode, pcText, iLen);
        }
    }

    // A stored event of the code from the last 5 s.
    template <class List> static bool IsRepeat(const List &list, int iCode, int64_t now)
    {
        for (const auto &e : list)
            if (e.code == iCode && now - e.time <= 5000)
                return true;
        return false;
    }

    // Room for one more event: the oldest goes when the list is full and it
    // is over 10 s old; false when it is younger.
    template <class List> static bool MakeRoom(List &list, uint16_t &wCount, int iMax, int64_t now)
    {
        while (list.size() >= size_t(iMax)) {
            if (now - list.front().time <= 10000)
                return false;
            list.pop_front();
            wCount--;
        }
        return true;
    }

    // The decimal number a text starts with, held at the int's bounds; a
    // fractional part is dropped.
    static int TextToInt(const char *pcText)
    {
        const long v = std::strtol(pcText, nullptr, 10);
        return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    }

    enum : uint16_t { kAllReaders = Opt::kPerReaderChanges ? uint16_t((1u << kReaders) - 1) : uint16_t(1) };

    uint32_t m_dwStrmId;
    bool m_bScreen = false; // selects the key and list names where they differ
    int m_aiValues[kKeys];                          // read through CopyValues
    uint16_t m_awChanged[kKeys - kFirstSetting + 1]; // atomic flags (a bit per reader or one), see the top
    std::atomic<uint32_t> m_valueSeq{0};            // odd while a writer stores
    std::list<Event> m_events;
    uint16_t m_wEventCount = 0;
    std::list<TextEvent> m_textEvents; // empty without T::kTextEvents
    uint16_t m_wTextEventCount = 0;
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
