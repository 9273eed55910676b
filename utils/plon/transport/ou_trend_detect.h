// The over-use trend detector of one transport engine's received media. For
// every packet it compares the spacing of the send times with the spacing
// of the arrivals; a growing difference means a queue builds up on the path.
// It keeps a smoothed delay trend, takes off what the recent delay
// variation and the packet-size difference explain, and turns the rest into
// a state: normal, near over-use or over-using. The rate controller tells it
// its region (the threshold is lower near the known maximum), the engine the
// receive estimate and the round trip.
//
// No lock: the TVM receiver calls every operation under its own.
#pragma once

#include <cstdint>

namespace plon {

// The detector's states.
enum BwUsage {
    kBwNormal = 0,
    kBwOverusing = 1,
    kBwNearOverusing = 2,
};

// The rate controller's regions ("NearMax", "AboveMax", "Unknown").
enum RateControlRegion {
    kRcNearMax = 0,
    kRcAboveMax = 1,
    kRcMaxUnknown = 2,
};

class OUTrendDetect {
public:
    OUTrendDetect();
    virtual ~OUTrendDetect();
    OUTrendDetect(const OUTrendDetect &) = delete;
    OUTrendDetect &operator=(const OUTrendDetect &) = delete;

    // Back to the state of a new detector.
    virtual void Reset();
    // One packet: its send time and payload size, its arrival (ms of the
    // receiver's clock) and a timestamp that replaces the send time when not
    // 0. True when the packet was evaluated against the one before it; a
    // first packet, a time of 0, a reordered packet or one from before a
    // wrap of the sender's clock only becomes the new reference.
    virtual bool Update(uint32_t sendTime, uint32_t payloadSize, int64_t arrivalMs, uint32_t timestamp);
    // The receive estimate (kbps) and round trip (ms); a new round trip is
    // remembered as changed.
    virtual void UpdateCurEst(uint32_t kbps, uint32_t rtt);
    virtual void SetRateControlRegion(int region);
    // kBwNormal, kBwOverusing or kBwNearOverusing.
    virtual int State() const;
    // The last trend value compared with the threshold.
    virtual int OveruseTrend() const;

    // The smoothed trend itself (ms), for tools and tests.
    double Trend() const { return trend_; }

private:
    void TrendDetect(int64_t delta, int64_t dSize, int64_t now, int64_t dt);

    double trend_;
    int state_;
    int64_t overuseTime_;
    int64_t prevArrival_;
    uint32_t prevTimestamp_;
    uint32_t prevSize_;
    int64_t windowStart_;
    int windowMax_[3];
    int window_;
    int estimate_;
    uint32_t rtt_;
    bool rttChanged_;
    int region_;
    int trendValue_;
};

// A new detector; the caller deletes it.
OUTrendDetect *CreateBwDetector();

} // namespace plon
