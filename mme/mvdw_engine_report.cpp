/* The video adapter's session report, traffic totals, statistics texts and
 * realtime JSON: reads of the running figures the "MVD" task keeps in each
 * stream record and of the engine's counters, under the layer's lock. */
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"

namespace {

// A window shorter than this after its mark counts only its accumulated time:
// the first seconds of a window give no rate.
constexpr uint64_t kMvdwRptMinSpanUs = 2000000;
// The configuration section of the full statistics text starts here.
constexpr size_t kMvdwRptCfgOffset = 1512;

const char kMvdwRptBadId[] = "invalid stream id.";

// sum / count in single precision, rounded to nearest; 0 without samples.
uint32_t mvdwRptRoundAvg(uint32_t dwSum, uint32_t dwCnt)
{
    if (dwCnt == 0)
        return 0;
    return static_cast<uint32_t>(static_cast<float>(dwSum) / static_cast<float>(dwCnt) + 0.5);
}

// kbit/s over the window: the byte difference wraps in 32 bits (the engine's
// counters do), the product is taken in 64 (32 bits overflow past 536 kB).
uint32_t mvdwRptWindowKbps(uint32_t dwBytes, uint32_t dwBase, uint64_t qwAccUs, uint64_t qwMarkUs, uint64_t qwNowUs)
{
    uint64_t span = qwAccUs;
    if (qwMarkUs != 0 && qwNowUs > qwMarkUs + kMvdwRptMinSpanUs)
        span += qwNowUs - qwMarkUs;
    if (span == 0)
        return 0;
    const uint64_t bytes = static_cast<uint32_t>(dwBytes - dwBase);
    return static_cast<uint32_t>(bytes * 8u * 1000u / span);
}

int mvdwRptScore(double d)
{
    int v = static_cast<int>(d); // truncation toward zero, as the formula has it
    return v < 0 ? 0 : v > 100 ? 100 : v;
}

// 1..5 from the receive bitrate class and the rtt, loss and jitter scores.
uint32_t mvdwRptQualityLevel(uint32_t dwRecvKbps, uint32_t dwRtt, uint32_t dwLossPm, uint32_t dwJitter)
{
    const int c = dwRecvKbps >= 800 ? 5 : dwRecvKbps >= 400 ? 4 : dwRecvKbps >= 200 ? 3 : dwRecvKbps >= 100 ? 2 : 1;
    const int a = mvdwRptScore(static_cast<double>(dwRtt) * -0.0394 + 98.924);
    const int b = mvdwRptScore(static_cast<double>(dwLossPm / 10) * -1.4257 + 102.36);
    const int g = mvdwRptScore(static_cast<double>(dwJitter) * -0.353 + 98.836);
    const int f = a * b * g;
    if (c >= 4 && f >= 900000)
        return 5;
    if (c >= 3 && f >= 700000)
        return 4;
    if (c >= 3 && f >= 500000)
        return 3;
    if (c >= 2 && f >= 300000)
        return 2;
    return 1;
}

double mvdwRptClamp15(double v)
{
    return v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v;
}

// The score's three square-rooted terms. The render rate and the
// discontinuity are small integers (the discontinuity 0..60, its whole range):
// their roots come from tables made once with these same functions.
double mvdwRptFrRoot(double m)
{
    return std::sqrt(mvdwRptClamp15(0.2907 * m - 0.0048 * m * m + 0.6651));
}

double mvdwRptDiscRoot(uint32_t d)
{
    return std::sqrt(mvdwRptClamp15(5.0 - 0.0667 * d));
}

struct MvdwRptRoots {
    double adFr[64];
    double adDisc[61];
    double dRtt5;
    MvdwRptRoots()
    {
        for (unsigned i = 0; i < 64; i++)
            adFr[i] = mvdwRptFrRoot(i);
        for (unsigned i = 0; i < 61; i++)
            adDisc[i] = mvdwRptDiscRoot(i);
        dRtt5 = std::sqrt(5.0);
    }
};
const MvdwRptRoots g_mvdwRptRoots;

// The receive opinion score from render frame rate, rtt and discontinuity.
float mvdwRptRecvMos(const ST_MVD_SESSION_REPORT &r)
{
    if (r.dwRecvBitrate == 0 && r.dwRecvFrameRate == 0 && r.dwRenderFrameRate == 0)
        return 1.0f;
    const MvdwRptRoots &t = g_mvdwRptRoots;
    const uint32_t m = r.dwRenderFrameRate, d = r.dwDiscontinuity;
    const double rr = m < 64 ? t.adFr[m] : mvdwRptFrRoot(m);
    // The rtt term is 5 up to 81 ms (8.9061 - 0.887 ln 82 is the first below
    // 5) and 1 from 7431 ms on: the logarithm is taken only between, with a
    // margin kept to both ends.
    const double s =
        r.dwRtt <= 80     ? t.dRtt5
        : r.dwRtt >= 7500 ? 1.0
                          : std::sqrt(mvdwRptClamp15(8.9061 - 0.887 * std::log(static_cast<double>(r.dwRtt))));
    const double u = d < 61 ? t.adDisc[d] : mvdwRptDiscRoot(d);
    return static_cast<float>(mvdwRptClamp15(5.0 * rr * s * u / 11.180339887498949));
}

// The text in[0..30] holds before its end, into a cleared 32-character
// field; returns its length. The sources are at least 32 bytes (an address,
// a codec name): on SSE2 the 32 bytes are read at once, the end found by
// one compare, and the bytes from the end on masked off in the store.
template <size_t N>
size_t mvdwRptText32(char (&acOut)[32], const char (&acIn)[N])
{
    static_assert(N >= 32, "the source is read 32 bytes at a time");
#if defined(__SSE2__)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(acIn));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(acIn + 16));
    const __m128i zero = _mm_setzero_si128();
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero))) |
                          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero))) << 16;
    const size_t n = static_cast<size_t>(__builtin_ctz(ends | 1u << 31));
    const __m128i len = _mm_set1_epi8(static_cast<char>(n));
    const __m128i idxLo = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i idxHi = _mm_add_epi8(idxLo, _mm_set1_epi8(16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(acOut), _mm_and_si128(lo, _mm_cmplt_epi8(idxLo, len)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(acOut + 16), _mm_and_si128(hi, _mm_cmplt_epi8(idxHi, len)));
    return n;
#else
    size_t n = 0;
    for (; n < 31 && acIn[n] != '\0'; n++)
        acOut[n] = acIn[n];
    std::memset(acOut + n, 0, 32 - n);
    return n;
#endif
}

// "<ip>:<port>" cut to the record's 31 characters.
template <size_t N>
void mvdwRptAddr(char (&acOut)[32], const char (&acIp)[N], uint16_t wPort)
{
    const size_t room = sizeof(acOut) - 1;
    size_t n = mvdwRptText32(acOut, acIp);
    // The five decimal digits side by side (no chain of divisions), the
    // leading zeros skipped.
    const unsigned p = wPort;
    const char digits[5] = {static_cast<char>('0' + p / 10000), static_cast<char>('0' + p / 1000 % 10),
                            static_cast<char>('0' + p / 100 % 10), static_cast<char>('0' + p / 10 % 10),
                            static_cast<char>('0' + p % 10)};
    size_t d = p >= 10000 ? 0 : p >= 1000 ? 1 : p >= 100 ? 2 : p >= 10 ? 3 : 4;
    if (n < room)
        acOut[n++] = ':';
    while (d < 5 && n < room)
        acOut[n++] = digits[d++];
}

// The stream, or null after "<func> invalid stream id." at error level.
ST_MVDW_STRM *mvdwRptStrm(uint32_t iStrmId, const char *pcFunc)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, kMvdwRptBadId);
    return s;
}

