/*
 * Update gathers bytes and packets, and Process turns them into one sample of a ring and publishes
 * the time-weighted mean. BitrateNow blends that mean with what has been counted since. Process
 * has to run regularly, because a gap over 10 s discards the counts.
 */
#include "modules/rtp_rtcp/source/bitrate.h"

namespace ruvedor {

Bitrate::Bitrate(RtpRtcpClock* clock) : _clock(clock) {}

void Bitrate::Init()
{
    _packetRate = 0;
    _bitrate = 0;
    _bitrateNextIdx = 0;
    for (int i = 0; i < kRingSize; ++i) {
        _packetRateArray[i] = 0;
        _bitrateArray[i] = 0;
        _bitrateDiffMS[i] = 0;
    }
    _timeLastRateUpdate = 0;
    _bytesCount = 0;
    _packetCount = 0;
}

void Bitrate::Update(int32_t bytes, int32_t packets)
{
    _bytesCount += static_cast<uint32_t>(bytes);
    _packetCount += static_cast<uint32_t>(packets);
}

uint32_t Bitrate::BitrateNow() const
{
    const uint32_t now = _clock->GetTimeInMS();
    // Unsigned subtraction stays correct when the millisecond clock wraps.
    const uint32_t diffMS = now - _timeLastRateUpdate;
    if (diffMS > 10000)
        return _bitrate;
    // Bits times 1000, matching the mean, which is weighted as if it covered 1000 ms. A mean of
    // 800000 with 25000 bytes over 500 ms gives 1000000000 / 1500 = 666666 bit/s.
    const uint64_t bitsSince = static_cast<uint32_t>(_bytesCount * 8000u);
    return static_cast<uint32_t>((static_cast<uint64_t>(_bitrate) * 1000 + bitsSince) /
                                 (static_cast<uint64_t>(diffMS) + 1000));
}

void Bitrate::Process()
{
    const uint32_t now = _clock->GetTimeInMS();
    const uint32_t diffMS = now - _timeLastRateUpdate;
    // Counts are kept, so a too early call just lengthens the interval.
    if (diffMS <= 100)
        return;
    // Starts a new interval but leaves the ring and published rates as they were.
    if (diffMS > 10000) {
        _timeLastRateUpdate = now;
        _bytesCount = 0;
        _packetCount = 0;
        return;
    }
    _packetRateArray[_bitrateNextIdx] = _packetCount * 1000 / diffMS;
    _bitrateArray[_bitrateNextIdx] = (_bytesCount * 1000 / diffMS) * 8;
    _bitrateDiffMS[_bitrateNextIdx] = diffMS;
    _bitrateNextIdx = static_cast<uint8_t>((_bitrateNextIdx + 1) % kRingSize);

    uint64_t sumDiffMS = 0, sumBitrateMS = 0, sumPacketrateMS = 0;
    for (int i = 0; i < kRingSize; ++i) {
        sumDiffMS += _bitrateDiffMS[i];
        // Weighting by duration lets unused slots count for nothing. Samples of 80000 over 200 ms
        // and 160000 over 600 ms average 140000.
        sumBitrateMS += static_cast<uint64_t>(_bitrateArray[i]) * _bitrateDiffMS[i];
        sumPacketrateMS += static_cast<uint64_t>(_packetRateArray[i]) * _bitrateDiffMS[i];
    }
    _timeLastRateUpdate = now;
    _bytesCount = 0;
    _packetCount = 0;
    if (sumDiffMS == 0)
        return;
    _packetRate = static_cast<uint32_t>(sumPacketrateMS / sumDiffMS);
    _bitrate = static_cast<uint32_t>(sumBitrateMS / sumDiffMS);
}

} // namespace ruvedor
