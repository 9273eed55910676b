// Voice stream statistics: the three texts, the 2 s refresh from the engine's
// RTP/RTCP, codec and jitter-buffer figures, the network quality levels and
// the listening-quality score, and the read-outs (session report, traffic,
// summed RTP bytes, realtime JSON).
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "zos/zos_log.h"

namespace {

// Samples the voice engine at each refresh and leaves the results in two places: fixed-width text
// lines that are overwritten in place, and the stream's stStat block, from which most read-outs
// take their numbers. RefreshStats runs the RTP/RTCP half, then the configuration half. The first
// half needs what the previous refresh stored, since rates, stalls and recent loss are differences
// between samples. ResetSessionReport stores baselines that GetSessionReport subtracts, so both
// must count bytes alike. RTCP figures are asked for only once a direction's start time is set.
// The Slot functions forward table calls to the engine object.
struct StatKey {
    const char *pcKey;
    // A header line is padded with blanks only; other lines start out with "N/A" in the value
    // column.
    bool bHeader;
};

// The position in this table is the line number, counted from 1. The kLn constants and the literal
// numbers in StatFillCfg rely on it, so a line added in the middle shifts every number after it.
const StatKey kStatKeys[] = {
    {"Sent Statistics:", true},
    {"  Packets:", false},
    {"  Lost:", false},
    {"  Lost Ratio:", false},
    {"  Jitter:", false},
    {"  Bitrate:", false},
    {"      FEC:", false},
    {"   RedNum:", false},
    {"Received Statistics:", true},
    {"  Packets:", false},
    {"  Lost:", false},
    {"  Lost Ratio:", false},
    {"  Jitter:", false},
    {"  Bitrate:", false},
    {"  EpdRate/lr/dc:", false},
    {"  TMos:", false},
    {"General statistics:", true},
    {"  RTT:", false},
    {"  Netw Status:", false},
    {"Configuration:", true},
    {"  Mic:", false},
    {"    Channel Mute:", false},
    {"    Global Mute:", false},
    {"    System Mute:", false},
    {"  Spk:", false},
    {"    Channel Mute:", false},
    {"    Global Mute:", false},
    {"    System Mute:", false},
    {"  Local IP:", false},
    {"  Local Port:", false},
    {"  Remote IP:", false},
    {"  Remote Port:", false},
    {"  RTCP Mux:", false},
    {"  SRTP:", false},
    {"  Codec:", false},
    {"  Payload:", false},
    {"  Bitrate:", false},
    {"  Pkt Len:", false},
    {"  Nack:", false},
    {"  RTX:", false},
    {"  FEC/RED:", false},
    {"  Ext APM:", false},
    {"  AEC:", false},
    {"    Mode:", false},
    {"    HowlSupp:", false},
    {"    Sts:", false},
    {"  AGC:", false},
    {"    Mode:", false},
    {"    Target:", false},
    {"    Gain:", false},
    {"  Rx AGC:", false},
    {"    Mode:", false},
    {"    Target:", false},
    {"    Gain:", false},
    {"  VAD:", false},
    {"    Mode:", false},
    {"  ANR:", false},
    {"    Mode:", false},
    {"    Noise:", false},
    {"    SNR:", false},
    {"  Rx ANR:", false},
    {"    Mode:", false},
    {"  ARS:", false},
    {"    BR Min:", false},
    {"    BR Max:", false},
};
const StatKey kSentKeys[] = {{"  Packets:", false}, {"  BitRate:", false}};
const StatKey kRecvKeys[] = {
    {"  Packets:", false}, {"  BitRate:", false}, {"  EpdRate/lr/dc:", false}, {"  Tmos:", false}};

// Lines of the full text by what they hold.
enum {
    kLnSentPkts = 2, kLnSentLost, kLnSentLossRatio, kLnSentJitter, kLnSentBitrate, kLnFec, kLnRedNum,
    kLnRecvPkts = 10, kLnRecvLost, kLnRecvLossRatio, kLnRecvJitter, kLnRecvBitrate, kLnJitbuf, kLnTmos,
    kLnRtt = 18, kLnNetwStatus,
    kLnSrtp = 34, kLnCodec, kLnPayload, kLnCdcBitrate, kLnPktLen,
};

// Each line comes out 36 bytes long: the key padded to 18, the value area up to 34, then CR and
// LF. The equal length is what lets a line be found by its number alone; 65 keys give 2340 bytes.
// A key longer than 18 characters would be cut by the first resize.
template <size_t N> std::string buildText(const StatKey (&keys)[N])
{
    std::string t;
    for (const StatKey &k : keys) {
        std::string line(k.pcKey);
        if (!k.bHeader) {
            line.resize(18, ' ');
            line += "N/A";
        }
        line.resize(34, ' ');
        t += line + "\r\n";
    }
    return t;
}

// Built on first use, so fullText and the template pointers below get a finished string whatever
// the order of static initialisation. The string is not changed afterwards, which keeps the c_str
// pointers valid.
const std::string &statText()
{
    static const std::string t = buildText(kStatKeys);
    return t;
}
const std::string &sentText()
{
    static const std::string t = buildText(kSentKeys);
    return t;
}
const std::string &recvText()
{
    static const std::string t = buildText(kRecvKeys);
    return t;
}

template <class... A> void putText(char *pcText, int iLine, const char *pcFmt, A... a)
{
    MmeStatPutf(Mvcw_StatPutValue, pcText, iLine, pcFmt, a...);
}

// The stream's full text, measured once a refresh (its length never
// changes); null when it is not the whole 65 lines, so nothing is written.
char *fullText(const ST_MVCW_STRM *s)
{
    // The null test must come first, as strlen cannot take a null pointer.
    return s->pcStatText && std::strlen(s->pcStatText) >= statText().size() ? s->pcStatText : nullptr;
}

// A whole number into a line without printf: the refresh writes some thirty.
template <class T> void putNum(char *pcText, int iLine, T v)
{
    static_assert(std::is_integral_v<T>);
    // The longest 64-bit value takes 20 characters with its sign, so 23 usable bytes suffice and
    // the last one stays free for the terminator that to_chars does not write.
    char b[24];
    *std::to_chars(b, b + sizeof(b) - 1, v).ptr = '\0';
    Mvcw_StatPutValue(pcText, iLine, b);
}

// The attribute lets the compiler check the arguments against the format, which it could not do
// for a plain variadic function.
void logLine(uint32_t id, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void logLine(uint32_t id, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MvcLogCollectionV(MVC_LOG_NAME, id, level, fmt, ap);
    va_end(ap);
}

int jitterClock(const ruvedor::CodecInst &ci)
{
    return Mvcw_JitterClock(ci);
}

// RTCP gives jitter in RTP clock ticks, so it is divided by the ticks per millisecond: 480 ticks
// at 48000 Hz are 10 ms. A clock below 1000 Hz, as in a zeroed codec, would make the divisor 0 and
// gives 0 instead.
uint32_t jitterMs(unsigned jitter, const ruvedor::CodecInst &ci)
{
    int perMs = jitterClock(ci) / 1000;
    return perMs > 0 ? jitter / static_cast<unsigned>(perMs) : 0;
}

// Level 0 stands for a direction without a measurement and falls to "Unknown", as does anything
// above 5.
const char *netwLabel(int level)
{
    static const char *const kLabels[] = {"Very Bad", "Bad", "Normal", "Good", "Very Good"};
    return level >= 1 && level <= 5 ? kLabels[level - 1] : "Unknown";
}

int factor(double v)
{
    return std::clamp(static_cast<int>(v), 0, 100);
}

// The number reported with quality event 1. Names are compared exactly, case included. Opus is
// split by clock: 48000 gives 7, 32000 gives 6 and any other rate 5. A null or unlisted name gives
// 127.
int codecClass(const char *pcName, uint32_t dwClock)
{
    if (!pcName)
        return 127;
    if (std::strcmp(pcName, "PCMA") == 0)
        return 1;
    if (std::strcmp(pcName, "PCMU") == 0)
        return 2;
    if (std::strcmp(pcName, "AMR") == 0)
        return 3;
    if (std::strcmp(pcName, "AMR-WB") == 0)
        return 4;
    if (std::strcmp(pcName, "opus") == 0)
        return dwClock == 48000 ? 7 : dwClock == 32000 ? 6 : 5;
    if (std::strcmp(pcName, "AAC") == 0 || std::strcmp(pcName, "AAC-16") == 0)
        return 8;
    return 127;
}

// Logs an unknown id but leaves the last error alone; its direct callers return an error code of
// their own.
ST_MVCW_STRM *findStrm(uint32_t iStrmId, const char *pcFunc)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        logLine(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, "invalid id.");
    return s;
}

// For the read-outs that return a text: null carries no reason, so the reason goes into the last
// error.
ST_MVCW_STRM *findStrmText(uint32_t iStrmId, const char *pcFunc)
{
    ST_MVCW_STRM *s = findStrm(iStrmId, pcFunc);
    if (!s)
        MvcSetLastError(24103, "invalid id.");
    return s;
}

// kbit/s of a byte and packet count difference over microseconds, with 12
// bytes of RTP header per packet.
float kbps(uint32_t dPkts, uint32_t dBytes, int64_t elapsedUs)
{
    // Bits times 1000 over microseconds is kbit/s: 100 packets with 16000 bytes in 2 s are 17200
    // bytes, so 68.8. The tiny addend stays below the 0.0001 limit that the receive side uses to
    // tell an idle period from traffic.
    return static_cast<float>(static_cast<double>(dPkts * 12u + dBytes) * 8.0 * 1000.0 /
                              static_cast<double>(elapsedUs)) +
           0.000001f;
}

// Counters that jump (an engine reset, a peer's wild report) can give rates
// past the fields' range: held to it instead of converted out of range.
uint32_t bpsField(float kb)
{
    const float b = kb * 1000; // in float, as the rates have always been cut
    // The limit is 2^32 because a float cannot hold UINT32_MAX exactly. A NaN fails the comparison
    // as well and ends at the maximum rather than in an undefined conversion.
    return b < 4294967296.0f ? static_cast<uint32_t>(b) : UINT32_MAX;
}
int kbpsField(float kb)
{
    return kb < 2147483648.0f ? static_cast<int>(kb) : INT_MAX;
}

} // namespace