// A text getter's stream: without one also the last error.
ST_MVDW_STRM *mvdwRptTextStrm(uint32_t iStrmId, const char *pcFunc)
{
    ST_MVDW_STRM *s = mvdwRptStrm(iStrmId, pcFunc);
    if (!s)
        MvdSetLastError(22103, "%s", kMvdwRptBadId);
    return s;
}

// The report's line is a debug one, off unless asked for: the log's id is
// the address of its level mask, so the formatting is skipped when it is off.
bool mvdwRptDebugOn()
{
    ZOS_LOG_ID id = Zos_LogGetZosId();
    return id && (*id & ZOS_LOG_LEVEL_DEBUG) != 0;
}

// The report's debug line, out of the report's own path: its twenty
// arguments would otherwise hold registers and stack slots on every call.
[[gnu::noinline, gnu::cold]] void mvdwRptTrace(uint32_t iStrmId, int chn, const ST_MVD_SESSION_REPORT &rr)
{
    const ST_MVD_SESSION_REPORT *r = &rr;
    MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_DEBUG,
                     "%s stream %d: %s codec %s; %dx%d br %d kbps; fr %d; sndjitter %d; sndlost %.1f%%;rcvlost "
                     "%.1f%%; rtt %d; rcvjitter %d; br %d kbps; fr %d; Rfr %d; dis %d; pvmos %.1f; spmos %.1f;",
                     "GetSessionReport", chn, r->acRmtAddr, r->acCodecName, static_cast<int>(r->dwSendWidth),
                     static_cast<int>(r->dwSendHeight), static_cast<int>(r->dwSendBitrate),
                     static_cast<int>(r->dwSendFrameRate), static_cast<int>(r->dwSendJitter),
                     r->dwSendLossRate / 10.0, r->dwRecvLossRate / 10.0, static_cast<int>(r->dwRtt),
                     static_cast<int>(r->dwRecvJitter), static_cast<int>(r->dwRecvBitrate),
                     static_cast<int>(r->dwRecvFrameRate), static_cast<int>(r->dwRenderFrameRate),
                     static_cast<int>(r->dwDiscontinuity), static_cast<double>(r->fRecvMos),
                     static_cast<double>(r->fSendMosAvg));
}

