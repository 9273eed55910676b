#include "modules/rtp_rtcp/source/overuse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ruvedor {

namespace {

// The decay divisor depends only on the whole-millisecond arrival gap
// (0..2000) and on the kind of decay, so its reciprocals are computed once
// per process: the per-packet path then has no pow and no division.
struct DecayTables {
    static constexpr int kMaxDt = 2000;
    double notAbove0[kMaxDt + 1]; // 1 / (2^(2 dt/1000) + 0.002), estimate not above 0
    double video[kMaxDt + 1];    // 1 / (2^(dt/1000) + 0.001)
    double voice[kMaxDt + 1];    // 1 / 1.5^(dt/1000)
    DecayTables()
    {
        for (int dt = 0; dt <= kMaxDt; ++dt) {
            notAbove0[dt] = 1.0 / (std::exp2(2.0 * dt / 1000.0) + 0.002);
            video[dt] = 1.0 / (std::exp2(dt / 1000.0) + 0.001);
            voice[dt] = 1.0 / std::pow(1.5, dt / 1000.0);
        }
    }
};

const DecayTables& Decay()
{
    static const DecayTables tables;
    return tables;
}

class OUTrendDetect : public BwDetector {
public:
    OUTrendDetect() : _decay(Decay()) { Reset(); }

    void Reset() override
    {
        _delayEst = 0.0;
        _state = 0;
        _overUseTime = 0;
        _lastArrival = 0;
        _lastSend = 0;
        _windowStart = 0;
        _lastSize = 0;
        _windowMax[0] = _windowMax[1] = _windowMax[2] = 100.0;
        _windowIndex = 0;
        _curEst = 0;
        _sizeScale = 0.0;
        _w = 100.0;
        _wBound = 100.0 + 3500.0;
        _rtt = 10;
        _rttChanged = false;
        _mediaType = kMediaVideo;
        _decayAbove0 = _decay.video;
        _region = kRcMaxUnknown;
        _trend = 0;
    }

    int Update(uint32_t rtpSendTimeMs, uint32_t size, int64_t arrival, uint32_t extSendTimeMs) override
    {
        const uint32_t send = extSendTimeMs ? extSendTimeMs : rtpSendTimeMs;
        // The hints lay the steady path out straight: only the first packet,
        // reordering, a new window or a new maximum leave it.
        if (send == 0) [[unlikely]]
            return 0;
        if (_lastSend == 0 || static_cast<int32_t>(send - _lastSend) < 0 ||
            (send < 65535 && _lastSend > 16711680)) [[unlikely]] {
            _lastSend = send;
            _lastArrival = arrival;
            _lastSize = size;
            return 0;
        }
        const int32_t dArrival = static_cast<int32_t>(static_cast<uint32_t>(arrival - _lastArrival));
        const int32_t dSend = static_cast<int32_t>(send - _lastSend);
        const int64_t dSize = static_cast<int64_t>(size) - _lastSize;
        _lastSend = send;
        _lastArrival = arrival;
        _lastSize = size;

        const int threshold = _region != kRcNearMax ? 75 : 50;
        // Size term: the scale is 0 while the estimate is below 10 kbit/s.
        // Equal sizes, the run of full packets in a frame, leave it 0.
        double m = 0.0;
        if (dSize != 0)
            m = std::clamp(static_cast<double>(dSize) * _sizeScale, 0.0, 1000.0);
        // Exact in 64 bits, so one conversion gives the value of two.
        const double o = static_cast<double>(static_cast<int64_t>(dArrival) - dSend);

        if (_windowStart == 0) [[unlikely]]
            _windowStart = arrival;
        if (arrival - _windowStart > 3500) [[unlikely]] {
            _windowIndex = (_windowIndex + 1) % 3;
            _windowMax[_windowIndex] = 30.0;
            _windowStart = arrival;
            if (o <= 30.0)
                UpdateWindowMax();
        }
        if (o > _windowMax[_windowIndex]) [[unlikely]] {
            _windowMax[_windowIndex] = o;
            UpdateWindowMax();
        }
        const double w = _w;
        const double bound = dSize != 0 ? m + w + 3500.0 : _wBound;

        const int dt = std::clamp(dArrival, 0, DecayTables::kMaxDt);
        const double* inv = _delayEst <= 0.0 ? _decay.notAbove0 : _decayAbove0;
        _delayEst = std::clamp(_delayEst * inv[dt] + o, -200.0, bound);

        if (_rtt > 2500 && _curEst > 30 && _rttChanged) [[unlikely]] {
            _delayEst = _rtt >= 4000 ? 2000.0 : _rtt / 2.0;
            _rttChanged = false;
        }
        _trend = static_cast<int>(_delayEst - w - m);

        if (_trend > threshold) {
            _overUseTime += std::max(dArrival, 0);
            if (_overUseTime > 119 || (_mediaType != kMediaVoice && _overUseTime >= 35))
                _state = 1;
        } else {
            _overUseTime = 0;
            _state = _trend > 10 ? 2 : 0;
        }
        return 1;
    }

