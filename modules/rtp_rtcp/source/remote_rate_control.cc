/*
 * Turns the over-use state, the incoming bit rate, the round-trip time and loss reports into one
 * bit rate estimate. Update stores the newest input and settles the first valid estimate, and
 * UpdateLossMetric keeps a loss figure. UpdateBandwidthEstimate then applies a delay-driven step,
 * a loss-driven step and the rate limits, in that order. The delay step runs once per stored
 * input, with one variant for voice and another for other media; the loss step runs on each call.
 * A pending loss test blocks increases in the delay step, and a recent delay cut keeps the loss
 * step from starting a test.
 */
#include "modules/rtp_rtcp/source/remote_rate_control.h"

#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cmath>

namespace ruvedor {

namespace {

// Not the numbering of _bwState, where 1 means over-use and 2 asks for a hold.
enum RcState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };

const char* StateName(int s)
{
    switch (s) {
    case kRcHold: return "HOLD";
    case kRcIncrease: return "INCREASE";
    default: return "DECREASE";
    }
}

const char* RegionName(int r)
{
    switch (r) {
    case kRcNearMax: return "NearMax";
    case kRcAboveMax: return "AboveMax";
    default: return "Unknown";
    }
}

uint32_t ToU32(double v)
{
    // Written as a negated comparison so that NaN gives 0 as well, since converting NaN to an
    // integer is undefined.
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    // A hair above the product absorbs binary fractions like 1.15 + 0.15.
    return static_cast<uint32_t>(v + 1e-6);
}

// Rates are in bit/s, except _avgMax, which is in kbit/s. Loss values are fractions of 255, times
// are in ms, and a time of -1 means not set yet.
class RemoteRateControl : public BwEstimator {
public:
    RemoteRateControl() { Reset(); }

    // Puts the rate limits back to their defaults too, so limits set by the caller must be set
    // again afterwards. Only _sufficient keeps its configured value.
    void Reset() override
    {
        _minRate = 9000;
        _maxRate = 30000000;
        _mediaType = kMediaVideo;
        _estimate = 30000000;
        _holdRate = 0;
        _avgMax = -1.0f;
        _varMax = 0.4f;
        _state = kRcIncrease;
        _region = kRcMaxUnknown;
        _lastUpdate = -1;
        // Starts at its cap, so the ten seconds the loss check waits after a decrease count as
        // already over.
        _timeSinceDecrease = 99999;
        _input = RateControlInput{};
        _inputUpdated = false;
        _firstDecreasePending = true;
        _beta = 0.8f;
        _valid = false;
        _firstIncoming = -1;
        _avgRtt = 0.0f;
        _maxIncoming = 0;
        _lossEnabled = true;
        _curLoss = 0;
        _lossAtCheck = 0.0f;
        _baseLoss = 0.0f;
        _lossTrend = 0.0f;
        _rateBeforeCut = 0;
        _hypothesis = 0;
        _counter = 0;
        _lostRef = 0;
        _seqRef = 0;
        _refTime = 0;
        _checkStart = 0;
        _incomingAtCheck = 0;
        _lossInit = false;
        _fresh = true;
        _skipFirst = true;
        _lastStatusTime = 0;
        _noDecreaseYet = true;
        _status = 0;
        _stateChanged = false;
        _lastDue = -1;
        _restoreRate = 0.0;
    }

    // Also selects the media type, and with it which of the two delay steps runs.
    void SetAsufficBitRate(int bitrate, MediaType mediaType) override
    {
        _sufficient = static_cast<uint32_t>(std::clamp(bitrate, 20000, 6226000));
        _mediaType = mediaType;
    }

    // Can only lower the upper limit: a value at or above it, or at or below the lower limit, is
    // ignored. The product is formed in 64 bits so that a large kbit value cannot overflow.
    void SetCpuLimitedRemoteBR(int kbit) override
    {
        const int64_t v = static_cast<int64_t>(kbit) * 1000;
        if (v > _minRate && v < _maxRate)
            _maxRate = static_cast<uint32_t>(v);
    }

