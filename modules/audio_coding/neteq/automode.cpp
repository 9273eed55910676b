/*
 * Turns packet arrival times into a target buffer level and keeps a smoothed estimate of the
 * actual level, in fixed point. RuveDorNetEQ_BufferLevelFilter advances the sample clocks as
 * output is produced. When a packet arrives, RuveDorNetEQ_UpdateIatStatistics reads the gap from
 * that clock, ages the histogram, gets a new target from RuveDorNetEQ_CalcOptimalBufLvl and zeroes
 * the clock. Reset comes first, then RuveDorNetEQ_SetPacketSpeechLen, because the reset clears the
 * packet length and the latter sets the peak threshold.
 */
#include "modules/audio_coding/neteq/automode.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

int RuveDorNetEQ_ResetAutomode(AutomodeInst_t* a, int /*maxBufLen*/)
{
    a->buffLevelFilt = 0;
    a->packetSpeechLenSamp = 0;
    a->lastPackCNGorDTMF = 1;
    a->peakIndex = -1;
    a->curPeakHeight = 0;
    a->peakModeDisabled = 1;
    a->peakIatCountSamp = 0;
    a->curPeakPeriod = 0;
    std::memset(a->peakPeriodSamp, 0, sizeof(a->peakPeriodSamp));
    std::memset(a->peakHeightPkt, 0, sizeof(a->peakHeightPkt));
    // Each bin gets about half of the one before: 8193, 4096, 2048 and so on down to 1 at k = 13.
    // These add up to 16384, which shifted by 16 is exactly 1.0 in Q30, the total that later
    // updates preserve.
    for (int k = 0; k < kAutomodeHistSize; ++k)
        a->iatProb[k] = (k + 1 < 16 ? (16386 >> (k + 1)) : 0) << 16;
    a->optBufLevel = 0;
    a->levelFiltFact = 253;
    // A factor of zero makes the first update drop the starting histogram and put the full weight
    // on the first measured bin.
    a->iatProbFact = 0;
    a->packetIatCountSamp = 0;
    a->prevTimeScale = 0;
    a->timescaleHoldOff = 32;
    a->cSumIatQ8 = 0;
    a->maxCSumIatQ8 = 0;
    a->lastSeqNo = 0;
    a->newestSeqNo = 0;
    a->seqKnown = 0;
    a->peakFound = 0;
    a->arrivalKnown = 0;
    return 0;
}

int RuveDorNetEQ_SetPacketSpeechLen(AutomodeInst_t* a, int16_t len, int32_t fs)
{
    if (len <= 0 || fs <= 0) return -1;
    a->packetSpeechLenSamp = len;
    a->lastPackCNGorDTMF = 1;
    a->packetIatCountSamp = 0;
    a->arrivalKnown = 0;
    a->peakThresholdPkt = 2;
    return 0;
}

