// The video statistics texts: the once-a-second refill of a started stream
// from the engine's RTP and RTCP counters (rows, loss, bit rates, network
// quality per direction, the received-video opinion score, the periodic
// log), and the codec and configuration rows. The values go into the fixed
// rows of the stream's texts; nothing is rebuilt while the stream lives.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "mme/kelvra_mvdw.h"
#include "mme/mme_strm.h"
#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_msg.h"
#include "zos/zos_log.h"

namespace {

// Rows of the 75-row text.
enum {
    kStSentPkts = 2, kStSentLost = 3, kStSentRatio = 4, kStSentJitter = 5, kStSendCodec = 14, kStRecvPkts = 19,
    kStRecvLost = 20, kStRecvRatio = 21, kStRecvJitter = 22, kStPvMos = 27, kStRtt = 33, kStNetw = 34,
    kStRtcpMux = 42, kStSrtp = 43, kStCdcName = 44, kStPayload = 45, kStBitrate = 46, kStFramerate = 47,
    kStResolution = 48, kStFec = 50, kStFir = 51, kStKeyInterval = 52, kStKeyRepeat = 53, kStNack = 54,
    kStRtx = 55, kStTmmbr = 56, kStRpsi = 57, kStSmallNalu = 58, kStArs = 59, kStBrMin = 60, kStBrMax = 61,
    kStFrMin = 62, kStFrMax = 63, kStResCtrl = 64, kStResMode = 65, kStFrCtrl = 66, kStCpuCtrl = 67,
    kStCpuTarget = 68, kStBem = 69, kStConceal = 70, kStEnhColor = 71, kStBright = 72, kStContrast = 73,
};
// Rows of the sent and received texts.
enum { kStSentTxtPkts = 1, kStSentTxtCodec = 9 };
enum { kStRecvTxtPkts = 1, kStRecvTxtPvMos = 8 };
// The rows the later periodic dumps keep: the statistics, not the configuration.
constexpr unsigned kStDumpShortRows = 34;

// Quality keys of the recorder.
enum {
    kStQEnc = 2, kStQSendBr = 7, kStQRecvBr = 13, kStQPvMos = 15, kStQSendBw = 16, kStQSendLoss = 17,
    kStQSendRtt = 18, kStQSendJitter = 19, kStQRecvBw = 20, kStQRecvLoss = 21, kStQRecvRtt = 22,
    kStQRecvJitter = 23,
};

constexpr uint64_t kStSendSettleUs = 500000;
constexpr uint64_t kStScoreWindowUs = 5000000;
constexpr uint32_t kStBytesPerPacket = 40; // IP, UDP and RTP headers counted per packet

template <class... A> void statPutf(char *pcText, unsigned iRow, const char *pcFmt, A... a)
{
    MmeStatPutf(Mvdw_StatPutValueStr, pcText, iRow, pcFmt, a...);
}

// Where each row's value area starts, read once from the templates: the
// labels never change, so the refill's dozen writes a tick need not look for
// each row's colon again. One table per text.
struct StatCols {
    uint8_t aucStat[MVDW_STAT_ROWS], aucSent[MVDW_SENT_ROWS], aucRecv[MVDW_RECV_ROWS];
};

const StatCols &statCols()
{
    static const StatCols c = [] {
        StatCols t{};
        auto fill = [](uint8_t *cols, const char *tmpl, unsigned rows) {
            for (unsigned r = 0; r < rows; r++)
                cols[r] = static_cast<uint8_t>(MmeStatValueCol(tmpl + r * MVDW_STAT_ROW));
        };
        fill(t.aucStat, g_pcMvdwStatTemplate, MVDW_STAT_ROWS);
        fill(t.aucSent, g_pcMvdwSentTemplate, MVDW_SENT_ROWS);
        fill(t.aucRecv, g_pcMvdwRecvTemplate, MVDW_RECV_ROWS);
        return t;
    }();
    return c;
}

// The refill's row writer: the text as Mvdw_StatPutValueStr leaves it for a
// value of at most 16 characters (the value area blanked, the value from
// column 18); a longer value goes to that writer.
class StatRows {
public:
    StatRows(char *pcText, const uint8_t *pucCols) : m_pcText(pcText), m_pucCols(pucCols) {}