    int State() const override { return _state; }
    int OveruseTrend() const override { return _trend; }
    void SetRateControlRegion(RateControlRegion region) override { _region = region; }

    void UpdateCurEst(uint32_t estimateKbit, uint32_t rttMs, MediaType mediaType) override
    {
        if (estimateKbit != _curEst) {
            _curEst = estimateKbit;
            // Bits per ms at 1.5 times the estimate.
            _sizeScale = estimateKbit >= 10 ? 8.0 / (estimateKbit * 1.5) : 0.0;
        }
        if (mediaType != _mediaType) {
            _mediaType = mediaType;
            _decayAbove0 = mediaType == kMediaVoice ? _decay.voice : _decay.video;
        }
        if (rttMs != _rtt) {
            _rtt = rttMs;
            _rttChanged = true;
        }
    }

private:
    // The largest of the three window maxima (each truncated), at most 550.
    void UpdateWindowMax()
    {
        int w = static_cast<int>(_windowMax[0]);
        w = std::max(w, static_cast<int>(_windowMax[1]));
        w = std::max(w, static_cast<int>(_windowMax[2]));
        _w = std::min(w, 550);
        _wBound = _w + 3500.0;
    }

    const DecayTables& _decay;
    double _delayEst;
    int _state;
    int _overUseTime;
    int64_t _lastArrival;
    uint32_t _lastSend;
    int64_t _windowStart;
    uint32_t _lastSize;
    double _windowMax[3];
    int _windowIndex;
    uint32_t _curEst;
    double _sizeScale;
    double _w; // whole ms, converted once per change
    double _wBound; // _w + 3500, the delay bound without a size term
    uint32_t _rtt;
    bool _rttChanged;
    int _mediaType;
    const double* _decayAbove0; // the decay of the media type
    int _region;
    int _trend;
};

// Video: the delay gradient, and the queue it builds. The packets sent within
// 5 ms of a group's first (a frame's burst) form one group; each completed
// group gives the change of its one-way delay against the group before. The
// delay so accumulated is smoothed, and a least-squares line through its last
// 20 values against the arrival time gives the rate at which the queue grows
// (ms per ms, the gradient). Scaled by the number of groups seen (up to 60)
// and a gain of 4, it is compared with a threshold that adapts to what the path
// shows: over-use once above it for more than 10 ms and two groups while not
// falling; under-use (a queue draining) below its negative.
//
// A standing queue has no gradient, so the one-way delay is also kept against
// its least value over the last 10 s (the path's own delay; the clocks'
// offset cancels): two groups in a row whose first packets waited 150 ms or
// more, the second at most 20 ms less than the first, are over-use unless
// the queue is draining, and a group that waited 50 ms holds the rate. The
// trend handed on is that wait, in ms. One late group alone is a thread held
// up on a busy machine, not a queue: the send times are the pictures'
// capture times (without the send-time extension), so a sender's late
// encode reads as a wait, and a receiver that reads its socket late sees
// the same; the pictures held with it come at once and the next group is
// on time, where a queue at a link lets the next one wait as long.
class DelayGradientDetect {
public:
    DelayGradientDetect() { Reset(); }

    void Reset()
    {
        _cur = Group{};
        _prev = Group{};
        _accumulated = 0.0;
        _smoothed = 0.0;
        _deltas = 0;
        _points = 0;
        _next = 0;
        _firstArrival = 0;
        _slope = 0.0;
        _threshold = kInitialThreshold;
        _lastThresholdTime = -1;
        _overuseMs = -1.0;
        _overuseGroups = 0;
        _gradientState = 0;
        _state = 0;
        _queueMs = 0;
        _prevQueueMs = 0;
        for (int64_t& m : _minDelay)
            m = kNoDelay;
        _minBucket = -1;
    }