// The C locale for the JSON's "%f": a decimal comma is no JSON number.
locale_t mvdwRptCLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

} // namespace

int MvdwVideoEngine::GetSessionReport(uint32_t iStrmId, ST_MVD_SESSION_REPORT *r)
{
    if (!r)
        return MVD_ERR_PARM;
    ST_MVDW_STRM *s = mvdwRptStrm(iStrmId, "GetSessionReport");
    if (!s || s->iChnId < 0) {
        std::memset(r, 0, sizeof(*r));
        return s ? kErrSuspended : MVD_ERR_STRM_ID;
    }
    const int chn = s->iChnId;
    const ST_MVDW_SESSION_ACC &a = s->stAcc;
    // The clock only counts while a window runs (a mark is set); read first,
    // so that the fields below are filled while its answer comes.
    const uint64_t now = a.qwSendPeriodStart || a.qwRecvPeriodStart ? Mme_GetHrTime() : 0;

    // Every field is written below, each once, the two texts with their
    // cleared tails (a clear of the whole record cost more than its fill).
    mvdwRptAddr(r->acRmtAddr, s->acRmtIp, s->wRmtRtpPort);
    ruvedor::VideoCodec vc; // only the three fields read below: the record is large
    std::memset(vc.payloadName, 0, sizeof(vc.payloadName));
    vc.width = vc.height = 0;
    if (m_vie->GetSendCodec(chn, vc) == 0) {
        mvdwRptText32(r->acCodecName, vc.payloadName);
        r->dwSendWidth = vc.width;
        r->dwSendHeight = vc.height;
    } else {
        std::memset(r->acCodecName, 0, sizeof(r->acCodecName));
        r->dwSendWidth = r->dwSendHeight = 0;
    }
    unsigned bwe = 0;
    m_vie->GetEstimatedReceiveBandwidth(chn, bwe);
    r->dwRecvBwe = bwe >> 10;

    r->dwSendFrameRate = mvdwRptRoundAvg(a.dwSentFrSum, a.dwSentFrCnt);
    r->dwSendJitter = a.dwSendSamples ? a.dwSentJitterSum / a.dwSendSamples : 0;
    r->dwSendLossRate = a.dwSendLossPm;
    r->fSendMosAvg = a.fSentQualityAvg;
    r->fSendMos = a.fSentQuality;
    r->dwEncodeTime = s->dwEncodeTime;
    r->dwRecvLossRate = a.dwRecvLossPm;
    if (a.dwRecvSamples) {
        r->dwRecvJitter = a.dwRecvJitterSum / a.dwRecvSamples;
        r->dwRtt = a.dwRecvRttSum / a.dwRecvSamples;
    } else {
        r->dwRecvJitter = r->dwRtt = 0;
    }
    r->dwRecvFrameRate = mvdwRptRoundAvg(a.dwDecodeSum, a.dwDecodeCnt);
    r->dwRenderFrameRate = mvdwRptRoundAvg(a.dwRenderFrSum, a.dwRenderFrCnt);
    r->dwDiscontinuity = 0;
    if (a.dwRenderDiscSum1 != 0) {
        const double d1 = a.dwRenderDiscSum1, d2 = a.dwRenderDiscSum2;
        r->dwDiscontinuity = static_cast<uint32_t>(d1 * 60.0 / (d1 + d2) + 0.5);
    }
    r->dwTrafficSendKbps = s->dwSendRate / 1000;
    r->dwEncFrameRates = s->dwEncFrameRates;
    r->dwEncWidth = s->dwOutWidth;
    r->dwEncHeight = s->dwOutHeight;
    r->fRecvMosLatest = a.fRecvQuality;
    r->dwTrafficRecvKbps = s->dwRecvRate / 1000;
    r->dwDecFrameRate = s->dwRecvFrameRate;
    r->dwRecvWidth = s->dwRecvWidth;
    r->dwRecvHeight = s->dwRecvHeight;
    r->dwSendLossLatest = a.dwSendLossPm;
    r->dwRecvJitterLatest = a.dwLastRecvJitter;
    r->dwRttLatest = a.dwLastRtt;
    r->dwCpuLoad1 = s->dwCpuLoad;
    r->dwCpuLoad2 = s->dwCpuLoadTotal;
    r->dwSendBwe = a.dwLastTargetBr;

    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    r->dwSendBitrate = r->dwRecvBitrate = 0;
    if (m_vie->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
        r->dwSendBitrate =
            mvdwRptWindowKbps(bs, a.dwSessSentBytesBase, a.qwSendActiveTotal, a.qwSendPeriodStart, now);
        r->dwRecvBitrate =
            mvdwRptWindowKbps(br, a.dwSessRecvBytesBase, a.qwRecvActiveTotal, a.qwRecvPeriodStart, now);
    }
    r->dwQualityLevel = mvdwRptQualityLevel(r->dwRecvBitrate, r->dwRtt, r->dwRecvLossRate, r->dwRecvJitter);
    r->fRecvMos = mvdwRptRecvMos(*r);

    if (mvdwRptDebugOn())
        mvdwRptTrace(iStrmId, chn, *r);
    return 0;
}

