// The test media relay's forwarding rate against the plainest forwarder: one
// publisher sends 1200-byte video packets on loopback, four subscribers
// (which asked the relay for layer 0 of the publisher) count what arrives.
// Leg relay: the relay's room (its transport engine per participant, the
// layer filter, the subscribers' pacers raised to 2 Gbit/s). Leg plain: one
// thread doing recvfrom and four sendto. Both legs move blocks of 2000
// packets in windows of 250 (the next window waits until all four counted
// the last), so no socket buffer overflows. Paired legs in alternating
// blocks; the ratio is the relay's time over the plain forwarder's, and the
// target (at least 0.4 of the plain rate) is a ratio of at most 2.5.
#include "bench/paired_legs.h"
#include "tests/support/tvm_relay/tvm_relay.h"
#include "utils/plon/transport/tvm_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 31, kBlock = 2000, kWindow = 250, kPayload = 1200, kSubscribers = 4;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int boundSocket(sockaddr_in &self)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    self = loopback(0);
    socklen_t n = sizeof(self);
    bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(self));
    getsockname(fd, reinterpret_cast<sockaddr *>(&self), &n);
    return fd;
}

// A socket that counts the TVM video packets it receives.
struct Counter {
    int fd;
    sockaddr_in self;
    std::atomic<uint64_t> video{0};
    std::atomic<bool> stop{false};
    std::thread rx;
    Counter() : fd(boundSocket(self))
    {
        rx = std::thread([this] {
            uint8_t b[2048];
            while (!stop) {
                const ssize_t n = recv(fd, b, sizeof(b), 0);
                if (n >= 12 && (b[2] & 0x0F) == plon::kTvmVideo)
                    video.fetch_add(1);
            }
        });
    }
    ~Counter()
    {
        stop = true;
        rx.join();
        ::close(fd);
    }
};

// The publisher: TVM video packets of layer 0 from index 1, sent in windows.
struct Publisher {
    sockaddr_in self;
    int fd = boundSocket(self);
    uint16_t sequence = 0;
    uint8_t packet[12 + kPayload] = {};
    ~Publisher() { ::close(fd); }

    bool block(const sockaddr_in &to, Counter *counters)
    {
        uint64_t base[kSubscribers];
        for (int s = 0; s < kSubscribers; ++s)
            base[s] = counters[s].video;
        for (int sent = 0; sent < kBlock;) {
            for (int k = 0; k < kWindow && sent < kBlock; ++k, ++sent) {
                plon::AssignUWord16ToBuffer(packet, 1);
                packet[2] = plon::kTvmVideo;
                packet[3] = 0;
                plon::AssignUWord32ToBuffer(packet + 4, plon::GetTimeInMs());
                plon::AssignUWord16ToBuffer(packet + 8, sequence++);
                packet[12] = 0x80, packet[13] = 96;
                sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (int s = 0; s < kSubscribers; ++s)
                while (counters[s].video < base[s] + uint64_t(sent))
                    if (std::chrono::steady_clock::now() > end)
                        return false;
        }
        return true;
    }
};

// A subscriber's level request for layer 0 of index 1 (WAD 1, sequence 0).
void askLayer0(const Counter &c, uint16_t index, const sockaddr_in &relay)
{
    const uint8_t p[] = {uint8_t(index >> 8), uint8_t(index), 0x05, 7, 9, 0, 1, 0, 0, 0, 1, 0x50, 0x00, 0x80};
    sendto(c.fd, p, sizeof(p), 0, reinterpret_cast<const sockaddr *>(&relay), sizeof(relay));
}

void BM_RelayForwardPaired(benchmark::State &state)
{
    Counter counters[kSubscribers];
    Publisher publisher;

    wexo::test::TvmRelay relay("127.0.0.1");
    const std::string address = relay.open("bench");
    const sockaddr_in relayAt = loopback(uint16_t(std::stoi(address.substr(address.rfind(':') + 1))));
    relay.setPacingRate("bench", 2000000);
    for (int s = 0; s < kSubscribers; ++s)
        askLayer0(counters[s], uint16_t(2 + s), relayAt);

    // The plain forwarder.
    sockaddr_in plainAt;
    const int plain = boundSocket(plainAt);
    std::atomic<bool> stop{false};
    std::thread forwarder([&] {
        uint8_t b[2048];
        while (!stop) {
            const ssize_t n = recv(plain, b, sizeof(b), 0);
            if (n <= 0)
                continue;
            for (Counter &c : counters)
                sendto(plain, b, size_t(n), 0, reinterpret_cast<const sockaddr *>(&c.self), sizeof(c.self));
        }
    });

    // Until the relay forwards (the requests have arrived).
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i)
        ready = publisher.block(relayAt, counters);
    if (!ready) {
        const auto st = relay.stats("bench");
        fprintf(stderr, "participants %d received %llu forwarded %llu\n", st.participants,
                (unsigned long long)st.received, (unsigned long long)st.forwarded);
        state.SkipWithError("the relay forwards nothing");
    } else {
        auto viaRelay = [&] { return publisher.block(relayAt, counters); };
        auto viaPlain = [&] { return publisher.block(plainAt, counters); };
        wexo::bench::runPairedLegs(state, 3, kRounds, wexo::bench::steadySeconds, viaRelay, viaPlain,
                                   "packets lost", "relay_us_per_packet", "plain_us_per_packet", 1e6 / kBlock);
    }
    stop = true;
    forwarder.join();
    ::close(plain);
}
BENCHMARK(BM_RelayForwardPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
