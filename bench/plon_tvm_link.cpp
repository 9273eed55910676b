// Two transport engines on loopback UDP without limits against a raw
// sendto/recvfrom floor on the same sockets: 100 Mbit/s offered in 1200-byte
// payloads for 1 s per leg, legs alternating over 5 rounds. The engine leg
// builds each payload into a TVM packet, paces it at 100 Mbit/s on the
// pacing thread and sends it; the receiving engine classifies, tracks and
// filters each datagram, both ticking every 30 ms. Reported: delivered
// goodput (payload bytes taken) and process CPU per delivered packet, each
// as engine / floor. Targets: goodput at least 0.95 of the floor's, CPU per
// packet at most 3 times.
#include "bench/paired_legs.h"
#include "utils/plon/transport/tvm_tvcp_impl.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Both legs must use the same payload size and offered rate, because their results are divided by
// each other. At these values one leg is due about 10416 packets: 100e6 / 8 / 1200.
constexpr uint32_t kPayload = 1200;
constexpr double kOfferedBps = 100e6;
// An odd count lets the middle element of the sorted ratios be a measured round.
constexpr int kRounds = 5;

// Both legs borrow this pair of bound sockets. The sender uses a, the receiver b, and the engine
// leg also sends from b back to a.
struct Sockets {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addrA{}, addrB{};
    Sockets()
    {
        // Each pair holds a pointer to the member address, so the writes below land in addrA and
        // addrB themselves.
        for (auto [fd, addr] : {std::pair{a, &addrA}, std::pair{b, &addrB}}) {
            int size = 8 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            // The 20 ms timeout makes a blocked recv return, so a receiving thread sees its stop
            // flag and can be joined.
            timeval tv{0, 20000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            addr->sin_family = AF_INET;
            addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The port is still zero here, so the kernel picks a free one. getsockname then stores
            // it in the member, which later serves as the destination.
            bind(fd, reinterpret_cast<sockaddr *>(addr), sizeof *addr);
            socklen_t n = sizeof *addr;
            getsockname(fd, reinterpret_cast<sockaddr *>(addr), &n);
        }
    }
    ~Sockets()
    {
        close(a);
        close(b);
    }
    // Runs before each leg so that datagrams left over from the last one are not counted in the
    // next. Socket a is read only once b has nothing waiting.
    void drain()
    {
        uint8_t buf[2048];
        while (recv(b, buf, sizeof buf, MSG_DONTWAIT) > 0 || recv(a, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
};

struct Leg {
    double goodputBps = 0;
    double cpuPerPacket = 0;
};

// Offers packets at 100 Mbit/s for 1 s: send(n) is called each millisecond with the count due.
template <typename Send, typename Tick>
void offer(Send send, Tick tick)
{
    const auto start = std::chrono::steady_clock::now();
    uint64_t offered = 0;
    int ticks = 0;
    for (;;) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (t >= 1.0)
            break;
        // The count due comes from elapsed time, not from the number of wake-ups, so a late
        // wake-up is made good by a burst. At t = 0.012 s, 125 packets are due, and send runs once
        // for each one still missing.
        const uint64_t due = static_cast<uint64_t>(t * kOfferedBps / 8 / kPayload);
        for (; offered < due; ++offered)
            send();
        // The first tick falls at time zero. The loop repeats after a long sleep, so missed ticks
        // are made up too.
        while (ticks * 0.030 <= t) {
            tick();
            ++ticks;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

Leg rawLeg(Sockets &s)
{
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> got{0}, bytes{0};
    std::thread rx([&] {
        uint8_t buf[2048];
        while (!stop) {
            const ssize_t n = recv(s.b, buf, sizeof buf, 0);
            // The first 12 bytes stand in for the TVM header, so only payload is counted, as in
            // the engine leg.
            if (n > 12) {
                ++got;
                bytes += static_cast<uint64_t>(n - 12);
            }
        }
    });
    std::vector<uint8_t> packet(kPayload + 12, 7);
    // The time is for the whole process, so it covers the sending and the receiving thread
    // together.
    const double cpu0 = wexo::bench::processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    offer([&] { sendto(s.a, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&s.addrB), sizeof s.addrB); },
          [] {});
    // Gives the last datagrams time to arrive. The wait is part of the measured seconds, so full
    // delivery reads as about 91 Mbit/s rather than 100, in both legs alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = wexo::bench::processCpuSeconds() - cpu0;
    stop = true;
    // The counters are read only after the join, when they can no longer change.
    rx.join();
    return {bytes * 8.0 / seconds, got ? cpu / double(got) : 0};
}

// Carries an engine's outgoing packets to a UDP socket. fd and to must be filled in before the
// engine sends.
struct Wire : plon::TVMTransport {
    int fd;
    sockaddr_in to;
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
    {
        return static_cast<int>(sendto(fd, data, size_t(length), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    }
};

Leg engineLeg(Sockets &s)
{
    // New engines for each leg, so no sequence or resend state passes from one round to the next.
    plon::TvmTvcpImpl a("a", "b"), b("b", "a");
    Wire toB{}, toA{};
    toB.fd = s.a;
    toB.to = s.addrB;
    toA.fd = s.b;
    toA.to = s.addrA;
    a.RegisterSendTransport(&toB);
    b.RegisterSendTransport(&toA);
    for (plon::TvmTvcpImpl *e : {&a, &b}) {
        e->SetIndex(1);
        e->SetSendStorePacketsStatus(true, true, 512);
        e->SetNackStatus(true);
        e->SetUpBandWidthDetection(false);
    }
    a.SetSendingStatus(true);
    // The rate is given in kbit/s: 100e6 / 1000 = 100000.
    a.UpdateTargetRate(static_cast<uint32_t>(kOfferedBps / 1000), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> got{0}, bytes{0};
    // Both receiving threads run this loop, each on its own socket and engine. Only b's thread
    // counts.
    auto receive = [&](int fd, plon::TvmTvcpImpl &e, bool count) {
        uint8_t buf[2048];
        while (!stop) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            plon::TVMHeaderParser parser(buf, uint32_t(n));
            if (parser.TVCP()) {
                plon::TVCPHeader h{};
                parser.ParseTVCP(h);
                e.IncomingPacket(h, buf, uint32_t(n));
            } else if (parser.TVM()) {
                plon::TVMHeader h{};
                // A packet counts only if it parses and the engine returns 0 for it. count is
                // tested last, so a's engine still handles its packets.
                if (parser.ParseTVM(h) && e.IncomingPacket(h, buf, uint32_t(n)) == 0 && count) {
                    ++got;
                    bytes += h.payloadLength;
                }
            }
        }
    };
    // std::ref is needed because std::thread copies its arguments, and the threads must work on
    // these two engines. rxA brings b's replies back to a.
    std::thread rxB(receive, s.b, std::ref(b), true), rxA(receive, s.a, std::ref(a), false);
    std::vector<uint8_t> payload(kPayload, 7);
    uint32_t id = 0;
    const double cpu0 = wexo::bench::processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    offer(
        [&] {
            // A distinct RTP-like timestamp per packet, as media has.
            plon::AssignUWord32ToBuffer(payload.data() + 4, ++id);
            a.BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload.data(), kPayload, 0, true);
        },
        [&] {
            // Both engines are ticked on the offering thread, between bursts of sends.
            a.Process();
            b.Process();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = wexo::bench::processCpuSeconds() - cpu0;
    stop = true;
    // Both threads hold references to the engines and counters, so they must end before this
    // function returns.
    rxA.join();
    rxB.join();
    return {bytes * 8.0 / seconds, got ? cpu / double(got) : 0};
}

void BM_TvmLinkAgainstRawUdp(benchmark::State &state)
{
    Sockets sockets;
    std::vector<double> goodput, cpu;
    double rawBps = 0, engineBps = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            sockets.drain();
            const Leg raw = rawLeg(sockets);
            sockets.drain();
            const Leg engine = engineLeg(sockets);
            // Each ratio comes from two legs run back to back, so a slow spell of the machine
            // tends to affect both sides.
            goodput.push_back(engine.goodputBps / raw.goodputBps);
            cpu.push_back(engine.cpuPerPacket / raw.cpuPerPacket);
            rawBps += raw.goodputBps / kRounds;
            engineBps += engine.goodputBps / kRounds;
        }
    }
    std::sort(goodput.begin(), goodput.end());
    std::sort(cpu.begin(), cpu.end());
    // With five rounds this is index 2, the median, which a single odd round barely moves.
    state.counters["goodput_ratio"] = goodput[goodput.size() / 2];
    state.counters["cpu_per_packet_ratio"] = cpu[cpu.size() / 2];
    state.counters["raw_mbps"] = rawBps / 1e6;
    state.counters["engine_mbps"] = engineBps / 1e6;
}
// One iteration is required: the rates are summed as fifths, so a second pass would double the
// reported Mbit/s.
BENCHMARK(BM_TvmLinkAgainstRawUdp)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
