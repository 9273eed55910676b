// The diagnostics module "ZIZ_DIAG" (ziz/ziz_diag.h).
#include "ziz/ziz_diag.h"
#include "ziz/ziz_diag_impl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "Common/Common.h"
#include "Common/Net.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "util/zlcs.h"
#include "ziz/BandwidthDetection/BandwidthDetectionAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_cli_cfg.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_diag.h"
#include "zos/zos_evnt.h"
#include "zos/zos_http.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace Pirol {

// Receiver of "Diagnosis" pushes: copies the parameters and posts them to task 15.
class ZizDiagMessageReceiver : public Client::MessageReceiver {
public:
    using Client::MessageReceiver::onOnlineMessage;
    void onOnlineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        post(params, "onOnlineMessage perform.");
    }
    void onOfflineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        post(params, "onOfflineMessage perform.");
    }

private:
    static void post(const Common::StrStrMap &params, const char *failLine)
    {
        auto *copy = new Common::StrStrMap(params);
        if (Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(Ziz_DiagProcMsg), "%p", static_cast<void *>(copy)) != 0) {
            ZIZ_LOGE("%s", failLine);
            delete copy;
        }
    }
};

} // namespace Pirol

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

std::atomic<bool> g_receiverOn{false};

// Transport test: ids set by start and stop, read by the media connection's threads.
std::atomic<uint32_t> m_zZizDiagTestTaskId{kNone};
std::atomic<uint32_t> m_zZizDiagTestTmrId{kNone};
std::atomic<uint32_t> m_iZizDiagTestSessId{0};
std::atomic<uint32_t> m_iMtcdiagTestLastTs{0};
std::atomic<bool> g_lastTsSet{false};
ST_ZIZ_DIAG_TEST_STS m_stZizDiagTestSts; // on the task "DIAGTPT" only

uint32_t localMs() { return static_cast<uint32_t>(Common::getCurTicks()); }

// now is more than `gap` ms after `then`, across a wrap of the counter.
bool after(uint32_t now, uint32_t then, uint32_t gap) { return static_cast<int32_t>(now - then) > static_cast<int32_t>(gap); }

bool lookup(const Common::StrStrMap &m, const char *key, std::string &out)
{
    auto it = m.find(Common::String(key));
    if (it == m.end())
        return false;
    out = it->second.c_str();
    return true;
}

// A decimal number of the whole text; false otherwise.
bool decimal(const std::string &text, long long &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0')
        return false;
    out = v;
    return true;
}

void postNtfn(ST_RSD_NTFN *n)
{
    if (n)
        Rsd_EnbPostNtfn(n);
}

void postSimple(const char *name) { postNtfn(Rsd_NtfnCreate(name)); }

void postStop() { Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(Ziz_DiagTptTestStopInner), nullptr); }

