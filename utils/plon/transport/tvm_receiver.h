// The receiving half of the media path of one transport engine. Every TVM
// packet is counted by class, its sequence and arrival tracked, the
// interarrival jitter estimated and the trend detector fed (through the
// engine, the receive-side rate controller). From the same data come the
// report-block statistics, the NACK lists of missing packets and a 10-second
// loss ratio. The receive history filters duplicates (redundant copies and
// retransmissions of what already arrived).
//
// Sequence tracking keeps two tables of 512 entries by distance d from the
// highest sequence (entry d: sequence highest - d): arrival time and time of
// the last NACK request (0 = none). A packet more than 2050 behind the
// highest restarts tracking there (a restarted peer), instead of counting a
// wrap and some 65000 losses.
//
// Any thread may call in. The receiver's lock covers counters, tables,
// detector and statistics and is released while the engine is called; the
// receive history has its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/bitrate_stats.h"
#include "utils/plon/transport/ou_trend_detect.h"
#include "utils/plon/transport/remote_rate_control.h"
#include "utils/plon/transport/tvcp.h"

namespace plon {

// What the receiver needs of its engine.
class TvmReceiverEngine {
public:
    virtual ~TvmReceiverEngine() = default;
    // One detector observation for the rate controller; returns the region.
    virtual int OnOverUseStateUpdate(const RateControlInput &input) = 0;
    // 0 with the receive estimate (bps) when it is valid.
    virtual int EstimatedReceiveBandwidth(uint32_t *bps) = 0;
    // The average round trip, ms.
    virtual uint16_t AverageRTT() = 0;
};

// The duplicate filter: a slot per sequence modulo the capacity (512 at the
// start) holding sequence, length and a key (the RTP timestamp of an RTP
// payload, else the send time). Packet copies only while storing.
class TVMRecvPacketHistory {
public:
    TVMRecvPacketHistory();
    void SetStorePacketsStatus(bool enable, uint16_t capacity);
    void Allocate(uint16_t capacity);
    // 0 kept (or nothing to keep), -1 for a duplicate or a packet over 1500 bytes.
    int PutTVMPacket(const TVMHeader *header, const uint8_t *data, uint32_t length);
    bool StorePackets();

private:
    struct Slot {
        uint16_t sequence = 0;
        uint16_t length = 0;
        uint32_t key = 0;
        std::vector<uint8_t> bytes;
    };
    fenra::Mutex lock_;
    bool storing_ = false;
    std::vector<Slot> slots_;
};

// Cumulative lost and extended highest sequence of the last 10 s.
class LostRecorder {
public:
    void Add(uint32_t cumulativeLost, uint32_t extendedHighestSequence);
    int LostRatio(uint32_t *percent);

private:
    struct Entry {
        uint32_t time, lost, sequence;
    };
    std::deque<Entry> entries_;
};

class TVMReceiver {
public:
    TVMReceiver(TvmReceiverEngine *engine, const std::string &name);
    ~TVMReceiver();
    TVMReceiver(const TVMReceiver &) = delete;
    TVMReceiver &operator=(const TVMReceiver &) = delete;

    // data/length: the whole packet, header included. 0 deliver, -1 drop
    // (padding, keep-alive, duplicate, too long).
    int IncomingTVMPacket(const TVMHeader &header, const uint8_t *data, uint32_t length);
    // arrivalMs: when the datagram arrived (GetTimeInMs clock); the rates,
    // the jitter and the delay detector take it in place of now.
    int IncomingTVMPacket(const TVMHeader &header, const uint8_t *data, uint32_t length, uint32_t arrivalMs);
    // -1 without data (or, not closing, before a first closed interval).
    // Closing starts a new report interval. Every pointer is optional.
    int Statistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *lossRatio,
                   uint32_t *extendedHighestSequence, uint32_t *lastArrival, uint32_t *jitter,
                   uint32_t *averageJitter, bool closeInterval);
    // Missing sequences, oldest first, each asked again only after interval ms.
    int GetNackList(uint16_t *list, uint16_t *count, uint16_t interval);
    int DataCounters(tvm_stats *stats);
    // All received packets over the last 2 s (the statistics' window rate).
    uint32_t BitRate();
    void SetStorePacketsStatus(bool enable, uint16_t capacity);
    void SetNackHistoryTime(uint32_t ms);

private:
    static constexpr int kTable = 512;
    void UpdateStatistics(const TVMHeader &header, uint32_t now);
    void ShiftTables(uint32_t distance);

    TvmReceiverEngine *engine_;
    std::string name_;
    fenra::Mutex lock_;
    tvm_stats stats_{};
    BitRateStats incoming_;
    BitRateStats recent_{500};
    bool started_ = false;
    uint16_t base_ = 0, highest_ = 0, wraps_ = 0;
    uint32_t lastArrival_ = 0, lastSendTime_ = 0;
    uint32_t jitter_ = 0, maxJitter_ = 0, cumulativeLost_ = 0;
    bool closed_ = false;
    uint32_t savedMedia_ = 0;
    int64_t savedExtended_ = 0;    // extended highest at the last close (base - 1 before it)
    uint8_t savedFraction_ = 0;
    uint32_t savedCumulative_ = 0, savedLastArrival_ = 0, savedJitter_ = 0;
    double averageJitter_ = 0;
    uint32_t jitterCount_ = 0;
    uint32_t arrival_[kTable] = {};
    uint32_t nackTime_[kTable] = {};
    uint32_t nackHistory_ = 600;
    std::unique_ptr<OUTrendDetect> detector_;
    LostRecorder lost_;
    TVMRecvPacketHistory history_;
};

} // namespace plon