int RuveDorNetEQ_UpdateIatStatistics(AutomodeInst_t* a, int maxBufLen, uint16_t seq, uint32_t ts,
                                     int32_t fs, int md, int streaming)
{
    if (maxBufLen < 2 || fs <= 0) return -1;
    int rc = 0;
    int32_t delay = 0;
    // Sequence numbers compare modulo 2^16, and only once a packet has given
    // them: a stream starting at 32768 or above is not "behind" the reset's 0.
    const bool known = a->seqKnown != 0;
    // Distance back from the newest packet, modulo 2^16. With newest 105 and seq 103 it is 2; a
    // packet ahead of the newest wraps to a large value and adds no delay.
    const uint16_t behind = known ? static_cast<uint16_t>(a->newestSeqNo - seq) : 0;
    if (behind <= 32766) delay = std::max(0, behind * a->packetSpeechLenSamp);
    // Signed distance from the previous packet, so the next in order gives -1 even across the wrap
    // (65535 to 0). The first packet is treated as in order.
    const int32_t sinceLast = known ? static_cast<int16_t>(static_cast<uint16_t>(a->lastSeqNo - seq)) : -1;

    const int32_t unit = fs / 50;
    if (unit != 0) {
        uint32_t iat = (a->packetIatCountSamp + static_cast<uint32_t>(delay)) / static_cast<uint32_t>(unit);
        if (streaming) {
            // Accumulates drift in Q8 units of 20 ms. A packet exactly 20 ms after its predecessor
            // adds 256 - 256 - 2, so the sum leaks slowly to zero when arrivals are on time. The
            // peak of this sum is held for 600 seconds of samples, then lowered by 4 per packet.
            int32_t c = a->cSumIatQ8 + static_cast<int32_t>((static_cast<int64_t>(a->packetIatCountSamp) << 8) / unit) +
                        sinceLast * 256 - 2;
            c = std::clamp(c, 0, 32767);
            a->cSumIatQ8 = static_cast<int16_t>(c);
            if (a->cSumIatQ8 > a->maxCSumIatQ8) {
                a->maxCSumIatQ8 = a->cSumIatQ8;
                a->maxCSumUpdateTimer = 0;
            } else if (a->maxCSumUpdateTimer > static_cast<uint32_t>(600) * static_cast<uint32_t>(fs)) {
                a->maxCSumIatQ8 = static_cast<int16_t>(a->maxCSumIatQ8 - 4);
            }
        }
        if (sinceLast > 0) iat += static_cast<uint32_t>(sinceLast + 1);
        if (iat > 128) iat = 128;

        const int32_t f = a->iatProbFact;
        int64_t sum = 0;
        for (int i = 0; i < kAutomodeHistSize; ++i) {
            const int32_t p = a->iatProb[i];
            // Multiplies a Q30 probability by the Q15 factor in two halves, because the full
            // product would not fit in 32 bits.
            a->iatProb[i] = (p >> 16) * 2 * f + (((p & 0xFFFF) * f) >> 15);
            sum += a->iatProb[i];
        }
        // The arrived bin receives the weight that the ageing removed, 1 - f in Q30.
        a->iatProb[iat] += (1 << 30) - (f << 15);
        sum += (1 << 30) - (f << 15);
        // Moves a quarter of the way towards 32748: 0, 8187, 14327 and so on. Early packets
        // therefore count heavily and later ones change the histogram slowly.
        a->iatProbFact = static_cast<int16_t>(f + ((32748 - f) >> 2));

        // Rounding makes the total drift from 1.0, so the difference is spread over the bins, at
        // most a sixteenth of each per pass. When no bin holds 16 or more, nothing can move and
        // the loop must stop by the moved flag.
        int64_t excess = sum - (int64_t{1} << 30);
        while (excess > 0) {
            bool moved = false;
            for (int i = 0; i < kAutomodeHistSize && excess > 0; ++i) {
                const int32_t take = static_cast<int32_t>(std::min<int64_t>(excess, a->iatProb[i] >> 4));
                a->iatProb[i] -= take;
                excess -= take;
                moved |= take > 0;
            }
            if (!moved) break;
        }
        while (excess < 0) {
            bool moved = false;
            for (int i = 0; i < kAutomodeHistSize && excess < 0; ++i) {
                const int32_t add = static_cast<int32_t>(std::min<int64_t>(-excess, a->iatProb[i] >> 4));
                a->iatProb[i] += add;
                excess += add;
                moved |= add > 0;
            }
            if (!moved) break;
        }

        const int16_t b = RuveDorNetEQ_CalcOptimalBufLvl(a, fs, md, iat, streaming);
        if (b > 0) {
            // Smooths the target: three quarters old, one quarter new, both in Q8 packets.
            int32_t opt = ((3 * a->optBufLevel) >> 2) + (b >> 2);
            if (streaming) opt = std::max<int32_t>(opt, a->maxCSumIatQ8);
            int32_t maxLen = maxBufLen;
            if (a->extraDelayMs > 0 && a->packetSpeechLenSamp > 0) {
                // The extra delay in packets: ms to samples first, then samples per packet.
                maxLen -= (a->extraDelayMs * fs / 1000) / a->packetSpeechLenSamp;
                if (maxLen < 1) maxLen = 1;
            }
            // Caps the target at three quarters of the usable buffer, as 192 is 0.75 in Q8. A
            // buffer of 20 packets gives 3840, or 15 packets.
            opt = std::min(opt, 192 * maxLen);
            a->optBufLevel = static_cast<uint16_t>(opt);
        } else {
            rc = -1;
        }
    }

    // The product is taken in 64 bits since a long gap times 1000 can exceed 32. A gap lands in
    // one counter: 1500 ms raises countIAT1000ms but not countIAT500ms.
    const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(a->packetIatCountSamp) * 1000 / static_cast<uint32_t>(fs));
    if (ms > 2000)
        ++a->countIAT2000ms;
    else if (ms > 1000)
        ++a->countIAT1000ms;
    else if (ms > 500)
        ++a->countIAT500ms;
    a->longestIATms = std::max(a->longestIATms, ms);

    a->packetIatCountSamp = 0;
    a->lastSeqNo = seq;
    const uint16_t ahead = static_cast<uint16_t>(seq - a->newestSeqNo);
    // Late packets and duplicates leave the newest number alone, while lastSeqNo follows every
    // accepted call.
    if (!known || (ahead != 0 && ahead < 32768)) a->newestSeqNo = seq;
    a->seqKnown = 1;
    a->lastTimeStamp = ts;
    return rc;
}

