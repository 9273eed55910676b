// The network emulator between the media client and the application's
// datagram functions: delay, jitter, loss, a bandwidth limit and reordering
// on the packets sent (UDPSender) and received (UDPReceiver). With every
// limit 0 packets pass straight through; once a limit is set they wait in a
// queue that a "netlimit" thread releases as they fall due.
//
// Due packets are taken out under the queue lock and delivered after it is
// released, so a delivery may send through the same stage; clear(owner)
// returns only when no delivery for that owner runs (except on the delivery
// thread itself). Limits are atomics. Payloads over 2048 bytes and texts
// over 2047 characters are refused and counted. Each stage has its own
// random generator (seedable; WEXO_NETLIMIT_SEED seeds both stages of a process
// at their creation). Times are the monotonic clock's (fenra_time).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "utils/fenra/fenra.h"
#include "utils/plon/event_wrapper.h"

namespace tvm {

constexpr uint32_t kEmuMaxPayload = 2048;
constexpr size_t kEmuMaxText = 2047;

class UDPTransport {
public:
    // startThread false: no "netlimit" thread; the owner runs the passes
    // (tests on the test clock).
    explicit UDPTransport(bool startThread = true);
    virtual ~UDPTransport();
    UDPTransport(const UDPTransport &) = delete;
    UDPTransport &operator=(const UDPTransport &) = delete;

    // -1 (counted) for a payload or text that does not fit.
    virtual int putIntoBuffer(void *owner, const char *text1, const char *text2, const uint8_t *data,
                              uint32_t length, uint8_t kind, void *cookie);
    // Negative values of the first five are ignored; jitter at most the delay,
    // loss and reorder at most 100, bandwidth in bits per second; the queue
    // length at least 10.
    virtual int setLimit(int delay, int jitter, int loss, int bandwidthBps, int reorder, int maxQueue);
    // One delivery pass; the ms until the next packet falls due, 0 for none.
    virtual uint32_t waitingListProcess();
    virtual int perform(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length,
                        uint8_t kind, void *cookie) = 0;

    // Drops every queued packet, or only those of owner.
    void clear(void *owner);
    void seed(uint32_t value);
    bool limited() const;
    size_t queued();
    // Packets per medium (the media transport header's type: 1 audio, 2 video; padding not
    // counted) that entered the stage, and those it dropped (the loss draw or a full queue).
    enum Medium : uint8_t { kOtherMedium = 0, kAudioMedium = 1, kVideoMedium = 2 };
    uint64_t entered(Medium m) const { return m <= kVideoMedium ? entered_[m].load() : 0; }
    uint64_t dropped(Medium m) const { return m <= kVideoMedium ? dropped_[m].load() : 0; }
    static Medium mediumOf(const uint8_t *data, uint32_t length);
    uint64_t refused() const { return refused_; }
    uint64_t lost() const { return lost_; }
    uint64_t queueDrops() const { return queueDrops_; }
    int delay() const { return delay_; }
    int jitter() const { return jitter_; }
    int loss() const { return loss_; }
    int bandwidth() const { return bandwidth_; }
    int reorder() const { return reorder_; }
    int maxQueue() const { return maxQueue_; }

protected:
    // Counts a packet that enters the stage.
    Medium count(const uint8_t *data, uint32_t length);
    // Stops deliveries and the thread (the derived class's destructor calls it).
    void stop();
    bool stopped() const { return stop_; }

private:
    struct Packet {
        void *owner;
        std::string text1, text2;
        bool hasText1, hasText2;
        std::unique_ptr<uint8_t[]> data;
        uint32_t length;
        uint8_t kind;
        void *cookie;
        uint64_t due;
        bool lossChecked = false;
        Medium medium = kOtherMedium;
    };
    static void *threadMain(void *self);
    void startThread();

    std::atomic<int> delay_{0}, jitter_{0}, loss_{0}, bandwidth_{0}, reorder_{0}, maxQueue_{1000};
    std::atomic<uint64_t> refused_{0}, lost_{0}, queueDrops_{0};
    std::atomic<uint64_t> entered_[3] = {}, dropped_[3] = {};
    fenra::Mutex lock_;
    std::deque<Packet> queue_;
    std::mt19937 random_;
    float averageDeviation_ = 0;
    std::deque<std::pair<uint32_t, uint64_t>> lastSecond_;
    uint64_t lastSecondSum_ = 0;
    std::map<void *, int> delivering_;
    std::unique_ptr<plon::EventWrapper> wake_;
    std::unique_ptr<plon::EventWrapper> delivered_;
    bool threadWanted_;
    std::atomic<bool> threadStarted_{false};
    std::atomic<bool> stop_{false};
    fenra_thread_t *thread_ = nullptr;
    std::atomic<std::thread::id> threadId_{};
};

// The owner record of a sent packet: function(context, text 1, data, length, kind, cookie).
struct UDPSendTarget {
    void *context;
    int (*function)(void *context, const char *text1, const uint8_t *data, uint32_t length, uint8_t kind,
                    void *cookie);
};

class UDPSender : public UDPTransport {
public:
    explicit UDPSender(bool startThread = true) : UDPTransport(startThread) {}
    ~UDPSender() override { stop(); }
    static UDPSender &Instance();
    // owner: a UDPSendTarget.
    int send(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length, uint8_t kind,
             void *cookie);
    int perform(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length,
                uint8_t kind, void *cookie) override;
};

typedef void (*UDPReceiveCallback)(void *owner, const char *text2, const uint8_t *data, uint32_t length);

class UDPReceiver : public UDPTransport {
public:
    explicit UDPReceiver(bool startThread = true) : UDPTransport(startThread) {}
    ~UDPReceiver() override { stop(); }
    static UDPReceiver &Instance();
    void registerCallback(UDPReceiveCallback callback) { callback_ = callback; }
    int receive(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length);
    int perform(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length,
                uint8_t kind, void *cookie) override;

private:
    std::atomic<UDPReceiveCallback> callback_{nullptr};
};

} // namespace tvm
