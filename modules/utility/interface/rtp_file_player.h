// Real-time playback of recorded RTP traffic (rtpdump files or pcap
// captures) into a channel's receive path.
//
// StartPlayRtpFile opens the file and starts the thread "RtpPlay", which
// hands each packet to the observer at the moment given by its recorded time
// offset: the first at once, each later one at start + (its offset - the first
// one's), so delays do not add up. After a pause the schedule restarts from
// the first packet delivered after it. Playback does not loop; the file stays
// open until StopPlayRtpFile, and a new start is refused until then.
//
// Threads: Start, Pause and Stop come from one controlling thread (they are
// also safe from several); Deliver runs on "RtpPlay". Stop wakes a waiting
// playback at once and returns after the thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "system_wrappers/interface/event_wrapper.h"

namespace ruvedor {

class RtpFileReader;
class ThreadWrapper;

class RtpFilePlayerObserver {
public:
    // One recorded packet (RTP or RTCP), on the "RtpPlay" thread.
    virtual void Deliver(const int8_t* data, int length) = 0;
    virtual ~RtpFilePlayerObserver() {}
};

// The time source of playback; tests give their own so that nothing sleeps.
class RtpFilePlayerClock {
public:
    virtual ~RtpFilePlayerClock() {}
    // Milliseconds of a monotonic clock.
    virtual int64_t NowMs() = 0;
    // Waits `ms` or until Wake: kEventSignaled when woken, else kEventTimeout.
    virtual EventWaitResult Wait(unsigned long ms) = 0;
    // Wakes the current or the next Wait.
    virtual void Wake() = 0;
    // Forgets a Wake that no Wait has taken.
    virtual void Reset() = 0;
};

class RtpFilePlayer {
public:
    // Without a clock, playback runs on the monotonic clock.
    explicit RtpFilePlayer(RtpFilePlayerObserver* observer, RtpFilePlayerClock* clock = nullptr);
    virtual ~RtpFilePlayer();
    RtpFilePlayer(const RtpFilePlayer&) = delete;
    RtpFilePlayer& operator=(const RtpFilePlayer&) = delete;

    // 0, or -1 while a file is open (also when it has been played to its
    // end) or when the file is neither rtpdump nor pcap.
    int StartPlayRtpFile(const char* path);
    void PausePlayRtpFile(bool pause);
    int StopPlayRtpFile();

    // Packets delivered since the last start.
    uint32_t DeliveredPackets() const { return packets_.load(); }

private:
    static bool Run(void* player);
    void Process();
    void Deliver(const uint8_t* data, uint16_t length);
    int64_t NowMs();
    EventWaitResult WaitMs(unsigned long ms);
    void StopLocked();

    std::mutex control_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    RtpFileReader* reader_ = nullptr;
    ThreadWrapper* thread_ = nullptr;
    bool thread_started_ = false;
    EventWrapper* event_ = nullptr;
    RtpFilePlayerObserver* observer_;
    RtpFilePlayerClock* clock_;
    int64_t base_wall_ms_ = 0;
    int64_t base_packet_ms_ = 0;
    std::atomic<uint32_t> packets_{0};
};

} // namespace ruvedor
