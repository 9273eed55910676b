// The delay-trend detector.
#include "utils/plon/transport/ou_trend_detect.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace plon {

namespace {

// 2^(k / 1000) for the decay's exponents: whole milliseconds up to 2000,
// doubled while the trend is not positive. The same values pow gives, at a
// table look-up per packet instead of a pow.
double decayOf(int64_t k)
{
    static const std::array<double, 4001> table = [] {
        std::array<double, 4001> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = std::pow(2.0, static_cast<double>(i) / 1000.0);
        return t;
    }();
    return table[static_cast<size_t>(k)];
}

} // namespace

OUTrendDetect::OUTrendDetect()
{
    Reset();
}

OUTrendDetect::~OUTrendDetect() = default;

void OUTrendDetect::Reset()
{
    trend_ = 0;
    state_ = kBwNormal;
    overuseTime_ = 0;
    prevArrival_ = 0;
    prevTimestamp_ = 0;
    prevSize_ = 0;
    windowStart_ = 0;
    windowMax_[0] = windowMax_[1] = windowMax_[2] = 100;
    window_ = 0;
    estimate_ = 0;
    rtt_ = 10;
    rttChanged_ = false;
    region_ = kRcMaxUnknown;
    trendValue_ = 0;
}

bool OUTrendDetect::Update(uint32_t sendTime, uint32_t payloadSize, int64_t arrivalMs, uint32_t timestamp)
{
    const uint32_t ts = timestamp ? timestamp : sendTime;
    if (ts == 0)
        return false;
    const uint32_t prevTs = prevTimestamp_;
    const int64_t prevArrival = prevArrival_;
    const uint32_t prevSize = prevSize_;
    prevTimestamp_ = ts;
    prevArrival_ = arrivalMs;
    prevSize_ = payloadSize;
    if (prevTs == 0)
        return false;
    // Send times are compared as wrapping differences.
    const int64_t dTs = static_cast<int32_t>(ts - prevTs);
    if (dTs < 0 || (ts < 65535 && prevTs > 16711680))
        return false;
    const int64_t dArrival = arrivalMs - prevArrival;
    const int64_t dt = std::max<int64_t>(dArrival, 0);
    const int64_t dSize = static_cast<int64_t>(payloadSize) - prevSize;
    TrendDetect(dArrival - dTs, dSize, arrivalMs, dt);
    return true;
}

void OUTrendDetect::TrendDetect(int64_t delta, int64_t dSize, int64_t now, int64_t dt)
{
    const int threshold = region_ == kRcNearMax ? 50 : 75;
    // The milliseconds the size difference takes at 1.5 times the estimate.
    // A smaller packet than the last adds nothing: the term is never negative.
    double sizeTerm = 0;
    if (estimate_ >= 10 && dSize > 0)
        sizeTerm = std::clamp(8.0 * static_cast<double>(dSize) / (estimate_ * 1.5), 0.0, 1000.0);

    // The delay variation's maximum over three windows of 3.5 s.
    if (windowStart_ == 0)
        windowStart_ = now;
    if (now - windowStart_ >= 3501) {
        window_ = (window_ + 1) % 3;
        windowMax_[window_] = 30;
        windowStart_ = now;
    }
    const int variation = static_cast<int>(std::clamp<int64_t>(delta, INT_MIN, INT_MAX));
    windowMax_[window_] = std::max(windowMax_[window_], variation);
    const int m = std::min(std::max({windowMax_[0], windowMax_[1], windowMax_[2]}), 550);

    // The trend halves each second (falls to a quarter while not positive).
    int64_t ms = std::min<int64_t>(dt, 2000);
    if (trend_ <= 0)
        ms *= 2;
    const double c = trend_ > 0 ? 0.001 : 0.002;
    trend_ = trend_ / (decayOf(ms) + c) + static_cast<double>(delta);
    trend_ = std::clamp(trend_, -200.0, 3500.0 + m + sizeTerm);

    // A round trip that jumps to seconds says the path queues already.
    if (rtt_ >= 2501 && rttChanged_ && estimate_ >= 31) {
        trend_ = rtt_ >= 4000 ? 2000.0 : static_cast<double>(rtt_ / 2);
        rttChanged_ = false;
    }

    trendValue_ = static_cast<int>(trend_ - m - sizeTerm);
    if (trendValue_ > threshold) {
        overuseTime_ += dt;
        if (overuseTime_ >= 35)
            state_ = kBwOverusing;
    } else {
        overuseTime_ = 0;
        state_ = trendValue_ > 10 ? kBwNearOverusing : kBwNormal;
    }
}

void OUTrendDetect::UpdateCurEst(uint32_t kbps, uint32_t rtt)
{
    estimate_ = static_cast<int>(std::min<uint32_t>(kbps, INT_MAX));
    if (rtt != rtt_) {
        rtt_ = rtt;
        rttChanged_ = true;
    }
}

void OUTrendDetect::SetRateControlRegion(int region)
{
    region_ = region;
}

int OUTrendDetect::State() const
{
    return state_;
}

int OUTrendDetect::OveruseTrend() const
{
    return trendValue_;
}

OUTrendDetect *CreateBwDetector()
{
    return new OUTrendDetect();
}

} // namespace plon
