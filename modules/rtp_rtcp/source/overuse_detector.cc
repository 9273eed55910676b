#include "modules/rtp_rtcp/source/overuse_detector.h"

#include <algorithm>
#include <cmath>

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

} // namespace

BwDetector* CreateBwDetector(const char*, const char*, int) { return new OUTrendDetect(); }

} // namespace ruvedor