    void SetBwEstScope(int minKbit, int maxKbit) override
    {
        // When both limits are taken, using the smaller argument keeps the lower limit from
        // passing the upper one, as std::clamp requires. The bound of 4294967 below keeps the
        // product within 32 bits.
        if (minKbit >= 10 && maxKbit >= 10)
            _minRate = static_cast<uint32_t>(std::min(minKbit, maxKbit)) * 1000;
        if (maxKbit >= 9 && maxKbit <= 4294967)
            _maxRate = static_cast<uint32_t>(maxKbit) * 1000;
    }

    int Update(const RateControlInput& input, bool& firstOverUse, int64_t now, int hint) override
    {
        // Compares with the previous input, so it must come before _input is overwritten below.
        firstOverUse = _input._bwState != 1 && input._bwState == 1;
        // Video asks again while the over-use lasts: the first cut answers
        // an incoming rate that still held some of the time before the queue.
        if (_mediaType != kMediaVoice && input._bwState == 1) {
            // With over-use reported at 0, 50 and 210 ms, the flag is raised at 0 and 210. A fresh
            // onset raises it regardless of the time passed.
            if (firstOverUse || _lastDue < 0 || now - _lastDue >= kReduceAgainMs) {
                firstOverUse = true;
                _lastDue = now;
            }
        }
        // Until the estimate is valid, the peak incoming rate is tracked. It becomes the estimate
        // on over-use, once it reaches half the hint, or more than 2 s after traffic began. A hint
        // of 1000 kbit/s and a peak of 600000 give 600000; a peak above the hint is cut to the
        // hint.
        if (!_valid) {
            _maxIncoming = std::max(_maxIncoming, input._incomingBitRate);
            if (input._bwState == 1) {
                if (_firstIncoming == -1)
                    _firstIncoming = now;
                _estimate = _maxIncoming;
                _valid = true;
            } else if (_firstIncoming == -1) {
                if (input._incomingBitRate > 0)
                    _firstIncoming = now;
            } else if (hint >= 1 && _maxIncoming >= static_cast<uint32_t>(hint) * 500u) {
                _estimate = std::min(_maxIncoming, static_cast<uint32_t>(hint) * 1000u);
                _valid = true;
            } else if (_maxIncoming != 0 && now - _firstIncoming > 2000) {
                _estimate = _maxIncoming;
                _valid = true;
            }
        }
        // Field by field: callers build the input field by field, and one
        // wide load across their separate stores would stall on forwarding.
        _input._bwState = input._bwState;
        _input._incomingBitRate = input._incomingBitRate;
        _input._overUseTrend = input._overUseTrend;
        // Lets the next UpdateBandwidthEstimate take one delay step; that step clears it, so
        // repeated calls without new input do not cut or raise the rate again.
        _inputUpdated = true;
        return _region;
    }

