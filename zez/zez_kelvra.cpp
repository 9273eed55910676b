// Kelvra quality event recorder: keyed values per device, two single values,
// number and text events (5 s de-duplication, 128 each), eleven subscribers
// that read what is new as JSON, and event callbacks by code or severity.
#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kMaxEvents = 128;
constexpr int64_t kDedupMs = 5000;
constexpr int64_t kEvictMs = 10000;
constexpr int64_t kFreshMs = 5000;
constexpr int kSubscribers = 11;
constexpr size_t kMaxText = 511;
constexpr int kDeviceKeys = 5;

// Events carry a sequence number: a subscriber resumes after the last one it
// read, so an event stored in the same millisecond as a read is not lost.
struct NumEvent {
    int64_t time;
    int code;
    int extend;
    uint64_t seq = 0;
};
struct TextEvent {
    int64_t time;
    int code;
    std::string text;
    uint64_t seq = 0;
};
struct DevValue {
    int value;
    int64_t time;
};
struct InformInfo {
    ZezKelvraEventCallback fn = nullptr;
    bool allErrors = false;
    bool allWarnings = false;
    std::set<int> codes;
};

struct Store {
    std::mutex lock; // _kelvraLock
    std::map<std::string, DevValue> devices[kDeviceKeys];
    int single[2] = {-1, -1};
    uint16_t singleMask[2] = {0, 0};
    std::deque<NumEvent> events;
    std::deque<TextEvent> textEvents;
    int64_t lastOutput[kSubscribers];
    uint64_t lastSeq[kSubscribers] = {0};
    uint64_t seq = 0;
    std::string json;
    // Between Zez_KelvraIntialize and Zez_KelvraTerminate (a process starts
    // initialised); records outside are refused.
    std::atomic<bool> running{true};

    std::shared_mutex cbLock; // _callbackLock
    std::map<void *, InformInfo> callbacks;
    // Deliveries in flight, so that a removal can wait for them to end.
    std::mutex flightLock;
    std::condition_variable flightDone;
    int inFlight = 0;

    Store() { reset(); }
    void reset()
    {
        single[0] = single[1] = -1;
        singleMask[0] = singleMask[1] = 0;
        lastOutput[0] = 0;
        for (int i = 1; i < kSubscribers; i++)
            lastOutput[i] = -1;
        for (auto &q : lastSeq)
            q = 0;
    }
};

Store &store()
{
    static Store *s = new Store(); // used by threads that may outlive static destruction
    return *s;
}

thread_local int t_delivering = 0;
std::atomic<zez::NowMsFn> g_clock{zez::wallMs};

int64_t now()
{
    return g_clock.load()();
}

const char *kKeys[] = {"cs_a_vol", "cs_v_cap_w", "cs_v_cap_h", "cs_v_cap_angle", "cr_a_vol", "cc_a_dev", "cc_a_mode"};

} // namespace

// Severity of an event code: 0 error, 1 warning, 2 info.
static int GetLevelFromEventCode(int code)
{
    switch (code) {
    case 100: case 104: case 114: case 115: case 153: case 155: case 156: case 158:
    case 200: case 203: case 205: case 206: case 211: case 264:
        return 0;
    case 113: case 116: case 117: case 118: case 119: case 152: case 154: case 157: case 160:
        return 1;
    default:
        return (code >= 225 && code <= 260) ? 0 : 2;
    }
}

static const char *eventPrefix(int level)
{
    return level == 0 ? "E" : level == 1 ? "W" : "I";
}

namespace zez {

void kelvraSetClock(NowMsFn fn)
{
    g_clock.store(fn ? fn : wallMs);
}

void kelvraResetForTest()
{
    Store &s = store();
    {
        std::lock_guard<std::mutex> l(s.lock);
        for (auto &m : s.devices)
            m.clear();
        s.events.clear();
        s.textEvents.clear();
        s.reset();
        s.json.clear();
    }
    s.running = true;
    std::unique_lock<std::shared_mutex> l(s.cbLock);
    s.callbacks.clear();
}

} // namespace zez