extern "C" {
// These point into the function-local strings above, which live until the program ends, so nobody
// has to free them.
const char *g_pcMvcwStatTemplate = statText().c_str();
const char *g_pcMvcwSentTemplate = sentText().c_str();
const char *g_pcMvcwRecvTemplate = recvText().c_str();
}

// Multiplies three factors of 0 to 100 for loss, round trip and jitter, so one bad figure pulls
// the whole level down. Loss 10 %, jitter 20 ms and RTT 200 ms give 88 * 91 * 91 = 728728, which
// is level 4. An unknown RTT of -1 gives 98, the same as an RTT of 0.
int Mvcw_QualityLevel(uint32_t dwLossPct, uint32_t dwJitterMs, int32_t iRttMs)
{
    const int64_t product = static_cast<int64_t>(factor(-1.4257 * dwLossPct + 102.36)) *
                            factor(-0.0394 * iRttMs + 98.924) * factor(-0.353 * dwJitterMs + 98.836);
    if (product >= 900000)
        return 5;
    if (product >= 700000)
        return 4;
    if (product >= 500000)
        return 3;
    if (product >= 300000)
        return 2;
    return 1;
}

namespace {

// One direction's times: the start, the open report period, the time of
// the periods that ended. A stop moves the open period into the ended
// time, so the report's "time + open period" counts it once.
void directionTime(int64_t &start, int64_t &period, int64_t &time, bool bOn)
{
    const int64_t now = static_cast<int64_t>(Mme_GetHrTime());
    if (bOn) {
        // A repeated start keeps the first time stamps. The two are tested apart because
        // ResetSessionReport moves the open period to the present without touching the start.
        if (!start)
            start = now;
        if (!period)
            period = now;
        return;
    }
    // Without an open period, or when the clock has not advanced, nothing is added, so a second
    // stop changes nothing.
    if (period && now > period)
        time += now - period;
    start = 0;
    period = 0;
}

} // namespace

void Mvcw_StatSendTime(ST_MVCW_STRM *s, bool bOn)
{
    directionTime(s->stStat.qwSendStart, s->stStat.qwSendPeriod, s->stStat.qwSendTime, bOn);
}

void Mvcw_StatRecvTime(ST_MVCW_STRM *s, bool bOn)
{
    directionTime(s->stStat.qwRecvStart, s->stStat.qwRecvPeriod, s->stStat.qwRecvTime, bOn);
}

void MvcwVoiceEngine::RefreshStats(ST_MVCW_STRM *s)
{
    // The text is measured once for both halves: it is the stream's largest
    // state, and a walk over it costs most when 32 of them take turns.
    char *text = fullText(s);
    StatFillRtpRtcp(s, text);
    StatFillCfg(s, text);
}

// For callers that refresh only this half; RefreshStats passes the text it has already measured.
int MvcwVoiceEngine::StatFillRtpRtcp(ST_MVCW_STRM *s)
{
    return StatFillRtpRtcp(s, fullText(s));
}

int MvcwVoiceEngine::StatFillCfg(ST_MVCW_STRM *s)
{
    return StatFillCfg(s, fullText(s));
}