    // Keeps the loss figure the loss step judges by. Lost and sequence counts are cumulative, so
    // loss is taken from the differences against stored references; the first report only sets
    // these.
    void UpdateLossMetric(int f, int lost, uint32_t seq, int64_t now) override
    {
        if (!_lossInit) {
            _refTime = now;
            _lostRef = lost;
            _seqRef = seq;
            _curLoss = static_cast<uint8_t>(f);
            _baseLoss = static_cast<float>(f);
            _lossInit = true;
            return;
        }
        // Without usable counters the reported fraction is used directly. The smoothed value
        // settles a little below it: a steady 100 leads to 90, as 0.9 * 90 + 9 = 90.
        if (!_lossEnabled || (lost == 0 && seq == 0 && now == 0)) {
            _baseLoss = 0.9f * _baseLoss + 0.09f * f;
            _curLoss = static_cast<uint8_t>(f);
            return;
        }
        // Unsigned subtraction carries across the wrap: 5 after 0xFFFFFFFB gives 10. Below ten
        // packets the references stay, so the next report covers a longer span, and the divisions
        // below never see zero.
        const uint32_t dSeq = seq - _seqRef;
        if (dSeq < 10)
            return;
        const int64_t dt = now - _refTime;
        const uint32_t dLost = static_cast<uint32_t>(lost - _lostRef);
        // After a loss-driven cut the loss is measured afresh. A first stretch, which can still
        // hold packets sent before the cut, is skipped, and a second one is measured without
        // smoothing. At an average RTT of 100 ms that is more than 1000 ms skipped and then more
        // than 500 ms measured.
        if (!_fresh) {
            const int avg = static_cast<int>(_avgRtt);
            const int longWin = std::clamp(avg, 1000, 2000);
            const int shortWin = std::clamp(avg, 500, 1000);
            if (dt > longWin && _skipFirst) {
                _skipFirst = false;
                MoveRefs(lost, seq, now);
            } else if (!(dt <= shortWin || _skipFirst)) {
                _curLoss = static_cast<uint8_t>(dLost * 255u / dSeq);
                // Releases the verdict in LossCongestion, which waits for this flag.
                _fresh = true;
                _skipFirst = true;
                MoveRefs(lost, seq, now);
            }
        } else if (dt >= 700) {
            // Weighs the old value 0.7 and the new fraction 0.3, 76.5 being 0.3 * 255. From 20,
            // with 10 of 100 packets lost, it gives 14 + 7.65, stored as 21.
            const double v = 0.7 * _curLoss + static_cast<double>(dLost) * 76.5 / dSeq;
            const uint32_t u = ToU32(v);
            _curLoss = static_cast<uint8_t>(u);
            _baseLoss = static_cast<float>(u);
            MoveRefs(lost, seq, now);
        }
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1,
                   "%s UpdateLossMetricInfo: hypothesis state %d, durationMs %d, _baseFrLoss %.0f,  "
                   "_curFrLoss %d, currentBR %dkbps",
                   MediaName(), _hypothesis, static_cast<int>(dt), _baseLoss, _curLoss,
                   static_cast<int>(_estimate / 1000));
    }

    bool ValidEstimate() const override { return _valid; }
    uint32_t LatestEstimate() const override { return _estimate; }
    NetwBandwidthStatus GetBandWidthStatus() const override { return _status; }

    uint32_t UpdateBandwidthEstimate(int rtt, int64_t now) override
    {
        uint32_t e = _estimate;
        if (_inputUpdated)
            e = ChangeRate(e, rtt, now);
        e = LossCongestion(e, now);
        // The status is refreshed at most about once a second. Before the first decrease it does
        // not go below 3: 40 kbit/s reads as 3 then, and as 1 later.
        if (_lastStatusTime == 0 || now - _lastStatusTime > 1000) {
            _lastStatusTime = now;
            if (_noDecreaseYet)
                _status = e < 200000 ? 3 : e <= 400000 ? 4 : 5;
            else
                _status = e <= 50000 ? 1 : e <= 100000 ? 2 : e <= 200000 ? 3 : e <= 400000 ? 4 : 5;
        }
        // The limits apply last, so a cut from either step is lifted to the lower limit, and the
        // next call starts from the limited value.
        _estimate = std::clamp(e, _minRate, _maxRate);
        return _estimate;
    }

private:
    const char* MediaName() const { return _mediaType == kMediaVoice ? "Voice" : "Video"; }

    // The three references move together, since the loss, sequence and time differences must cover
    // the same span.
    void MoveRefs(int lost, uint32_t seq, int64_t now)
    {
        _lostRef = lost;
        _seqRef = seq;
        _refTime = now;
    }

    // Running mean of the rate seen at congestion, x in kbit/s, with a variance divided by the
    // mean, so one deviation is sqrt(_avgMax * _varMax). From mean 1000 and variance 0.4, x = 900
    // gives mean 995 and variance about 0.83. With resetWhenLow, a value under half the mean
    // restarts it.
    void UpdateMaxAverage(float x, bool resetWhenLow)
    {
        if (resetWhenLow && x < 0.5f * _avgMax)
            _avgMax = -1.0f;
        if (_avgMax < 0.0f)
            _avgMax = x;
        else
            _avgMax = 0.95f * _avgMax + 0.05f * x;
        const float d = _avgMax - x;
        _varMax = std::clamp(0.95f * _varMax + 0.05f * d * d / std::max(_avgMax, 1.0f), 0.4f, 2.5f);
    }

