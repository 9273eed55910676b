// The sending half of TVCP for one transport engine: assembles the items a
// flag word selects in their fixed order (SR or RR, key-frame request, WAD,
// AWAD, TMMBR, NACK, upload-network report, server report), repeats the
// packet by the measured loss, schedules the periodic reports every
// 500-1499 ms, keeps the send times of the last 60 SRs for round-trip
// measurement and owns the receive-side rate controller that its TMMBR items
// announce.
//
// Any thread may call in. The state lock guards the schedule, counters, SR
// history, TMMBR state and rate controller; the transport lock only the
// transport pointer around each send. The engine's statistics are read
// before the state lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/remote_rate_control.h"
#include "utils/plon/transport/tvcp.h"

namespace plon {

class TVCPSender {
public:
    TVCPSender(TvcpEngine *engine, const std::string &name);
    ~TVCPSender();
    TVCPSender(const TVCPSender &) = delete;
    TVCPSender &operator=(const TVCPSender &) = delete;

    // Builds and sends one packet; 0, or -1 when nothing could be sent, a
    // send failed or WAD / upload / server report data is missing or too long.
    // byteArgument: the stream type of a key-frame request, or the sub-type of
    // a server report. resend marks a WAD resend and keeps the key-frame counter.
    int SendTVCP(uint32_t flags, uint16_t index, bool resend = false, uint16_t keyFrameStreamId = 0,
                 uint8_t byteArgument = 0, uint16_t wadId = 0, const uint8_t *data = nullptr,
                 uint32_t dataLength = 0, uint16_t ackSequence = 0, uint16_t nackCount = 0,
                 const uint16_t *nackList = nullptr);

    bool Sending();
    // Starting to send makes the next report due at once.
    void SetSendingStatus(bool sending);
    int RegisterSendTransport(TVMTransport *transport);
    bool TimeToSendTVCPReport(bool unused = false);
    // key when it is the send time of one of the last 60 SRs, else 0.
    uint32_t SendTimeOfSendReport(uint32_t key);
    uint32_t LatestBandwidthEstimate();
    bool ValidBitrateEstimate();
    int UpdateOverUseState(const RateControlInput &input, bool &sendTmmbrNow);
    bool TMMBR();
    void SetFixedTmmbrSend(int kbps);
    void SetRangeTmmbrSend(uint32_t minKbps, uint32_t maxKbps);
    void SetStartTmmbr(uint32_t kbps);
    void SetAsufficentTmmbr(uint32_t bps);
    // The repeat count from the average loss percentage.
    void UpdateSendTimes(int lossPercent);

    // For tests and statistics.
    uint32_t RepeatCount();
    uint32_t NextReportTime();
    uint32_t CurrentTmmbrKbps();

private:
    uint32_t BuildSR(uint8_t *packet, uint32_t at, const TVCPReportBlock *block, uint32_t now);
    uint32_t BuildNACK(uint8_t *packet, uint32_t at, uint16_t count, const uint16_t *list);
    void ScheduleReport(uint32_t now);

    TvcpEngine *engine_;
    std::string name_;
    fenra::Mutex state_;
    fenra::Mutex transportLock_;
    TVMTransport *transport_ = nullptr;
    bool sending_ = false;
    uint32_t nextReport_ = 0;
    uint32_t repeat_ = 1;
    bool tmmbrEnabled_ = true;
    int fixedTmmbr_ = -1;
    uint32_t currentTmmbr_ = 0;
    uint32_t lastTmmbr_ = 0;
    uint32_t lastTmmbrTime_ = 0;
    bool tmmbrAnnounced_ = false;
    uint32_t srTimes_[kTvcpSrHistory] = {};
    uint8_t keyFrameCounter_ = 0;
    std::unique_ptr<RemoteRateControl> control_;
    std::mt19937 random_;
};

} // namespace plon