namespace {

void informCallbacks(int code, int level, const char *extend, int len)
{
    Store &s = store();
    std::vector<std::pair<void *, InformInfo>> copy;
    {
        std::shared_lock<std::shared_mutex> l(s.cbLock);
        if (s.callbacks.empty())
            return;
        copy.assign(s.callbacks.begin(), s.callbacks.end());
        std::lock_guard<std::mutex> f(s.flightLock);
        s.inFlight++;
    }
    t_delivering++;
    for (auto &[key, info] : copy) {
        if ((level == 0 && info.allErrors) || (level == 1 && info.allWarnings) || info.codes.count(code))
            info.fn(key, static_cast<unsigned>(code), extend, len);
    }
    t_delivering--;
    std::lock_guard<std::mutex> f(s.flightLock);
    if (--s.inFlight == 0)
        s.flightDone.notify_all();
}

// Waits until no delivery runs, unless this thread is itself delivering.
void waitDeliveries()
{
    if (t_delivering)
        return;
    Store &s = store();
    std::unique_lock<std::mutex> f(s.flightLock);
    s.flightDone.wait(f, [&] { return s.inFlight == 0; });
}

// Common steps 2-4 of recording: de-duplicate, make room, append.
template <typename List, typename Ev>
bool storeEvent(List &list, Ev &&ev, bool dedup, uint64_t &seq)
{
    if (dedup) {
        for (auto &e : list)
            if (e.code == ev.code && ev.time - e.time <= kDedupMs)
                return false;
    }
    if (static_cast<int>(list.size()) >= kMaxEvents) {
        while (static_cast<int>(list.size()) >= kMaxEvents && ev.time - list.front().time > kEvictMs)
            list.pop_front();
        if (static_cast<int>(list.size()) >= kMaxEvents)
            return false;
    }
    ev.seq = ++seq;
    list.push_back(std::forward<Ev>(ev));
    return true;
}

int recordNumber(int code, int extend, bool dedup)
{
    int level = GetLevelFromEventCode(code);
    int64_t t = now();
    char ext[16];
    if (extend != -1) {
        int n = snprintf(ext, sizeof ext, "%d", extend);
        informCallbacks(code, level, ext, n);
    } else {
        informCallbacks(code, level, nullptr, 0);
    }
    bool stored;
    {
        Store &s = store();
        std::lock_guard<std::mutex> l(s.lock);
        stored = storeEvent(s.events, NumEvent{t, code, extend}, dedup, s.seq);
    }
    int logLevel = 3 - level; // severity 0 error, 1 warning, 2 info
    if (extend == -1)
        Zez_Log(logLevel, (std::to_string(stored ? 1 : 0) + " = ULMA: event_code " + std::to_string(code) + ".").c_str());
    else
        Zez_Log(logLevel, (std::to_string(stored ? 1 : 0) + " = ULMA: event_code " + std::to_string(code) +
                           ", extend_info " + std::to_string(extend) + ".").c_str());
    return stored ? 1 : 0;
}

// Cuts a text to at most max bytes without splitting a UTF-8 character.
std::string cutText(const char *text, size_t max)
{
    size_t n = strnlen(text, max + 1);
    if (n <= max)
        return std::string(text, n);
    n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return std::string(text, n);
}

// The most ids a record call names: seven keys exist, so more is a count
// that does not match the caller's arrays.
constexpr int kMaxRecordCount = 64;

// -10001 with the last error and its line: "<code>=<fn>(<n>): <why>".
int refused(const char *fn, int n, const char *why)
{
    Zez_SetLastError(10001, "%d=%s(%d): %s", ZEZ_ERR_INVALID_ARG, fn, n, why);
    Zez_LogError("%d=%s(%d): %s", ZEZ_ERR_INVALID_ARG, fn, n, why);
    return ZEZ_ERR_INVALID_ARG;
}

} // namespace

