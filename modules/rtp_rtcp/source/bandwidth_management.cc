/*
 * Keeps one send bitrate under a lock and moves it from three directions: a limit sent by the
 * remote side, loss and RTT reports, and a halving on RTCP timeout. SetSendBitrate has to supply a
 * nonzero start rate first, since until then the update calls fail and leave the rate at 0.
 * UpdatePacketLoss smooths the reported loss, has ShapeSimple compute the next rate and stores it.
 * The latest remote limit is kept, so it caps later shaping as well as the current rate.
 */
#include "modules/rtp_rtcp/source/bandwidth_management.h"

#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cmath>

namespace ruvedor {

BandwidthManagement::BandwidthManagement(int32_t id, RtpRtcpClock* clock,
                                         RTCPModuleOperations* module)
    : _id(id),
      _clock(clock),
      _module(module),
      _critsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp/bwm"))
{
}

BandwidthManagement::~BandwidthManagement() { delete _critsect; }

void BandwidthManagement::SetSendBitrate(uint32_t startBitrate, uint16_t minBitrateKbit,
                                         uint16_t maxBitrateKbit)
{
    CriticalSectionScoped lock(_critsect);
    _bitRate = startBitrate;
    _minBitRateConfigured = minBitrateKbit * 1000u;
    _maxBitRateConfigured = maxBitrateKbit ? maxBitrateKbit * 1000u : 1000000000u;
}

int32_t BandwidthManagement::UpdateBandwidthEstimate(uint16_t bandWidthKbit, uint32_t* newBitrate,
                                                     uint8_t* fractionLost,
                                                     uint16_t* roundTripTime)
{
    CriticalSectionScoped lock(_critsect);
    *newBitrate = 0;
    if (bandWidthKbit >= 10000)
        return -1;
    const uint32_t v = bandWidthKbit * 1000u;
    // A limit lower than the previous one ends the start phase; nothing here turns it on again.
    if (_remoteEstimate != 0 && _remoteEstimate < v)
        _startPhase = false;
    _remoteEstimate = v;
    const int64_t now = _clock->GetTimeInMS();
    // Status goes out at the first call and then only when more than 1000 ms have passed. The
    // callback runs with the lock held.
    if (_lastStatusTime == 0 || now - _lastStatusTime > 1000) {
        _lastStatusTime = now;
        NetwBandwidthStatus status;
        // During the start phase any nonzero limit reports 5. Afterwards the steps include their
        // upper bound, so 200 kbit/s gives 3 and 201 gives 4.
        if (_startPhase)
            status = bandWidthKbit != 0 ? 5 : 3;
        else
            status = v <= 50000 ? 1 : v <= 100000 ? 2 : v <= 200000 ? 3 : v <= 400000 ? 4 : 5;
        if (_module)
            _module->OnBwSatusChanged(kNetworkDirection1, status);
    }
    // A remote limit above the rate is followed while the link loses next to
    // nothing (under 2 %): the receiver's delay-based estimate already grows
    // only as far as the incoming rate backs it, and the shaping's 15 % a
    // second would leave a widened link unused for many seconds.
    const bool follow = _lossInUse < kFollowLoss && _averageLoss < kFollowLoss;
    // -1 tells the caller there is no new rate, yet the limit is already stored and will cap the
    // next ShapeSimple result.
    if (_bitRate == 0 || _remoteEstimate == 0 || _remoteEstimate == _bitRate ||
        (_remoteEstimate > _bitRate && !follow))
        return -1;
    _bitRate = _remoteEstimate;
    uint32_t out = std::min(_bitRate, _maxBitRateConfigured);
    if (out < _minBitRateConfigured) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                   "The configured min bitrate (%u kbps) is greater than the estimated available "
                   "bandwidth (%u kbps).\n",
                   _minBitRateConfigured / 1000, out / 1000);
        out = _minBitRateConfigured;
    }
    *newBitrate = out;
    *fractionLost = _lastFractionLost;
    *roundTripTime = _lastRoundTripTime;
    return 0;
}

int32_t BandwidthManagement::UpdatePacketLoss(uint32_t seq, uint32_t, uint16_t rtt, uint8_t* loss,
                                              uint32_t* newBitrate, int64_t now)
{
    CriticalSectionScoped lock(_critsect);
    _lastFractionLost = *loss;
    _lastRoundTripTime = rtt;
    if (_bitRate == 0)
        return -1;
    // Reports are weighted only against an earlier one, so the first serves as a baseline. A
    // sequence number that went backwards or a second full loss of 255 in a row adds nothing to
    // the sums.
    if (_lastSequenceNumber != 0 && seq >= _lastSequenceNumber && !(_lastLoss255 && *loss == 255)) {
        const uint32_t n = seq - _lastSequenceNumber;
        _lastLoss255 = *loss == 255;
        _accumulatedLoss += static_cast<int>(n * *loss);
        _accumulatedPackets += static_cast<int>(n);
        // Loss is averaged per packet and held until there are 50 packets, or at least 10 with a
        // second gone since the last update. Reports of 20 packets at 10 and 30 at 40, both within
        // that second, give (200 + 1200) / 50 = 28. The lower bound of 10 also keeps the divisor
        // above zero.
        if (_accumulatedPackets < 10 || (_accumulatedPackets < 50 && now - _lastLossUpdate < 1000)) {
            *loss = _lossInUse;
        } else {
            *loss = static_cast<uint8_t>(_accumulatedLoss / _accumulatedPackets);
            _accumulatedLoss = 0;
            _accumulatedPackets = 0;
            _lastLossUpdate = now;
            _lossInUse = *loss;
        }
    }
    _lastSequenceNumber = seq;
    // ShapeSimple locks _critsect again while it is held here, so the critical section must be
    // re-entrant.
    const uint32_t r = ShapeSimple(_lossInUse, rtt, 0, now);
    if (r == 0)
        return -1;
    _bitRate = r;
    *newBitrate = r;
    return 0;
}