// Returns 0 whatever the engine answers. A failed query puts "N/A" or a zero in its place, or
// skips its step, and the later steps still run.
int MvcwVoiceEngine::StatFillRtpRtcp(ST_MVCW_STRM *s, char *text)
{
    const int64_t now = static_cast<int64_t>(Mme_GetHrTime());
    ST_MVCW_STAT_BLOCK &st = s->stStat;
    const int chn = s->iChnId;
    unsigned short fl = 0;
    unsigned lost = 0, ratio = 0, ext = 0, jit = 0;
    int rtt = -1;

    // 1. What the remote side reports of our sending (after 5 s of it).
    int sendLevel = 0;
    uint32_t sendLost = 0;
    // The clock counts microseconds, so this is 5 s after the start. The engine is not asked
    // before that, and sendLevel stays 0 for "no measurement".
    if (st.qwSendStart && now > st.qwSendStart + 5000000 &&
        m_voe->GetSentRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0) {
        ruvedor::CodecInst ci{};
        uint32_t jms = m_voe->GetSendCodec(chn, ci) == 0 ? jitterMs(jit, ci) : 0;
        putNum(text, kLnSentLost, lost);
        putNum(text, kLnSentLossRatio, ratio);
        st.dwSendLossRate = ratio;
        putNum(text, kLnSentJitter, jms);
        st.dwSendJitter = jms;
        // A negative RTT means that none is known yet, so the line must not show it as a number.
        if (rtt < 0)
            Mvcw_StatPutValue(text, kLnRtt, "N/A");
        else
            putNum(text, kLnRtt, rtt);
        if (s->bRtcp && s->bSend) {
            RecordQualityEvent(s, 5, static_cast<int>(ratio));
            RecordQualityEvent(s, 7, static_cast<int>(jms));
            RecordQualityEvent(s, 6, rtt);
        }
        sendLevel = Mvcw_QualityLevel(ratio, jms, rtt);
        // GetSessionReport divides this sum by the sample count to get the average, so the two
        // must grow together.
        st.dwSendJitterSum += jms;
        st.dwSendSamples++;
        sendLost = lost;
    } else {
        // Only the text goes back to "N/A"; the loss rate and jitter in stStat keep their last
        // values.
        for (int l : {kLnSentLost, kLnSentLossRatio, kLnSentJitter, kLnRtt})
            Mvcw_StatPutValue(text, l, "N/A");
    }

    // 2. What we measure of the receive side.
    int recvLevel = 0;
    uint32_t recvLost = 0;
    // The send side used the same variable, so its round trip must not leak into the receive
    // figures when this query leaves rtt unset.
    rtt = -1;
    if (st.qwRecvStart && m_voe->GetReceivedRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0) {
        ruvedor::CodecInst ci{};
        uint32_t jms = m_voe->GetRecCodec(chn, ci) == 0 ? jitterMs(jit, ci) : 0;
        putNum(text, kLnRecvLost, lost);
        putNum(text, kLnRecvLossRatio, ratio);
        st.dwRecvLossRate = ratio;
        putNum(text, kLnRecvJitter, jms);
        recvLevel = Mvcw_QualityLevel(ratio, jms, rtt);
        // ext is the highest sequence number received so far, so the same value twice means that
        // no newer packet came in between. Zero marks the absence of an earlier sample and never
        // counts as a stall.
        if (st.dwLastExtMax && st.dwLastExtMax == ext)
            st.dwStallCount++;
        else
            st.dwStallCount = 0;
        st.dwLastExtMax = ext;
        // A period without a new packet is a very bad network whatever else says.
        if (st.dwStallCount * MVCW_STAT_TMR_LEN >= MVCW_STAT_TMR_LEN)
            recvLevel = 1;
        // A negative RTT is left out, since the cast would add about four billion to the sum.
        if (rtt >= 0)
            st.dwRttSum += static_cast<uint32_t>(rtt);
        st.iLastRtt = rtt;
        st.dwRecvJitterSum += jms;
        st.dwLastRecvJitter = jms;
        st.dwRecvSamples++;
        if (s->bRtcp && s->bRecv) {
            RecordQualityEvent(s, 8, static_cast<int>(ratio));
            RecordQualityEvent(s, 10, static_cast<int>(jms));
            RecordQualityEvent(s, 9, rtt);
        }
        recvLost = lost;
    } else {
        for (int l : {kLnRecvLost, kLnRecvLossRatio, kLnRecvJitter})
            Mvcw_StatPutValue(text, l, "N/A");
    }

    // 3. Quality changes.
    auto raise = [&](int dir, int level) {
        ST_MVC_EVNT_QUALITY e{};
        e.stHdr.iType = 23;
        e.stHdr.iLen = 20;
        e.stHdr.iStrmId = static_cast<int32_t>(s->dwId);
        e.iDirection = dir;
        e.iLevel = level;
        InvokeCallback(23, &e.stHdr);
    };
    // Only a change raises an event. Losing the measurement is also a change, so the level can be
    // reported as 0.
    if (sendLevel != st.iSendQuality) {
        st.iSendQuality = sendLevel;
        raise(1, sendLevel);
    }
    if (recvLevel != st.iRecvQuality) {
        st.iRecvQuality = recvLevel;
        raise(2, recvLevel);
    }
    // The shown status is that of the receive side alone; the sending level reaches the outside
    // only through its event.
    Mvcw_StatPutValue(text, kLnNetwStatus, netwLabel(recvLevel));

    // 4. Counters, loss since the report reset and over the last samples.
    bool fecOn = false;
    int redPt = 0;
    if (m_voe->GetFECStatus(chn, fecOn, redPt) != 0)
        fecOn = false;
    ruvedor::CallStatistics cs{};
    bool traffic = false;
    if (m_voe->GetRTCPStatistics(chn, cs) != 0) {
        Mvcw_StatPutValue(text, kLnSentPkts, "N/A");
        Mvcw_StatPutValue(text, kLnRecvPkts, "N/A");
    } else {
        // The counters are cut to 32 bits. Byte differences still come out right across a wrap:
        // from 4294967000 to 704 is 1000 bytes.
        uint32_t bs = static_cast<uint32_t>(cs.bytesSent), ps = static_cast<uint32_t>(cs.packetsSent);
        // When this function is set, the stream's own counts replace the engine's for everything
        // sent below: packets, loss and bit rate.
        if (s->pfnSendEN) {
            bs = s->dwEnSentBytes;
            ps = s->dwEnSentPkts;
        }
        const uint32_t br = static_cast<uint32_t>(cs.bytesReceived), pr = static_cast<uint32_t>(cs.packetsReceived);
        traffic = ps != 0 || pr != 0;
        putNum(text, kLnSentPkts, static_cast<int>(ps));
        putNum(s->pcSentStat, 1, static_cast<int>(ps));
        putNum(text, kLnRecvPkts, static_cast<int>(pr));
        putNum(s->pcRecvStat, 1, static_cast<int>(pr));

        // Packets expected since the report reset are those received plus those lost, each less
        // its baseline. With 990 received and 10 lost since then, 1000 were expected and the loss
        // is 10 per mille. With nothing expected the last value stays.
        uint32_t expected = pr + recvLost - st.dwRecvLostBase - st.dwRecvPktsBase;
        if (expected)
            st.dwRecvLossPm = (recvLost - st.dwRecvLostBase) * 1000u / expected;
        // Lost packets are already among those sent, so unlike on the receive side they are not
        // added to the divisor. The test also keeps the divisor from being 0.
        if (ps != st.dwSentPktsBase)
            st.dwSendLossPm = (sendLost - st.dwSendLostBase) * 1000u / (ps - st.dwSentPktsBase);
        // Runs on every tenth receive sample, about every 20 s, and on each refresh while the
        // count is still 0. The window's start moves only here, so 495 packets received and 5 lost
        // since the last time give 10 per mille.
        if (st.dwRecvSamples % 10 == 0) {
            uint32_t winLost = recvLost - st.dwWinLost;
            uint32_t den = winLost + pr - st.dwWinRecvPkts;
            st.dwRecentRecvLossPm = den ? winLost * 1000u / den : 0;
            st.dwWinLost = recvLost;
            st.dwWinRecvPkts = pr;
        }

        // 5. Bit rates since the last sample.
        if (now > 0) {
            const int64_t elapsed = now - st.qwLastSampleTime;
            // The first sample has nothing to be compared with; it only sets the starting point
            // stored below.
            if (st.qwLastSampleTime > 0 && elapsed > 0) {
                // A packet count that went down means that the counters started anew. No rate is
                // taken for this refresh, as the unsigned difference would be huge.
                if (ps >= st.dwLastSentPkts) {
                    float kb = kbps(ps - st.dwLastSentPkts, bs - st.dwLastSentBytes, elapsed);
                    putText(text, kLnSentBitrate, "%.1f", kb);
                    putText(s->pcSentStat, 2, "%.1f", kb);
                    st.dwSendBps = bpsField(kb);
                    if (s->bSend)
                        RecordQualityEvent(s, 0, kbpsField(kb));
                    // With FEC on, half of the byte rate is shown as its share, without RTP
                    // headers: 16000 bytes in 2 s are 64 kbit/s, so the line reads 32.0.
                    double fec = fecOn ? static_cast<double>(bs - st.dwLastSentBytes) * 8 * 1000 /
                                                 static_cast<double>(elapsed) * 0.5 +
                                             0.000001
                                       : 0.0;
                    putText(text, kLnFec, "%.1f", fec);
                    int red = 0;
                    if (m_voe->GetRedNum(chn, red) != 0)
                        red = 0;
                    putNum(text, kLnRedNum, red);
                }
                if (pr >= st.dwLastRecvPkts) {
                    float kb = kbps(pr - st.dwLastRecvPkts, br - st.dwLastRecvBytes, elapsed);
                    putText(text, kLnRecvBitrate, "%.1f", kb);
                    putText(s->pcRecvStat, 2, "%.1f", kb);
                    // Nothing new keeps the last rate for the score and the report.
                    if (kb > 0.0001f)
                        st.dwRecvBps = bpsField(kb);
                    if (s->bRecv)
                        RecordQualityEvent(s, 4, kbpsField(kb));
                }
            }
            // Stored even when a rate was skipped above, so the next refresh measures from the new
            // counters.
            st.qwLastSampleTime = now;
            st.dwLastRecvBytes = br;
            st.dwLastRecvPkts = pr;
            st.dwLastSentBytes = bs;
            st.dwLastSentPkts = ps;
        }
    }

    // 6. The rate adaptation's current rate.
    int rate = 0, frameLen = 0;
    if (s->bArsEnable && m_voe->GetCodecRateAndFrameLength(chn, rate, frameLen) == 0) {
        // While video is on only the event is left out; the text lines are still updated.
        if (!s->bVideoOn) {
            ST_MVC_EVNT_VALUE e{};
            e.stHdr.iType = 24;
            e.stHdr.iLen = 16;
            e.stHdr.iStrmId = static_cast<int32_t>(s->dwId);
            // Integer arithmetic: rate 24000 with frame length 20 gives 24 + 4 = 28, and 48 + 4 =
            // 52 with FEC, where the rate counts double. The test on frameLen avoids a division by
            // zero.
            e.iValue = rate / (fecOn ? 500 : 1000) + (frameLen ? 96 / frameLen : 0);
            InvokeCallback(24, &e.stHdr);
        }
        putNum(text, kLnCdcBitrate, rate);
        putNum(text, kLnPktLen, frameLen);
    }

    // 7. Jitter buffer and the listening-quality score.
    ruvedor::NetworkStatistics ns{};
    if (m_voe->GetNetworkStatistics(chn, ns) == 0) {
        // Each figure becomes half the old value and half the new one, so a single spike fades
        // over the next refreshes. Both parts are halved before the sum, which loses at most a
        // unit.
        st.dwExpandQ14 = st.dwExpandQ14 / 2 + ns.currentExpandRate / 2u;
        st.dwLossQ14 = st.dwLossQ14 / 2 + ns.currentPacketLossRate / 2u;
        st.dwDiscardQ14 = st.dwDiscardQ14 / 2 + ns.currentDiscardRate / 2u;
        // Q14 means that 16384 is 100 %. Shifting by 6 first keeps the product small but cuts:
        // 1638, close to 10 %, gives 25 * 100 >> 8 = 9.
        auto pct = [](uint32_t q14) { return ((q14 >> 6) * 100) >> 8; };
        const uint32_t expand = pct(st.dwExpandQ14);
        putText(text, kLnJitbuf, "%i/%u/%u", static_cast<int>(expand), pct(st.dwLossQ14), pct(st.dwDiscardQ14));
        putText(s->pcRecvStat, 3, "%i/%u/%u", static_cast<int>(expand), pct(st.dwLossQ14), pct(st.dwDiscardQ14));
        double score = 0;
        // Without a receive rate there is no speech to judge: the score is 0 and is kept out of
        // the average.
        if (st.dwRecvBps) {
            const double e = expand;
            // A cubic in the expand percentage, held to at least 1: 0 % gives 4.9514, shown as
            // 5.0, and 10 % gives about 3.01.
            score = std::max(-0.00006 * e * e * e + 0.0067 * e * e - 0.255 * e + 4.9514, 1.0);
            s->fTmos = static_cast<float>(score);
            // A running mean that needs no list of scores: an average of 4.0 over 3 samples and a
            // new 2.0 give (12 + 2) / 4 = 3.5.
            const uint32_t n = s->dwTmosCount;
            s->fTmosAvg = n ? static_cast<float>((static_cast<double>(s->fTmosAvg) * n + score) / (n + 1))
                            : static_cast<float>(score);
            s->dwTmosCount = n + 1;
        } else {
            s->fTmos = 0;
        }
        // The event carries the score in hundredths, so 4.9514 is recorded as 495.
        if (s->bRecv)
            RecordQualityEvent(s, 3, static_cast<int>(score * 100));
        putText(text, kLnTmos, "%.1f", score);
        putText(s->pcRecvStat, 4, "%.1f", score);
    }

    // 8. The periodic log: the whole text once, then the statistics part.
    if (s->dwStatTicks) {
        // Zero switches the log off, which GetSentStats and GetRecvStats use, so the counter wraps
        // to 1 and not to 0.
        s->dwStatTicks = s->dwStatTicks == 0xFFFFFFFFu ? 1 : s->dwStatTicks + 1;
        if (traffic && s->dwStatTicks % 5 == 0 && text) {
            logLine(s->dwId, ZOS_LOG_LEVEL_INFO, "%s", "STATS BEGIN");
            const size_t len = std::strlen(text);
            // A tail shorter than a full line is not logged.
            for (size_t off = 0; off + MVCW_STAT_LINE <= len; off += MVCW_STAT_LINE) {
                if (s->dwStatTicks > 5 && off > 683)
                    break;
                // 34 characters are the line without its CR and LF.
                logLine(s->dwId, ZOS_LOG_LEVEL_INFO, "%.34s", text + off);
            }
            logLine(s->dwId, ZOS_LOG_LEVEL_INFO, "%s", "STATS END");
        }
    }
    return 0;
}

