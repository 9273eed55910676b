// wexo:sanitize
// Path choice of a remote item over router items with injected costs, overflow and link
// quality, on a fake clock: one path whatever its cost, equal costs by address, the
// "IntervalBest" hold (7070 ms plus up to 1000 for 100 against 50) and its immediate switch
// from an unreachable path, "AllTimeBest" keeping 30 against 25 and leaving it for 19, the loss
// switch after the switch delay that never goes straight back, pre-valid and P2P choices,
// deleted chosen paths, network changes, a kept choice that must see a new overflow, and the
// cost operations' keys and deletions.
#include <gtest/gtest.h>

#include "Router/RemoteItemI.h"
#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/Common/codec_test_util.h"
#include "tests/Router/router_item_probe.h"

namespace remote_item_test {

namespace {

using namespace Common;
using rpctest::FakeTicks;

class Owner : public RouterItemOwner {
public:
    Handle<Application> itemApplication() override { return Handle<Application>(); }
    Handle<NetDriver> itemDriver() override { return Handle<NetDriver>(); }
    Handle<CallParams> itemConnectParams() override { return Handle<CallParams>(); }
    int trafficRateKbps() override { return rate; }
    int rate = 0;
};

// A router item with a link quality the test sets.
class Item : public RouterItemI {
public:
    Item(const Handle<RouterItemOwner>& o, int id, int linkCost) : RouterItemI(o, id, 0)
    {
        RouterItemProbe::set(*this, id, linkCost);
    }
    void getLinkQuality(PathQuality& q) override { q._sendLoss = static_cast<int16_t>(sendLoss.load()); }
    std::atomic<int> sendLoss{-1};
};

struct Fixture {
    explicit Fixture(int algo, int paths = 0, int clientId = 0) : owner(new Owner)
    {
        remote = new RemoteItemI(owner.get(), 50, clientId, algo);
        for (int i = 0; i < paths; ++i) add(100);
    }
    ~Fixture()
    {
        remote->close();
        for (auto& i : items) i->close();
    }
    // A router path through a new item (router id = item id), destination cost `cost`: link 10
    // plus transit cost - 10.
    Handle<Item> add(int cost, int link = 10)
    {
        Handle<Item> item = new Item(owner.get(), static_cast<int>(items.size()) + 1, link);
        items.push_back(item);
        RecLock lock(remote.get());
        remote->__updateCost(item.get(), ArrayCost(cost - link));
        return item;
    }
    void cost(const Handle<Item>& item, int cost)
    {
        RecLock lock(remote.get());
        remote->__updateCost(item.get(), ArrayCost(cost - 10));
    }
    RouterItemI* pick(int level = 0)
    {
        RemotePath* p = remote->getSendPath(level);
        return p ? p->_routerItem.get() : nullptr;
    }
    RemotePath* pathOf(const Handle<Item>& item) { return remote->findPath(RemoteItemI::routerKey(*item)); }

