// The kernel's receive time of the datagram a thread is handing on, for the
// packet's arrival stamps (jitter, RTP dumps, RTCP arrivals). The engine's sockets set it for
// the length of their synchronous delivery; a packet fed in any other way
// (an application's transport, a file) has none and is stamped when it is
// handled, as before. A socket thread that gets the processor late thus no
// longer adds its own delay to what is reported as the network's.
#pragma once

#include <cstdint>
#include <ctime>

namespace ruvedor {

// Ages beyond this are taken for a stepped real-time clock, not a late reader.
constexpr int64_t kMaxDatagramAgeUs = 1000000;

namespace datagram_receive_time_detail {
inline thread_local int64_t receiveTimeNs = 0;
} // namespace datagram_receive_time_detail

// Sets this thread's datagram receive time (CLOCK_REALTIME, nanoseconds;
// 0 for none) until the scope ends, then restores the one before.
class ScopedDatagramReceiveTime {
public:
    explicit ScopedDatagramReceiveTime(int64_t realTimeNs)
        : previous_(datagram_receive_time_detail::receiveTimeNs)
    {
        datagram_receive_time_detail::receiveTimeNs = realTimeNs;
    }
    ~ScopedDatagramReceiveTime() { datagram_receive_time_detail::receiveTimeNs = previous_; }
    ScopedDatagramReceiveTime(const ScopedDatagramReceiveTime&) = delete;
    ScopedDatagramReceiveTime& operator=(const ScopedDatagramReceiveTime&) = delete;

private:
    int64_t previous_;
};

// Microseconds since the datagram this thread is handing on was received:
// 0 when there is none, or when the age is negative or above
// kMaxDatagramAgeUs (the real-time clock stepped).
inline int64_t CurrentDatagramAgeUs()
{
    const int64_t stamp = datagram_receive_time_detail::receiveTimeNs;
    if (stamp == 0)
        return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ageUs = (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - stamp) / 1000;
    return ageUs < 0 || ageUs > kMaxDatagramAgeUs ? 0 : ageUs;
}

// An NTP reading of now (seconds and 2^-32 fractions) moved back by the age
// of the datagram this thread is handing on: when it came in. Unchanged
// when there is none.
inline void BackdateNtpToDatagramReceipt(uint32_t& secs, uint32_t& frac)
{
    if (const int64_t ageUs = CurrentDatagramAgeUs()) {
        const uint64_t t = ((static_cast<uint64_t>(secs) << 32) | frac) - (static_cast<uint64_t>(ageUs) << 32) / 1000000;
        secs = static_cast<uint32_t>(t >> 32);
        frac = static_cast<uint32_t>(t);
    }
}

} // namespace ruvedor