extern "C" {

int Zez_KelvraIntialize(void)
{
    Store &s = store();
    std::lock_guard<std::mutex> l(s.lock);
    s.reset();
    s.running = true;
    return 0;
}

int Zez_KelvraTerminate(void)
{
    store().running = false;
    return 0;
}

int Zez_KelvraRecord(const int *piIds, const int *piValues, int iCount, int bDedup)
{
    if (!piIds || !piValues)
        return refused(__func__, iCount, "null array");
    if (iCount <= 0 || iCount > kMaxRecordCount)
        return refused(__func__, iCount, "count out of range");
    if (!store().running)
        return refused(__func__, iCount, "recorder terminated");
    if (piIds[0] == -1 || piIds[0] == -2) {
        if (iCount < 2)
            return refused(__func__, iCount, "event without a code");
        int extend = (piIds[0] == -2 && iCount >= 3) ? piValues[2] : -1;
        return recordNumber(piValues[1], extend, bDedup != 0);
    }
    if (piIds[0] < 0)
        return refused(__func__, iCount, "unknown id");
    Store &s = store();
    std::lock_guard<std::mutex> l(s.lock);
    for (int i = 0; i < iCount; i++) {
        if (piIds[i] == 5 || piIds[i] == 6) {
            s.single[piIds[i] - 5] = piValues[i];
            s.singleMask[piIds[i] - 5] = 0xFFFF;
        }
    }
    return 0;
}

int Zez_KelvraRecordText(const int *piIds, const char *const *ppcValues, int iCount, int bDedup)
{
    if (!piIds || !ppcValues || (iCount >= 2 && !ppcValues[1]))
        return refused(__func__, iCount, "null array");
    if (iCount < 3 || iCount > kMaxRecordCount)
        return refused(__func__, iCount, "count out of range");
    if (piIds[0] != -2)
        return refused(__func__, iCount, "unknown id");
    if (!store().running)
        return refused(__func__, iCount, "recorder terminated");
    int code = atoi(ppcValues[1]);
    std::string text = cutText(ppcValues[2] ? ppcValues[2] : "", kMaxText);
    int level = GetLevelFromEventCode(code);
    int64_t t = now();
    informCallbacks(code, level, text.c_str(), static_cast<int>(text.size()));
    bool stored;
    {
        Store &s = store();
        std::lock_guard<std::mutex> l(s.lock);
        stored = storeEvent(s.textEvents, TextEvent{t, code, text}, bDedup != 0, s.seq);
    }
    if (text.empty())
        Zez_Log(3 - level, (std::to_string(stored ? 1 : 0) + " = ULMA: event_code " + std::to_string(code) + ".").c_str());
    else
        Zez_Log(3 - level, (std::to_string(stored ? 1 : 0) + " = ULMA: event_code " + std::to_string(code) +
                            ", extend_info " + text + ".").c_str());
    return stored ? 1 : 0;
}

int Zez_KelvraRecordEvent(int bEnable, int bHasExtend, int iCode, int iExtend, int bDedup)
{
    if (!bEnable)
        return 0;
    int ids[3] = {bHasExtend ? -2 : -1, 0, 0};
    int values[3] = {0, iCode, iExtend};
    return Zez_KelvraRecord(ids, values, bHasExtend ? 3 : 2, bDedup);
}

int Zez_KelvraRecordByDeviceId(const int *piIds, const int *piValues, int iCount, const char *pcDeviceId)
{
    if (!piIds || !piValues || !pcDeviceId)
        return refused(__func__, iCount, "null argument");
    if (iCount <= 0 || iCount > kMaxRecordCount)
        return refused(__func__, iCount, "count out of range");
    if (strnlen(pcDeviceId, zez::kMaxIdLength + 1) > zez::kMaxIdLength)
        return refused(__func__, iCount, "device id over 511 characters");
    if (!store().running)
        return refused(__func__, iCount, "recorder terminated");
    Store &s = store();
    int64_t t = now();
    std::lock_guard<std::mutex> l(s.lock);
    for (int i = 0; i < iCount; i++) {
        if (piIds[i] >= 0 && piIds[i] < kDeviceKeys)
            s.devices[piIds[i]][pcDeviceId] = DevValue{piValues[i], t};
    }
    return 0;
}

int Zez_KelvraRegister(void)
{
    Store &s = store();
    {
        std::lock_guard<std::mutex> l(s.lock);
        for (int i = 1; i < kSubscribers; i++) {
            if (s.lastOutput[i] == -1) {
                s.lastOutput[i] = 0;
                s.lastSeq[i] = 0;
                return i;
            }
        }
    }
    Zez_SetLastError(10100, "%s(): id is full", __func__);
    Zez_LogError("%s(): id is full", __func__);
    return ZEZ_ERR_KELVRA_FULL;
}

int Zez_KelvraDeregister(int iId)
{
    if (iId < 1 || iId >= kSubscribers)
        return refused(__func__, iId, "invalid id");
    Store &s = store();
    {
        std::lock_guard<std::mutex> l(s.lock);
        if (s.lastOutput[iId] != -1) {
            s.lastOutput[iId] = -1;
            return 0;
        }
    }
    return refused(__func__, iId, "not register");
}

const char *Zez_GetKelvraData(int iMaxSeverity, int iFlags, int iId)
{
    if (iId < 0 || iId >= kSubscribers) {
        Zez_SetLastError(10101, "%s(%d, %d, %d): invalid id", __func__, iMaxSeverity, iFlags, iId);
        return nullptr;
    }
    Store &s = store();
    std::lock_guard<std::mutex> l(s.lock);
    if (s.lastOutput[iId] == -1) {
        Zez_SetLastError(10102, "%s(%d, %d, %d): not register", __func__, iMaxSeverity, iFlags, iId);
        return nullptr;
    }
    int64_t t = now();
    std::string &out = s.json;
    out.clear();
    if (!(iFlags & 3))
        return out.c_str();
    out = "{";
    auto member = [&](const std::string &key) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += key;
        out += "\":";
    };
    if (iFlags & 1) {
        if (iMaxSeverity >= 2) {
            for (int k = 0; k < 2; k++) {
                if (s.single[k] != -1 && (s.singleMask[k] & (1u << iId))) {
                    member(kKeys[5 + k]);
                    out += std::to_string(s.single[k]);
                }
                s.singleMask[k] &= static_cast<uint16_t>(~(1u << iId));
            }
        }
        for (int k = 0; k < kDeviceKeys; k++) {
            auto &m = s.devices[k];
            int64_t sum = 0;
            int count = 0;
            bool stale = false;
            for (auto &[dev, v] : m) {
                if (t - v.time > kFreshMs) {
                    stale = true;
                    continue;
                }
                if (count == 0) {
                    member(std::string(kKeys[k]) + "_list");
                    out += '[';
                } else {
                    out += ',';
                }
                out += "{\"id\":\"";
                zez::appendEscaped(out, dev.c_str());
                out += "\",\"val\":" + std::to_string(v.value) + "}";
                sum += v.value;
                count++;
            }
            if (count) {
                out += ']';
                member(kKeys[k]);
                out += std::to_string(sum / count);
            }
            if (m.size() > 19 && stale) {
                for (auto it = m.begin(); it != m.end();)
                    it = (t - it->second.time > kFreshMs) ? m.erase(it) : std::next(it);
            }
        }
        if (!(iFlags & 2)) {
            if (out.size() == 1)
                out.clear();
            else
                out += '}';
            return out.c_str();
        }
    }
    member("ce_event_zez");
    out += '[';
    bool first = true;
    uint64_t last = s.lastSeq[iId];
    auto open = [&](int code, int level) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"event_code\":\"";
        out += eventPrefix(level);
        out += std::to_string(code) + "\"";
    };
    for (auto &e : s.events) {
        int level = GetLevelFromEventCode(e.code);
        if (level > iMaxSeverity || e.seq <= last)
            continue;
        open(e.code, level);
        if (e.extend != -1)
            out += ",\"extend_info\":" + std::to_string(e.extend);
        out += ",\"timestamp\":" + std::to_string(e.time) + "}";
    }
    for (auto &e : s.textEvents) {
        int level = GetLevelFromEventCode(e.code);
        if (level > iMaxSeverity || e.seq <= last)
            continue;
        open(e.code, level);
        if (!e.text.empty()) {
            out += ",\"extend_info\":\"";
            zez::appendEscaped(out, e.text.c_str(), kMaxText);
            out += '"';
        }
        out += ",\"timestamp\":" + std::to_string(e.time) + "}";
    }
    out += "]}";
    s.lastOutput[iId] = t;
    s.lastSeq[iId] = s.seq;
    return out.c_str();
}