namespace {

const char *onOffText(int b)
{
    return b ? "on" : "off";
}

const char *cipherName(uint8_t c)
{
    // Values above 3 are no cipher to the SRTP manager.
    static const char *const kNames[] = {"off", "aes", "zuc", "sm4"};
    return c <= 3 ? kNames[c] : "off";
}

// A device's name by its id, when the id is new: the engine lists the
// devices (index, name, id) until one carries it.
template <class Current, class Count, class Name>
void rememberDevice(char *id, char *name, Current current, Count count, Name nameOf)
{
    char now[128] = {};
    // When the query fails or the id is unchanged, the remembered id and name stay, which spares
    // listing the devices at each refresh.
    if (current(now) != 0 || std::strncmp(now, id, 127) == 0)
        return;
    // The id is stored before the name is looked up, and the old name is cleared, so a new id
    // never stands beside the previous device's name. If no device matches, the name stays empty
    // until the id changes again.
    std::snprintf(id, 128, "%s", now);
    name[0] = '\0';
    int n = 0;
    if (count(n) != 0)
        return;
    for (int i = 0; i < n; i++) {
        char devName[128] = {}, devId[128] = {};
        if (nameOf(i, devName, devId) == 0 && std::strncmp(devId, now, 127) == 0) {
            std::snprintf(name, 128, "%s", devName);
            return;
        }
    }
}

} // namespace