uint32_t readWord(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putWord(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void applyUpdate(ST_ZIZ_DIAG_TEST_STS *s, uint32_t w0, uint32_t w1, uint32_t now, uint32_t w5, uint32_t w6,
                 uint32_t w7, uint32_t sample)
{
    s->iPeerSeq = w0;
    s->iPeerSendTime = w1;
    s->iPeerRecvTime = now;
    s->iRecvKbps = w5;
    s->iRecvLostRatio = w6;
    s->iRecvDelay = w7;
    // Rtt += sample/16 - Rtt/16, kept at 16 times the scale: in whole milliseconds each
    // step's truncation would hold the average up to 15 ms below the samples. With one sample
    // a second an average from 0 would take half a minute to come near the path's round trip,
    // so the first real sample starts it.
    if (s->ullRttScaled == 0)
        s->ullRttScaled = static_cast<uint64_t>(sample) * 16;
    else
        s->ullRttScaled = s->ullRttScaled - s->ullRttScaled / 16 + sample;
    s->iRtt = static_cast<uint32_t>((s->ullRttScaled + 8) / 16);
}

// The number after a label up to the next CR; false when missing or not a number.
bool labelNumber(const char *text, const char *label, uint32_t &out)
{
    const char *at = strstr(text, label);
    if (!at)
        return false;
    at += strlen(label);
    const char *end = strchr(at, '\r');
    std::string num = end ? std::string(at, static_cast<size_t>(end - at)) : std::string(at);
    while (!num.empty() && (num.back() == ' ' || num.back() == '\n'))
        num.pop_back();
    long long v = 0;
    if (!decimal(num, v) || v < 0 || v > 0xFFFFFFFFLL)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- arithmetic

uint32_t Ziz_DiagTptProbeLen(const ST_ZIZ_DIAG_TEST_STS *s)
{
    if (!s || s->iSendKbps == 0)
        return 0;
    uint64_t len = s->iMeasuredKbps ? s->iProbeLen : static_cast<uint64_t>(s->iSendKbps) * 125 / 100;
    if (len <= ZIZ_DIAG_PROBE_MIN)
        return 0;
    return len >= ZIZ_DIAG_PROBE_MAX ? ZIZ_DIAG_PROBE_MAX : static_cast<uint32_t>(len);
}

void Ziz_DiagTptAdapt(ST_ZIZ_DIAG_TEST_STS *s, uint32_t now)
{
    const uint32_t elapsed = s->iLastReportTime == 0 ? 10u : now - s->iLastReportTime;
    s->iMeasuredKbps = elapsed ? static_cast<uint32_t>(static_cast<uint64_t>(s->iBytesSent) * 8 / elapsed) : 0;
    uint32_t l = s->iProbeLen;
    const uint32_t want = s->iSendKbps, got = s->iMeasuredKbps;
    if (static_cast<uint64_t>(got) + l / 16 < want)
        l += (want - got) / 2;
    else if (got > want)
        l /= 2;
    else
        l -= l / 16;
    s->iLastReportTime = now;
    s->iProbeLen = l;
    s->iBytesSent = 0;
}

void Ziz_DiagTptParseSts(ST_ZIZ_DIAG_TEST_STS *s, const char *text)
{
    if (!s || !text)
        return;
    uint32_t v = 0;
    if (labelNumber(text, "Send delay(ms) : ", v))
        s->iSendDelay = v;
    if (labelNumber(text, "Send loss(%)   : ", v))
        s->iSendLostRatio = v;
}

uint32_t Ziz_DiagTptRttSample(uint32_t now, const uint32_t w[8])
{
    if (w[1] == 0 || w[3] == 0 || w[4] == 0)
        return 0;
    return now - w[1] - w[3] + w[4];
}

void Ziz_DiagTptTestUpdate(ST_ZIZ_DIAG_TEST_STS *s, uint32_t now, const uint32_t w[8])
{
    applyUpdate(s, w[0], w[1], now, w[5], w[6], w[7], Ziz_DiagTptRttSample(now, w));
}

void Ziz_DiagTptFillProbe(ST_ZIZ_DIAG_TEST_STS *s, uint32_t now, uint8_t *buf, uint32_t len)
{
    memset(buf, 0, len);
    const uint32_t words[8] = {s->iNextSeq++,      now,          s->iPeerSeq,      s->iPeerSendTime,
                               s->iPeerRecvTime,   s->iSendKbps, s->iSendLostRatio, s->iSendDelay};
    for (int i = 0; i < 8; ++i)
        putWord(buf + 4 * i, words[i]);
}

int Ziz_DiagTptTestIsRunning(void) { return m_zZizDiagTestTaskId.load() != kNone ? 1 : 0; }

// ---------------------------------------------------------------- requests

int32_t Ziz_DiagOnClientInited(void)
{
    Common::Handle<Client::Client> client = Arc_AcRetainClient();
    if (!client) {
        ZIZ_LOGE("DiagInit add message receiver.");
        return 1;
    }
    try {
        client->addMessageReceiver(ZIZ_DIAG_MSG_TYPE, new Pirol::ZizDiagMessageReceiver());
    } catch (...) {
        ZIZ_LOGE("DiagInit add message receiver.");
        return 1;
    }
    g_receiverOn = true;
    return 0;
}

uint32_t Ziz_DiagInit(void) { return static_cast<uint32_t>(Arc_AcPerformClientInitedTask(Ziz_DiagOnClientInited)); }

uint32_t Ziz_DiagDestroy(void)
{
    Ziz_DiagTptTestStopInner();
    if (g_receiverOn.exchange(false)) {
        if (Common::Handle<Client::Client> client = Arc_AcRetainClient())
            client->removeMessageReceiver(ZIZ_DIAG_MSG_TYPE);
        ZIZ_LOGI("DiagDestroy remove message receiver.");
    }
    return 0;
}

void Ziz_DiagProcMsg(void *pMap)
{
    auto *m = static_cast<Common::StrStrMap *>(pMap);
    if (!m) {
        ZIZ_LOGW("DiagProcMsg no parameters.");
        return;
    }
    std::string method, expires, id;
    if (!lookup(*m, "Method", method)) {
        ZIZ_LOGE("DiagProcMsg no method.");
        delete m;
        return;
    }
    const bool hasExpires = lookup(*m, "Expires", expires);
    const bool hasId = lookup(*m, "Id", id);
    delete m;
    if (method == "UploadLogs") {
        const int64_t now = Zos_Time(nullptr);
        long long exp = 0;
        // A text that is no number reads as 0: long past.
        if (hasExpires && (!decimal(expires, exp) || exp < now)) {
            ZIZ_LOGI("DiagProcMsg Expired");
            return;
        }
        ST_ZOS_SYS_TIME t{};
        Zos_Time2SysTime(now, &t);
        char stamp[32] = {0};
        // The OS layer writes the hour as "hh".
        Zos_SysTime2StrX(stamp, sizeof stamp, "YYYYMMDDhhmmss", &t);
        const char *appId = Zlcs_GetAppId();
        const std::string name = std::string(appId ? appId : "") + "_" + stamp + ".tgz";
        ZJSON *o = Zjson_CreateObject();
        Zjson_ObjectAdd(o, "ArchiveName", Zjson_CreateString(name.c_str()));
        Zjson_ObjectAdd(o, "DeviceId", Zjson_CreateString(Zlcs_GetDeviceId()));
        Zjson_ObjectAdd(o, "Memo", Zjson_CreateString(appId));
        ZJSON *paths = Zjson_CreateArray();
        Zjson_ArrayAdd(paths, 0xFFFFFFFFu, Zjson_CreateString(Ziz_CliCfgGetLogDirInner()));
        Zjson_ObjectAdd(o, "Paths", paths);
        char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
        Zjson_Delete(o);
        if (text && Ziz_AcvCommitJInner(0, text, 0) == 0)
            ZIZ_LOGI("DiagProcMsg Commit %s.", name.c_str());
        else
            ZIZ_LOGE("DiagProcMsg Commit %s Failed.", name.c_str());
        Zos_SysStrFree(text);
        return;
    }
    ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_DIAG_NTFN_REQUEST);
    if (!n)
        return;
    Rsd_NtfnAddStr(n, "ZizDiagMethodKey", method.c_str());
    if (hasId)
        Rsd_NtfnAddStr(n, "ZizDiagIdKey", id.c_str());
    if (hasExpires) {
        long long exp = 0;
        if (!decimal(expires, exp) || exp < 0)
            exp = 0;
        Rsd_NtfnAddNum(n, "ZizDiagExpiresTimeKey", static_cast<unsigned long>(exp));
    }
    ZIZ_LOGI("DiagProcMsg %s.", method.c_str());
    if (Rsd_EnbLeaveNtfnX(n) != 0) {
        ZIZ_LOGE("DiagProcMsg notify %s.", method.c_str());
        Rsd_NtfnDelete(n);
    }
}

// ---------------------------------------------------------------- reachability

void Ziz_DiagProcHttpStatus(const char *, uintptr_t cookie, uintptr_t connId, uintptr_t status)
{
    const int32_t st = static_cast<int32_t>(status);
    if (st >= 1 && st <= 199)
        return; // the final status follows
    auto *url = reinterpret_cast<char *>(cookie);
    ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_DIAG_NTFN_REACHABLE);
    if (n) {
        Rsd_NtfnAddStr(n, "Uri", url);
        Rsd_NtfnAddBool(n, "Reachable", st >= 0);
        if (Rsd_EnbLeaveNtfnX(n) != 0)
            Rsd_NtfnDelete(n);
    }
    if (st < 0)
        ZIZ_LOGE("DiagProcHttpStatus <%s> unreachable.", url);
    else
        ZIZ_LOGI("DiagProcHttpStatus <%s> reachable.", url);
    Zos_HttpUnsubEvnt(static_cast<uint32_t>(connId), ZOS_TASK_ID_UI, cookie,
                      reinterpret_cast<PFN_ZOSEHCB>(Ziz_DiagProcHttpStatus));
    Zos_SysStrFree(url);
    Zos_HttpClose(static_cast<uint32_t>(connId));
}

int Ziz_DiagCheckReachable(const char *pcUrl)
{
    const char *url = pcUrl && *pcUrl ? pcUrl : ZIZ_DIAG_DFT_REACH_URL;
    uint32_t id = Zos_HttpOpenX(url, 0);
    if (id == ZOS_HTTP_INVALID_ID) {
        ZIZ_LOGE("DiagCheckReachable create.");
        return 1;
    }
    Zos_HttpSetProp(id, "Content-Length", "0");
    char *copy = Zos_SysStrAlloc(url);
    const uintptr_t cookie = reinterpret_cast<uintptr_t>(copy);
    Zos_HttpSubEvnt(id, ZOS_TASK_ID_UI, cookie, reinterpret_cast<PFN_ZOSEHCB>(Ziz_DiagProcHttpStatus));
    if (!copy || Zos_HttpConn(id) != 0) {
        ZIZ_LOGE("DiagCheckReachable connect <%s>.", url);
        Zos_HttpUnsubEvnt(id, ZOS_TASK_ID_UI, cookie, reinterpret_cast<PFN_ZOSEHCB>(Ziz_DiagProcHttpStatus));
        Zos_SysStrFree(copy);
        Zos_HttpClose(id);
        return 1;
    }
    ZIZ_LOGI("DiagCheckReachable <%s>.", url);
    return 0;
}

// ---------------------------------------------------------------- transport test

static void Ziz_DiagTptTestUpdataBw(uint32_t kbps) { m_stZizDiagTestSts.iSendKbps = kbps; }

static void Ziz_DiagTptTestUpdateMsg(uint32_t w0, uint32_t w1, uint32_t now, uint32_t w5, uint32_t w6, uint32_t w7,
                                     uint32_t sample)
{
    applyUpdate(&m_stZizDiagTestSts, w0, w1, now, w5, w6, w7, sample);
}

static void postBw(int32_t kbps)
{
    const uint32_t task = m_zZizDiagTestTaskId.load();
    if (task != kNone)
        Zos_ModPerform(task, Ziz_Proc(Ziz_DiagTptTestUpdataBw), "%u", static_cast<uint32_t>(kbps < 0 ? 0 : kbps));
}

static void Ziz_DiagTptTestOnSendReset(uint32_t, uint32_t, uintptr_t, int32_t kbps) { postBw(kbps); }
static void Ziz_DiagTptTestOnCapChanged(uint32_t, uint32_t, uintptr_t, int32_t kbps) { postBw(kbps); }

static void Ziz_DiagTptTestOnRecv(uint32_t, uint32_t, uintptr_t, const uint8_t *data, uint32_t len)
{
    const uint32_t task = m_zZizDiagTestTaskId.load();
    if (!data || len < 32 || task == kNone)
        return;
    // When the answer came in at the socket: a thread held up on its way here is no round trip.
    const uint32_t now = static_cast<uint32_t>(Common::getArrivalTicks());
    if (g_lastTsSet.load() && static_cast<int32_t>(now - m_iMtcdiagTestLastTs.load()) < 1000)
        return;
    m_iMtcdiagTestLastTs = now;
    g_lastTsSet = true;
    uint32_t w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = readWord(data + 4 * i);
    Zos_ModPerform(task, Ziz_Proc(Ziz_DiagTptTestUpdateMsg), "%u %u %u %u %u %u %u", w[0], w[1], now, w[5], w[6],
                   w[7], Ziz_DiagTptRttSample(now, w));
}

static void Ziz_DiagTptTestStartDelegate(void)
{
    std::string first, second;
    Common::Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent("#BandwidthDetection");
    if (agent) {
        Common::String a, b;
        bool ok = false;
        try {
            ok = BandwidthDetection::BandwidthDetectionAgent(agent).start(Common::StrStrMap(), a, b);
        } catch (...) {
            ok = false;
        }
        if (!ok)
            ZIZ_LOGE("DiagTptTestStartDelegate create agent.");
        first = a.c_str();
        second = b.c_str();
    }
    if (first.empty() || second.empty()) {
        postSimple(ZIZ_DIAG_NTFN_TPT_FAIL);
        postStop();
        return;
    }
    memset(&m_stZizDiagTestSts, 0, sizeof m_stZizDiagTestSts);
    g_lastTsSet = false;
    const uint32_t mc = Arc_McOpen();
    if (mc == 0) {
        ZIZ_LOGE("DiagTptTestStartDelegate create session.");
        postSimple(ZIZ_DIAG_NTFN_TPT_FAIL);
        postStop();
        return;
    }
    m_iZizDiagTestSessId = mc;
    Arc_McAddStrmX(mc, 0, Ziz_DiagTptTestOnRecv, 0);
    Arc_McRudpSetParms(mc, 0, 100, 2000, Ziz_DiagTptTestOnSendReset, Ziz_DiagTptTestOnCapChanged);
    Arc_McRudpEnable(mc, 1);
    // The round trip is the path's: a probe does not wait to share a packet with the next, and
    // its word 1 is the time it leaves, not the time it was queued behind the channel's start.
    Arc_McRudpSetProbe(mc, 4);
    Arc_McStart(mc, first.c_str(), second.c_str(), nullptr, 0);
    Zos_TimerStartX(m_zZizDiagTestTmrId.load(), 10);
    postSimple(ZIZ_DIAG_NTFN_TPT_OK);
}

static void tick()
{
    const uint32_t mc = m_iZizDiagTestSessId.load();
    if (mc == 0)
        return;
    ST_ZIZ_DIAG_TEST_STS *s = &m_stZizDiagTestSts;
    const uint32_t now = localMs();
    const bool report = s->iLastReportTime == 0 ? now > 1000 : after(now, s->iLastReportTime, 1000);
    if (report) {
        char buf[512];
        uint32_t len = sizeof buf;
        if (Arc_GetSts(mc, buf, &len) == 0) {
            buf[sizeof buf - 1] = '\0';
            Ziz_DiagTptParseSts(s, buf);
        }
    }
    const uint32_t probe = Ziz_DiagTptProbeLen(s);
    if (probe) {
        static uint8_t packet[ZIZ_DIAG_PROBE_MAX]; // the task's own: one tick at a time
        Ziz_DiagTptFillProbe(s, now, packet, probe);
        Arc_McSend(mc, 0, packet, probe);
        s->iBytesSent += probe;
    }
    if (!report)
        return;
    if (ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_DIAG_NTFN_TPT_STS)) {
        Rsd_NtfnAddNum(n, "Rtt", s->iRtt);
        Rsd_NtfnAddNum(n, "SendKbps", s->iSendKbps);
        Rsd_NtfnAddNum(n, "SendLostRatio", s->iSendLostRatio);
        Rsd_NtfnAddNum(n, "SendDelay", s->iSendDelay);
        Rsd_NtfnAddNum(n, "ReceiveKbps", s->iRecvKbps);
        Rsd_NtfnAddNum(n, "ReceiveLostRatio", s->iRecvLostRatio);
        Rsd_NtfnAddNum(n, "ReceiveDelay", s->iRecvDelay);
        postNtfn(n);
    }
    ZIZ_LOGI("DiagTptTestEntry rtt:%u send:%u,%u,%u recv:%u,%u,%u", s->iRtt, s->iSendKbps, s->iSendLostRatio,
             s->iSendDelay, s->iRecvKbps, s->iRecvLostRatio, s->iRecvDelay);
    const uint32_t used = s->iProbeLen;
    Ziz_DiagTptAdapt(s, now);
    ZIZ_LOGI("DiagTptTestEntry %u %u %u %u", used, s->iMeasuredKbps, s->iSendKbps, s->iProbeLen);
}

