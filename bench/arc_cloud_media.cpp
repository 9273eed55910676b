// The media servers' multipath far end, legs paired (bench/paired_legs.h), on one loopback block:
// blocks of 1,200-byte payloads from one client to its paired one, relayed by the far end (two
// clients of the generated proxies and the SDK's selectors over "udp", at most 64 payloads in
// flight), against the same payloads through a plain UDP forwarder (recv, sendto) on E's host
// between two plain sockets, with the same window. Reported: "ratio", the forwarder's time per
// block over the far end's, which is the far end's packet rate over the forwarder's (target: at
// least 0.7x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/paired_legs.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/media/media_client.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;

constexpr int kBlock = 500;
constexpr int kWindow = 64;
constexpr int kPayload = 1200;
constexpr int kRounds = 15;

using wexo::bench::spinUntil;

int udpOn(const std::string& host, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

sockaddr_in addrOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

// A plain forwarder: what reaches `in` from the sender goes to the receiver.
struct Forwarder {
    Forwarder(const std::string& block)
    {
        fwd = udpOn(block + ".2", 0);
        from = udpOn(block + ".4", 0);
        to = udpOn(block + ".5", 0);
        ok = fwd >= 0 && from >= 0 && to >= 0;
        if (!ok)
            return;
        toAddr = addrOf(to);
        fwdAddr = addrOf(fwd);
        relay = std::thread([this] {
            char buf[2048];
            while (!quit) {
                pollfd p{fwd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                ssize_t n = recv(fwd, buf, sizeof buf, 0);
                if (n > 0)
                    sendto(fwd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&toAddr), sizeof toAddr);
            }
        });
        receiver = std::thread([this] {
            char buf[2048];
            while (!quit) {
                pollfd p{to, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                if (recv(to, buf, sizeof buf, 0) > 0)
                    ++got;
            }
        });
    }
    ~Forwarder()
    {
        quit = true;
        if (relay.joinable())
            relay.join();
        if (receiver.joinable())
            receiver.join();
        for (int fd : {fwd, from, to})
            if (fd >= 0)
                ::close(fd);
    }
    bool block(const std::string& payload)
    {
        const int base = got.load();
        for (int i = 0; i < kBlock; ++i) {
            if (!spinUntil([&] { return i - (got.load() - base) < kWindow; }))
                return false;
            sendto(from, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&fwdAddr), sizeof fwdAddr);
        }
        return spinUntil([&] { return got.load() - base >= kBlock; });
    }
    int fwd = -1, from = -1, to = -1;
    bool ok = false;
    sockaddr_in toAddr{}, fwdAddr{};
    std::atomic<bool> quit{false};
    std::atomic<int> got{0};
    std::thread relay, receiver;
};

void BM_FarEndRelayPaired(benchmark::State& state)
{
    const std::string block = wexo::test::freeLoopbackBlock(3478);
    cloudtest::CloudConfig c;
    c.mediaBlock = block;
    cloudtest::CloudService svc(c);
    std::string why;
    if (block.empty() || !svc.start(&why)) {
        state.SkipWithError("no media servers");
        return;
    }
    Handle<cloudtest::MediaClient> a = new cloudtest::MediaClient("benchA"), b = new cloudtest::MediaClient("benchB");
    // Both over the Endpoint connection only: the far end relays path 0 to path 0.
    svc.media()->setConnectReply({}, {}, false);
    if (!a->connect(svc.media()->endpointId("udp"), "bench", &why) ||
        !b->connect(svc.media()->endpointId("udp"), "bench", &why)) {
        state.SkipWithError("no sessions");
        return;
    }
    Forwarder fwd(block);
    if (!fwd.ok) {
        state.SkipWithError("no forwarder sockets");
        return;
    }
    const std::string payload(kPayload, 'p');
    Stream data;
    data.putTail(payload.data(), kPayload);
    auto far = [&] {
        return wexo::bench::windowedBlock(kBlock, kWindow, [&] { return b->received(); },
                                          [&] { return a->send(3, data) == 0; });
    };
    auto plain = [&] { return fwd.block(payload); };
    wexo::bench::runPairedLegs(state, 2, kRounds, wexo::bench::steadySeconds, plain, far, "payloads lost",
                               "forwarder_us_per_packet", "far_end_us_per_packet", 1e6 / kBlock);
    a->close();
    b->close();
}
BENCHMARK(BM_FarEndRelayPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