// Reads the shared environment as well as the stream: device names and the noise suppression mode
// are written back to env and so hold for every stream. Returns -1 without an environment or on an
// unknown suppression mode.
int MvcwVoiceEngine::StatFillCfg(ST_MVCW_STRM *s, char *text)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env) {
        logLine(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s", "StatFillCfg", "loacte manager.");
        return -1;
    }
    bool on = false;
    // Lines from here on are addressed by their place in kStatKeys; 42 is "  Ext APM:".
    Mvcw_StatPutValue(text, 42, m_voe->GetExtApmStatus(on) == 0 ? onOffText(on) : "N/A");
    Mvcw_StatPutValue(text, 43, onOffText(env->bAecEnable));
    Mvcw_StatPutValue(text, 44, Mme_ProvGetMapStrX(0, env->ucAecMode));
    Mvcw_StatPutValue(text, 45, Mme_ProvGetMapStrX(1, env->ucAscMode));
    Mvcw_StatPutValue(text, 46, Mme_ProvGetMapStrX(2, env->ucStsMode));
    Mvcw_StatPutValue(text, 47, onOffText(env->bAgcEnable));
    Mvcw_StatPutValue(text, 48, Mme_ProvGetMapStrX(5, env->ucAgcMode));
    ruvedor::AgcConfig agc{};
    if (m_voe->GetAgcConfig(agc) == 0) {
        putNum(text, 49, static_cast<int>(static_cast<uint16_t>(agc.targetLeveldBOv)));
        putNum(text, 50, static_cast<int>(static_cast<uint16_t>(agc.digitalCompressionGaindB)));
    } else {
        Mvcw_StatPutValue(text, 49, "N/A");
        Mvcw_StatPutValue(text, 50, "N/A");
    }
    Mvcw_StatPutValue(text, 51, onOffText(s->bRxAgcEnable));
    Mvcw_StatPutValue(text, 52, Mme_ProvGetMapStrX(6, s->ucRxAgcMode));
    ruvedor::AgcConfig rx{};
    if (m_voe->GetRxAgcConfig(s->iChnId, rx) == 0) {
        putNum(text, 53, static_cast<int>(static_cast<uint16_t>(rx.targetLeveldBOv)));
        putNum(text, 54, static_cast<int>(static_cast<uint16_t>(rx.digitalCompressionGaindB)));
    } else {
        Mvcw_StatPutValue(text, 53, "N/A");
        Mvcw_StatPutValue(text, 54, "N/A");
    }
    Mvcw_StatPutValue(text, 57, onOffText(env->bAnrEnable));
    float noise = 0, snr = 0;
    if (env->bAnrEnable && m_voe->GetNoiseLevel(noise, snr) == 0) {
        const int n = static_cast<int>(noise), r = static_cast<int>(snr);
        // The limits are tested on the exact value while the text shows it cut: 70.5 reads
        // "loud:70 dB", but 70.0 is still "moderate:70 dB".
        putText(text, 59, noise > 70 ? "loud:%d dB" : noise > 60 ? "moderate:%d dB" : noise > 50 ? "faint:%d dB"
                                                                                               : "very faint:%d dB",
                n);
        putText(text, 60, snr > 40 ? "clear:%d dB" : snr > 20 ? "moderate:%d dB" : "noisy:%d dB", r);
    } else {
        Mvcw_StatPutValue(text, 59, "N/A");
        Mvcw_StatPutValue(text, 60, "N/A");
    }
    ruvedor::NsModes mode = ruvedor::kNsUnchanged;
    if (env->bAnrEnable && s->bVadEnable && m_voe->GetNsStatus(on, mode) == 0) {
        // The return leaves the lines that follow, from the mode to the devices and SRTP, as the
        // last refresh wrote them.
        if (mode < ruvedor::kNsLowSuppression || mode > ruvedor::kNsVeryHighSuppression) {
            logLine(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s invalid anr mode(%d).", "StatFillCfg", static_cast<int>(mode));
            return -1;
        }
        // Stored counting from 0, so low suppression is 0; the text below is looked up with this
        // number.
        env->ucAnrMode = static_cast<uint8_t>(mode - ruvedor::kNsLowSuppression);
    }
    Mvcw_StatPutValue(text, 58, Mme_ProvGetMapStrX(3, env->ucAnrMode));
    Mvcw_StatPutValue(text, 61, onOffText(s->bRxAnrEnable));
    Mvcw_StatPutValue(text, 62, Mme_ProvGetMapStrX(3, s->ucRxAnrMode));

    rememberDevice(
        env->acRecDevId, env->acRecDevName, [&](char *id) { return m_voe->GetCurrentRecordingDevice(id); },
        [&](int &n) { return m_voe->GetNumOfRecordingDevices(n); },
        [&](int i, char *name, char *id) { return m_voe->GetRecordingDeviceName(i, name, id); });
    // The id decides whether there is a device at all. One whose name was not found shows an empty
    // name, not "No Audio Input".
    Mvcw_StatPutValue(text, 21, env->acRecDevId[0] ? env->acRecDevName : "No Audio Input");
    bool mute = false;
    // The system mute is asked for only while the stream records; otherwise the line reads "N/A".
    // The speaker line below does the same with playing.
    Mvcw_StatPutValue(text, 24, s->bRec && m_voe->GetSystemInputMute(mute) == 0 ? onOffText(mute) : "N/A");
    Mvcw_StatPutValue(text, 23, onOffText(env->bMicMute));
    Mvcw_StatPutValue(text, 22, onOffText(s->bInputMute));
    rememberDevice(
        env->acPlayDevId, env->acPlayDevName, [&](char *id) { return m_voe->GetCurrentPlayoutDevice(id); },
        [&](int &n) { return m_voe->GetNumOfPlayoutDevices(n); },
        [&](int i, char *name, char *id) { return m_voe->GetPlayoutDeviceName(i, name, id); });
    Mvcw_StatPutValue(text, 25, env->acPlayDevId[0] ? env->acPlayDevName : "No Audio Output");
    Mvcw_StatPutValue(text, 28, s->bPlay && m_voe->GetSystemOutputMute(mute) == 0 ? onOffText(mute) : "N/A");
    Mvcw_StatPutValue(text, 27, onOffText(env->bSpkMute));
    // A stream that is not playing shows as muted, whatever its own mute flag says.
    Mvcw_StatPutValue(text, 26, onOffText(s->bOutputMute || !s->bPlay));

    const ST_MME_SRTP_MGR &srtp = s->stSrtp;
    if (!srtp.ucSendEnable && !srtp.ucRecvEnable)
        Mvcw_StatPutValue(text, kLnSrtp, "off");
    else
        putText(text, kLnSrtp, "%s / %s", cipherName(srtp.stSendParm.ucCipher), cipherName(srtp.stRecvParm.ucCipher));
    return 0;
}

// Fills the codec lines from the codec entry, not from the engine. Missing arguments are no error
// and change nothing. With rate adaptation on, the refresh later overwrites the bit rate and
// packet length with the engine's current values.
int MvcwVoiceEngine::StatFillCdc(ST_MVCW_STRM *s, const ST_MVCW_CODEC *e)
{
    if (!s || !e)
        return 0;
    const ST_MVC_CODEC &c = e->stCdc;
    statPut(s, kLnCodec, c.pcName);
    putText(s->pcStatText, kLnPayload, "%u", c.dwPayload);
    putText(s->pcStatText, kLnCdcBitrate, "%u", static_cast<unsigned>(c.iBitRate));
    putText(s->pcStatText, kLnPktLen, "%u", c.dwPtime);
    RecordQualityEvent(s, 1, codecClass(c.pcName, c.dwClockRate));
    RecordQualityEvent(s, 2, static_cast<int>(c.dwClockRate / 1000));
    return 0;
}

// Returns the stream's own buffer, not a copy: the next refresh changes it under the caller, who
// must not free it.
const char *MvcwVoiceEngine::GetStatistics(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrmText(iStrmId, "GetStatistics");
    return s ? s->pcStatText : nullptr;
}

const char *MvcwVoiceEngine::GetSentStats(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrmText(iStrmId, "GetSentStats");
    if (!s)
        return nullptr;
    // Reading this text ends the periodic log, which stays off until the tick count is set to
    // non-zero again. GetRecvStats does the same.
    s->dwStatTicks = 0;
    return s->pcSentStat;
}

const char *MvcwVoiceEngine::GetRecvStats(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrmText(iStrmId, "GetRecvStats");
    if (!s)
        return nullptr;
    s->dwStatTicks = 0;
    return s->pcRecvStat;
}

const char *MvcwVoiceEngine::GetConfigStats(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrmText(iStrmId, "GetConfigStats");
    if (!s || !s->pcStatText)
        return nullptr;
    return s->pcStatText + static_cast<size_t>(kLnSrtp - 1) * MVCW_STAT_LINE;
}

const char *MvcwVoiceEngine::GetJsonOfRealtimeData(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrmText(iStrmId, "GetJsonOfRealtimeData");
    if (!s || !s->pcRtData)
        return nullptr;
    const ST_MVCW_STAT_BLOCK &st = s->stStat;
    // A score from an earlier refresh says nothing once there is no receive rate, so it is cleared
    // before it is printed.
    if (st.dwRecvBps == 0)
        s->fTmos = 0;
    // Writes into one buffer per stream, so a second call replaces the text handed out before. The
    // rates are cut to whole kbit/s: 68800 becomes 68.
    std::snprintf(s->pcRtData, MVCW_RTDATA_LEN,
                  "{\"sendBr\":%u,\"recvBr\":%u,\"sendJitter\":%u,\"recvJitter\":%u,\"sendLossRate\":%u,"
                  "\"recvLossRate\":%u,\"rtt\":%u,\"Tmos\":%f}",
                  st.dwSendBps / 1000, st.dwRecvBps / 1000, st.dwSendJitter, st.dwLastRecvJitter, st.dwSendLossRate,
                  st.dwRecvLossRate, static_cast<unsigned>(st.iLastRtt), static_cast<double>(s->fTmos));
    return s->pcRtData;
}

// Leaves the engine's counters running and remembers where they stand; GetSessionReport and the
// refresh subtract these baselines. Without a channel there is nothing to remember, and that
// counts as success.
int MvcwVoiceEngine::ResetSessionReport(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = findStrm(iStrmId, "ResetSessionReport");
    if (!s)
        return MVC_ERR_STRM_ID;
    const int chn = s->iChnId;
    if (chn < 0)
        return 0;
    ST_MVCW_STAT_BLOCK &st = s->stStat;
    // Sums and sample counts are cleared together, or the next averages would divide by samples
    // whose values are gone.
    st.dwRttSum = st.dwRecvJitterSum = st.dwRecvSamples = 0;
    st.dwSendJitterSum = st.dwSendSamples = 0;
    unsigned short fl = 0;
    unsigned lost = 0, ratio = 0, ext = 0, jit = 0;
    int rtt = 0;
    // A direction that has not started has lost nothing, so its baseline is 0. When the query
    // fails the old baseline stays.
    if (!st.qwSendStart)
        st.dwSendLostBase = 0;
    else if (m_voe->GetSentRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0)
        st.dwSendLostBase = lost;
    if (!st.qwRecvStart)
        st.dwRecvLostBase = 0;
    else if (m_voe->GetReceivedRTCPStatistics(chn, fl, lost, ratio, ext, jit, rtt) == 0)
        st.dwRecvLostBase = lost;
    ruvedor::CallStatistics cs{};
    if (m_voe->GetRTCPStatistics(chn, cs) == 0) {
        st.dwSentPktsBase = static_cast<uint32_t>(cs.packetsSent);
        st.dwRecvPktsBase = static_cast<uint32_t>(cs.packetsReceived);
    }
    const int64_t now = static_cast<int64_t>(Mme_GetHrTime());
    // The ended time goes to zero and the open periods begin now, matching the byte baselines
    // taken below.
    st.qwSendTime = st.qwRecvTime = 0;
    st.qwSendPeriod = st.qwRecvPeriod = now;
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    if (m_voe->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
        // Includes 12 header bytes per packet, the same sum that GetSessionReport forms; a change
        // in one needs the same change in the other.
        st.dwSentBytesBase = bs + 12 * ps;
        st.dwRecvBytesBase = br + 12 * pr;
    }
    return 0;
}

int MvcwVoiceEngine::GetSessionReport(uint32_t iStrmId, ST_MVC_SESSION_REPORT *r)
{
    if (!r)
        return MVC_ERR_PARM;
    // Cleared before the stream is looked up, so a caller that ignores the error reads zeros.
    std::memset(r, 0, sizeof(*r));
    ST_MVCW_STRM *s = findStrm(iStrmId, "GetSessionReport");
    if (!s)
        return MVC_ERR_STRM_ID;
    const int chn = s->iChnId;
    if (chn < 0)
        return MVC_ERR_NO_CHANNEL;
    const ST_MVCW_STAT_BLOCK &st = s->stStat;
    r->dwRecentRecvLossPm = st.dwRecentRecvLossPm;
    r->iLastRtt = st.iLastRtt;
    r->dwLastRecvJitter = st.dwLastRecvJitter;
    char addr[64];
    std::snprintf(addr, sizeof(addr), "%s:%d", s->acRmtIp, s->wRmtRtpPort);
    std::snprintf(r->acRmtAddr, sizeof(r->acRmtAddr), "%.31s", addr); // cut to the field
    ruvedor::CodecInst ci{};
    // Without a send codec the averages, loss and quality stay 0, while the measured rates further
    // down are still filled in.
    if (m_voe->GetSendCodec(chn, ci) == 0) {
        std::snprintf(r->acCodec, sizeof(r->acCodec), "%s", ci.plname);
        // The codec's nominal rate, which stands only until a measured rate over the send time
        // replaces it below.
        r->dwSendBitrate = static_cast<uint32_t>(ci.rate) / 1000;
        // Samples per packet over the sampling rate: 160 at 8000 Hz are 20 ms.
        r->dwPacketTime = ci.plfreq ? static_cast<uint32_t>(ci.pacsize * 1000 / ci.plfreq) : 0;
        if (st.dwRecvSamples) {
            // Round trips are collected with the receive samples, so this count is their divisor
            // too.
            r->dwRtt = st.dwRttSum / st.dwRecvSamples;
            r->dwRecvJitter = st.dwRecvJitterSum / st.dwRecvSamples;
        }
        if (st.dwSendSamples)
            r->dwSendJitter = st.dwSendJitterSum / st.dwSendSamples;
        r->dwSendLossPm = st.dwSendLossPm;
        r->dwRecvLossPm = st.dwRecvLossPm;
        // The level wants percent, so per mille is divided by 10: 25 becomes 2.
        r->dwQuality = static_cast<uint32_t>(
            Mvcw_QualityLevel(r->dwRecvLossPm / 10, r->dwRecvJitter, static_cast<int32_t>(r->dwRtt)));
    }
    const int64_t now = static_cast<int64_t>(Mme_GetHrTime());
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    if (m_voe->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
        // An open period counts only once it is longer than 2 s, as a shorter one gives an
        // unsteady rate. Until then only the ended time is used, and if that is 0 too the rate is
        // not computed, which also avoids dividing by zero.
        auto span = [now](int64_t acc, int64_t period) {
            return acc + (period && now > period + 2000000 ? now - period : 0);
        };
        const int64_t sendTime = span(st.qwSendTime, st.qwSendPeriod);
        const int64_t recvTime = span(st.qwRecvTime, st.qwRecvPeriod);
        // In 64 bits: a period of more than 512 MiB would wrap 32-bit bits.
        auto rateOf = [](uint32_t bytes, uint32_t base, int64_t us) {
            // The subtraction stays in 32 bits so that a wrapped counter still gives the right
            // difference. 1000000 bytes in 10 s are 800 kbit/s.
            const uint64_t bits = static_cast<uint64_t>(bytes - base) * 8u;
            return static_cast<uint32_t>(bits * 1000u / static_cast<uint64_t>(us));
        };
        if (sendTime >= 1)
            r->dwSendBitrate = rateOf(bs + 12 * ps, st.dwSentBytesBase, sendTime);
        if (recvTime >= 1)
            r->dwRecvBitrate = rateOf(br + 12 * pr, st.dwRecvBytesBase, recvTime);
    }
    // The rate of the last refresh, next to the average over the report time above.
    r->dwCurSendBitrate = st.dwSendBps / 1000;
    r->dwCurRecvBitrate = st.dwRecvBps / 1000;
    r->fTmos = s->fTmos;
    r->fTmosAvg = s->fTmosAvg;
    logLine(s->dwId, ZOS_LOG_LEVEL_DEBUG,
            "%s stream %d: %s codec %s; sendBitrate %d kbps; recvBitrate %d kbps; packet time %d; rtt %d ms; "
            "sendJitter %d; recvJitter %d; sendLoss ratio %.1f; recvLoss ratio %.1f",
            "GetSessionReport", chn, r->acRmtAddr, r->acCodec, static_cast<int>(r->dwSendBitrate),
            static_cast<int>(r->dwRecvBitrate), static_cast<int>(r->dwPacketTime), static_cast<int>(r->dwRtt),
            static_cast<int>(r->dwSendJitter), static_cast<int>(r->dwRecvJitter), r->dwSendLossPm / 10.0,
            r->dwRecvLossPm / 10.0);
    return 0;
}

// Bytes here are as the engine counts them, without the 12 header bytes per packet that
// GetRtpStatistics adds. The bit rates come from the last refresh and are filled even when the
// stream has no channel.
int MvcwVoiceEngine::GetTrafficStatistics(uint32_t iStrmId, ST_MVC_TRAFFIC_STA *t)
{
    if (!t)
        return MVC_ERR_PARM;
    std::memset(t, 0, sizeof(*t));
    ST_MVCW_STRM *s = findStrm(iStrmId, "GetTrafficStatistics");
    if (!s)
        return MVC_ERR_STRM_ID;
    t->dwSendBps = s->stStat.dwSendBps;
    t->dwRecvBps = s->stStat.dwRecvBps;
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    if (s->iChnId >= 0 && m_voe->GetTotalDataCounters(s->iChnId, bs, ps, br, pr) == 0) {
        t->dwSentBytes = bs;
        t->dwSentPkts = ps;
        t->dwRecvBytes = br;
        t->dwRecvPkts = pr;
    }
    logLine(s->dwId, ZOS_LOG_LEVEL_INFO, "%s stream %d sent %dbps %dbytes %d, recieved %dbps %dbytes %d.",
            "GetTrafficStatistics", s->iChnId, static_cast<int>(t->dwSendBps), static_cast<int>(t->dwSentBytes),
            static_cast<int>(t->dwSentPkts), static_cast<int>(t->dwRecvBps), static_cast<int>(t->dwRecvBytes),
            static_cast<int>(t->dwRecvPkts));
    return 0;
}

int MvcwVoiceEngine::GetRtpStatistics(uint32_t *pdwSent, uint32_t *pdwRecv, int bReset)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env)
        return MVC_ERR_NO_ENV;
    // Read before the reset clears them, so the call that resets still returns the stored totals.
    uint32_t sent = env->dwSentTotal, recv = env->dwRecvTotal;
    if (bReset) {
        env->dwSentTotal = env->dwRecvTotal = 0;
    } else {
        for (const ST_MVCW_STRM &s : env->astStrm) {
            unsigned bs = 0, ps = 0, br = 0, pr = 0;
            // Adds what running channels have counted to the stored totals; a channel that cannot
            // be read adds nothing.
            if (s.bInUse && s.iChnId >= 0 && m_voe->GetTotalDataCounters(s.iChnId, bs, ps, br, pr) == 0) {
                sent += bs + 12 * ps;
                recv += br + 12 * pr;
            }
        }
    }
    // Either output may be null when the caller wants only the other one.
    if (pdwSent)
        *pdwSent = sent;
    if (pdwRecv)
        *pdwRecv = recv;
    return 0;
}

