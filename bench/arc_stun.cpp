// The STUN associations that carry the media session's path 3, legs paired (bench/paired_legs.h):
// - Round trips of 1,200-byte datagrams between two UDP sockets on loopback, one in flight: each
//   end's receive thread hands the datagram to its Stun::StunConn, whose listener on the far end
//   sends it back with StunConn::sendData, against the same threads and the same two sockets
//   echoing with sendto themselves. "ratio": the associations' time per round trip over the
//   plain one (target: at most 1.3x).
// - Building a binding request (bindRequest into a socket that keeps nothing) and reading its
//   40-byte response (recv, down to the listener's onBindReply) against copying the 40 bytes and
//   one memcmp of them. "ratio" as above (target: at most 3x).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "arc/Client/Stun/Stun.h"
#include "bench/paired_legs.h"
#include "tests/support/stub_sender.h"

namespace {

using namespace Common;

constexpr int kPayload = 1200;
constexpr int kTrips = 200;
constexpr int kReads = 20000;

// A NetSender over one bound UDP socket with a fixed peer.
class FdSender : public wexo::test::StubSender {
public:
    FdSender(int fd, const sockaddr_in& to) : _fd(fd), _to(to) {}
    using StubSender::send;
    int send(const unsigned char* data, int len) override
    {
        return static_cast<int>(sendto(_fd, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&_to),
                                       sizeof _to));
    }
    bool getRemote(String& h, int& p) override
    {
        h = "127.0.0.1";
        p = ntohs(_to.sin_port);
        return true;
    }

private:
    int _fd;
    sockaddr_in _to;
};

// The far end sends every datagram back; the near end counts them.
class Echo : public Stun::StunListener {
public:
    explicit Echo(bool back) : _back(back) {}
    void onBindRequest(const Handle<Stun::StunConn>&) override {}
    void onBindReply(const Handle<Stun::StunConn>&, const String&, int) override { ++replies; }
    void onRecvData(const Handle<Stun::StunConn>& c, Stream& data) override
    {
        if (_back)
            c->sendData(data);
        else
            got.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long long> got{0};
    long long replies = 0;

private:
    bool _back;
};

int boundSocket(sockaddr_in& at)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    at = sockaddr_in{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return -1;
    return fd;
}

void BM_PathThreeRoundTripAgainstPlainUdp(benchmark::State& state)
{
    sockaddr_in na{}, fa{};
    const int nfd = boundSocket(na), ffd = boundSocket(fa);
    if (nfd < 0 || ffd < 0) {
        state.SkipWithError("no sockets");
        return;
    }
    Handle<Echo> nearL = new Echo(false), farL = new Echo(true);
    Handle<Stun::StunConn> nearC = new Stun::StunConn(nearL.get()), farC = new Stun::StunConn(farL.get());
    nearC->setSender(new FdSender(nfd, fa));
    farC->setSender(new FdSender(ffd, na));
    std::atomic<bool> stun{true}, quit{false};
    std::atomic<long long> plainGot{0};
    auto loop = [&](int fd, bool far, const Handle<Stun::StunConn>& conn, const sockaddr_in& peer) {
        unsigned char buf[2048];
        while (!quit.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            if (stun.load())
                conn->recv(buf, static_cast<int>(n));
            else if (far)
                sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            else
                plainGot.fetch_add(1, std::memory_order_release);
        }
    };
    std::thread tn(loop, nfd, false, nearC, fa), tf(loop, ffd, true, farC, na);
    std::string payload(kPayload, 'p');
    const Stream data(payload.data(), kPayload);
    auto associations = [&] {
        stun = true;
        for (int i = 0; i < kTrips; ++i) {
            const long long before = nearL->got.load();
            if (!nearC->sendData(data) || !wexo::bench::spinUntil([&] { return nearL->got.load() > before; }))
                return false;
        }
        return true;
    };
    auto plain = [&] {
        stun = false;
        for (int i = 0; i < kTrips; ++i) {
            const long long before = plainGot.load();
            if (sendto(nfd, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&fa), sizeof fa) != kPayload ||
                !wexo::bench::spinUntil([&] { return plainGot.load() > before; }))
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 2, 15, wexo::bench::steadySeconds, associations, plain, "round trip lost",
                               "stun_us_per_trip", "plain_us_per_trip", 1e6 / kTrips);
    quit = true;
    tn.join();
    tf.join();
    close(nfd);
    close(ffd);
}
BENCHMARK(BM_PathThreeRoundTripAgainstPlainUdp)->Unit(benchmark::kMillisecond)->Iterations(1);

// A socket that keeps the last request it was given.
class LastSent : public wexo::test::StubSender {
public:
    using StubSender::send;
    int send(const unsigned char* data, int len) override
    {
        if (len == Stun::kBindRequestSize)
            std::memcpy(last, data, Stun::kBindRequestSize);
        return len;
    }
    unsigned char last[Stun::kBindRequestSize] = {};
};

void BM_BuildRequestReadResponseAgainstCopy(benchmark::State& state)
{
    Handle<Echo> listener = new Echo(false);
    Handle<LastSent> sender = new LastSent;
    Handle<Stun::StunConn> conn = new Stun::StunConn(listener.get());
    conn->setSender(sender.get());
    unsigned char response[Stun::kBindResponseSize];
    const unsigned char address[4] = {192, 168, 1, 20};
    unsigned char copy[Stun::kBindResponseSize];
    volatile int sink = 0;
    auto stun = [&] {
        const long long before = listener->replies;
        for (int i = 0; i < kReads; ++i) {
            conn->bindRequest();
            Stun::StunConn::writeBindResponse(response, sender->last + 8, address, 50000);
            conn->recv(response, Stun::kBindResponseSize);
        }
        return listener->replies - before == kReads;
    };
    auto plain = [&] {
        for (int i = 0; i < kReads; ++i) {
            std::memcpy(copy, response, sizeof copy);
            benchmark::DoNotOptimize(copy);
            sink = sink + (std::memcmp(copy + 8, sender->last + 8, 12) == 0);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 2, 31, wexo::bench::steadySeconds, stun, plain, "a response was not read",
                               "stun_ns_per_exchange", "copy_ns_per_exchange", 1e9 / kReads);
}
BENCHMARK(BM_BuildRequestReadResponseAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
