// Arrival statistics of one NetEQ instance: the inter-arrival histogram with
// exponential forgetting, the optimal buffer level (a percentile of it), delay
// peak detection, the streaming drift follower, the filtered buffer level and
// the outage counters. Not thread-safe (one instance, one caller at a time).
#pragma once

#include <cstdint>

namespace ruvedor {

enum { kAutomodeHistSize = 129, kAutomodeNumPeaks = 8 };

struct AutomodeInst_t {
    uint16_t levelFiltFact;       // Q8
    uint16_t buffLevelFilt;       // Q8 packets
    int32_t iatProb[kAutomodeHistSize];  // Q30
    int16_t iatProbFact;          // Q15
    uint32_t packetIatCountSamp;  // samples since last speech packet
    uint16_t optBufLevel;         // Q8 packets
    int16_t packetSpeechLenSamp;
    int16_t lastPackCNGorDTMF;    // 1 CNG/DTMF, -1 speech after it, 0 speech
    uint16_t lastSeqNo;
    uint16_t newestSeqNo;
    uint32_t lastTimeStamp;
    int32_t sampleMemory;         // samples removed (+) or added (-) by last time-scaling
    int16_t prevTimeScale;
    uint32_t timescaleHoldOff;
    int16_t extraDelayMs;
    uint32_t peakPeriodSamp[kAutomodeNumPeaks];
    int16_t peakHeightPkt[kAutomodeNumPeaks];
    int16_t peakIndex;
    uint16_t peakThresholdPkt;
    uint32_t peakIatCountSamp;
    uint32_t curPeakPeriod;
    int16_t curPeakHeight;
    int16_t peakModeDisabled;
    uint16_t peakFound;
    uint16_t seqKnown;            // 1 once a packet since the reset gave the sequence numbers
    uint32_t countIAT500ms;
    uint32_t countIAT1000ms;
    uint32_t countIAT2000ms;
    uint32_t longestIATms;
    int16_t cSumIatQ8;
    int16_t maxCSumIatQ8;
    uint32_t maxCSumUpdateTimer;
    // The arrival clock (samples at fs) of the last speech packet, once
    // arrivalKnown: insertion takes a packet's inter-arrival time from it, not
    // from the 10 ms calls, which a device's cycles bunch together.
    uint32_t lastArrivalSamp;
    int16_t arrivalKnown;
};

int RuveDorNetEQ_ResetAutomode(AutomodeInst_t* inst, int maxBufLen);
int RuveDorNetEQ_SetPacketSpeechLen(AutomodeInst_t* inst, int16_t newLenSamp, int32_t fs);
int RuveDorNetEQ_UpdateIatStatistics(AutomodeInst_t* inst, int maxBufLen, uint16_t seqNumber,
                                     uint32_t timeStamp, int32_t fs, int mdCodec, int streamingMode);
int16_t RuveDorNetEQ_CalcOptimalBufLvl(AutomodeInst_t* inst, int32_t fs, int mdCodec,
                                       uint32_t timeIatPkts, int streamingMode);
int RuveDorNetEQ_BufferLevelFilter(int32_t curSizeMs8, AutomodeInst_t* inst, int sampPerCall,
                                   int16_t fsMult);
int32_t RuveDorNetEQ_AverageIAT(const AutomodeInst_t* inst);

} // namespace ruvedor