/* ---- Table slots ---- */

namespace {

MvcwVoiceEngine *adapter(int *piErr)
{
    return Mvcw_VoiceAdapter(piErr);
}

// Without an engine object the result is null and the error code is dropped, as a text return has
// no room for it. The slots that return int pass it on.
const char *SlotText(uint32_t id, const char *(MvcwVoiceEngine::*fn)(uint32_t))
{
    int e = 0;
    MvcwVoiceEngine *a = adapter(&e);
    return a ? (a->*fn)(id) : nullptr;
}

const char *SlotGetStatistics(uint32_t id)
{
    return SlotText(id, &MvcwVoiceEngine::GetStatistics);
}
const char *SlotGetSentStats(uint32_t id)
{
    return SlotText(id, &MvcwVoiceEngine::GetSentStats);
}
const char *SlotGetRecvStats(uint32_t id)
{
    return SlotText(id, &MvcwVoiceEngine::GetRecvStats);
}
const char *SlotGetConfigStats(uint32_t id)
{
    return SlotText(id, &MvcwVoiceEngine::GetConfigStats);
}
const char *SlotGetJsonOfRealtimeData(uint32_t id)
{
    return SlotText(id, &MvcwVoiceEngine::GetJsonOfRealtimeData);
}
int SlotResetSessionReport(uint32_t id)
{
    int e = 0;
    MvcwVoiceEngine *a = adapter(&e);
    return a ? a->ResetSessionReport(id) : e;
}
int SlotGetSessionReport(uint32_t id, ST_MVC_SESSION_REPORT *r)
{
    int e = 0;
    MvcwVoiceEngine *a = adapter(&e);
    return a ? a->GetSessionReport(id, r) : e;
}
int SlotGetTrafficStatistics(uint32_t id, ST_MVC_TRAFFIC_STA *t)
{
    int e = 0;
    MvcwVoiceEngine *a = adapter(&e);
    return a ? a->GetTrafficStatistics(id, t) : e;
}
int SlotGetRtpStatistics(uint32_t *sent, uint32_t *recv, int reset)
{
    int e = 0;
    MvcwVoiceEngine *a = adapter(&e);
    return a ? a->GetRtpStatistics(sent, recv, reset) : e;
}

} // namespace

