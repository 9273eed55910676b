// The send pacer of one TVM sender and the pacing threads that serve every
// pacer of the process. Each packet the sender produces is copied into the
// pacer's queue: keep-alives first, then retransmissions, then media and
// redundant copies (by enqueue time, then sequence, then enqueue order),
// padding last and only when nothing else waits. Every 5 ms a pass grants a
// byte budget from the pacing rate and the time since the last pass (at most
// 50 ms of the rate), hands packets back to the sender while the budget
// lasts and no 50 ms window holds more than 50 ms of the rate (audio at the
// head of the queue is not held by the window), speeds up when the queue
// would otherwise wait longer than about 100 ms, and asks for padding with
// budget left over.
//
// At most two "paced_sender" threads run the passes, each over its own list
// of pacers, sleeping until the first of them is due (at least 1 ms, at most
// 5 ms); a thread without pacers sleeps until one joins. The pacer's
// lock guards its queue and budgets; a pass calls the sender without it,
// holding only its thread's lock. The pool lock comes before a thread's
// lock. Times are the transport clock's (GetTimeInMs), rates kbps.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "utils/fenra/fenra.h"

namespace plon {

struct TvmPacketToSend {
    std::unique_ptr<uint8_t[]> data;   // the whole packet, TVM header included
    uint8_t kind;                      // 0 first, 1 retransmission, n + 2 copy n, 255 padding
    uint16_t context;
    uint16_t enqueueNumber;
    uint32_t length;
    uint32_t priority;                 // 0 keep-alive, 1 retransmission, 2 media, 3 padding
    uint32_t enqueueTime;
    uint8_t store;
};

// x older than y in 16-bit numbering with a window of 1279.
bool IsOlderSequence(uint16_t x, uint16_t y);

// True when b goes out before a (the heap's order: its top goes first).
struct Compare {
    bool operator()(const TvmPacketToSend *a, const TvmPacketToSend *b) const;
};

class RoundRobinPacketQueue {
public:
    explicit RoundRobinPacketQueue(uint32_t now);
    ~RoundRobinPacketQueue();
    RoundRobinPacketQueue(const RoundRobinPacketQueue &) = delete;
    RoundRobinPacketQueue &operator=(const RoundRobinPacketQueue &) = delete;

    // Takes ownership.
    void Push(TvmPacketToSend *packet);
    // The next packet (the caller owns it), or null; audioOnly: null unless
    // the next one is an audio packet.
    TvmPacketToSend *Pop(bool audioOnly = false);
    // Counts the queue time of the heap packets up to t.
    void UpdateQueueTime(uint32_t t);
    void FreePadding();

    uint32_t QueuedBytes() const { return queuedBytes_; }
    uint32_t QueueTimeSum() const { return queueTimeSum_; }
    size_t HeapSize() const { return heap_.size(); }
    size_t PaddingCount() const { return padding_.size(); }

private:
    std::vector<TvmPacketToSend *> heap_;
    std::list<TvmPacketToSend *> padding_;
    uint32_t lastUpdate_;
    uint32_t queuedBytes_ = 0;
    uint32_t queueTimeSum_ = 0;
};

// Where a pacer's packets and padding requests go (the TVM sender).
class PacedSender {
public:
    virtual void SendToNetwork(const uint8_t *data, uint32_t length, uint32_t kind, bool store, uint16_t context) = 0;
    // Builds padding of about bytes and enqueues it as kind 255.
    virtual void GeneratePadding(uint16_t paddingIndex, uint32_t bytes) = 0;
    virtual ~PacedSender() = default;
};

class PacingThread {
public:
    virtual ~PacingThread() = default;
    virtual void ProcessPackets() = 0;
    // When the next pass is due (transport clock).
    uint32_t NextPassTime() const { return nextPass_; }

protected:
    uint32_t nextPass_ = 0;
};

class ProcessPacingThread;

// The process's pacing threads: two slots.
class ProcessPacingThreadPool {
public:
    ProcessPacingThreadPool();
    // Stops and joins the threads.
    ~ProcessPacingThreadPool();
    ProcessPacingThreadPool(const ProcessPacingThreadPool &) = delete;
    ProcessPacingThreadPool &operator=(const ProcessPacingThreadPool &) = delete;

    // False (with a level-1 line) when called from a pass on one of this
    // pool's threads, where it would wait for itself.
    bool RegisterPacingThread(PacingThread *pacer);
    bool DeregisterPacingThread(PacingThread *pacer);
    // Pacers on slot 0 or 1, -1 for an empty slot.
    int PacerCount(int slot);

private:
    fenra::Mutex lock_;
    std::unique_ptr<ProcessPacingThread> slots_[2];
};

class PaceController : public PacingThread {
public:
    // pool: the pacing threads to join; null for none, the owner then runs
    // the passes itself.
    explicit PaceController(bool drainEnabled, ProcessPacingThreadPool *pool = &_processors);
    ~PaceController() override;
    PaceController(const PaceController &) = delete;
    PaceController &operator=(const PaceController &) = delete;

    // Non-null: stored, and the pacer joins a pacing thread; null leaves it.
    void RegisterSender(PacedSender *sender);
    // -1 for null data or fewer than 12 bytes.
    int EnqueuePacket(const uint8_t *data, uint32_t length, int kind, uint32_t enqueueTime, bool store,
                      uint16_t context);
    void UpdatePacingRate(uint16_t paddingIndex, int pacingKbps, int paddingKbps);
    void ProcessPackets() override;
    // Under the lock: budget = the media budget; null with every padding
    // packet freed when it is 0 or less, else the next packet (or null;
    // audioOnly as for the queue's Pop).
    TvmPacketToSend *GetPendingPacket(int64_t &budget, bool audioOnly = false);

    // For tests and statistics.
    uint32_t PassRate();
    int64_t MediaBudget();
    uint32_t QueuedBytes();
    size_t QueuedPackets();

    static ProcessPacingThreadPool _processors;

private:
    ProcessPacingThreadPool *pool_;
    PacedSender *sender_ = nullptr;
    fenra::Mutex lock_;
    uint16_t overtime_ = 0;
    bool drain_;
    uint32_t lastDrainLog_ = 0;
    bool drainLogged_ = false;
    uint16_t paddingIndex_ = 0;
    uint32_t pacingRate_ = 200;
    int32_t paddingRate_ = 0;
    uint32_t lastPass_;
    uint16_t nextEnqueueNumber_ = 0;
    RoundRobinPacketQueue queue_;
    int32_t passRate_ = 200;
    int64_t maxBudget_ = 1250;
    int64_t mediaBudget_ = 125;
    int64_t paddingBudget_ = 0;
    bool carry_ = true;
    // Bytes handed out by recent passes (end time, bytes), the last 50 ms.
    std::deque<std::pair<uint32_t, int64_t>> recent_;
    int64_t recentBytes_ = 0;
    bool joined_ = false;
};

} // namespace plon