// Returns the next rate without storing it. Loss only selects how fast the rate grows; decreases
// come from a long RTT or from the caps.
uint32_t BandwidthManagement::ShapeSimple(int32_t q, int32_t rtt, uint32_t, int64_t now)
{
    CriticalSectionScoped lock(_critsect);
    // The first call has no interval to work with, so it records the time and returns 0, which
    // UpdatePacketLoss turns into -1.
    if (_lastShapingTime == 0) {
        _lastShapingTime = now;
        return 0;
    }
    int64_t dt = now - _lastShapingTime;
    _lastShapingTime = now;
    // Uses the real interval, before clamping, so a long silence without RTT counts in full; one
    // nonzero RTT resets it.
    _timeWithoutRTT = rtt == 0 ? _timeWithoutRTT + static_cast<uint32_t>(std::max<int64_t>(dt, 0)) : 0;
    // Clamping keeps a burst of reports or a long pause from producing a negligible or huge step.
    dt = std::clamp<int64_t>(dt, 10, 2000);

    double step, factor, tau;
    if (_shapingTime < 20000) {
        _shapingTime += dt;
        step = 5000;
        factor = 1.15;
        tau = -2000;
    } else {
        step = 35000;
        factor = 2.15;
        tau = -6000;
    }
    // tau is negative, so w is a decay with a half-life of 2 s at first and 6 s later. With dt =
    // 1000 and tau = -2000, w is about 0.71 and the new loss contributes 0.29.
    const double w = std::pow(2.0, dt / tau);
    const double p = _averageLoss;
    _averageLoss = p * w + (1.0 - w) * q;
    const int t = static_cast<int>(p * p * 0.005 - 0.35 * p + 15.0);
    // The faster growth stays only when loss has dropped clearly below its average. An old average
    // of 40 gives t = 9; with q = 20, dt = 1000 and tau = -6000 the new average is about 37.8, and
    // 28.8 > 20 keeps it. In the first 20 s both choices are equal.
    if (_averageLoss - t <= q) {
        step = 5000;
        factor = 1.15;
    }
    // Below the midpoint of the configured range the start phase grows faster: 300000 bit/s
    // becomes 1.30 * 300000 + 10000 = 400000 after one second, against 350000 without the bonus at
    // the slower step.
    if (_startPhase &&
        _bitRate < (static_cast<uint64_t>(_maxBitRateConfigured) + _minBitRateConfigured) / 2) {
        step += 5000;
        factor += 0.15;
    }
    double next;
    if (rtt < 3001 && _timeWithoutRTT < 6001) {
        next = dt * step / 1000.0 + std::pow(factor, dt / 1000.0) * _bitRate;
    } else {
        // An RTT of 6000 ms halves the rate per second. When RTT has merely been missing for over
        // 6 s, r is 3000 and the factor is 1, so the rate holds.
        const double r = rtt ? rtt : 3000;
        next = std::pow(3000.0 / r, dt / 1000.0) * _bitRate;
        // Stops the decay once the rate, reduced by average loss, is under 10000 bit/s. The
        // replacement is about 10018 bit/s at zero loss and rises with the loss.
        if ((255.0 - _averageLoss) * next / 255.0 < 10000.0)
            next = 2805000.0 / (280.0 - _averageLoss);
    }
    // A hair above absorbs binary fractions like 1.15 + 0.15.
    uint32_t result = next >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(next + 1e-6);
    if (_remoteEstimate)
        result = std::min(result, _remoteEstimate);
    if (_maxBitRateConfigured)
        result = std::min(result, _maxBitRateConfigured);
    // Applied last, so the configured minimum wins even over a lower remote limit.
    if (result < _minBitRateConfigured) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                   "The configured min bitrate (%u kbps) is greater than the estimated available "
                   "bandwidth (%u kbps)",
                   _minBitRateConfigured / 1000, result / 1000);
        result = _minBitRateConfigured;
    }
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "SendSide ShapeSimple set bitrate %dkbps, remote bwe %dkbps",
               static_cast<int>(result / 1000), static_cast<int>(_remoteEstimate / 1000));
    return result;
}

int32_t BandwidthManagement::AvailableBandwidth(uint16_t* bandwidthKbit) const
{
    CriticalSectionScoped lock(_critsect);
    if (!bandwidthKbit || _bitRate == 0)
        return -1;
    *bandwidthKbit = static_cast<uint16_t>(std::min<uint32_t>(_bitRate / 1000, 0xFFFF));
    return 0;
}

uint32_t BandwidthManagement::OnRTCPPacketTimeout()
{
    CriticalSectionScoped lock(_critsect);
    if (_bitRate == 0)
        return static_cast<uint32_t>(-1);
    // Halves without going below the minimum: 300000 with a minimum of 200000 gives 200000, not
    // 150000.
    _bitRate = std::max(_bitRate / 2, _minBitRateConfigured);
    return _bitRate;
}

} // namespace ruvedor