// Sets the statistics entries and leaves the rest of the table alone; the table must exist, as it
// is not tested.
void Mvcw_InitStatSlots(ST_MVC_FUNC_TBL *t)
{
    t->pfnGetStatistics = SlotGetStatistics;
    t->pfnResetSessionReport = SlotResetSessionReport;
    t->pfnGetSessionReport = SlotGetSessionReport;
    t->pfnGetTrafficStatistics = SlotGetTrafficStatistics;
    t->pfnGetRtpStatistics = SlotGetRtpStatistics;
    t->pfnGetSentStats = SlotGetSentStats;
    t->pfnGetRecvStats = SlotGetRecvStats;
    t->pfnGetConfigStats = SlotGetConfigStats;
    t->pfnGetJsonOfRealtimeData = SlotGetJsonOfRealtimeData;
}

// RTP time stamps of these two codecs do not follow the sampling rate: Opus counts at 48000
// whatever rate it runs at, and G.722 at 8000 although it samples at 16000. Using plfreq for them
// would scale their jitter wrongly.
int Mvcw_JitterClock(const ruvedor::CodecInst &ci)
{
    if (std::strcmp(ci.plname, "opus") == 0)
        return 48000;
    if (std::strcmp(ci.plname, "G722") == 0)
        return 8000;
    return ci.plfreq;
}