int MvdwVideoEngine::ResetSessionReport(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptStrm(iStrmId, "ResetSessionReport");
    if (!s)
        return MVD_ERR_STRM_ID;
    const int chn = s->iChnId;
    if (chn < 0)
        return kErrSuspended;
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    a.dwSentFrSum = a.dwSentFrCnt = 0;
    a.dwSentJitterSum = a.dwSendSamples = 0;
    a.dwRecvRttSum = a.dwRecvJitterSum = a.dwRecvSamples = 0;
    a.dwDecodeSum = a.dwDecodeCnt = 0;
    a.dwRenderFrSum = a.dwRenderFrCnt = 0;
    a.dwRenderDiscSum1 = a.dwRenderDiscSum2 = 0;

    unsigned short fl = 0;
    unsigned lost = 0, pct = 0, ext = 0, jit = 0;
    int rtt = 0;
    if (!a.qwSendStart)
        a.dwSessSendLostBase = 0;
    else if (m_vie->GetSentRTCPStatistics(chn, fl, lost, pct, ext, jit, rtt) == 0)
        a.dwSessSendLostBase = lost;
    if (!a.qwRecvStart)
        a.dwSessLostBase = 0;
    else if (m_vie->GetReceivedRTCPStatistics(chn, fl, lost, pct, ext, jit, rtt) == 0)
        a.dwSessLostBase = lost;
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    if (m_vie->GetRTPStatistics(chn, bs, ps, br, pr) == 0) {
        a.dwSessSentPktsBase = ps;
        a.dwSessRecvPktsBase = pr;
    }
    const uint64_t now = Mme_GetHrTime();
    a.qwSendActiveTotal = a.qwRecvActiveTotal = 0;
    a.qwSendPeriodStart = a.qwRecvPeriodStart = now;
    if (m_vie->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
        a.dwSessSentBytesBase = bs;
        a.dwSessRecvBytesBase = br;
    }
    return 0;
}

