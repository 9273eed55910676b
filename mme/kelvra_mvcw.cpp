#include "mme/kelvra_mvcw.h"

#include <sys/time.h>

#include <cstdio>
#include <vector>

#include "mme/mvcw.h"
#include "zos/zos_log.h"

namespace {

const char *const kKeyNames[KelvraMvcw::kKeys] = {
    "cs_a_br",     "cs_a_enc",    "cs_a_sampl",   "cr_a_mos",   "cr_a_br",         "rt_tx_loss", "rt_tx_rtt",
    "rt_tx_jitter", "rt_rx_loss", "rt_rx_rtt",    "rt_rx_jitter", "cc_agc",        "cc_agc_tgt", "cc_agc_gain",
    "cc_aec",      "cc_asc",      "cc_sts",       "cc_tx_anr",  "cc_tx_anr_mode",  "cc_rx_anr",  "cc_rx_anr_mode"};

// Code 159 is the one warning event; every other code is information.
const int kWarningCode = 159;
int kindOf(int iCode) { return iCode == kWarningCode ? 1 : 2; }

class Locked {
public:
    explicit Locked(ST_ZOS_MUTEX *m) : m_(m) { Zos_MutexLock(m_); }
    ~Locked() { Zos_MutexUnlock(m_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    ST_ZOS_MUTEX *m_;
};

} // namespace

int64_t KelvraMvcw::WallNowMs(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

KelvraMvcw::KelvraMvcw(uint32_t iStrmId) : m_dwStrmId(iStrmId)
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

KelvraMvcw::~KelvraMvcw()
{
    Zos_MutexDelete(&m_stCbMutex);
    Zos_MutexDelete(&m_stDataMutex);
}

int KelvraMvcw::KelvraRegister(bool bAll)
{
    Locked lock(&m_stDataMutex);
    if (bAll) {
        for (int i = 1; i < kReaders; i++)
            if (m_alRegs[i] == -1) {
                m_alRegs[i] = 0;
                m_aulSeen[i] = 0;
            }
        return 0;
    }
    for (int i = 1; i < kReaders; i++)
        if (m_alRegs[i] == -1) {
            m_alRegs[i] = 0;
            m_aulSeen[i] = 0;
            return i;
        }
    return MVC_ERR_KELVRA_REG;
}

void KelvraMvcw::KelvraDeregister(int iId)
{
    if (iId < 0 || iId >= kReaders)
        return;
    Locked lock(&m_stDataMutex);
    if (iId == 0) {
        for (int i = 1; i < kReaders; i++)
            m_alRegs[i] = -1;
    } else {
        m_alRegs[iId] = -1;
    }
}

int KelvraMvcw::KelvraRecord(const int *piKeys, const int *piValues, int iCount, bool bSkipRepeats)
{
    if (iCount <= 0 || !piKeys || !piValues)
        return 0;
    const int64_t now = m_pfnNow();
    if (piKeys[0] >= 0) {
        Locked lock(&m_stDataMutex);
        for (int i = 0; i < iCount; i++) {
            const int key = piKeys[i];
            if (key < 0 || key >= kKeys)
                continue; // no meaning here; the adapter never sends them
            m_aiValues[key] = piValues[i];
            if (key >= kFirstSetting)
                m_abChanged[key - kFirstSetting] = 1;
        }
        return iCount;
    }
    // An event: -1 without an extra value, -2 with one in values[2].
    if ((piKeys[0] != -1 && piKeys[0] != -2) || iCount < (piKeys[0] == -2 ? 3 : 2))
        return 0;
    const int code = piValues[1];
    const int extra = piKeys[0] == -2 ? piValues[2] : -1;
    InvokeCallback(code, extra, kindOf(code));

    int stored = 0;
    {
        Locked lock(&m_stDataMutex);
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
    EventLog(stored, code, extra);
    return stored;
}

void KelvraMvcw::EventLog(int iStored, int iCode, int iExtra)
{
    const uint32_t level = iCode == kWarningCode ? ZOS_LOG_LEVEL_WARN : ZOS_LOG_LEVEL_INFO;
    if (iExtra == -1)
        MvcLogCollection(MVC_LOG_NAME, m_dwStrmId, level, "%d = ULMA: event_code %d.", iStored, iCode);
    else
        MvcLogCollection(MVC_LOG_NAME, m_dwStrmId, level, "%d = ULMA: event_code %d, extend_info %d.", iStored,
                         iCode, iExtra);
}

void KelvraMvcw::InvokeCallback(int iCode, int iExtra, int iKind)
{
    std::map<uint64_t, EventInformInfo> copy;
    {
        Locked lock(&m_stCbMutex);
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
        const bool all = (iKind == 0 && info.bAll0) || (iKind == 1 && info.bAll1);
        if (all || info.codes.count(iCode))
            info.pfnCb(reinterpret_cast<void *>(static_cast<uintptr_t>(cookie)), iCode, pcText, len);
    }
}

const char *KelvraMvcw::GetKelvraData(int iLevel, int iFlags, int iId)
{
    if (iId < 0 || iId >= kReaders) {
        MvcSetLastError(24001, "%s(%d, %d, %d): invalid id", "GetKelvraData", iLevel, iFlags, iId);
        return nullptr;
    }
    Locked lock(&m_stDataMutex);
    if (m_alRegs[iId] == -1) {
        MvcSetLastError(24001, "%s(%d, %d, %d): not register", "GetKelvraData", iLevel, iFlags, iId);
        return nullptr;
    }
    const int64_t now = m_pfnNow();
    m_output.clear();
    char buf[128];
    if ((iFlags & 1) && iLevel >= 2) {
        for (int key = 0; key < kKeys; key++) {
            if (m_aiValues[key] == -1)
                continue;
            if (key >= kFirstSetting) {
                if (!m_abChanged[key - kFirstSetting])
                    continue;
                m_abChanged[key - kFirstSetting] = 0;
            }
            std::snprintf(buf, sizeof(buf), "%s\"%s\":%d", m_output.empty() ? "" : ",", kKeyNames[key],
                          m_aiValues[key]);
            m_output += buf;
        }
    }
    if ((iFlags & 2) && !m_events.empty()) {
        if (!m_output.empty())
            m_output += ',';
        m_output += "\"ce_event_aud\":[";
        bool first = true;
        for (const Event &e : m_events) {
            // Newer than the reader's last fetch, by serial rather than by
            // time: an event of the fetch's own millisecond is not lost.
            if (e.serial <= m_aulSeen[iId])
                continue;
            const bool warning = kindOf(e.code) == 1;
            if (!(warning ? iLevel >= 1 : iLevel >= 2))
                continue;
            if (e.extra != -1)
                std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",\"extend_info\":%d,\"timestamp\":%lld}",
                              first ? "" : ",", warning ? 'W' : 'I', e.code, e.extra,
                              static_cast<long long>(e.time));
            else
                std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",\"timestamp\":%lld}", first ? "" : ",",
                              warning ? 'W' : 'I', e.code, static_cast<long long>(e.time));
            m_output += buf;
            first = false;
        }
        m_output += ']';
        m_alRegs[iId] = now;
        m_aulSeen[iId] = m_ulSerial;
    }
    return m_output.c_str();
}

int KelvraMvcw::KelvraSetCallback(uint64_t ulCookie, PFN_MVCKELVRACB pfnCb, bool bAll0, bool bAll1)
{
    if (ulCookie == 0)
        return MVC_ERR_PARM;
    Locked lock(&m_stCbMutex);
    if (!pfnCb) {
        m_callbacks.erase(ulCookie);
        return 0;
    }
    EventInformInfo &info = m_callbacks[ulCookie];
    info.pfnCb = pfnCb;
    info.bAll0 = bAll0;
    info.bAll1 = bAll1;
    return 0;
}

int KelvraMvcw::KelvraSubscribeEvent(uint64_t ulCookie, int iEventCode)
{
    if (ulCookie == 0 || iEventCode <= 0)
        return MVC_ERR_PARM;
    Locked lock(&m_stCbMutex);
    auto it = m_callbacks.find(ulCookie);
    if (it == m_callbacks.end())
        return MVC_ERR_KELVRA_CB;
    it->second.codes.insert(iEventCode);
    return 0;
}

int KelvraMvcw::KelvraUnsubscribeEvent(uint64_t ulCookie, int iEventCode)
{
    if (ulCookie == 0)
        return MVC_ERR_PARM;
    Locked lock(&m_stCbMutex);
    auto it = m_callbacks.find(ulCookie);
    if (it == m_callbacks.end())
        return MVC_ERR_KELVRA_CB;
    // -1 ends every subscription of the cookie; another code ends its own.
    if (iEventCode == -1)
        it->second.codes.clear();
    else
        it->second.codes.erase(iEventCode);
    return 0;
}

const char *KelvraMvcw::GetStrFromKey(int iKey)
{
    if (iKey >= 0 && iKey < kKeys)
        m_keyText = kKeyNames[iKey];
    else
        m_keyText = "unknown:" + std::to_string(iKey);
    return m_keyText.c_str();
}