    uint32_t ChangeRate(uint32_t e, int rtt, int64_t now)
    {
        if (_mediaType != kMediaVoice)
            return ChangeRateByDelay(e, rtt, now);
        _inputUpdated = false;
        const double incoming = _input._incomingBitRate;
        const double loss = _baseLoss;
        // Both estimate what was sent from what arrived. For 80000 bit/s and a loss of 51 (20 %),
        // radical is 100000 and comp, using 95 % of the loss, 98765. The caps limit the correction
        // to 5 and 2.5 times, and keep the divisor above zero.
        const uint32_t radical = ToU32(incoming / (1.0 - std::min(loss / 255.0, 0.8)));
        const uint32_t comp = ToU32(incoming / (1.0 - std::min(loss * 0.95 / 255.0, 0.6)));
        _avgRtt = _avgRtt == 0.0f ? static_cast<float>(rtt) : 0.5f * rtt + 0.5f * _avgRtt;

        StepState();

        // The first step counts as one second. Later ones are held to 3..3000 ms, so a long pause
        // cannot cause one huge change and a clock that has not moved still gives a small one.
        int64_t dt = 1000;
        if (_lastUpdate != -1)
            dt = std::clamp<int64_t>(now - _lastUpdate, 3, 3000);

        double newRate = e;
        double alpha = 1.0;
        double delta = 0.0;
        if (_state == kRcDecrease) {
            _noDecreaseYet = false;
            _timeSinceDecrease = 0;
            _holdRate = std::min(_holdRate, comp);
            double rate;
            // The first cut of an over-use period applies _beta in full. Further ones spread it
            // over time: with 0.8 and 200 ms the factor is about 0.956.
            if (_firstDecreasePending) {
                rate = static_cast<double>(_beta) * comp;
                _region = kRcNearMax;
                _beta = 0.8f;
                _firstDecreasePending = false;
            } else {
                const double f = std::min(std::pow(static_cast<double>(_beta), dt / 1000.0), 0.99);
                if (comp < 100000 && _input._overUseTrend < 150 && _mediaType != kMediaVoice) {
                    rate = f * std::max<double>(comp, e);
                    _region = kRcMaxUnknown;
                    _beta = 0.85f;
                } else {
                    rate = f * comp;
                }
            }
            newRate = std::max(rate - 2000.0, 0.0);
            // A decrease never raises the estimate. Over-use flickers on and
            // off between packets and each new onset asks for an estimate
            // within milliseconds of the last: the factor is then near 0.99
            // of the incoming rate, which would undo the cut before the queue
            // it answers has drained.
            if (newRate > e) {
                if (_avgRtt > 800.0f || _input._overUseTrend > 100) {
                    _region = kRcMaxUnknown;
                    _beta = 0.85f;
                }
                newRate = std::max(static_cast<double>(e) - 2000.0, 0.0);
            }
            UpdateMaxAverage(comp / 1000.0f, true);
        } else if (_state == kRcIncrease) {
            _firstDecreasePending = true;
            if (_timeSinceDecrease < 99999)
                _timeSinceDecrease += static_cast<int>(dt);
            if (_avgMax >= 0.0f) {
                // An incoming rate more than three deviations above the mean shows that the path
                // now carries more. With mean 100 kbit/s and variance 0.4 that starts at about 119
                // kbit/s.
                if (comp / 1000.0f > _avgMax + 3.0f * std::sqrt(_avgMax * _varMax)) {
                    _region = kRcAboveMax;
                    _beta = 0.85f;
                }
            } else {
                _region = kRcMaxUnknown;
                _beta = 0.85f;
            }
            const double t = std::min(_avgRtt + 300.0, 1000.0);
            double additive;
            if (_mediaType != kMediaVoice) {
                alpha = std::min(std::pow(1.06, dt / t), 2.0);
                additive = 4500.0;
            } else {
                // Growth per response time t: with an RTT of 100 ms, t is 400, and a step of 400
                // ms takes 40000 to 40000 * 1.025 + 250 = 41250.
                alpha = std::min(std::pow(1.025, dt / t), 1.25);
                additive = 250.0;
            }
            delta = dt * additive / t;
            // Growth slows where congestion was met: half of it above the known maximum, a fifth
            // near it, where a factor of 1.025 becomes 1.005.
            if (_region == kRcAboveMax) {
                alpha = (alpha - 1.0) * 0.5 + 1.0;
                delta *= 0.5;
            } else if (_region == kRcNearMax) {
                alpha = (alpha - 1.0) * 0.2 + 1.0;
                delta *= 0.2;
            }
            newRate = alpha * e + delta;
            // After a hold the rate may jump once to _beta times the held rate, and the mean
            // restarts there. Clearing _holdRate below keeps later increases from jumping again.
            if (_holdRate != 0 && newRate < static_cast<double>(_beta) * _holdRate) {
                newRate = static_cast<double>(_beta) * _holdRate;
                _avgMax = static_cast<float>(newRate / 1000.0);
                _region = kRcNearMax;
                _beta = 0.8f;
            }
            _holdRate = 0;
            if (newRate > 2.0 * e)
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                           "%s ChangeBitRateInfo: Maybe increase too fast!! currentBR %d, lastBR %d, "
                           "remoteSentBR %d",
                           MediaName(), static_cast<int>(newRate / 1000), static_cast<int>(e / 1000),
                           static_cast<int>(comp / 1000));
        } else {
            _firstDecreasePending = true;
            if (_timeSinceDecrease < 99999)
                _timeSinceDecrease += static_cast<int>(dt);
            // Collects the highest rate seen during the hold, from which the next increase takes
            // its starting floor.
            _holdRate = std::max({_holdRate, e, comp});
            UpdateMaxAverage(static_cast<float>(_holdRate / 1000), false);
            newRate = static_cast<double>(e) + dt * 300.0 / 1000.0;
            delta = dt * 0.3;
        }

