// Loopback helpers for the UDP transport tests.
#pragma once

#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/support/raw_socket.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace udptest {

struct TransportDeleter {
    void operator()(ruvedor::UdpTransport* t) const { ruvedor::UdpTransport::Destroy(t); }
};
using TransportPtr = std::unique_ptr<ruvedor::UdpTransport, TransportDeleter>;

struct Packet {
    std::string data;
    std::string ip;
    uint16_t port;
    bool rtcp;
    int64_t arrivalMs;
};

inline int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Collects what a transport delivers.
class Receiver : public ruvedor::UdpTransportData {
public:
    void IncomingRTPPacket(const int8_t* data, int32_t length, const char* ip,
                           uint16_t port) override
    {
        add(data, length, ip, port, false);
    }
    void IncomingRTCPPacket(const int8_t* data, int32_t length, const char* ip,
                            uint16_t port) override
    {
        add(data, length, ip, port, true);
    }
    // Waits until at least n packets arrived (false after the time limit).
    bool waitFor(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return packets_.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_);
        return packets_.size();
    }
    std::vector<Packet> packets()
    {
        std::lock_guard<std::mutex> lock(m_);
        return packets_;
    }
    // The clock that stamps arrivals (set before any packet comes in).
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

private:
    void add(const int8_t* data, int32_t length, const char* ip, uint16_t port, bool rtcp)
    {
        std::lock_guard<std::mutex> lock(m_);
        packets_.push_back({std::string(reinterpret_cast<const char*>(data), length), ip, port,
                            rtcp, clock_()});
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Packet> packets_;
    std::function<int64_t()> clock_ = nowMs;
};

using wexo::test::RawSocket;

// Two distinct UDP ports that were free a moment ago on every address, each with
// the port after it. They lie outside the ephemeral range: one the kernel gave out
// for port 0 and took back can go to any socket bound to port 0 (a parallel test's)
// before ours binds it.
inline std::pair<uint16_t, uint16_t> twoPorts()
{
    const uint16_t a = wexo::test::freeLoopbackPort(true);
    return {a, wexo::test::freeLoopbackPort(true)};
}

// An RTP-like packet: sequence number in bytes 2-3, then the index and filler.
inline std::string rtpPacket(uint32_t index, size_t size = 172)
{
    std::string p(size, '\0');
    p[0] = static_cast<char>(0x80);
    p[2] = static_cast<char>((index >> 8) & 0xFF);
    p[3] = static_cast<char>(index & 0xFF);
    std::memcpy(&p[4], &index, sizeof(index));
    for (size_t i = 8; i < size; ++i)
        p[i] = static_cast<char>((index * 31 + i * 7) & 0xFF);
    return p;
}

inline uint32_t packetIndex(const std::string& p)
{
    uint32_t index = 0;
    std::memcpy(&index, &p[4], sizeof(index));
    return index;
}

} // namespace udptest