    FakeTicks ticks;
    Handle<Owner> owner;
    Handle<RemoteItemI> remote;
    std::vector<Handle<Item>> items;
};

TEST(RemoteItemChoice, OnePathWhateverItsCostAndEqualCostsByAddress)
{
    for (int algo : {PathSelect_IntervalBest, PathSelect_AllTimeBest}) {
        for (int c : {50, 16000, 32000}) {
            SCOPED_TRACE(std::to_string(algo) + " cost " + std::to_string(c));
            Fixture f(algo);
            Handle<Item> a = f.add(c);
            EXPECT_EQ(f.pick(), a.get());
            EXPECT_EQ(f.pick(3), a.get());
        }
        Fixture f(algo);
        EXPECT_EQ(f.pick(), nullptr);
        f.add(70);
        f.add(70);
        auto order = f.remote->costOrder(0);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_LT(order[0].first, order[1].first);
        EXPECT_EQ(order[0].second, 70);
    }
}

TEST(RemoteItemChoice, IntervalBestHoldsAWorsePathForItsHoldTime)
{
    Fixture f(PathSelect_IntervalBest);
    Handle<Item> a = f.add(100);
    ASSERT_EQ(f.pick(), a.get()); // alone: favoured
    Handle<Item> b = f.add(50);
    // 100 against 50: 10000 - 10 * (50 + 20000 / 82) = 7070 ms plus up to 1000.
    f.ticks.clock.advanceMs(7069);
    EXPECT_EQ(f.pick(), a.get());
    // Within 20 % plus 20 of the best it is kept and its hold starts again.
    f.cost(a, 79);
    EXPECT_EQ(f.pick(), a.get());
    f.cost(a, 100);
    f.ticks.clock.advanceMs(7069);
    EXPECT_EQ(f.pick(), a.get());
    f.ticks.clock.advanceMs(1002);
    EXPECT_EQ(f.pick(), b.get());
    // Unreachable: no hold at all.
    f.cost(b, 16000);
    EXPECT_EQ(f.pick(), a.get());
}

TEST(RemoteItemChoice, IntervalBestSwitchesAtOnceFromAnUnreachablePath)
{
    Fixture f(PathSelect_IntervalBest);
    Handle<Item> a = f.add(40);
    ASSERT_EQ(f.pick(), a.get());
    Handle<Item> b = f.add(60);
    EXPECT_EQ(f.pick(), a.get());
    f.cost(a, 20000);
    EXPECT_EQ(f.pick(), b.get());
    // Overflow at the router of the current first entry counts on top of its stored cost.
    f.cost(a, 55);
    RouterItemProbe::overflow(*a, 0, 40); // overflow cost 320
    f.ticks.clock.advanceMs(20000);
    EXPECT_EQ(f.pick(), b.get());
}

// A send reuses its last choice while nothing moves; an overflow at the chosen router comes
// with no cost update and must still be seen by the next packet.
TEST(RemoteItemChoice, AKeptChoiceSeesOverflowWithoutACostUpdate)
{
    for (int algo : {PathSelect_IntervalBest, PathSelect_AllTimeBest}) {
        SCOPED_TRACE(algo);
        Fixture f(algo);
        Handle<Item> a = f.add(30);
        // Far enough for one path per level at the start, near enough for "AllTimeBest" to
        // start again once a costs 350 (40 * 3 + 100 < 350).
        Handle<Item> b = f.add(algo == PathSelect_IntervalBest ? 100 : 40);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(f.pick(), a.get());
        RouterItemProbe::overflow(*a, 0, 40); // overflow cost 320
        // "IntervalBest" holds 350 against 100 for 2200 ms plus up to 1000.
        if (algo == PathSelect_IntervalBest) f.ticks.clock.advanceMs(3201);
        EXPECT_EQ(f.pick(), b.get());
        RouterItemProbe::overflow(*a, 0, 0);
        EXPECT_EQ(f.pick(1), a.get()); // other levels never overflowed
    }
}

TEST(RemoteItemChoice, AllTimeBestKeepsUnlessClearlyBetter)
{
    codec_test::LogCapture logs;
    setLogLevel(2);
    Fixture f(PathSelect_AllTimeBest);
    Handle<Item> a = f.add(30);
    Handle<Item> b = f.add(100);
    EXPECT_EQ(f.pick(), a.get()); // init: only a within 5 of the minimum
    f.cost(b, 25);
    EXPECT_EQ(f.pick(), a.get()); // 25 + 10 >= 30
    f.cost(b, 19);
    EXPECT_EQ(f.pick(), b.get());
    bool switched = false, init = false;
    for (const std::string& l : logs.lines()) {
        switched |= l.find("getSendPath(50.0) switch:2.100001,cost:19") != std::string::npos;
        init |= l.find("getSendPath(50.0) init:1.100001,cost:30") != std::string::npos;
    }
    EXPECT_TRUE(init);
    EXPECT_TRUE(switched);
    // The best path becoming unreachable starts again from scratch.
    f.cost(b, 16000);
    EXPECT_EQ(f.pick(), a.get());
}

TEST(RemoteItemChoice, AllTimeBestLeavesALossyPathAfterTheSwitchDelay)
{
    struct Case {
        int rate;  // kbit/s
        int delay; // ms
    };
    for (const Case& k : {Case{0, 6000}, Case{20, 16000}, Case{5, 20000}}) {
        SCOPED_TRACE(k.rate);
        Fixture f(PathSelect_AllTimeBest);
        f.owner->rate = k.rate;
        Handle<Item> a = f.add(30);
        Handle<Item> b = f.add(60);
        ASSERT_EQ(f.pick(), a.get());
        f.cost(b, 25); // within 10 of a's recorded 30: no cost switch
        EXPECT_EQ(f.pick(), a.get());
        a->sendLoss = 21;
        b->sendLoss = 4;
        EXPECT_EQ(f.pick(), a.get()); // timing starts
        f.ticks.clock.advanceMs(k.delay);
        EXPECT_EQ(f.pick(), a.get());
        f.ticks.clock.advanceMs(1);
        EXPECT_EQ(f.pick(), b.get());
        // Never straight back, though a becomes far cheaper and b turns lossy.
        f.cost(a, 12);
        a->sendLoss = 0;
        b->sendLoss = 30;
        f.ticks.clock.advanceMs(k.delay + 1);
        EXPECT_EQ(f.pick(), b.get());
        f.ticks.clock.advanceMs(k.delay + 1);
        EXPECT_EQ(f.pick(), b.get());
    }
    // An unmeasured candidate is not taken for clean.
    Fixture f(PathSelect_AllTimeBest);
    Handle<Item> a = f.add(30);
    Handle<Item> b = f.add(60);
    ASSERT_EQ(f.pick(), a.get());
    f.cost(b, 25);
    a->sendLoss = 50;
    f.pick();
    f.ticks.clock.advanceMs(7000);
    EXPECT_EQ(f.pick(), a.get());
}

TEST(RemoteItemChoice, PreValidAndP2pChoices)
{
    // A client remote whose first path reaches it with client cost 0 is taken at once; an
    // initial choice would spread over both.
    for (int run = 0; run < 20; ++run) {
        Fixture f(PathSelect_AllTimeBest, 0, 77);
        Handle<Item> a = new Item(f.owner.get(), 1, 10), b = new Item(f.owner.get(), 2, 10);
        f.items = {a, b};
        RecLock lock(f.remote.get());
        f.remote->__updateCost(a.get(), 50, 77, ArrayCost(5), ArrayCost(1));
        f.remote->__updateCost(b.get(), 50, 77, ArrayCost(5), ArrayCost(0));
        ASSERT_EQ(f.remote->__getSendPath(0)->_routerItem.get(), b.get());
    }
    // On an initial choice a P2P path within 5 of the minimum wins.
    Fixture f(PathSelect_AllTimeBest);
    f.add(30);
    f.remote->onP2pCostChanged(34);
    EXPECT_EQ(f.pick(), nullptr); // the P2P path has no router item
    EXPECT_EQ(f.remote->getSendPath(0), f.remote->findPath(0));
}

TEST(RemoteItemChoice, DeletedChosenPathAndNetworkChange)
{
    for (int algo : {PathSelect_IntervalBest, PathSelect_AllTimeBest}) {
        SCOPED_TRACE(algo);
        Fixture f(algo);
        Handle<Item> a = f.add(30);
        Handle<Item> b = f.add(200);
        Handle<Item> c = f.add(300);
        ASSERT_EQ(f.pick(), a.get());
        // The chosen path goes: its memory is not touched again (sanitizer build) and the next
        // choice is made afresh among what is left.
        f.remote->removeRouterItem(a.get());
        EXPECT_EQ(f.remote->pathCount(), 2u);
        EXPECT_EQ(f.pick(), b.get());
        // A network change: "AllTimeBest" starts from scratch, "IntervalBest" keeps its path.
        f.cost(c, 190);
        f.remote->setNetworkChanged();
        EXPECT_EQ(f.pick(), algo == PathSelect_AllTimeBest ? c.get() : b.get());
    }
}

TEST(RemoteItemChoice, CostOperationsKeysAndDeletions)
{
    Fixture f(PathSelect_AllTimeBest, 0, 77);
    Handle<Item> a = new Item(f.owner.get(), 3, 10), a2 = new Item(f.owner.get(), 3, 10);
    f.items = {a, a2};
    // A router's client cost for key (3 << 32) + 9 through a; the same key through another item
    // with that id replaces the path, transit 0.
    f.remote->updateCost(a.get(), 9, 77, ArrayCost(40));
    RemotePath* p = f.remote->findPath(RemoteItemI::clientKey(*a, 9));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->_routerItem.get(), a.get());
    f.remote->updateCost(a2.get(), 9, 77, ArrayCost(40));
    p = f.remote->findPath(RemoteItemI::clientKey(*a, 9));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->_routerItem.get(), a2.get());
    EXPECT_EQ(p->_transitCost[2], 0);
    EXPECT_EQ(p->_dstCost[2], 10 + 0 + 0 + 40);
    EXPECT_EQ(f.remote->pathCount(), 1u);

