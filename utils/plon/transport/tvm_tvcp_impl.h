// The media transport of one channel: joins the TVM sender and receiver with
// the TVCP sender and receiver, gives them the channel index and names, and
// runs the periodic work on the channel's network tick (Process, about every
// 30 ms): reports with TMMBR, NACK lists, resends of unacknowledged
// application data (WAD), upward probing and keep-alives. It carries the WAD
// service (one outstanding WAD per id, resent until acknowledged or
// replaced), key-frame and layer requests, and the configuration and
// statistics the channel reads.
//
// Any thread may call in. The main lock guards index, NACK state, the last
// TMMBR received and the NACK round-trip limit and is never held across a
// call into a part; the WAD lock guards the WAD table (resends go out from a
// copy, after it); the bandwidth lock the two statuses. Each part has its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/tvcp_receiver.h"
#include "utils/plon/transport/tvcp_sender.h"
#include "utils/plon/transport/tvm_receiver.h"
#include "utils/plon/transport/tvm_sender.h"

namespace plon {

class TvmTvcpImpl : public TvcpEngine, public TvmReceiverEngine {
public:
    // pool: the pacing threads of the sender's pacer; null leaves its passes
    // to the caller (tests on the test clock).
    TvmTvcpImpl(const std::string &name, const std::string &peer,
                ProcessPacingThreadPool *pool = &PaceController::_processors);
    ~TvmTvcpImpl() override;
    TvmTvcpImpl(const TvmTvcpImpl &) = delete;
    TvmTvcpImpl &operator=(const TvmTvcpImpl &) = delete;

    int RegisterSendTransport(TVMTransport *transport);
    int RegisterIncomingTVCPCallback(TvcpFeedback *feedback);
    int RegisterIncomingTVCPVideoCallback(TvcpVideoFeedback *feedback);
    void SetIndex(uint16_t index);
    uint16_t Index();
    void SetMtu(uint16_t mtu);
    void SetSendingStatus(bool sending);
    void EnableNetwUpdate(bool enable);
    int BuildTVMheaderAndSend(uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                              const uint8_t *payload, uint16_t length, uint32_t copies, bool store);
    // 0: new media to deliver; -1: padding, keep-alive, duplicate or too long.
    int IncomingPacket(const TVMHeader &header, const uint8_t *data, uint32_t length);
    // The same with the time the datagram arrived (GetTimeInMs clock), as the
    // socket stamped it: a receiver that runs late still measures the network.
    int IncomingPacket(const TVMHeader &header, const uint8_t *data, uint32_t length, uint32_t arrivalMs);
    int IncomingPacket(const TVCPHeader &header, const uint8_t *data, uint32_t length);
    int Process();

    int SendTVCP(uint32_t flags);
    int SendKeyFrameRequest(uint16_t streamId, uint8_t streamType);
    // kind 2 video or 3 screen; 5 bytes per stream, at most 203 per WAD.
    int SendSvcLevelRequest(uint8_t kind, const uint16_t *ids, const uint8_t *levels, const uint8_t *flags, int count);
    // A negative index: the engine's own.
    int SendWAD(uint16_t id, const uint8_t *data, uint16_t length, int index = -1);
    void UpdateTargetRate(uint32_t pacingKbps, uint32_t paddingKbps);

