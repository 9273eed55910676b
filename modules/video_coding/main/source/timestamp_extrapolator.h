// Maps 90 kHz RTP time stamps to local milliseconds: a two-parameter recursive
// least-squares fit of arrival time against time stamp, whose offset is made
// uncertain again when a cumulative-sum detector sees the delay change. Its
// own reader-writer lock lets a second timing read a shared extrapolator.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VCMTimestampExtrapolator {
public:
    VCMTimestampExtrapolator(TickTimeBase* clock, int vcmId = 0, int id = 0);
    ~VCMTimestampExtrapolator();

    void Reset(int64_t nowMs = -1);   // negative: the clock's now
    void Update(int64_t nowMs, uint32_t timeStamp, bool trace = true);
    int64_t ExtrapolateLocalTime(uint32_t timeStamp) const;

private:
    void ResetLocked(int64_t nowMs);
    bool DelayChangeDetection(double error, bool trace);

    std::unique_ptr<RWLockWrapper> rwLock;
    int vcmId;
    int id;
    TickTimeBase* clock;
    const uint32_t startUpFilterDelayInPackets = 2;
    const double lambda = 1.0;
    const double alarmThreshold = 60000.0;
    const double accDrift = 6600.0;
    const double accMaxError = 7000.0;
    const double p11Reset = 1e10;

    double w0 = 90.0;
    double w1 = 0;
    double p[2][2] = {{1, 0}, {0, 1e10}};
    int64_t startMs = 0;
    int64_t prevMs = 0;
    uint32_t firstTimeStamp = 0;
    int wrapArounds = 0;
    uint32_t prevTs90khz = 0;
    bool firstAfterReset = true;
    uint32_t packetCount = 0;
    double detectorAccumulatorPos = 0;
    double detectorAccumulatorNeg = 0;
};

} // namespace ruvedor
