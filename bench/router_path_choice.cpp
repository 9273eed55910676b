// The per-packet path choice of a remote item, both algorithms, with 2 to 64 paths at a level
// (costs 100, 110, ...; no overflow), beside a plain minimum over four costs; and a router
// item's send with 1 and with 1,000 bound channels (the packet matches the last one bound; the
// item has no link, so the work measured is the choice of channel and the address handling; the
// refused send takes its channel back, as the choice itself is checked by the unit tests).
#include <benchmark/benchmark.h>

#include "Router/RemoteItemI.h"
#include "tests/Router/router_item_probe.h"

namespace {

using namespace Common;

class Owner : public RouterItemOwner {
public:
    Handle<Application> itemApplication() override { return Handle<Application>(); }
    Handle<NetDriver> itemDriver() override { return Handle<NetDriver>(); }
    Handle<CallParams> itemConnectParams() override { return Handle<CallParams>(); }
};

void BM_PlainMinimumOf4(benchmark::State& state)
{
    int costs[4] = {130, 110, 120, 100};
    for (auto _ : state) {
        benchmark::DoNotOptimize(costs);
        int m = costs[0];
        for (int i = 1; i < 4; ++i) m = costs[i] < m ? costs[i] : m;
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_PlainMinimumOf4);

void BM_PathChoice(benchmark::State& state)
{
    Handle<Owner> owner = new Owner;
    Handle<RemoteItemI> remote = new RemoteItemI(owner.get(), 50, 0, static_cast<int>(state.range(0)));
    std::vector<Handle<RouterItemI>> items;
    for (int i = 0; i < state.range(1); ++i) {
        Handle<RouterItemI> item = new RouterItemI(owner.get(), i + 1, 0);
        RouterItemProbe::set(*item, i + 1, 10);
        items.push_back(item);
        RecLock lock(remote.get());
        remote->__updateCost(item, ArrayCost(90 + 10 * i));
    }
    {
        // A send holds the item's lock around the choice.
        RecLock lock(remote.get());
        for (auto _ : state) benchmark::DoNotOptimize(remote->__getSendPath(0));
    }
    remote->close();
    for (auto& i : items) i->close();
    state.SetLabel(state.range(0) == PathSelect_IntervalBest ? "IntervalBest" : "AllTimeBest");
}
BENCHMARK(BM_PathChoice)->ArgsProduct({{PathSelect_IntervalBest, PathSelect_AllTimeBest}, {2, 4, 16, 64}});

void BM_ChannelSend(benchmark::State& state)
{
    Handle<Owner> owner = new Owner;
    Handle<RouterItemI> item = new RouterItemI(owner.get(), 7, 0);
    RouterItemProbe::set(*item, 7, 10);
    const int n = static_cast<int>(state.range(0));
    for (int c = 1; c <= n; ++c) item->channelBind(Handle<ServerCall>(), 0, 1, 7, 5, 9, 7, 100001, c, c, 30000);
    RouterPacket p;
    p._packetType = Packet_Normal;
    p._level = 1;
    p._src._flags = p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = p._dst._router = 7;
    p._src._client = 100001;
    p._src._port = n;
    p._dst._client = 5;
    p._dst._port = 9;
    for (auto _ : state) {
        p._channel = 0;
        benchmark::DoNotOptimize(item->sendData(p));
    }
    item->close();
}
BENCHMARK(BM_ChannelSend)->Arg(1)->Arg(1000);

} // namespace
