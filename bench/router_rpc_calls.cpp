// Synchronous RPC calls between two router clients: over a direct "sudp" connection, through one
// test router ("svarc" over loopback UDP) and over the direct P2P path that the router clients
// find with coturn as their STUN server. Payloads of 64 B and 1 MiB, echoed by the servant.
// Targets: a 64-B call through the router takes at most 3 times the direct one, and 1-MiB calls
// keep at least 0.3 of its throughput; over the P2P path a 64-B call takes at most 1.5 times
// the direct one.
#include <benchmark/benchmark.h>

#include <memory>

#include "Common/CommonI/ApplicationI.h"
#include "Router/RemoteItemI.h"
#include "Router/RouterClientI.h"
#include "tools/echo_servant.h"
#include "tests/support/coturn.h"
#include "tests/Router/pinned_driver.h"
#include "tests/support/router/test_router.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;

// Routers come from the learned list alone; the direct path only when asked for.
class BenchClient : public RouterClientI {
public:
    BenchClient(const Handle<NetDriver>& driver, bool p2p) : RouterClientI(driver), _p2p(p2p) {}
    void startLoad() override {}
    Handle<P2pClient> createP2pClient(const String& host, const Handle<NetReceiver>& receiver) override
    {
        return _p2p ? RouterClientI::createP2pClient(host, receiver) : Handle<P2pClient>();
    }

private:
    bool _p2p;
};

struct Side {
    Side(const std::string& host, const char* name, bool p2p)
        : inner(new routertest::PinnedDriver(host)), client(new BenchClient(inner, p2p)),
          app(Application::create(name, "", client.get(), StrStrMap()))
    {
    }
    ~Side()
    {
        if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>()) a->shutdown();
        client->onShutdown();
        inner->shutdown();
    }
    Handle<NetDriver> inner;
    Handle<RouterClientI> client;
    Handle<Application> app;
};

// Router 7 on host .2 of a block (coturn on .2 and .3), client A on .5 calling client B on .6.
// Without the direct path the calls go through the router.
struct Overlay {
    explicit Overlay(bool p2p)
        : stun(), router([&] {
              wexo::test::TestRouterOptions o;
              o.routerId = 7;
              o.host = stun.block + ".2";
              o.clientConnections = true;
              return o;
          }()),
          a(stun.block + ".5", "BenchA", p2p), b(stun.block + ".6", "BenchB", p2p)
    {
        if (!stun.ready() || !router.start()) return;
        // The transit cost a relay on the way adds, so the direct path is the cheaper one.
        router.setSourceTags(40, 40);
        std::string ep = router.endpoints()[0];
        OputStreamPtr learned = OputStream::create(StreamData);
        __write_IntStrMap(learned, IntStrMap{{7, String(ep.c_str())}});
        const Stream saved = learned->save();
        for (Side* s : {&a, &b})
            if (!s->app->activate() || !s->client->start(s->app, "Router:udp -h 127.0.0.1 -p 1", saved)) return;
        auto linked = [](Side& s) {
            Handle<RouterItemI> i = s.client->findRouterItem(7, 0);
            if (i && i->isDisconnected()) i->connectLocal();
            return i && i->isConnected();
        };
        if (!wexo::test::waitFor([&] { return linked(a) && linked(b); }, 20000)) return;
        const int idB = b.client->findRouterItem(7, 0)->clientIdValue();
        const int directPort = wexo::test::freeLoopbackPort(true);
        b.app->setConfig("global.Srv.Endpoints",
                         String("svarc -h -1 -p 40;sudp -h ") + (stun.block + ".6").c_str() + " -p " + String(directPort));
        adapter = b.app->createAdapter("Srv", false);
        if (!adapter) return;
        adapter->addServer("obj", new wexo::tools::EchoServant, false);
        if (!adapter->activate(0) || !wexo::test::waitFor([&] { return b.client->findPortReceiver(40); })) return;
        routed = a.app->createAgent("obj:svarc -h 7." + String(idB) + " -p 40", true);
        direct = a.app->createAgent(String("obj:sudp -h ") + (stun.block + ".6").c_str() + " -p " + String(directPort),
                                    true);
        if (!routed || !direct || !call(routed, 64) || !call(direct, 64)) return;
        if (p2p) {
            // Calls keep data on the connection until the direct path is A's choice.
            auto onP2p = [&] {
                if (!call(routed, 64)) return false;
                Handle<RemoteItemI> remote = a.client->findRemoteItem(7, idB).dynamicCast<RemoteItemI>();
                RemotePath* chosen = remote ? remote->getSendPath(0) : nullptr;
                return chosen && !chosen->_routerItem;
            };
            if (!wexo::test::waitFor(onP2p, 30000)) return;
        }
        ready = true;
    }
    ~Overlay()
    {
        if (adapter) adapter->deactivate();
    }
    bool call(const Handle<ObjectAgent>& agent, size_t size)
    {
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        if (payload.size() != static_cast<int>(size)) {
            payload = Stream();
            payload.putTail(std::string(size, 'p').data(), static_cast<int>(size));
        }
        out->write(payload);
        Handle<IputStream> in;
        CallError error;
        if (agent->ex_sync("call.Obj.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>()) != 0)
            return false;
        Stream echoed;
        in->read(echoed);
        return echoed.size() == static_cast<int>(size);
    }

    p2ptest::StunBlock stun;
    wexo::test::TestRouter router;
    Side a, b;
    Handle<Adapter> adapter;
    Handle<ObjectAgent> routed, direct;
    Stream payload;
    bool ready = false;
};

void run(benchmark::State& state, bool p2p, bool viaOverlay)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Overlay o(p2p);
    if (!o.ready) {
        state.SkipWithError("overlay not ready");
        return;
    }
    const Handle<ObjectAgent>& agent = viaOverlay ? o.routed : o.direct;
    for (auto _ : state) {
        if (!o.call(agent, size)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_DirectSudp(benchmark::State& state) { run(state, false, false); }
void BM_ThroughRouter(benchmark::State& state) { run(state, false, true); }
void BM_OverP2p(benchmark::State& state) { run(state, true, true); }

} // namespace

BENCHMARK(BM_DirectSudp)->Arg(64)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughRouter)->Arg(64)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverP2p)->Arg(64)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
