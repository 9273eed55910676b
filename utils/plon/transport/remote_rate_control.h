// The receive-side rate controller of one transport engine: how many bits
// per second the peer may send to this side, announced to it in TMMBR items
// by the TVCP sender that owns it. Three inputs drive it: the trend
// detector's state for every received media packet (Update), the loss of
// each report interval (UpdateLossMetric) and the round trip when a TMMBR
// item is due (UpdateBandwidthEstimate, which computes the new estimate).
// A hold / increase / decrease machine follows the delay signal (a decrease
// from the lower of the 2 s and the recent incoming rate), a loss correction
// cuts on a loss trend or on one report that lost clearly more than was
// measured and settles the cut at the next loss measurement, and very long
// round trips with loss cut the rate to 70 %.
// The result is also classed as a bandwidth status from 1 to 5.
//
// No lock: the TVCP sender calls every operation under its state lock.
// Times are milliseconds of the transport's clock; rates bits per second
// unless a name says kbps.
#pragma once

#include <cstdint>

#include "utils/plon/transport/ou_trend_detect.h"

namespace plon {

// One observation of the trend detector.
struct RateControlInput {
    int state;                 // BwUsage
    uint32_t incomingBitrate;  // all received packets over 2 s
    int trend;                 // OUTrendDetect::OveruseTrend
    // All received packets over the last 500 ms, 0 when not measured. A
    // decrease takes it when lower: once the path's rate drops, the 2 s rate
    // still holds seconds of the old one while the queue fills.
    uint32_t recentBitrate = 0;
};

// The machine's states.
enum RateControlState {
    kRcHold = 0,
    kRcIncrease = 1,
    kRcDecrease = 2,
};

class RemoteRateControl {
public:
    RemoteRateControl();
    virtual ~RemoteRateControl();
    RemoteRateControl(const RemoteRateControl &) = delete;
    RemoteRateControl &operator=(const RemoteRateControl &) = delete;

    // Back to the initial state, keeping the sufficient bitrate.
    virtual void Reset();
    // Limits of the estimate: the minimum becomes min(min, max) when that is
    // above 9 kbps, the maximum max when above 8 kbps.
    virtual void SetBwEstScope(int minKbps, int maxKbps);
    // Above this rate increases stop at 1.7 times what arrives; held within
    // 20000..2000000.
    virtual void SetAsufficBitRate(int bps);
    // A lower maximum, taken when strictly between minimum and maximum.
    virtual void SetCpuLimitedRemoteBR(int kbps);
    // The estimate to start from, while there is none.
    virtual void SetStartTmmbr(int kbps);
    // One detector observation; immediate is set when it starts an over-use
    // (the caller then announces at once). Until an estimate is valid the
    // largest incoming rate is kept: it becomes the estimate on the first
    // over-use, once it reaches half of startKbps (at most startKbps), or
    // 2001 ms after the first non-zero incoming rate. Returns the region.
    virtual int Update(const RateControlInput &input, bool &immediate, int64_t now, int startKbps);
    // The new estimate (bps) from the inputs since the last call.
    virtual uint32_t UpdateBandwidthEstimate(int rtt, int64_t now);
    // The report-block values of this side's reception (fractionLost: the
    // report's own interval).
    virtual void UpdateLossMetric(int fractionLost, int cumulativeLost, uint32_t extendedHighestSequence, int64_t now);
    virtual bool ValidEstimate() const;
    virtual uint32_t LatestEstimate() const;
    // 0 until first computed, then 1 (below 50 kbit/s) to 5.
    virtual int GetBandWidthStatus() const;

    // The machine as it stands, for tools and tests.
    int RateState() const { return state_; }
    int Region() const { return region_; }
    // 0 watching the loss trend, 2 cut and waiting for a new measurement.
    int LossState() const { return lossState_; }
    int FractionLost() const { return fractionLost_; }
    float SmoothedLoss() const { return smoothedLoss_; }
    uint32_t SufficientBitrate() const { return sufficient_; }
    uint32_t MinimumBitrate() const { return minimum_; }
    uint32_t MaximumBitrate() const { return maximum_; }
    uint32_t AverageRtt() const { return avgRtt_; }

private:
    uint32_t ChangeBitRateByState(uint32_t current, uint32_t incoming, int rtt, int64_t now);
    uint32_t ChangeBitRateByLoss(uint32_t current, uint32_t incoming, int64_t now, int fractionLost);
    bool IsCongestWithLoss(int64_t now, int fractionLost, uint32_t incoming, uint32_t current);
    void ChangeState(int state);
    // The statistics of the rates (kbps) at which decreases and holds happen.
    void UpdateMaxStatistics(double kbps, bool mayForget);
    void Rebase(int cumulativeLost, uint32_t extendedHighestSequence, int64_t now);

    bool valid_;
    uint32_t minimum_;
    uint32_t maximum_;
    uint32_t current_;
    double maxHoldRate_;
    uint32_t largestIncoming_;
    uint32_t sufficient_;
    double avgMax_;   // kbps, negative: unknown
    double varMax_;
    int status_;
    int state_;
    int region_;
    RateControlInput lastInput_;
    int64_t lastChange_;
    int64_t firstInput_;
    int64_t sinceDecrease_;
    bool updated_;
    bool firstStep_;
    double beta_;
    uint32_t avgRtt_;
    int64_t lastRttCut_;
    bool lossControl_;
    int fractionLost_;
    float smoothedLoss_;
    double baseLoss_;
    double lossTrend_;
    uint32_t rateBeforeLossCut_;
    int lossState_;
    int congestCounter_;
    int64_t baseLost_;
    int64_t baseSequence_;
    int64_t baseTime_;
    // How much more the last report lost (of 255) than was measured before
    // it, when it covers 50 sequence numbers or more; 0 once counted.
    int reportExcess_;
    int64_t reportSequence_;   // the last report's extended highest sequence, -1 before one
    int64_t trendWindowStart_;
    uint32_t trendWindowIncoming_;
    bool lossMeasured_;
    bool firstLossWindow_;
    bool lossInitialised_;
    int64_t lastStatus_;
    bool beforeFirstDecrease_;
    bool changed_;
};

// A new controller; the caller deletes it.
RemoteRateControl *CreateBwEstimator();

} // namespace plon