static int32_t Ziz_DiagTptTestEntry(ST_ZOS_MSG *msg)
{
    if (msg && Zos_MsgGetSendTaskId(msg) == Zos_TimerGetTaskId())
        tick();
    return 0;
}

int Ziz_DiagTptTestStart(void)
{
    if (m_zZizDiagTestTaskId.load() != kNone) {
        ZIZ_LOGE("DiagTptTestStart already started.");
        return 1;
    }
    uint32_t task = kNone;
    if (Zos_ModTaskStart("DIAGTPT", 4, 5000, 0, 1, nullptr, nullptr, Ziz_DiagTptTestEntry, &task) != 0) {
        ZIZ_LOGE("DiagTptTestStart start manager module.");
        return 1;
    }
    m_zZizDiagTestTaskId = task;
    uint32_t tmr = kNone;
    if (Zos_TimerCreateX(task, 1, 0, 0, nullptr, &tmr) != 0) {
        ZIZ_LOGE("DiagTptTestStart create timer.");
        m_zZizDiagTestTaskId = kNone;
        Zos_ModTaskStop(task);
        return 1;
    }
    m_zZizDiagTestTmrId = tmr;
    if (Zos_ModPerform(task, Ziz_Proc(Ziz_DiagTptTestStartDelegate), nullptr) != 0) {
        Ziz_DiagTptTestStopInner();
        return 1;
    }
    ZIZ_LOGI("DiagTptTestStart.");
    return 0;
}

