#include "modules/rtp_rtcp/source/overuse_detector.h"

#include <algorithm>
#include <cmath>

namespace ruvedor {

namespace {

class OUTrendDetect : public BwDetector {
public:
    OUTrendDetect() { Reset(); }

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
        _rtt = 10;
        _rttChanged = false;
        _mediaType = kMediaVideo;
        _region = kRcMaxUnknown;
        _trend = 0;
    }

    int Update(uint32_t rtpSendTimeMs, uint32_t size, int64_t arrival, uint32_t extSendTimeMs) override
    {
        const uint32_t send = extSendTimeMs ? extSendTimeMs : rtpSendTimeMs;
        if (send == 0)
            return 0;
        if (_lastSend == 0 || static_cast<int32_t>(send - _lastSend) < 0 ||
            (send < 65535 && _lastSend > 16711680)) {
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
        double m = 0.0;
        if (_curEst >= 10)
            m = std::clamp(static_cast<double>(dSize) * 8.0 / (_curEst * 1.5), 0.0, 1000.0);
        const double o = static_cast<double>(dArrival) - dSend;

        if (_windowStart == 0)
            _windowStart = arrival;
        if (arrival - _windowStart > 3500) {
            _windowIndex = (_windowIndex + 1) % 3;
            _windowMax[_windowIndex] = 30.0;
            _windowStart = arrival;
        }
        if (o > _windowMax[_windowIndex])
            _windowMax[_windowIndex] = o;
        int w = static_cast<int>(_windowMax[0]);
        w = std::max(w, static_cast<int>(_windowMax[1]));
        w = std::max(w, static_cast<int>(_windowMax[2]));
        w = std::min(w, 550);

        const double dt = std::clamp(static_cast<double>(dArrival), 0.0, 2000.0);
        double a;
        if (_delayEst <= 0.0)
            a = std::exp2(2.0 * dt / 1000.0) + 0.002;
        else if (_mediaType == kMediaVoice)
            a = std::exp2(dt / 1000.0 * 0.5849625007211562); // 1.5^(dt/1000)
        else
            a = std::exp2(dt / 1000.0) + 0.001;
        _delayEst = std::clamp(_delayEst / a + o, -200.0, m + w + 3500.0);

        if (_rtt > 2500 && _curEst > 30 && _rttChanged) {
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
        _curEst = estimateKbit;
        _mediaType = mediaType;
        if (rttMs != _rtt) {
            _rtt = rttMs;
            _rttChanged = true;
        }
    }

private:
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
    uint32_t _rtt;
    bool _rttChanged;
    int _mediaType;
    int _region;
    int _trend;
};

} // namespace

BwDetector* CreateBwDetector(const char*, const char*, int) { return new OUTrendDetect(); }

} // namespace ruvedor