    int Update(uint32_t send, uint32_t size, int64_t arrival)
    {
        if (send == 0)
            return 0;
        if (!_cur.open) {
            Open(send, arrival);
            return 0;
        }
        const int32_t fromFirst = static_cast<int32_t>(send - _cur.firstSend);
        // The millisecond clock of the send-time extension wraps at 24 bits;
        // a sender that started again goes far back, or far ahead of the
        // arrivals. Then the groups and the path's delay start over (the
        // threshold, learnt from the path, stays).
        const int64_t skew = (arrival - _cur.lastArrival) - static_cast<int32_t>(send - _cur.lastSend);
        if ((send < 65535 && _cur.lastSend > 16711680) || fromFirst < -1000 || skew > kRestartMs ||
            skew < -kRestartMs) {
            _prev = Group{};
            for (int64_t& m : _minDelay)
                m = kNoDelay;
            _queueMs = 0;
            Open(send, arrival);
            return 0;
        }
        // Reordered: an earlier group's packet tells nothing new.
        if (fromFirst < 0)
            return 0;
        (void)size;
        const int64_t sinceLast = arrival - _cur.lastArrival;
        const int64_t fromLast = static_cast<int32_t>(send - _cur.lastSend);
        // Sent in the group's burst, or queued behind it and let go with it.
        if (fromFirst <= kBurstMs || (sinceLast <= kBurstMs && sinceLast - fromLast < 0)) {
            if (fromLast > 0)
                _cur.lastSend = send;
            _cur.lastArrival = std::max(_cur.lastArrival, arrival);
            return 1;
        }
        if (_prev.open)
            Delta(static_cast<double>(_cur.lastArrival - _prev.lastArrival),
                  static_cast<double>(static_cast<int32_t>(_cur.lastSend - _prev.lastSend)), _cur.lastArrival);
        _prev = _cur;
        Open(send, arrival);
        return 1;
    }

    int State() const { return _state; }
    int QueueMs() const { return _queueMs; }

private:
    struct Group {
        bool open = false;
        uint32_t firstSend = 0, lastSend = 0;
        int64_t lastArrival = 0;
    };
    static constexpr int kBurstMs = 5;
    static constexpr int kWindow = 20;
    static constexpr double kSmoothing = 0.5;
    static constexpr double kGain = 4.0;
    static constexpr int kMaxDeltas = 60;
    static constexpr double kInitialThreshold = 12.5;
    static constexpr double kMinThreshold = 10.0;
    static constexpr double kUp = 0.01, kDown = 0.00018;   // per ms, towards |trend|
    static constexpr double kOveruseMs = 10.0;
    static constexpr int kQueueCutMs = 150;
    static constexpr int kQueueFallMs = 20;   // a standing queue's jitter between two groups
    static constexpr int kQueueHoldMs = 50;
    static constexpr int kDelayBuckets = 10;   // of a second each
    static constexpr int64_t kNoDelay = INT64_MAX;
    static constexpr int64_t kRestartMs = 10000;   // send and arrival clocks this far apart

    // A group opens with its first packet, whose wait is the queue's: the
    // rest of a frame's burst waits behind its own packets as well.
    void Open(uint32_t send, int64_t arrival)
    {
        _cur.open = true;
        _cur.firstSend = _cur.lastSend = send;
        _cur.lastArrival = arrival;
        const int64_t delay = arrival - static_cast<int64_t>(send);
        const int64_t bucket = arrival / 1000;
        if (bucket != _minBucket) {
            for (int64_t b = _minBucket + 1; _minBucket >= 0 && b <= bucket && b <= _minBucket + kDelayBuckets; ++b)
                _minDelay[b % kDelayBuckets] = kNoDelay;
            _minBucket = bucket;
        }
        int64_t& slot = _minDelay[bucket % kDelayBuckets];
        slot = std::min(slot, delay);
        int64_t base = kNoDelay;
        for (int64_t m : _minDelay)
            base = std::min(base, m);
        _prevQueueMs = _queueMs;
        _queueMs = static_cast<int>(std::clamp<int64_t>(delay - base, 0, 100000));
        Decide();
    }