    void str(unsigned iRow, const char *pcValue, size_t n) const
    {
        if (n > 16) {
            Mvdw_StatPutValueStr(m_pcText, iRow, pcValue);
            return;
        }
        if (char *r = area(iRow))
            std::memcpy(r + 18, pcValue, n);
    }
    void str(unsigned iRow, const char *pcValue) const { str(iRow, pcValue, std::strlen(pcValue)); }
    // As "%d": at most 11 characters.
    void num(unsigned iRow, int iValue) const
    {
        if (char *r = area(iRow))
            std::to_chars(r + 18, r + 34, iValue);
    }
    void na(std::initializer_list<unsigned> rows) const
    {
        for (unsigned r : rows)
            str(r, "N/A");
    }

private:
    // The row with its value area blanked; null without a text.
    char *area(unsigned iRow) const
    {
        if (!m_pcText || iRow < 1)
            return nullptr;
        char *r = m_pcText + static_cast<size_t>(iRow - 1) * MVDW_STAT_ROW;
        static const char kBlanks[17] = "                ";
        std::memcpy(r + 18, kBlanks, 16);
        for (size_t a = m_pucCols[iRow - 1]; a < 18; a++)
            r[a] = ' ';
        return r;
    }

    char *m_pcText;
    const uint8_t *m_pucCols;
};

const char *statNetwName(uint32_t dwLevel)
{
    static const char *const kNames[] = {"Very Bad", "Bad", "Normal", "Good", "Very Good"};
    return dwLevel >= 1 && dwLevel <= 5 ? kNames[dwLevel - 1] : "Unknown";
}

const char *statCipherName(uint8_t ucCipher)
{
    static const char *const kNames[] = {"off", "aes", "zuc", "sm4"};
    return ucCipher <= 3 ? kNames[ucCipher] : "off";
}

// A score truncated to an integer and held to 0..100. The figures come from
// the peer's reports: a jitter or round trip of billions is held before the
// conversion, which could not represent it.
int statScore(double v)
{
    return v <= 0 ? 0 : v >= 100 ? 100 : static_cast<int>(v);
}

double statClamp(double v)
{
    return v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v;
}

// Per mille of part in whole; 0 for an empty whole.
uint32_t statPerMille(uint32_t dwPart, uint32_t dwWhole)
{
    return dwWhole ? static_cast<uint32_t>(static_cast<uint64_t>(dwPart) * 1000u / dwWhole) : 0;
}

// Bit/s of the packets and bytes since the bases over t microseconds, each
// packet counted with its headers; held to 32 bits.
uint32_t statRate(uint32_t dwPkts, uint32_t dwBytes, uint64_t t)
{
    uint64_t bytes = static_cast<uint64_t>(dwPkts) * kStBytesPerPacket + dwBytes;
    uint64_t r = bytes * 8000000u / t;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// An EN stream's counter, which its engine send thread adds to.
uint32_t statEnCount(uint32_t &dwCounter)
{
    return std::atomic_ref<uint32_t>(dwCounter).load(std::memory_order_relaxed);
}

// The tick's quality values, gathered for one record: the recorder takes
// its lock and the wall clock once.
struct StatValues {
    int aiKeys[12];
    int aiValues[12];
    int iCount = 0;
    void add(int iKey, int iValue)
    {
        aiKeys[iCount] = iKey;
        aiValues[iCount++] = iValue;
    }
};

} // namespace

void MvdwVideoEngine::kelvraValues(ST_MVDW_STRM *pstStrm, const int *piKeys, const int *piValues, int iCount)
{
    if (pstStrm->pKelvra && iCount > 0)
        pstStrm->pKelvra->KelvraRecord(piKeys, piValues, iCount, false);
}

int MvdwVideoEngine::StatQualityLevel(uint32_t dwLossRatio, uint32_t dwJitterMs, int iRtt, int32_t iBwStatus)
{
    // An unknown round trip scores as none.
    const double rtt = iRtt > 0 ? iRtt : 0;
    const int64_t q = static_cast<int64_t>(statScore(102.36 - 1.4257 * dwLossRatio)) *
                      statScore(98.836 - 0.353 * dwJitterMs) * statScore(98.924 - 0.0394 * rtt);
    const int32_t s = iBwStatus == 0 ? 3 : iBwStatus;
    if (s > 3 && q >= 900000)
        return 5;
    if (s >= 3 && q >= 700000)
        return 4;
    if (s >= 3 && q >= 500000)
        return 3;
    if (q >= 300000 && s > 1)
        return 2;
    return 1;
}

void MvdwVideoEngine::StatFillRtpRtcp(ST_MVDW_STRM *s)
{
    const uint64_t now = Mme_GetHrTime();
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    char *text = s->pcStatText;
    const StatCols &cols = statCols();
    const StatRows rows(text, cols.aucStat), sentRows(s->pcSentStat, cols.aucSent),
        recvRows(s->pcRecvStat, cols.aucRecv);
    const int chn = s->iChnId;
    unsigned short fl = 0;
    unsigned lost = 0, ratio = 0, ext = 0, jit = 0;
    int rtt = -1;
    StatValues q;

    // 1. What the remote side reports of our sending, once it has settled.
    uint32_t sendLevel = 0, sendLost = 0;
    if (a.qwSendStart && now > a.qwSendStart + kStSendSettleUs &&
        m_vie->GetSentRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0) {
        const uint32_t jms = jit / 90;
        rows.num(kStSentLost, static_cast<int>(lost));
        rows.num(kStSentRatio, static_cast<int>(ratio));
        rows.num(kStSentJitter, static_cast<int>(jms));
        s->dwSendJitter = jms;
        if (rtt >= 1)
            rows.num(kStRtt, rtt);
        else
            rows.str(kStRtt, "N/A");
        if (s->bRtcp && s->bSend) {
            unsigned bw = 0;
            if (m_vie->GetEstimatedSendBandwidth(chn, bw) != 0)
                bw = 0;
            q.add(kStQSendBw, static_cast<int>(bw / 1000));
            q.add(kStQSendLoss, static_cast<int>(ratio));
            q.add(kStQSendJitter, static_cast<int>(jms));
            q.add(kStQSendRtt, rtt);
        }
        a.dwSentJitterSum += jms;
        a.dwSendSamples++;
        sendLevel = static_cast<uint32_t>(StatQualityLevel(
            ratio, jms, rtt, std::atomic_ref<int32_t>(s->iSendNetwStatus).load(std::memory_order_relaxed)));
        sendLost = lost;
    } else {
        rows.na({kStSentLost, kStSentRatio, kStSentJitter, kStRtt});
    }

    // 2. What we measure of the receive side.
    uint32_t recvLevel = 0, recvLost = 0;
    fl = 0, lost = ratio = ext = jit = 0, rtt = -1;
    if ((a.qwRecvStart || a.qwRecvActiveTotal) &&
        m_vie->GetReceivedRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0) {
        const uint32_t jms = jit / 90;
        rows.num(kStRecvLost, static_cast<int>(lost));
        rows.num(kStRecvRatio, static_cast<int>(ratio));
        rows.num(kStRecvJitter, static_cast<int>(jms));
        if (rtt >= 0) {
            a.dwRecvRttSum += static_cast<uint32_t>(rtt);
            a.dwLastRtt = static_cast<uint32_t>(rtt);
        }
        a.dwRecvJitterSum += jms;
        a.dwLastRecvJitter = jms;
        a.dwRecvSamples++;
        if (s->bRtcp && s->bRecv) {
            unsigned bw = 0;
            if (m_vie->GetEstimatedReceiveBandwidth(chn, bw) != 0)
                bw = 0;
            q.add(kStQRecvBw, static_cast<int>(bw / 1000));
            q.add(kStQRecvLoss, static_cast<int>(ratio));
            q.add(kStQRecvJitter, static_cast<int>(jms));
            q.add(kStQRecvRtt, rtt);
        }
        recvLevel = static_cast<uint32_t>(StatQualityLevel(
            ratio, jms, rtt, std::atomic_ref<int32_t>(s->iRecvNetwStatus).load(std::memory_order_relaxed)));
        // The highest sequence number standing still: nothing arrives.
        if (s->dwRecvLastCounter != 0 && s->dwRecvLastCounter == ext)
            s->dwRecvStallCnt++;
        else
            s->dwRecvStallCnt = 0;
        if (s->dwRecvStallCnt == 1)
            recvLevel = 2;
        else if (s->dwRecvStallCnt >= 2)
            recvLevel = 1;
        s->dwRecvLastCounter = ext;
        recvLost = lost;
    } else {
        rows.na({kStRecvLost, kStRecvRatio, kStRecvJitter});
    }

    // 3. Packets, and the loss since the report reset and over ten samples.
    bool traffic = false;
    {
        unsigned bs = 0, ps = 0, br = 0, pr = 0;
        if (m_vie->GetRTPStatistics(chn, bs, ps, br, pr) != 0) {
            rows.na({kStSentPkts, kStRecvPkts});
            sentRows.str(kStSentTxtPkts, "N/A");
            recvRows.str(kStRecvTxtPkts, "N/A");
        } else {
            if (s->pfnSendEN)
                ps = statEnCount(s->dwEnSentPkts);
            traffic = ps != 0 || pr != 0;
            rows.num(kStSentPkts, static_cast<int>(ps));
            sentRows.num(kStSentTxtPkts, static_cast<int>(ps));
            rows.num(kStRecvPkts, static_cast<int>(pr));
            recvRows.num(kStRecvTxtPkts, static_cast<int>(pr));
            const uint32_t recvWhole = recvLost + pr - a.dwSessLostBase - a.dwSessRecvPktsBase;
            if (recvWhole)
                a.dwRecvLossPm = statPerMille(recvLost - a.dwSessLostBase, recvWhole);
            if (ps != a.dwSessSentPktsBase)
                a.dwSendLossPm = statPerMille(sendLost - a.dwSessSendLostBase, ps - a.dwSessSentPktsBase);
            if (a.dwRecvSamples % 10 == 0) {
                const uint32_t d = recvLost - a.dwRecvLostBase;
                a.dwRecvLoss10Pm = statPerMille(d, d + pr - a.dwRecvRecvBase);
                a.dwRecvLostBase = recvLost;
                a.dwRecvRecvBase = pr;
            }
        }
    }

    // 4. Level changes become event 25 while the direction runs.
    auto raise = [&](uint32_t dwDirection, uint32_t dwLevel) {
        ST_MVDW_EVNT_QUALITY e{};
        e.stHdr.dwType = MVDW_EVNT_NETW_QUALITY;
        e.stHdr.dwLen = sizeof(e);
        e.stHdr.dwStrmId = s->dwId;
        e.dwDirection = dwDirection;
        e.dwLevel = dwLevel;
        InvokeCallback(MVDW_EVNT_NETW_QUALITY, &e.stHdr);
    };
    if (sendLevel != s->dwSendQuality && s->bSendActive) {
        s->dwSendQuality = sendLevel;
        raise(1, sendLevel);
    }
    if (recvLevel != s->dwRecvQuality && s->bRecvAlive) {
        s->dwRecvQuality = recvLevel;
        raise(2, recvLevel);
    }

    // 5. The receive quality by name.
    rows.str(kStNetw, s->bRecvAlive ? statNetwName(recvLevel) : "Unknown");

    // 6. Bit rates since the last tick.
    {
        unsigned bs = 0, ps = 0, br = 0, pr = 0;
        if (m_vie->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
            if (s->pfnSendEN) {
                bs = statEnCount(s->dwEnSentBytes);
                ps = statEnCount(s->dwEnSentPkts);
            }
            if (s->tRateTick && now > s->tRateTick && ps >= s->dwPktsSentBase && pr >= s->dwPktsRecvBase) {
                const uint64_t t = now - s->tRateTick;
                s->dwSendRate = statRate(ps - s->dwPktsSentBase, bs - s->dwBytesSentBase, t);
                s->dwRecvRate = statRate(pr - s->dwPktsRecvBase, br - s->dwBytesRecvBase, t);
            } else {
                s->dwSendRate = s->dwRecvRate = 0;
            }
            s->tRateTick = now;
            s->dwBytesSentBase = bs;
            s->dwPktsSentBase = ps;
            s->dwBytesRecvBase = br;
            s->dwPktsRecvBase = pr;
        } else {
            // The bases stay: the next answer is measured from them.
            s->dwSendRate = s->dwRecvRate = 0;
        }
        if (s->bRecv)
            q.add(kStQRecvBr, static_cast<int>(s->dwRecvRate / 1000));
        if (s->bSend)
            q.add(kStQSendBr, static_cast<int>(s->dwSendRate / 1000));
    }

    // 7. The received-video opinion score over the last 5 s.
    if (a.qwWindowStart && now >= a.qwWindowStart && now - a.qwWindowStart >= kStScoreWindowUs) {
        const uint32_t fr = a.dwWindowFrCnt
                                ? static_cast<uint32_t>(static_cast<double>(a.dwWindowFrSum) / a.dwWindowFrCnt + 0.5)
                                : s->dwRecvFrameRate;
        const uint32_t d1 = a.dwWindowDiscSum1, d2 = a.dwWindowDiscSum2;
        const double disc = d1 ? 0.0667 * std::round(60.0 * d1 / (static_cast<double>(d1) + d2)) : 0.0;
        double score = 1.0;
        if (fr || s->dwRecvFrameRate || s->dwRecvRate / 1000) {
            const double f = fr;
            const double h = statClamp(0.6651 + 0.2907 * f - 0.0048 * f * f);
            const double i = a.dwLastRtt <= 10 ? 5.0 : statClamp(8.9061 - 0.887 * std::log(a.dwLastRtt));
            const double fd = statClamp(5.0 - disc);
            score = statClamp(5.0 * std::sqrt(h) * std::sqrt(i) * std::sqrt(fd) / 11.1803398874989);
        }
        if (s->bRecv)
            q.add(kStQPvMos, static_cast<int>(score * 100));
        a.qwWindowStart = now;
        a.dwWindowFrCnt = a.dwWindowFrSum = 0;
        a.dwWindowDiscSum1 = a.dwWindowDiscSum2 = 0;
        statPutf(text, kStPvMos, "%.1f", score);
        statPutf(s->pcRecvStat, kStRecvTxtPvMos, "%.1f", score);
        a.fRecvQuality = static_cast<float>(score);
    }

    kelvraValues(s, q.aiKeys, q.aiValues, q.iCount);

    // 8. Every tenth tick with traffic the text goes to the log: whole the
    // first time, later without the configuration.
    if (s->dwStatTicks) {
        s->dwStatTicks = s->dwStatTicks == 0xFFFFFFFFu ? 1 : s->dwStatTicks + 1;
        if (traffic && s->dwStatTicks % 10 == 0 && text) {
            const unsigned rows = s->dwStatTicks == 10 ? MVDW_STAT_ROWS : kStDumpShortRows;
            MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s", "STATS BEGIN");
            for (unsigned r = 0; r < rows; r++)
                MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%.34s", text + r * MVDW_STAT_ROW);
            MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s", "STATS END");
        }
    }
}

int MvdwVideoEngine::StatFillCdc(ST_MVDW_STRM *s, const ST_MVDW_CODEC *c)
{
    const int chn = s->iChnId;
    const char *impl = m_vie->GetEncodeType(chn);
    const bool openH264 = c->dwType == 5 && impl && std::strcmp(impl, "OpenH264") == 0;
    // OpenH264's own rate control drops frames; the engine's dropper stays off under it.
    if (m_vie->EnableFrameDropper(chn, openH264 ? false : s->bArsFrCtrl != 0) != 0)
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "%s %s frame dropper failed.", "StatFillCdc",
                         s->bArsFrCtrl ? "enable" : "disable");
    uint8_t code = 0;
    UpdateCodec(impl, &code, nullptr);
    kelvraValue(s, kStQEnc, code);
    const char *name;
    if (s->pcExtCdc && s->pcExtCdc[0]) {
        name = s->pcExtCdc;
        Mvdw_StatPutValueStr(s->pcStatText, kStCdcName, name);
        Mvdw_StatPutValueStr(s->pcSentStat, kStSentTxtCodec, name);
        Mvdw_StatPutValueStr(s->pcStatText, kStSendCodec, name);
    } else {
        name = c->stCdc.pcName ? c->stCdc.pcName : "";
        Mvdw_StatPutValueStr(s->pcStatText, kStCdcName, c->stCdc.pcName);
        statPutf(s->pcSentStat, kStSentTxtCodec, "%s:%s", name, impl ? impl : "null");
        statPutf(s->pcStatText, kStSendCodec, "%s:%s", name, impl ? impl : "null");
    }
    char *t = s->pcStatText;
    Mvdw_StatPutValueInt(t, kStPayload, static_cast<int>(c->stCdc.dwPayload));
    Mvdw_StatPutValueInt(t, kStBitrate, static_cast<int>(c->stCdc.dwBitrate / 1000));
    Mvdw_StatPutValueInt(t, kStFramerate, static_cast<int>(c->stCdc.dwFrameRate));
    statPutf(t, kStResolution, "%ux%u", c->stCdc.dwWidth, c->stCdc.dwHeight);
    Mvdw_StatPutValueBool(t, kStArs, s->bArsEnable);
    Mvdw_StatPutValueInt(t, kStBrMin, static_cast<int>(s->dwArsMinBr / 1000));
    Mvdw_StatPutValueInt(t, kStBrMax, static_cast<int>(s->dwArsMaxBr / 1000));
    Mvdw_StatPutValueInt(t, kStFrMin, static_cast<int>(s->dwArsMinFr));
    Mvdw_StatPutValueInt(t, kStFrMax, static_cast<int>(s->dwArsMaxFr));
    Mvdw_StatPutValueBool(t, kStFrCtrl, s->bArsFrCtrl);
    Mvdw_StatPutValueBool(t, kStCpuCtrl, s->bArsCpuCtrl);
    Mvdw_StatPutValueInt(t, kStCpuTarget, s->ucArsCpuTarget);
    Mvdw_StatPutValueBool(t, kStResCtrl, s->bArsResize);
    Mvdw_StatPutValueInt(t, kStResMode, s->ucArsResizeMode);
    Mvdw_StatPutValueBool(t, kStSmallNalu, s->bSmallNalu);
    Mvdw_StatPutValueBool(t, kStRpsi, s->bRpsi && std::strcmp(name, "H264") != 0);
    Mvdw_StatPutValueBool(t, kStConceal, s->bConcealError);
    return 0;
}