void Ziz_DiagTptTestStopInner(void)
{
    const uint32_t task = m_zZizDiagTestTaskId.load();
    if (task == kNone)
        return;
    ZIZ_LOGI("DiagTptTestStop.");
    const uint32_t tmr = m_zZizDiagTestTmrId.exchange(kNone);
    if (tmr != kNone) {
        Zos_TimerStop(tmr);
        Zos_TimerDelete(tmr);
    }
    if (Common::Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent("#BandwidthDetection")) {
        try {
            BandwidthDetection::BandwidthDetectionAgent(agent).stop_begin(Common::Handle<Common::AgentAsync>(),
                                                                          Common::StrStrMap());
        } catch (...) {
        }
    }
    Zos_ModTaskStop(task);
    m_zZizDiagTestTaskId = kNone;
    const uint32_t mc = m_iZizDiagTestSessId.exchange(0);
    if (mc != 0) {
        Arc_McRmvStrm(mc, 0);
        Arc_McClose(mc);
    }
}

void Ziz_DiagTptTestStop(void) { Ziz_DiagTptTestStopInner(); }

int Ziz_DiagSetAutoCommit(int bAuto)
{
    if (bAuto != 0 && bAuto != 1)
        return 1;
    return Zos_CfgSetDiagCommitMode(static_cast<uint32_t>(bAuto ^ 1)) == 0 ? 0 : 1;
}

int Ziz_DiagCommit(void) { return Zos_DiagCommit() == 0 ? 0 : 1; }

} // extern "C"