int Zez_KelvraSetCallback(void *pKey, ZezKelvraEventCallback pfn, int bAllErrors, int bAllWarnings)
{
    if (!pKey)
        return ZEZ_ERR_INVALID_ARG;
    Store &s = store();
    {
        std::unique_lock<std::shared_mutex> l(s.cbLock);
        if (pfn) {
            InformInfo &info = s.callbacks[pKey];
            info.fn = pfn;
            info.allErrors = bAllErrors != 0;
            info.allWarnings = bAllWarnings != 0;
            return 0;
        }
        s.callbacks.erase(pKey);
    }
    waitDeliveries();
    return 0;
}

int Zez_KelvraSubscribeEvent(void *pKey, int iCode)
{
    if (!pKey || iCode <= 0)
        return ZEZ_ERR_INVALID_ARG;
    Store &s = store();
    std::unique_lock<std::shared_mutex> l(s.cbLock);
    auto it = s.callbacks.find(pKey);
    if (it == s.callbacks.end())
        return ZEZ_ERR_KELVRA_NO_KEY;
    it->second.codes.insert(iCode);
    return 0;
}

int Zez_KelvraUnsubscribeEvent(void *pKey, int iCode)
{
    if (!pKey)
        return ZEZ_ERR_INVALID_ARG;
    Store &s = store();
    std::unique_lock<std::shared_mutex> l(s.cbLock);
    auto it = s.callbacks.find(pKey);
    if (it == s.callbacks.end())
        return ZEZ_ERR_KELVRA_NO_KEY;
    if (iCode == -1)
        it->second.codes.clear();
    else
        it->second.codes.erase(iCode);
    return 0;
}

} // extern "C"

namespace zez {

long kelvraRecordEngineEvent(int32_t keys[], int32_t values[], unsigned long count, int dedup)
{
    if (count == 0 || !keys || !values || (keys[0] != -1 && keys[0] != -2))
        return 0;
    return Zez_KelvraRecordEvent(1, keys[0] == -2, values[1], values[2], dedup);
}

} // namespace zez