int MvdwVideoEngine::GetTrafficStatistics(uint32_t iStrmId, ST_MVD_TRAFFIC_STA *t)
{
    if (!t)
        return MVD_ERR_PARM;
    std::memset(t, 0, sizeof(*t));
    ST_MVDW_STRM *s = mvdwRptStrm(iStrmId, "GetTrafficStatistics");
    if (!s)
        return MVD_ERR_STRM_ID;
    // The statistics timer's last rates and the counters it measured them at.
    t->dwSendBps = s->dwSendRate;
    t->dwSentBytes = s->dwBytesSentBase;
    t->dwSentPkts = s->dwPktsSentBase;
    t->dwRecvBps = s->dwRecvRate;
    t->dwRecvBytes = s->dwBytesRecvBase;
    t->dwRecvPkts = s->dwPktsRecvBase;
    MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO,
                     "%s stream %d sent %dbps %dbytes %d, recieved %dbps %dbytes %d.", "GetTrafficStatistics",
                     s->iChnId, static_cast<int>(t->dwSendBps), static_cast<int>(t->dwSentBytes),
                     static_cast<int>(t->dwSentPkts), static_cast<int>(t->dwRecvBps),
                     static_cast<int>(t->dwRecvBytes), static_cast<int>(t->dwRecvPkts));
    return 0;
}

int MvdwVideoEngine::GetRtpStatistics(uint32_t *pdwSent, uint32_t *pdwRecv, int bReset)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return MVD_ERR_NO_ENV;
    uint32_t sent = m->dwSentTotal, recv = m->dwRecvTotal;
    if (bReset) {
        m->dwSentTotal = m->dwRecvTotal = 0;
    } else {
        for (const ST_MVDW_STRM &s : m->astStrm) {
            unsigned bs = 0, ps = 0, br = 0, pr = 0;
            if (s.bInUse && s.iChnId != -1 && m_vie->GetTotalDataCounters(s.iChnId, bs, ps, br, pr) == 0) {
                // 40 bytes of IP, UDP and RTP headers per packet, as for the closed streams.
                sent += bs + 40 * ps;
                recv += br + 40 * pr;
            }
        }
    }
    if (pdwSent)
        *pdwSent = sent;
    if (pdwRecv)
        *pdwRecv = recv;
    return 0;
}

const char *MvdwVideoEngine::GetStatistics(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptTextStrm(iStrmId, "GetStatistics");
    return s ? s->pcStatText : nullptr;
}

const char *MvdwVideoEngine::GetSentStats(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptTextStrm(iStrmId, "GetSentStats");
    if (!s)
        return nullptr;
    s->dwStatTicks = 0; // the application reads the figures: no more copies into the log
    return s->pcSentStat;
}

