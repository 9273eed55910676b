// Send-side bandwidth management: the send bitrate from the loss and RTT of
// receiver reports, capped by the remote side's limits.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;
class RTCPModuleOperations;

class BandwidthManagement {
public:
    BandwidthManagement(int32_t id, RtpRtcpClock* clock, RTCPModuleOperations* module);
    ~BandwidthManagement();
    BandwidthManagement(const BandwidthManagement&) = delete;
    BandwidthManagement& operator=(const BandwidthManagement&) = delete;

    // maxKbit 0 = no maximum.
    void SetSendBitrate(uint32_t startBitrate, uint16_t minBitrateKbit, uint16_t maxBitrateKbit);
    // Returns 0 with all three outputs set, or -1 when the rate did not change. Limits of 10000
    // kbit/s and above are rejected before they touch any state.
    int32_t UpdateBandwidthEstimate(uint16_t bandWidthKbit, uint32_t* newBitrate,
                                    uint8_t* fractionLost, uint16_t* roundTripTime);
    // loss is in and out: it enters as the reported fraction of 255 and may leave as the smoothed
    // value. nowMS must come from one steady time base across calls.
    int32_t UpdatePacketLoss(uint32_t lastReceivedExtendedHighSeqNum, uint32_t unused,
                             uint16_t rtt, uint8_t* loss, uint32_t* newBitrate, int64_t nowMS);
    uint32_t ShapeSimple(int32_t packetLoss, int32_t rtt, uint32_t unused, int64_t nowMS);
    // Whole kbit/s, capped at 65535; -1 while no rate is set.
    int32_t AvailableBandwidth(uint16_t* bandwidthKbit) const;
    // Returns the new rate, or 0xFFFFFFFF while none is set.
    uint32_t OnRTCPPacketTimeout();

private:
    static constexpr int kFollowLoss = 5;   // of 255: a rising remote limit is followed below it

    int32_t _id;
    RtpRtcpClock* _clock;
    RTCPModuleOperations* _module;
    // Created and deleted by this object; _clock and _module are not deleted here.
    CriticalSectionWrapper* _critsect;

    uint32_t _lastSequenceNumber = 0;
    bool _lastLoss255 = false;
    // Last completed loss average, reused while a new one is still being gathered.
    uint8_t _lossInUse = 0;
    double _averageLoss = 0.0;
    int _accumulatedLoss = 0;
    int _accumulatedPackets = 0;
    int64_t _lastLossUpdate = 0;
    // Bit/s; 0 means SetSendBitrate has not given a rate yet.
    uint32_t _bitRate = 0;
    uint32_t _minBitRateConfigured = 0;
    uint32_t _maxBitRateConfigured = 0;
    uint8_t _lastFractionLost = 0;
    uint16_t _lastRoundTripTime = 0;
    uint32_t _timeWithoutRTT = 0;
    // Bit/s; 0 means no remote limit.
    uint32_t _remoteEstimate = 0;
    int64_t _lastShapingTime = 0;
    // Sum of clamped intervals, which stops growing once it reaches 20000 ms.
    int64_t _shapingTime = 0;
    int64_t _lastStatusTime = 0;
    bool _startPhase = true;
};

} // namespace ruvedor
