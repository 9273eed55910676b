// VoECallReport: round-trip, dead-or-alive and echo summaries of the
// engine's calls, as values or as a text report file. Every operation but
// Release fails with 23026 before Init.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

struct StatVal {
    int32_t min;
    int32_t max;
    int32_t average;
};

// In dB; all -100 when the echo canceller's metrics are not available.
struct EchoStatistics {
    StatVal erl;
    StatVal erle;
    StatVal rerl;
    StatVal a_nlp;
};

class VoECallReport {
public:
    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;
    // Channel -1 resets every channel (0 also with none).
    virtual int ResetCallReportStatistics(int channel) = 0;
    virtual int GetEchoMetricSummary(EchoStatistics& stats) = 0;
    virtual int GetRoundTripTimeSummary(int channel, StatVal& delaysMs) = 0;
    virtual int GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections) = 0;
    // The report of every channel, in ascending id order, ending "\n<END>".
    virtual int WriteReportToFile(const char* fileNameUTF8) = 0;

protected:
    VoECallReport() {}
    virtual ~VoECallReport() {}
};

} // namespace ruvedor