int16_t RuveDorNetEQ_CalcOptimalBufLvl(AutomodeInst_t* a, int32_t fs, int /*md*/, uint32_t iat,
                                       int streaming)
{
    if (fs < 1) return -1;
    // Tail probability allowed above the chosen level in Q30: about 0.05% when streaming, 2.5%
    // otherwise. On the reset histogram the loop below stops at 10 and 5 respectively.
    const int32_t limit = streaming ? 536871 : 26843545;
    int64_t cum = 0;
    int32_t b = 0;
    for (b = 0; b < kAutomodeHistSize - 1; ++b) {
        cum += a->iatProb[b];
        if ((int64_t{1} << 30) - cum <= limit) break;
    }
    if (b > 128) b = 128;

    // A gap is a peak when it exceeds twice the level or the level plus the threshold. With level
    // 4 and threshold 2, a gap of 7 counts although it is below 8.
    if (static_cast<uint32_t>(2 * b) < iat || static_cast<uint32_t>(b + a->peakThresholdPkt) < iat) {
        // The first peak has no predecessor to measure a period from, so it merely starts the peak
        // clock. Two more peaks, each within 10 seconds of the last, shift peakModeDisabled from 2
        // to 1 to 0 and enable peak mode. A spacing over 20 seconds discards the history; one in
        // between just restarts the clock.
        if (a->peakIndex == -1) {
            a->peakIndex = 0;
            a->peakModeDisabled = 2;
        } else if (a->peakIatCountSamp <= static_cast<uint32_t>(10 * fs)) {
            a->peakPeriodSamp[a->peakIndex] = a->peakIatCountSamp;
            a->peakHeightPkt[a->peakIndex] = static_cast<int16_t>(std::min<uint32_t>(iat, 32767));
            // The mask wraps the ring index and requires kAutomodeNumPeaks to be a power of two.
            a->peakIndex = static_cast<int16_t>((a->peakIndex + 1) & (kAutomodeNumPeaks - 1));
            a->curPeakHeight = std::max<int16_t>(0, a->peakHeightPkt[0]);
            a->curPeakPeriod = a->peakPeriodSamp[0];
            for (int i = 1; i < kAutomodeNumPeaks; ++i) {
                a->curPeakHeight = std::max(a->curPeakHeight, a->peakHeightPkt[i]);
                a->curPeakPeriod = std::max(a->curPeakPeriod, a->peakPeriodSamp[i]);
            }
            a->peakModeDisabled = static_cast<int16_t>(a->peakModeDisabled >> 1);
        } else if (a->peakIatCountSamp > static_cast<uint32_t>(20 * fs)) {
            std::memset(a->peakPeriodSamp, 0, sizeof(a->peakPeriodSamp));
            std::memset(a->peakHeightPkt, 0, sizeof(a->peakHeightPkt));
            a->curPeakHeight = 0;
            a->curPeakPeriod = 0;
            a->peakIndex = -1;
        }
        a->peakIatCountSamp = 0;
    }

    a->peakFound = 0;
    // Peak mode lasts until twice the longest recorded period has passed without a new peak;
    // meanwhile the target covers the highest stored peak.
    if (a->peakModeDisabled == 0 && a->peakIatCountSamp <= 2 * a->curPeakPeriod) {
        a->peakFound = 1;
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "NACK  preBopt %d, updatedBopt %d", b,
                   a->curPeakHeight);
        b = std::max<int32_t>(b, a->curPeakHeight);
    }

    if (a->packetSpeechLenSamp > 0) {
        const int32_t ms = a->packetSpeechLenSamp * 1000 / fs;
        // The level so far counts 20 ms units. Longer packets need fewer, rounded up: level 5 with
        // 60 ms packets gives (5 + 2) / 3 = 2.
        if (ms > 39) {
            const int32_t k = ms / 20;
            b = (b + k - 1) / k;
        }
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "NACK scale Bopt from 20ms   %d", b);
    }

    // A higher target gets a slower filter for the measured level in
    // RuveDorNetEQ_BufferLevelFilter.
    if (b <= 1)
        a->levelFiltFact = 251;
    else if (b <= 3)
        a->levelFiltFact = 252;
    else if (b <= 7)
        a->levelFiltFact = 253;
    else
        a->levelFiltFact = 254;

    const int32_t q8 = b << 8;
    // A level of zero becomes one packet, 256 in Q8, so that the caller does not take it for an
    // error.
    return static_cast<int16_t>((q8 & 0xFFFF) == 0 ? 256 : q8);
}

