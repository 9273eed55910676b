// The sending half of the media path of one transport engine. Payloads
// become TVM packets (redundant copies with flag 0x40) that wait in the
// engine's pacer; as the pacer releases them the sender stamps their send
// time, counts them, keeps them in the send history and hands them to the
// transport. Around that: resends of what the peer reports missing (as
// many copies as round trip and loss call for, audio never), padding when
// the pacer asks (recent media resent with flag 0x10, else type-6 packets),
// keep-alives on an idle channel, and upward probing while the link is good.
//
// Any thread may call in. The state lock guards counters, rates, sequence,
// MTU and probing; the transport lock only the transport around each send;
// the history has its own. The pacer is never called under the state lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/bitrate_stats.h"
#include "utils/plon/transport/pace_controller.h"
#include "utils/plon/transport/tvcp.h"

namespace plon {

// Packet kinds given to the pacer and to TVMTransport::SendPacket.
enum TvmPacketKind : uint8_t {
    kTvmKindFirst = 0,
    kTvmKindRetransmission = 1,
    kTvmKindCopy = 2,          // copy n is kind n + 2
    kTvmKindPadding = 255,
};

// The ring of sent packets behind retransmission and padding. The number of
// slots and the copy mode are fixed while storing.
class TVMPacketHistory {
public:
    void SetStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity);
    bool StorePackets();
    // -1 (not kept) for a packet over 1500 bytes while storing; else 0.
    int PutTVMPacket(const uint8_t *packet, uint16_t length, uint16_t context);
    // False when not stored (or not in copy mode) or the buffer is short.
    // A resend more recent than minInterval gives true with length 0.
    bool GetTVMPacket(uint16_t sequence, uint32_t minInterval, uint8_t *buffer, uint16_t *length);
    void UpdateResendTime(uint16_t sequence);
    // Up to maxCount packets sent in the last 100 ms, newest first.
    std::vector<std::vector<uint8_t>> GetRecentPackets(uint32_t maxCount, uint32_t now);

private:
    struct Slot {
        uint16_t sequence = 0;
        uint32_t resendTime = 0;
        uint32_t sendTime = 0;
        uint16_t length = 0;
        uint16_t context = 0;
        std::vector<uint8_t> bytes;
    };
    int Find(uint16_t sequence) const;

    fenra::Mutex lock_;
    bool storing_ = false;
    bool copy_ = true;
    size_t write_ = 0;
    bool any_ = false;
    std::vector<Slot> slots_;
};

class TVMSender : public PacedSender {
public:
    // pool: the pacing threads the pacer joins; null leaves the passes to the
    // caller (Pacer().ProcessPackets()).
    TVMSender(const std::string &name, ProcessPacingThreadPool *pool = &PaceController::_processors);
    ~TVMSender() override;
    TVMSender(const TVMSender &) = delete;
    TVMSender &operator=(const TVMSender &) = delete;

    int RegisterSendTransport(TVMTransport *transport);
    int SetMtu(uint16_t mtu);
    // -1 when length + 12 exceeds the MTU.
    int BuildTVMheaderAndSend(uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                              const uint8_t *payload, uint16_t length, uint32_t copies, bool store);
    void SendToNetwork(const uint8_t *data, uint32_t length, uint32_t kind, bool store, uint16_t context) override;
    void GeneratePadding(uint16_t index, uint32_t bytes) override;
    void setTargetrate(uint16_t index, uint32_t pacingKbps, uint32_t paddingKbps);
    // rtt and loss: the averages of the TVCP receiver.
    void OnReceivedNACK(uint16_t count, const uint16_t *list, uint16_t rtt, uint32_t lossPercent);
    void ProcessBitrateDetect(uint16_t index, uint32_t targetBps, uint16_t rtt, uint32_t lossPercent);
    void ProcessNetwUpdate(uint16_t index);
    int EnableNetwUpdate(bool enable);
    void SetUpBandWidthDetection(bool enable);
    void SetMaxPredictBitrate(uint32_t bps);
    void SetNackBitrate(uint32_t bps);
    void SetUpBandWidthDetectParam(uint32_t smallInterval, uint32_t largeInterval, uint32_t closeThreshold,
                                   uint32_t maxTime, uint32_t firstInterval, uint32_t firstMaxBitrate);
    void SetStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity);
    bool StorePackets();
    // All sent packets over the last 2 s (the statistics' window rate).
    uint32_t BitRate();
    uint32_t Packets();
    uint32_t Bytes();
    int DataCounters(tvm_stats *stats);

    PaceController &Pacer() { return pacer_; }
    bool Probing();
    uint32_t ProbeReferenceTime();

private:
    // Padding and probe packets: recent media resent as padding, then type 6.
    void SendPurePacket(uint32_t bytes, uint16_t index, uint32_t now, bool direct);
    void SendPure(const uint8_t *packet, uint32_t length, bool direct);
    void StopProbe(uint32_t now, uint32_t interval);

    std::string name_;
    fenra::Mutex state_;
    fenra::Mutex transportLock_;
    TVMTransport *transport_ = nullptr;
    PaceController pacer_;
    uint16_t mtu_ = 1400;
    uint16_t sequence_;
    BitRateStats all_, padding_, retransmitted_;
    tvm_stats stats_{};
    bool keepAlive_ = false;
    uint32_t keepAliveInterval_ = 300;
    uint32_t nextKeepAlive_;
    TVMPacketHistory history_;
    uint32_t nackCap_ = 0;
    bool probeEnabled_ = true;
    bool probing_ = false;
    uint32_t refTime_ = 0;
    uint32_t interval_ = 0;
    bool firstProbe_ = false;
    uint32_t lastTarget_ = 0;
    uint32_t maxPredict_ = 0;
    uint32_t lastProbe_ = 0;
    uint32_t smallInterval_ = 30000, largeInterval_ = 30000, closeThreshold_ = 90;
    uint32_t maxTime_ = 30000, firstInterval_ = 30000, firstMaxBitrate_ = 1200000;
};

} // namespace plon
