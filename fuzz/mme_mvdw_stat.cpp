// The once-a-second statistics refill fed with any engine answers: the
// RTCP figures come from the peer's reports, so loss, jitter, round trip
// and counters may be anything. Each 57-byte step gives the engine's
// results and values, the stream's switches and the clock's advance; the
// statistics texts must keep their layout and every level stay 0 to 5.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/mme_fuzz.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "platform/clock/mono_clock.h"

namespace {

// The engine's answers for one step.
class StatFuzzVie : public MvdwVie {
public:
    StatFuzzVie() { m_bDouble = true; }
    // Answers every engine call by name: the six in kNames fail when their bit in uiFail is set,
    // any other returns 0. With uiFail 5, GetSentRTCPStatistics and GetRTPStatistics return -1.
    bool Intercept(const char *name, const std::string &, int *r) override
    {
        // Made a string so that == compares the text and not the pointers.
        const std::string n = name;
        *r = 0;
        for (int k = 0; k < 6; k++)
            if (n == kNames[k])
                *r = (uiFail >> k) & 1 ? -1 : 0;
        return true;
    }
    // Supplies the value at one output position. False means there is none for that name or index;
    // the two counter calls share adCount, and both bandwidth calls share dBw.
    bool OutValue(const char *name, int i, double *v) override
    {
        const std::string n = name;
        if (n == "GetSentRTCPStatistics" && i < 6)
            *v = adSent[i];
        else if (n == "GetReceivedRTCPStatistics" && i < 6)
            *v = adRecv[i];
        else if ((n == "GetRTPStatistics" || n == "GetTotalDataCounters") && i < 4)
            *v = adCount[i];
        else if (n == "GetEstimatedSendBandwidth" || n == "GetEstimatedReceiveBandwidth")
            *v = dBw;
        else
            return false;
        return true;
    }
    static constexpr const char *kNames[6] = {"GetSentRTCPStatistics", "GetReceivedRTCPStatistics",
                                              "GetRTPStatistics",      "GetTotalDataCounters",
                                              "GetEstimatedSendBandwidth", "GetEstimatedReceiveBandwidth"};
    unsigned uiFail = 0;
    double adSent[6] = {}, adRecv[6] = {}, adCount[4] = {}, dBw = 0;
};

StatFuzzVie *g_statVie = nullptr;
MvdwVideoEngine *g_statEngine = nullptr;
ST_MVDW_STRM *g_statStrm = nullptr;
// The clock the engine reads. It is never reset between inputs and only moves forward.
int64_t g_statNowMs = 1000;

int64_t statFuzzNow()
{
    return g_statNowMs;
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. The casts keep a high top byte from being
// shifted into an int's sign bit.
uint32_t statWord(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void statCheck(const char *t, const char *tpl, unsigned rows)
{
    mmeFuzzCheckRows(t, tpl, rows, MVDW_STAT_ROW);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStart();
    if (Mme_Start() != 0 || !Mvdw_LocateMgr())
        abort();
    wexo::platform::setMonoClock(&statFuzzNow);
    // The engine and g_statVie share one object, so values written there for a step are what the
    // engine's calls return.
    g_statEngine = new MvdwVideoEngine(g_statVie = new StatFuzzVie);
    g_statStrm = Mvdw_StrmGet();
    if (!g_statStrm || !g_statStrm->pcStatText || !g_statStrm->pcSentStat || !g_statStrm->pcRecvStat)
        abort();
    g_statStrm->iChnId = 3;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kStep = 57;
    // At most 64 steps, 3648 bytes. A tail shorter than a step is ignored: 120 bytes make two
    // steps and leave 6 unused.
    if (size > kStep * 64)
        return 0;
    ST_MVDW_STRM *s = g_statStrm;
    for (size_t at = 0; at + kStep <= size; at += kStep) {
        const uint8_t *p = data + at;
        g_statVie->uiFail = p[0];
        const uint8_t f = p[1];
        s->bRtcp = f & 1;
        s->bSend = (f >> 1) & 1;
        s->bRecv = (f >> 2) & 1;
        s->bSendActive = (f >> 3) & 1;
        s->bRecvAlive = (f >> 4) & 1;
        // Puts the tick count two increments short of wrapping to zero; otherwise it carries on
        // from the step before.
        s->dwStatTicks = (f >> 5) & 1 ? 0xFFFFFFFEu : s->dwStatTicks;
        s->iSendNetwStatus = static_cast<int8_t>(p[2]);
        s->iRecvNetwStatus = static_cast<int8_t>(p[3]);
        // In the getters' types: a 16-bit fraction, unsigned counters, a signed round trip.
        for (int k = 0; k < 6; k++) {
            double *out[2] = {&g_statVie->adSent[k], &g_statVie->adRecv[k]};
            for (int d = 0; d < 2; d++) {
                // Sent words take bytes 4 to 27 and received ones 28 to 51. The last, d 1 and k 5,
                // starts at 48, just before the counters at 52.
                const uint32_t w = statWord(p + 4 + 24 * d + 4 * k);
                *out[d] = k == 0   ? static_cast<double>(w & 0xFFFF)
                          : k == 5 ? static_cast<double>(static_cast<int32_t>(w))
                                   : static_cast<double>(w);
            }
        }
        // One word gives four counters. The product is unsigned and wraps at 32 bits, so
        // 0x80000000 gives 0 for k 1.
        for (int k = 0; k < 4; k++)
            g_statVie->adCount[k] = statWord(p + 52) * (k + 1u);
        g_statVie->dBw = p[56] * 1000.0;
        s->stAcc.qwSendStart = s->stAcc.qwRecvStart = (f >> 6) & 1 ? 1 : 0;
        // Bytes 52 to 56 serve twice, as counters and bandwidth above and as window figures here,
        // which keeps the step at 57 bytes.
        s->stAcc.dwWindowFrCnt = p[52];
        s->stAcc.dwWindowFrSum = p[53] * 30u;
        s->stAcc.dwWindowDiscSum1 = p[54];
        s->stAcc.dwWindowDiscSum2 = p[55];
        s->dwRecvFrameRate = p[56];
        if (!s->stAcc.qwWindowStart)
            s->stAcc.qwWindowStart = 1;
        // Advances by 5000 ms or by 0 to 255 ms, before the refill, so the refill sees the new
        // time.
        g_statNowMs += (f >> 7) & 1 ? 5000 : p[55];
        g_statEngine->StatFillRtpRtcp(s);
        statCheck(s->pcStatText, g_pcMvdwStatTemplate, MVDW_STAT_ROWS);
        statCheck(s->pcSentStat, g_pcMvdwSentTemplate, MVDW_SENT_ROWS);
        statCheck(s->pcRecvStat, g_pcMvdwRecvTemplate, MVDW_RECV_ROWS);
        // Checked after every step, so a bad level cannot be hidden by a later refill. MVDW_NONE
        // is accepted besides 0 to 5.
        if ((s->dwSendQuality > 5 && s->dwSendQuality != MVDW_NONE) ||
            (s->dwRecvQuality > 5 && s->dwRecvQuality != MVDW_NONE))
            abort();
    }
    return 0;
}