int RuveDorNetEQ_BufferLevelFilter(int32_t cur, AutomodeInst_t* a, int sampPerCall, int16_t fsMult)
{
    if (sampPerCall <= 0 || fsMult <= 0) return -1;
    const int32_t len = a->packetSpeechLenSamp;
    if (a->levelFiltFact != 0) {
        // A running filter blends in the new level; an empty one is seeded with it. With cur 480,
        // fsMult 2 and 320 samples per packet the level is 3 packets: factor 253 turns an old 768
        // into 9 + 759 = 768.
        if (a->buffLevelFilt != 0) {
            const int32_t add = len > 0 ? cur * fsMult * (256 - a->levelFiltFact) / len : 0;
            a->buffLevelFilt = static_cast<uint16_t>(add + ((a->levelFiltFact * a->buffLevelFilt) >> 8));
        } else {
            a->buffLevelFilt = static_cast<uint16_t>(len > 0 ? cur * fsMult * 256 / len : 0);
        }
    }
    // Samples taken out or added by time scaling change the level at once instead of through the
    // slow filter, and the flag is cleared so they count once. The hold-off then restarts at 16
    // and halves per call, reaching zero after five more.
    if (a->prevTimeScale) {
        const int32_t drop = len > 0 ? (a->sampleMemory << 8) / len : 0;
        a->buffLevelFilt = drop < a->buffLevelFilt ? static_cast<uint16_t>(a->buffLevelFilt - drop) : 0;
        a->prevTimeScale = 0;
        a->timescaleHoldOff = 16;
    } else {
        a->timescaleHoldOff >>= 1;
    }
    a->packetIatCountSamp += static_cast<uint32_t>(sampPerCall);
    a->peakIatCountSamp += static_cast<uint32_t>(sampPerCall);
    a->maxCSumUpdateTimer += static_cast<uint32_t>(sampPerCall);
    return 0;
}

int32_t RuveDorNetEQ_AverageIAT(const AutomodeInst_t* a)
{
    int64_t s = 0;
    // The weighted sum is the mean gap in Q24. Subtracting 1.0 and rescaling gives the deviation
    // from one 20 ms unit in parts per million: a mean of 1.5 yields 500000, and a mean below 1 is
    // negative.
    for (int i = 0; i < kAutomodeHistSize; ++i) s += static_cast<int64_t>(i) * (a->iatProb[i] >> 6);
    return static_cast<int32_t>((((s - (int64_t{1} << 24)) >> 7) * 15625) >> 11);
}

} // namespace ruvedor