    void Delta(double dArrival, double dSend, int64_t arrival)
    {
        if (_deltas < kMaxDeltas)
            ++_deltas;
        if (_points == 0 && _firstArrival == 0)
            _firstArrival = arrival;
        _accumulated += dArrival - dSend;
        _smoothed = kSmoothing * _smoothed + (1.0 - kSmoothing) * _accumulated;
        _x[_next] = static_cast<double>(arrival - _firstArrival);
        _y[_next] = _smoothed;
        _next = (_next + 1) % kWindow;
        if (_points < kWindow)
            ++_points;
        const double previous = _slope;
        if (_points == kWindow)
            _slope = Fit();
        const double trend = _deltas * _slope * kGain;
        if (trend > _threshold) {
            _overuseMs = _overuseMs < 0.0 ? dSend / 2.0 : _overuseMs + dSend;
            ++_overuseGroups;
            // Not while the delay falls: the smoothed line still rises for a
            // while after one late group, as a slow encoder catches up.
            if (_overuseMs > kOveruseMs && _overuseGroups > 1 && _slope >= previous && dArrival >= dSend) {
                _gradientState = 1;
                _overuseMs = 0.0;
                _overuseGroups = 0;
            }
        } else {
            _overuseMs = -1.0;
            _overuseGroups = 0;
            _gradientState = trend < -_threshold ? 2 : 0;
        }
        Adapt(std::fabs(trend), arrival);
    }

    void Decide()
    {
        const bool standing =
            _queueMs >= kQueueCutMs && _prevQueueMs >= kQueueCutMs && _queueMs >= _prevQueueMs - kQueueFallMs;
        if (_gradientState == 1 || (standing && _gradientState != 2))
            _state = 1;
        else if (_gradientState == 2 || _queueMs >= kQueueHoldMs)
            _state = 2;
        else
            _state = 0;
    }

    // The slope of the least-squares line through the window.
    double Fit() const
    {
        double mx = 0.0, my = 0.0;
        for (int i = 0; i < kWindow; ++i) {
            mx += _x[i];
            my += _y[i];
        }
        mx /= kWindow;
        my /= kWindow;
        double sxy = 0.0, sxx = 0.0;
        for (int i = 0; i < kWindow; ++i) {
            sxy += (_x[i] - mx) * (_y[i] - my);
            sxx += (_x[i] - mx) * (_x[i] - mx);
        }
        return sxx > 0.0 ? sxy / sxx : _slope;
    }

    // The threshold follows |trend| up quickly and down slowly; a spike far
    // above it moves it not at all.
    void Adapt(double absTrend, int64_t now)
    {
        if (_lastThresholdTime < 0)
            _lastThresholdTime = now;
        if (absTrend > _threshold + 15.0) {
            _lastThresholdTime = now;
            return;
        }
        const double k = absTrend < _threshold ? kDown : kUp;
        const double dt = static_cast<double>(std::min<int64_t>(now - _lastThresholdTime, 100));
        _threshold = std::clamp(_threshold + k * (absTrend - _threshold) * dt, kMinThreshold, 600.0);
        _lastThresholdTime = now;
    }

    Group _cur, _prev;
    double _accumulated, _smoothed;
    int _deltas, _points, _next;
    int64_t _firstArrival;
    double _x[kWindow], _y[kWindow];
    double _slope;
    double _threshold;
    int64_t _lastThresholdTime;
    double _overuseMs;
    int _overuseGroups;
    int _gradientState, _state;
    int _queueMs;
    int _prevQueueMs;   // the group's before
    int64_t _minDelay[kDelayBuckets];
    int64_t _minBucket;
};

// Voice keeps the trend detector; every other medium the delay gradient.
class MediaBwDetector : public BwDetector {
public:
    void Reset() override
    {
        _voice.Reset();
        _video.Reset();
        _isVoice = false;
    }
    int Update(uint32_t rtpSendTimeMs, uint32_t size, int64_t arrival, uint32_t extSendTimeMs) override
    {
        if (_isVoice)
            return _voice.Update(rtpSendTimeMs, size, arrival, extSendTimeMs);
        return _video.Update(extSendTimeMs ? extSendTimeMs : rtpSendTimeMs, size, arrival);
    }
    int State() const override { return _isVoice ? _voice.State() : _video.State(); }
    int OveruseTrend() const override { return _isVoice ? _voice.OveruseTrend() : _video.QueueMs(); }
    void SetRateControlRegion(RateControlRegion region) override { _voice.SetRateControlRegion(region); }
    void UpdateCurEst(uint32_t estimateKbit, uint32_t rttMs, MediaType mediaType) override
    {
        _voice.UpdateCurEst(estimateKbit, rttMs, mediaType);
        _isVoice = mediaType == kMediaVoice;
    }

private:
    OUTrendDetect _voice;
    DelayGradientDetect _video;
    bool _isVoice = false;
};

} // namespace

BwDetector* CreateBwDetector(const char*, const char*, int) { return new MediaBwDetector(); }

} // namespace ruvedor