int MvdwVideoEngine::StatFillCfg(ST_MVDW_STRM *s)
{
    char *t = s->pcStatText;
    Mvdw_StatPutValueBool(t, kStEnhColor, s->bEnhanceColor);
    Mvdw_StatPutValueBool(t, kStBright, s->bEnhanceBright);
    Mvdw_StatPutValueBool(t, kStContrast, s->bEnhanceContrast);
    Mvdw_StatPutValueBool(t, kStBem, s->bBem);
    Mvdw_StatPutValueBool(t, kStNack, s->bNack);
    if (!s->bRtx) {
        Mvdw_StatPutValueStr(t, kStRtx, "off");
    } else {
        char v[40] = "on";
        size_t n = 2;
        for (int k = 0; k < 4; k += 2)
            if (s->aucRtxPt[k])
                n += static_cast<size_t>(std::snprintf(v + n, sizeof(v) - n, "|%x:%x", s->aucRtxPt[k],
                                                       s->aucRtxPt[k + 1]));
        Mvdw_StatPutValueStr(t, kStRtx, v);
    }
    Mvdw_StatPutValueBool(t, kStFir, s->ucFirMode);
    Mvdw_StatPutValueInt(t, kStKeyInterval, static_cast<int>(s->dwKeyInterval / 1000));
    Mvdw_StatPutValueInt(t, kStKeyRepeat, static_cast<int>(s->dwKeyRepeat));
    Mvdw_StatPutValueBool(t, kStTmmbr, s->bTmmbr);
    Mvdw_StatPutValueBool(t, kStRtcpMux, s->bRtcpMux);
    statPutf(t, kStFec, "%s|%d|%d", s->bRedEnable ? "on" : "off", s->ucRedPayload, s->ucFecPayload);
    const ST_MME_SRTP_MGR &m = s->stSrtp;
    if (m.ucSendEnable || m.ucRecvEnable)
        statPutf(t, kStSrtp, "%s / %s", statCipherName(m.stSendParm.ucCipher), statCipherName(m.stRecvParm.ucCipher));
    else
        Mvdw_StatPutValueStr(t, kStSrtp, "off");
    return 0;
}
