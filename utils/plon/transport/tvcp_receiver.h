// The receiving half of TVCP for one transport engine: decodes the items of
// each packet, keeps what the reports carry (round trips, jitter average,
// the 3-second loss, the last SR), filters repeated application data (WAD)
// per id, clamps the bitrate the peer announces, and passes every event to
// the engine and to the media client's two listeners.
//
// A packet is checked whole before any item takes effect: one item running
// past the end voids it. The state lock covers parsing and the report state
// (released around the engine's SR history); the callback lock the listener
// pointers, each listener call and the WAD filter. Engine calls are made
// without either lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/tvcp.h"

namespace plon {

class TVCPReceiver {
public:
    TVCPReceiver(TvcpEngine *engine, const std::string &name);
    ~TVCPReceiver();
    TVCPReceiver(const TVCPReceiver &) = delete;
    TVCPReceiver &operator=(const TVCPReceiver &) = delete;

    // 0 when processed, -1 when an item runs past the end (nothing applied).
    int IncomingTVCPPacket(const TVCPHeader &header, const uint8_t *data, uint32_t length);
    int RegisterIncomingTVCPCallback(TvcpFeedback *feedback);
    int RegisterIncomingTVCPVideoCallback(TvcpVideoFeedback *feedback);
    // The information of the last accepted report.
    void StatisticsReceived(TVCPPacketInformation &out);
    int NTP(uint32_t *sendTime, uint32_t *arrivalTime);
    uint32_t AvgLoss();
    int RTT(uint16_t *last, uint16_t *average, uint16_t *minimum, uint16_t *maximum);
    void SetFixedTmmbrRecv(int kbps);
    void SetRangeTmmbrRecv(int minKbps, int maxKbps);
    uint32_t GetRecommendMaxBitrate(int bps);
    void TriggerOnBandwidthEstimateUpdate(bool fromPeer, uint32_t bps);
    // The time of the last TVCP packet.
    uint32_t LastTVCPTime();

private:
    bool HandleSenderReceiverReport(uint8_t type, const uint8_t *data, uint32_t length,
                                    TVCPPacketInformation &info, uint32_t now);
    void HandleReceiverReport(const uint8_t *block, TVCPPacketInformation &info);
    void TriggerCallbacksFromTVCPPacket(uint16_t index, const TVCPPacketInformation &info);

    TvcpEngine *engine_;
    std::string name_;
    fenra::Mutex state_;
    fenra::Mutex callbacks_;
    std::unique_ptr<TVCPPacketInformation> lastReport_;
    uint16_t lastRtt_ = 0, minRtt_ = 0, maxRtt_ = 0, avgRtt_ = 0;
    uint32_t lastRttTime_ = 0;
    uint32_t srSendTime_ = 0, srPacketCount_ = 0, srByteCount_ = 0, srArrival_ = 0;
    bool haveLossBase_ = false;
    uint32_t lossBaseSequence_ = 0, lossBaseLost_ = 0, lossBaseTime_ = 0;
    uint8_t avgLoss_ = 0;
    uint32_t jitterCount_ = 0;
    double avgJitter_ = 0;
    uint32_t lastTvcpTime_ = 0;
    bool reportAccepted_ = false;
    uint32_t lastReportTime_ = 0;
    int fixedTmmbr_ = -1;
    int minTmmbr_ = 50;
    int maxTmmbr_ = 500000;
    TvcpFeedback *feedback_ = nullptr;
    TvcpVideoFeedback *video_ = nullptr;
    std::map<uint16_t, uint16_t> wadSequences_;
};

} // namespace plon