    int GetSendTvcpStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *zero,
                              uint32_t *extendedHighestSequence, uint32_t *jitter, uint32_t *averageJitter,
                              uint16_t *rtt, uint16_t *averageRtt);
    int GetReceivedTvcpStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *lossPercent10s,
                                  uint32_t *extendedHighestSequence, uint32_t *lastReceiveTime, uint32_t *jitter,
                                  uint32_t *averageJitter);
    int GetTvmStatistics(uint32_t *sendBitrate, tvm_stats *sent, uint32_t *receiveBitrate, tvm_stats *received);
    int RTT(uint16_t *last, uint16_t *average, uint16_t *minimum, uint16_t *maximum);
    void GetBwSatus(int *send, int *receive);

    uint32_t LastTmmbrReceived();
    void SetSendStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity);
    int SetNackStatus(bool enable);
    void SetNackHighRttThreshold(uint32_t ms);
    void SetNackHistoryTime(uint32_t ms);
    void SetNackBitrate(uint32_t bps);
    void SetUpBandWidthDetection(bool enable);
    uint32_t SetMaxPredictBitrate(uint32_t bps);
    void SetUpBandWidthDetectParam(uint32_t smallInterval, uint32_t largeInterval, uint32_t closeThreshold,
                                   uint32_t maxTime, uint32_t firstInterval, uint32_t firstMaxBitrate);
    void SetFixedTmmbrSend(int kbps);
    void SetRangeTmmbrSend(uint32_t minKbps, uint32_t maxKbps);
    void SetStartTmmbr(uint32_t kbps);
    void SetAsufficentTmmbr(uint32_t bps);
    void SetFixedTmmbrRecv(int kbps);
    void SetRangeTmmbrRecv(int minKbps, int maxKbps);

    // TvcpEngine.
    int ReportBlockStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *extendedHighestSequence,
                              uint32_t *jitter) override;
    uint32_t PacketCountSent() override;
    uint32_t ByteCountSent() override;
    void LastReceivedNTP(uint32_t *arrivalTime, uint32_t *sendTime) override;
    uint16_t GenerateWADSeqNum(uint16_t id, bool resend, const uint8_t *data, uint16_t length) override;
    uint16_t RTT() override;
    void OnBwSatusChanged(int direction, int status) override;
    void OnReceivedNACK(uint16_t count, const uint16_t *list) override;
    void OnReceiveWAD(uint16_t id, uint16_t sequence) override;
    void OnReceiveAWAD(uint16_t id, uint16_t sequence) override;
    void OnTmmbrReceived(uint32_t bps) override;
    uint32_t SendTimeOfSendReport(uint32_t key) override;
    std::string prompt(const char *separator, uint16_t index) override;

    // TvmReceiverEngine.
    int OnOverUseStateUpdate(const RateControlInput &input) override;
    int EstimatedReceiveBandwidth(uint32_t *bps) override;
    uint16_t AverageRTT() override;

    // The parts, for the channel's statistics and for tests.
    TVMSender &tvmSender() { return *tvmSender_; }
    TVMReceiver &tvmReceiver() { return *tvmReceiver_; }
    TVCPSender &tvcpSender() { return *tvcpSender_; }
    TVCPReceiver &tvcpReceiver() { return *tvcpReceiver_; }
    // Whether the WAD of id is acknowledged (false for an unknown id).
    bool WADAcknowledged(uint16_t id);
    // Tests: each configuration call from now on appends "Name(arg,...)" to
    // log (null stops it). The log must outlive the recording.
    void RecordConfiguration(std::vector<std::string> *log);

private:
    struct WadEntry {
        uint16_t sequence = 0;
        uint32_t lastSend = 0;
        bool acknowledged = false;
        std::vector<uint8_t> data;
    };
    int SendTVCPFull(uint32_t flags, uint16_t index, bool resend, uint16_t wadId, const uint8_t *data,
                     uint32_t length, uint16_t ackSequence, uint16_t nackCount, const uint16_t *nackList,
                     uint16_t keyFrameStreamId = 0, uint8_t byteArgument = 0);

    void noteConfig(const char *call, std::initializer_list<int64_t> args);

    std::string name_, peer_;
    fenra::Mutex main_, wadLock_, bwLock_;
    std::unique_ptr<TVMSender> tvmSender_;
    std::unique_ptr<TVMReceiver> tvmReceiver_;
    std::unique_ptr<TVCPSender> tvcpSender_;
    std::unique_ptr<TVCPReceiver> tvcpReceiver_;
    uint16_t index_ = 0xFFFF;
    uint32_t lastNackTime_ = 0;
    std::vector<uint16_t> lastNack_;
    bool nackEnabled_ = false;
    std::map<uint16_t, WadEntry> wads_;
    // Written under the bandwidth lock, read without it.
    std::atomic<int> sendStatus_{0}, recvStatus_{0};
    uint32_t lastTmmbr_ = 150000;
    uint32_t nackMaxRtt_ = 600;
    std::vector<std::string> *configLog_ = nullptr;
};

} // namespace plon