const char *MvdwVideoEngine::GetRecvStats(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptTextStrm(iStrmId, "GetRecvStats");
    if (!s)
        return nullptr;
    s->dwStatTicks = 0;
    return s->pcRecvStat;
}

const char *MvdwVideoEngine::GetConfigStats(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptTextStrm(iStrmId, "GetConfigStats");
    if (!s || !s->pcStatText)
        return nullptr;
    return s->pcStatText + kMvdwRptCfgOffset;
}

const char *MvdwVideoEngine::GetJsonOfRealtimeData(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = mvdwRptTextStrm(iStrmId, "GetJsonOfRealtimeData");
    if (!s || !s->pcRtData)
        return nullptr;
    unsigned bwe = 0;
    m_vie->GetEstimatedReceiveBandwidth(s->iChnId, bwe); // 0 without the interface
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    // Stale figures of a direction that carries nothing any more.
    if (s->dwLastRecvBr == 0) {
        a.fRecvQuality = 0;
        s->dwDecodeTime = 0;
    }
    if (s->dwLastSendBr == 0) {
        a.fSentQuality = 0;
        s->dwEncodeTime = 0;
    }
    const locale_t c = mvdwRptCLocale();
    const locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
    std::snprintf(s->pcRtData, MVDW_RTDATA_LEN,
                  "{\"sendBWE\":%u,\"recvBWE\":%u,\"sendBr\":%u,\"recvBr\":%i,\"sendJitter\":%u,\"recvJitter\":%u,"
                  "\"sendLossRate\":%u,\"recvLossRate\":%u,\"rtt\":%u,\"sendFPS\":%u,\"RenderFPS\":%u,\"Tmos\":%f,"
                  "\"Smos\":%f,\"encodeTime\":%u,\"decodeTime\":%u}",
                  a.dwLastTargetBr, bwe >> 10, s->dwLastSendBr, static_cast<int>(s->dwLastRecvBr), s->dwSendJitter,
                  a.dwLastRecvJitter, a.dwSendLossPm / 10, a.dwRecvLossPm / 10, a.dwLastRtt, s->dwEncFrameRates,
                  s->dwRecvFrameRate, static_cast<double>(a.fRecvQuality), static_cast<double>(a.fSentQuality),
                  s->dwEncodeTime, s->dwDecodeTime);
    if (c)
        uselocale(old);
    return s->pcRtData;
}

/* ---- Table slots ---- */

void Mvdw_FillReportSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnGetStatistics = Mvdw_ForwardText<&MvdwVideoEngine::GetStatistics, uint32_t>;
    pstTbl->pfnResetSessionReport = Mvdw_Forward<&MvdwVideoEngine::ResetSessionReport, uint32_t>;
    pstTbl->pfnGetSessionReport =
        Mvdw_Forward<&MvdwVideoEngine::GetSessionReport, uint32_t, ST_MVD_SESSION_REPORT *>;
    pstTbl->pfnGetTrafficStatistics =
        Mvdw_Forward<&MvdwVideoEngine::GetTrafficStatistics, uint32_t, ST_MVD_TRAFFIC_STA *>;
    pstTbl->pfnGetRtpStatistics = Mvdw_Forward<&MvdwVideoEngine::GetRtpStatistics, uint32_t *, uint32_t *, int>;
    pstTbl->pfnGetSentStats = Mvdw_ForwardText<&MvdwVideoEngine::GetSentStats, uint32_t>;
    pstTbl->pfnGetRecvStats = Mvdw_ForwardText<&MvdwVideoEngine::GetRecvStats, uint32_t>;
    pstTbl->pfnGetConfigStats = Mvdw_ForwardText<&MvdwVideoEngine::GetConfigStats, uint32_t>;
    pstTbl->pfnGetJsonOfRealtimeData = Mvdw_ForwardText<&MvdwVideoEngine::GetJsonOfRealtimeData, uint32_t>;
}