        const uint32_t next = ToU32(newRate);
        // No increase while a loss test is pending, or when the result would exceed 1.7 times the
        // arriving rate while the estimate is already above half of _sufficient. Region and held
        // rate keep the changes made above.
        if (_state == kRcIncrease &&
            (_hypothesis != 0 || (next > 1.7 * radical && e > _sufficient / 2))) {
            Trace::Add(kTraceDebug, kTraceRtpRtcp, -1,
                       "%s ChangeBitRateInfo: Don't change bit rate, currentBR %d, radicalIncomingBR "
                       "%d, _baseFrLoss %.0f%%",
                       MediaName(), static_cast<int>(e / 1000), static_cast<int>(radical / 1000),
                       _baseLoss / 2.55);
        } else {
            e = next;
            TraceChange(kTraceDebug, e, comp, alpha, delta);
        }
        if (_stateChanged) {
            _stateChanged = false;
            TraceChange(kTraceStateInfo, e, comp, alpha, delta);
        }
        _lastUpdate = now;
        return e;
    }

    // The state after an input: over-use decreases, state 2 holds, and a
    // normal input moves a decrease to hold and a hold to increase.
    void StepState()
    {
        // After a cut, voice spends one normal input in hold and increases on the next. The delay
        // path stores hold itself after each cut, so there a single normal input starts the
        // increase.
        const int old = _state;
        if (_input._bwState == 2)
            _state = kRcHold;
        else if (_input._bwState == 1)
            _state = kRcDecrease;
        else if (_state == kRcDecrease)
            _state = kRcHold;
        else if (_state == kRcHold)
            _state = kRcIncrease;
        if (_state != old)
            _stateChanged = true;
    }

    // Video: additive increase near the link's capacity (half a packet per
    // response time), multiplicative (8 % a second) away from it, never above
    // 1.5 times the incoming rate; on over-use a cut to 0.85 times the
    // incoming rate, which is what the bottleneck lets through, so the cut
    // leaves the queue room to drain; under-use holds until it has.
    uint32_t ChangeRateByDelay(uint32_t e, int rtt, int64_t now)
    {
        _inputUpdated = false;
        const double incoming = _input._incomingBitRate;
        // A round-trip time of 0 or less is no measurement and leaves the average alone; the first
        // real one is taken whole.
        if (rtt > 0)
            _avgRtt = _avgRtt == 0.0f ? static_cast<float>(rtt) : 0.5f * rtt + 0.5f * _avgRtt;
        const int old = _state;
        StepState();
        if (_state == kRcIncrease && old != kRcIncrease)
            _lastUpdate = now;   // the increase runs from here, not through the hold
        int64_t dt = 1000;
        if (_lastUpdate != -1)
            dt = std::clamp<int64_t>(now - _lastUpdate, 3, 3000);

        double newRate = e;
        double alpha = 1.0, delta = 0.0;
        const float x = static_cast<float>(incoming / 1000.0);
        if (_state == kRcDecrease) {
            _noDecreaseYet = false;
            _timeSinceDecrease = 0;
            // The queue that stands (the trend, in ms of waiting) drains in
            // about a second: the cut goes under 0.85 while it lasts, down to
            // half the incoming rate, and the rate of the plain cut comes back
            // once the queue has gone.
            const double queueMs = std::max(0, _input._overUseTrend);
            // A wait of 300 ms gives 0.7, so 1000000 arriving becomes 700000. Up to 150 ms the
            // plain 0.85 applies, and from 500 ms on the factor stays at 0.5.
            const double drain = std::clamp(1.0 - queueMs / 1000.0, 0.5, kBeta);
            newRate = drain * incoming;
            // The maximum keeps the rate of the earlier cut when over-use repeats, as less arrives
            // while the queue drains.
            _restoreRate = std::max(_restoreRate, std::min<double>(kBeta * incoming, e));
            if (newRate > e) {
                // Less arrived than the estimate allowed: the cut goes from the
                // capacity seen at earlier cuts, and never raises the estimate.
                newRate = _avgMax >= 0.0f ? std::min<double>(e, kBeta * _avgMax * 1000.0) : e;
                _restoreRate = std::min<double>(_restoreRate, newRate);
            }
            // The capacity seen at cuts, in kbit/s, with its normalised variance.
            if (_avgMax >= 0.0f && x < _avgMax - 3.0f * std::sqrt(_varMax * _avgMax))
                _avgMax = -1.0f;
            // If x lay more than three deviations below the mean, the mean was just cleared and
            // restarts at x. With mean 1000 and variance 0.4 that happens below 940.
            UpdateMaxAverage(x, false);
            _region = kRcNearMax;
            alpha = kBeta;
        } else if (_state == kRcIncrease) {
            if (_timeSinceDecrease < 99999)
                _timeSinceDecrease = static_cast<int>(std::min<int64_t>(_timeSinceDecrease + dt, 99999));
            // Applied to e itself, so the restored rate stands even if a pending loss test
            // withholds the increase below. It is used once and then cleared.
            if (_restoreRate > e)
                e = static_cast<uint32_t>(_restoreRate);   // the queue has drained
            _restoreRate = 0.0;
            if (_avgMax >= 0.0f && x > _avgMax + 3.0f * std::sqrt(_varMax * _avgMax))
                _avgMax = -1.0f;   // beyond what the link gave before: search again
            const double responseMs = (_avgRtt > 0.0f ? _avgRtt : kDefaultRttMs) + 100.0;
            if (_avgMax >= 0.0f) {
                _region = kRcNearMax;
                // Half a packet per response time, taking 30 frames a second and packets of up to
                // 1200 bytes. At 1000000 bit/s a frame is 33333 bits in 4 packets of 8333; with a
                // response time of 200 ms the rate grows by 41667 bit/s each second.
                const double bitsPerFrame = e / 30.0;
                const double packets = std::ceil(bitsPerFrame / (1200.0 * 8.0));
                const double packetBits = bitsPerFrame / std::max(packets, 1.0);
                const double perSecond = std::max(4000.0, packetBits * 1000.0 / responseMs);
                delta = perSecond * dt / 1000.0;
                newRate = static_cast<double>(e) + delta;
            } else {
                // Far from any capacity seen: the increase of the voice-era
                // controller, a response time of the RTT plus 300 ms.
                _region = kRcMaxUnknown;
                const double t = std::min(responseMs, 1000.0);
                alpha = std::min(std::pow(1.06, dt / t), 2.0);
                delta = dt * 4500.0 / t;
                newRate = alpha * e + delta;
            }
            const double limit = 1.5 * incoming + 10000.0;
            // The limit stops growth but never lowers the estimate, hence the maximum with e. With
            // 200000 arriving, increases end at 310000.
            newRate = std::min(newRate, std::max<double>(limit, e));
        } else {
            if (_timeSinceDecrease < 99999)
                _timeSinceDecrease = static_cast<int>(std::min<int64_t>(_timeSinceDecrease + dt, 99999));
        }
        const uint32_t next = ToU32(newRate);
        if (_state == kRcIncrease && _hypothesis != 0) {
            Trace::Add(kTraceDebug, kTraceRtpRtcp, -1,
                       "%s ChangeBitRateInfo: Don't change bit rate, currentBR %d, radicalIncomingBR "
                       "%d, _baseFrLoss %.0f%%",
                       MediaName(), static_cast<int>(e / 1000), static_cast<int>(incoming / 1000),
                       _baseLoss / 2.55);
        } else {
            e = next;
            TraceChange(kTraceDebug, e, static_cast<uint32_t>(incoming), alpha, delta);
        }
        if (_stateChanged) {
            _stateChanged = false;
            TraceChange(kTraceStateInfo, e, static_cast<uint32_t>(incoming), alpha, delta);
        }
        // One cut per over-use verdict: the next over-use asks again.
        if (_state == kRcDecrease)
            _state = kRcHold;
        _lastUpdate = now;
        return e;
    }

    void TraceChange(TraceLevel level, uint32_t e, uint32_t comp, double alpha, double delta)
    {
        Trace::Add(level, kTraceRtpRtcp, -1,
                   "%s ChangeBitRateInfo: %s, currentBitRate %d, compIncomingBR %d, alpha %.4f, "
                   "delta %.0f, rtt %.0f, %s",
                   MediaName(), StateName(_state), static_cast<int>(e / 1000),
                   static_cast<int>(comp / 1000), alpha, delta, _avgRtt, RegionName(_region));
    }

    // Looks for congestion that shows as loss. When loss builds up over several checks, the rate
    // is cut and _hypothesis becomes 2; once UpdateLossMetric has a fresh figure, the cut is kept,
    // partly given back or undone.
    uint32_t LossCongestion(uint32_t e, int64_t now)
    {
        if (!_lossEnabled)
            return e;
        const uint32_t incoming = _input._incomingBitRate;
        const int l = _curLoss;
        bool trigger = _hypothesis == 1;
        if (_hypothesis == 0) {
            // Zero marks the start of a new observation; the present rate and loss become its
            // baseline.
            if (_checkStart == 0) {
                _checkStart = now;
                _incomingAtCheck = incoming;
                _lossAtCheck = static_cast<float>(l);
            }
            // Needs enough traffic, at least 350 ms since the last check and ten seconds without a
            // delay-driven decrease, so that loss from a queue already answered does not cause a
            // second cut.
            if (incoming >= 80000 && now - _checkStart > 349 && _timeSinceDecrease > 9999 &&
                _mediaType != kMediaVoice) {
                const int32_t rise = static_cast<int32_t>(incoming - _incomingAtCheck);
                // The change in loss plus the old trend, which fades to 0.7 of itself per second.
                // With a trend of 10, one second passed and loss up from 5 to 12, the result is
                // 14.
                _lossTrend = (l - _lossAtCheck) +
                             static_cast<float>(std::pow(0.7, (now - _checkStart) / 1000.0)) * _lossTrend;
                bool traced = true;
                // Loss that grows while the incoming rate does not is the stronger sign: the
                // second such check in a row triggers the cut.
                if (_lossTrend > 7.6f && rise < 1) {
                    const int k = _counter;
                    _counter = k < 2 ? k + 2 : 0;
                    trigger = k > 1;
                } else if (_lossTrend <= 12.8f) {
                    _counter = 0;
                    traced = false;
                } else {
                    // With a rising incoming rate, the cut comes when the count reaches 4: four
                    // checks at a trend of 14, or two above 20.4. A low trend clears the count.
                    const int c = _counter + (_lossTrend > 20.4f ? 2 : 1);
                    _counter = c < 4 ? c : 0;
                    trigger = c > 3;
                }
                if (traced)
                    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1,
                               "%s IsCongestWithLossInfo %s, _frLossTrend %.0f, brtr %d, set br %d, "
                               "incoming br %d, _baseFrLoss %.0f,  fractionLost %d",
                               "Video", trigger ? "true" : "false", _lossTrend, rise,
                               static_cast<int>(e / 1000), static_cast<int>(incoming / 1000),
                               _baseLoss, l);
                _checkStart = now;
                _incomingAtCheck = incoming;
                _lossAtCheck = static_cast<float>(l);
            }
        }
        if (trigger) {
            // The loss and the rate before the cut are kept for the verdict, which compares with
            // the one and may return to the other.
            _lossAtCheck = static_cast<float>(l);
            _rateBeforeCut = e;
            _hypothesis = 2;
            const uint32_t old = e;
            // The cut starts from what arrives, not from the estimate, and ends no lower than
            // 80000: with 80000 arriving, 68000 is raised to that floor.
            e = ToU32(incoming * 0.85);
            if (e < 80001)
                e = 80000;
            _fresh = false;
            Trace::Add(kTraceDebug, kTraceRtpRtcp, -1,
                       "%s ChangeBitRateByLossInfo overusing: set br %d, incoming br %d, prevCheckBR "
                       "%d,  prevLoss %.0f%%",
                       MediaName(), static_cast<int>(e / 1000), static_cast<int>(incoming / 1000),
                       static_cast<int>(old / 1000), l / 2.55);
        } else if (_hypothesis == 2 && _fresh) {
            // Loss under 2 % means the cut worked, so the lower rate stays.
            if (l < 5) {
                _baseLoss = l * 0.85f;
                _region = kRcNearMax;
                _beta = 0.8f;
            } else {
                if (l < _lossAtCheck) {
                    // Loss fell but remains, so the rate is raised by the lost share: 400000 at a
                    // loss of 51 becomes 500000.
                    e = ToU32(e / (1.0 - l / 255.0));
                    _region = kRcNearMax;
                    _beta = 0.8f;
                    _baseLoss = l * 0.85f;
                } else {
                    // The loss did not come from the rate: undo the cut.
                    e = _rateBeforeCut;
                    _baseLoss = _lossAtCheck * 0.85f;
                }
                // Above about 30 % loss the rate is held to 800000 whatever the verdict, and the
                // zeroed timer delays the next loss check by ten seconds.
                if (l > 77 && e > 800000) {
                    _timeSinceDecrease = 0;
                    _region = kRcAboveMax;
                    _beta = 0.85f;
                    e = 800000;
                }
            }
            // Ends the test, which allows increases again and makes the next call begin a new
            // observation.
            _hypothesis = 0;
            _checkStart = 0;
        }
        return e;
    }

    static constexpr double kBeta = 0.85;
    static constexpr int64_t kReduceAgainMs = 200;
    static constexpr double kDefaultRttMs = 100.0;

    uint32_t _minRate, _maxRate;
    int _mediaType;
    uint32_t _estimate;
    uint32_t _holdRate;
    // _avgMax is negative while no congestion rate is known.
    float _avgMax, _varMax;
    int _state, _region;
    int64_t _lastUpdate;
    // Adds up the limited steps between updates rather than clock time, and stops growing at about
    // 99999.
    int _timeSinceDecrease;
    // Written on every packet and read back on the next: aligned so that the
    // store never straddles a cache line (a split store stalls the reload).
    alignas(16) RateControlInput _input;
    bool _inputUpdated, _firstDecreasePending;
    float _beta;
    bool _valid;
    int64_t _firstIncoming;
    uint32_t _sufficient = 500000;
    float _avgRtt;
    uint32_t _maxIncoming;
    bool _lossEnabled;
    uint8_t _curLoss;
    float _lossAtCheck, _baseLoss, _lossTrend;
    uint32_t _rateBeforeCut;
    int _hypothesis, _counter;
    int _lostRef;
    uint32_t _seqRef;
    int64_t _refTime, _checkStart;
    uint32_t _incomingAtCheck;
    bool _lossInit, _fresh, _skipFirst;
    int64_t _lastStatusTime;
    bool _noDecreaseYet;
    NetwBandwidthStatus _status;
    bool _stateChanged;
    int64_t _lastDue;
    // Zero when no restore is due.
    double _restoreRate;   // the plain cut's rate, back once a drain is done
};

} // namespace

// The arguments are ignored, and the caller owns the returned object.
BwEstimator* CreateBwEstimator(const char*, const char*, int) { return new RemoteRateControl(); }

} // namespace ruvedor
