// Synchronous RPC round trip over a loopback "tcp" connection (request framing, data layer,
// event processing on both sides, servant echo) beside a raw blocking TCP ping-pong of the same
// payloads with a 4-byte length frame. Payloads 64 B, 1 KiB, 64 KiB and 1 MiB. Calls through an
// object-id agent (endpoint list, cached connection) beside the connection-bound agent.
// Targets: an RPC round trip takes at most 6 times the raw one up to 1 KiB; at 1 MiB the RPC
// throughput is at least 0.5 of the raw one (BM_Rpc1MiBAgainstTcpEchoPaired, both legs in one
// run: "ratio" is the RPC's throughput over the echo's); the object-id agent within 10 % of
// the connection-bound one at 64 B. BM_Rpc1MiBFreshUdpAgainstTcpEchoPaired gives the same ratio
// for a first call over a new "udp" connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/StreamConnectionI.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"

namespace {

using namespace Common;

// ------------------------------------------------------------------ raw ping-pong

bool io(int fd, void* p, size_t n, bool out)
{
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t r = out ? send(fd, c, n, MSG_NOSIGNAL) : recv(fd, c, n, 0);
        if (r <= 0)
            return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

struct RawPair {
    RawPair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(l, 1);
        socklen_t len = sizeof(a);
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        int s = accept(l, nullptr, nullptr);
        close(l);
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        server = std::thread([s] {
            std::vector<char> buf;
            uint32_t h;
            while (io(s, &h, 4, false)) {
                buf.resize(ntohl(h));
                if (!io(s, buf.data(), buf.size(), false) || !io(s, &h, 4, true) || !io(s, buf.data(), buf.size(), true))
                    break;
            }
            close(s);
        });
    }
    ~RawPair()
    {
        shutdown(client, SHUT_RDWR);
        close(client);
        server.join();
    }
    int client;
    std::thread server;
};

void BM_RawTcpPingPong(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    RawPair pair;
    std::vector<char> out(n, 'x'), in(n);
    for (auto _ : state) {
        uint32_t h = htonl(static_cast<uint32_t>(n));
        if (!io(pair.client, &h, 4, true) || !io(pair.client, out.data(), n, true) || !io(pair.client, &h, 4, false) ||
            !io(pair.client, in.data(), n, false)) {
            state.SkipWithError("raw echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// ------------------------------------------------------------------ RPC round trip

using App = wexo::bench::RpcBenchApp;

class Echo : public ObjectServer {
public:
    bool __ex(const Handle<ServerCall>& call, const String&, const Handle<IputStream>& in) override
    {
        Stream s;
        in->read(s);
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(s);
        call->cmdResult(0, out);
        return true;
    }
};

// The server side: each new peer gets a "tcp" connection, or a "udp" one, serving Echo.
class Accept : public NetReceiver {
public:
    explicit Accept(App& a, bool dgram = false) : app(a), datagram(dgram) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override
    {
        Handle<ConnectionI> c = app.conns->createConnection(datagram ? "udp" : "tcp", datagram, false, -1);
        if (!c || !c->addServer("Echo", echo.get()) || !c->connect(sender))
            return Handle<NetReceiver>();
        return c->getReceiver();
    }
    App& app;
    bool datagram;
    Handle<Echo> echo = new Echo;
};

// The echo server's "tcpp" (or "udp") listener on a free port of 127.0.0.1 near a random one;
// the port.
int listenOnFreePort(App& server, const Handle<Accept>& accept)
{
    int port = 0;
    for (int p = 41000 + getRand(2000), i = 0; i < 50 && !server.listener; ++i, ++p) {
        server.listener =
            server.app->getDriver()->listen(accept->datagram ? "udp" : "tcpp", "127.0.0.1", p, accept.get(), false);
        port = p;
    }
    return port;
}

Stream payloadOf(int n)
{
    Stream payload;
    unsigned char* p = payload.getTailBuf(n);
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(i * 7);
    return payload;
}

bool echoCall(const Handle<ObjectAgent>& agent, const Stream& payload)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(0));
    out->write(payload);
    Handle<IputStream> in;
    return agent->ex_sync("echo.Echo.Test", out, in, Handle<CallParams>(), Handle<LogContext>()) == 0;
}

// objectId false: an agent bound to the connection; true: an agent of an object id with an
// endpoint, whose calls go through its endpoint list and the cached connection.
void rpcRoundTrip(benchmark::State& state, bool objectId)
{
    int n = static_cast<int>(state.range(0));
    App server("BenchServer"), client("BenchClient");
    if (!server.conns || !client.conns) {
        state.SkipWithError("no application");
        return;
    }
    Handle<Accept> accept = new Accept(server);
    const int port = listenOnFreePort(server, accept);
    String endpoint = "tcp -h 127.0.0.1 -p " + String(port);
    Handle<ConnectionI> conn = client.conns->getConnection(endpoint, true);
    Handle<ObjectAgent> agent = !conn ? Handle<ObjectAgent>()
                                : objectId ? client.app->createAgent("Echo:" + endpoint, true)
                                           : conn->createAgent("Echo", true);
    if (!agent) {
        state.SkipWithError("no connection");
        return;
    }
    const Stream payload = payloadOf(n);
    for (auto _ : state) {
        if (!echoCall(agent, payload)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_RpcSyncRoundTrip(benchmark::State& state) { rpcRoundTrip(state, false); }

// A 1 MiB echo call on loopback against a plain TCP echo of the same bytes (a 4-byte length,
// then the bytes, each way), in alternating blocks. freshUdp false: blocks of four calls over one
// "tcp" connection and four echoes. true: one call over a new "udp" connection (a call on a new
// road, as a first upload over the router's datagram roads is) and one echo; no target is met by
// it: the reliable channel's own rate control paces a new connection at about 1 MB/s.
void rpc1MiBAgainstTcpEcho(benchmark::State& state, bool freshUdp)
{
    constexpr int kBytes = 1 << 20;
    const int block = freshUdp ? 1 : 4;
    App server("BenchServer"), client("BenchClient");
    if (!server.conns || !client.conns) {
        state.SkipWithError("no application");
        return;
    }
    Handle<Accept> accept = new Accept(server, freshUdp);
    const int port = listenOnFreePort(server, accept);
    const String endpoint = String(freshUdp ? "udp" : "tcp") + " -h 127.0.0.1 -p " + String(port);
    Handle<ConnectionI> conn = freshUdp ? Handle<ConnectionI>() : client.conns->getConnection(endpoint, true);
    Handle<ObjectAgent> agent = conn ? conn->createAgent("Echo", true) : Handle<ObjectAgent>();
    if (!freshUdp && !agent) {
        state.SkipWithError("no connection");
        return;
    }
    const Stream payload = payloadOf(kBytes);
    RawPair pair;
    std::vector<char> out(kBytes, 'x'), in(kBytes);
    auto rpcLeg = [&] {
        if (freshUdp) {
            Handle<ConnectionI> c = client.conns->getConnection(endpoint, false);
            Handle<ObjectAgent> a = c ? c->createAgent("Echo", true) : Handle<ObjectAgent>();
            bool ok = a && echoCall(a, payload);
            if (c)
                c->close("done");
            return ok;
        }
        for (int i = 0; i < block; ++i)
            if (!echoCall(agent, payload))
                return false;
        return true;
    };
    auto tcpLeg = [&] {
        for (int i = 0; i < block; ++i) {
            uint32_t h = htonl(static_cast<uint32_t>(kBytes));
            if (!io(pair.client, &h, 4, true) || !io(pair.client, out.data(), kBytes, true) ||
                !io(pair.client, &h, 4, false) || !io(pair.client, in.data(), kBytes, false))
                return false;
        }
        return true;
    };
    // The legs' times give the throughput ratio inverted: echo time over RPC time.
    wexo::bench::runPairedLegs(state, freshUdp ? 1 : 4, freshUdp ? 5 : 41, wexo::bench::steadySeconds, tcpLeg, rpcLeg,
                               "call failed", "tcp_echo_ms", "rpc_ms", 1e3 / block);
}

void BM_Rpc1MiBAgainstTcpEchoPaired(benchmark::State& state) { rpc1MiBAgainstTcpEcho(state, false); }
void BM_Rpc1MiBFreshUdpAgainstTcpEchoPaired(benchmark::State& state) { rpc1MiBAgainstTcpEcho(state, true); }

void BM_RpcObjectIdRoundTrip(benchmark::State& state) { rpcRoundTrip(state, true); }

} // namespace

BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RpcSyncRoundTrip)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RpcObjectIdRoundTrip)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_Rpc1MiBAgainstTcpEchoPaired)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Rpc1MiBFreshUdpAgainstTcpEchoPaired)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