    // Unreachable on some levels is a cost; on all four the path goes.
    LevelCost some{5, 0xFFFF, 5, 5}, all{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    f.remote->onRemoteConnected(a2.get(), ArrayCost(1), ArrayCost(some), String());
    p = f.remote->findPath(RemoteItemI::clientKey(*a2, 50));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->_dstCost[1], 32000);
    EXPECT_EQ(p->_dstCost[0], 10 + 1 + 5);
    f.remote->onRemoteConnected(a2.get(), ArrayCost(1), ArrayCost(all), String());
    EXPECT_FALSE(f.remote->findPath(RemoteItemI::clientKey(*a2, 50)));

    // Costs that reach the item's list move the destination cost.
    RouterItemProbe::set(*a2, 3, 25);
    f.remote->onPathCostChanged(a2.get());
    EXPECT_EQ(f.remote->costOrder(0)[0].second, 25 + 40);
    f.remote->onRouterCostChanged(a2.get(), LevelCost{7, 7, 7, 7});
    EXPECT_EQ(f.remote->costOrder(0)[0].second, 25 + 7 + 40);
    // A packet's source tags teach the path its level's costs and count its bytes.
    RouterPacket in;
    in._packetType = Packet_Normal;
    in._level = 1;
    in._src._router = 9;
    in._src._client = 77;
    in._src._routerTag = 11;
    in._src._clientTag = 12;
    in._body.putTail(std::string(100, 'x').data(), 100);
    f.remote->recvData(a2.get(), in);
    p = f.remote->findPath(RemoteItemI::clientKey(*a2, 9));
    EXPECT_EQ(p->_dstCost[1], 25 + 11 + 12);
    EXPECT_EQ(p->_trafficBytes[1], 164);
}

} // namespace

}  // namespace remote_item_test
