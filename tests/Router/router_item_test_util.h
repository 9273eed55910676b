// Helpers of the router item tests: an owner standing in for the router client that records
// what the item hands it (remote items, port deliveries, refilings), a side that closes the
// item before the application goes, and the test router's options and published endpoints.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Router/RouterItemI.h"
#include "tests/Router/test_router_client.h"

namespace routertest {

using wexo::test::TestRouter;
using wexo::test::TestRouterOptions;

// A remote item that records what the item tells it.
class RecRemote : public RouterRemote {
public:
    RecRemote(int router, int client) : router(router), client(client) {}
    int remoteRouterId() const override { return router; }
    int remoteClientId() const override { return client; }
    void setLocal(bool l) override { local = l; }
    void recvData(const Handle<RouterItemI>&, RouterPacket& p) override
    {
        std::lock_guard<std::mutex> g(mu);
        packets.push_back(p);
    }
    void removeChannel(unsigned c) override
    {
        std::lock_guard<std::mutex> g(mu);
        removed.push_back(c);
    }
    void onBindChannelResult(const Handle<RouterItemI>&, unsigned c) override
    {
        std::lock_guard<std::mutex> g(mu);
        bound.push_back(c);
    }
    void onPathCostChanged(const Handle<RouterItemI>&) override { ++costChanges; }
    void onRouterCostChanged(const Handle<RouterItemI>&, const LevelCost& c) override
    {
        std::lock_guard<std::mutex> g(mu);
        routerCosts.push_back(c);
    }
    void updateCost(const Handle<RouterItemI>&, int r, int c, const ArrayCost& cost) override
    {
        std::lock_guard<std::mutex> g(mu);
        clientCosts.push_back({r, c, cost[0], cost[1], cost[2], cost[3]});
    }
    void onRemoteConnected(const Handle<RouterItemI>&, const ArrayCost& transit, const ArrayCost& client,
                           const String& endpoints) override
    {
        std::lock_guard<std::mutex> g(mu);
        connected.push_back({transit[0], transit[3], client[0], client[3]});
        routerEndpoints = endpoints.c_str();
    }
    void removeRouterItem(const Handle<RouterItemI>&) override { ++itemsRemoved; }

    std::vector<RouterPacket> takePackets()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<RouterPacket> v;
        v.swap(packets);
        return v;
    }
    template <class T> T get(const T& field)
    {
        std::lock_guard<std::mutex> g(mu);
        return field;
    }

    const int router, client;
    std::atomic<bool> local{false};
    std::mutex mu;
    std::vector<RouterPacket> packets;
    std::vector<unsigned> removed, bound;
    std::vector<LevelCost> routerCosts;
    std::vector<std::vector<int>> clientCosts, connected;
    std::string routerEndpoints;
    std::atomic<int> costChanges{0}, itemsRemoved{0};
};

class PortRec : public PortReceiver {
public:
    void onPortRecvData(RouterPacket& p) override
    {
        std::lock_guard<std::mutex> g(mu);
        packets.push_back(p);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return packets.size();
    }
    // A copy: the path's thread may be adding another packet meanwhile.
    RouterPacket at(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return packets.at(i);
    }
    std::mutex mu;
    std::vector<RouterPacket> packets;
};

class Client : public RouterItemOwner {
public:
    Client()
    {
        driver = NetDriver::create(256, 1);
        app = Application::create("Client", "", driver, StrStrMap());
        if (app) app->activate();
    }
    void shutdown()
    {
        if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>()) a->shutdown();
        app = 0;
        driver->shutdown();
    }
    Handle<Application> itemApplication() override { return app; }
    Handle<NetDriver> itemDriver() override { return driver; }
    Handle<CallParams> itemConnectParams() override
    {
        Handle<CallParams> p = CallParams::create("arcVer", "33554432");
        addAppAuth(p, "app-key", "app-secret");
        return p;
    }
    void closeRouterItem(const Handle<RouterItemI>&) override { ++handedBack; }
    void updateRouterItem(const Handle<RouterItemI>&) override { ++refiled; }
    void removeRouterItem(const Handle<RouterItemI>&) override { ++removed; }
    Handle<RouterRemote> getRemoteItem(int r, int c) override { return remote(r, c, true); }
    Handle<RouterRemote> findRemoteItem(int r, int c) override { return remote(r, c, false); }
    Handle<PortReceiver> findPortReceiver(int port) override
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = ports.find(port);
        if (it == ports.end()) return Handle<PortReceiver>();
        return it->second.get();
    }
    Handle<RecRemote> remote(int r, int c, bool make)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = remotes.find({r, c});
        if (it != remotes.end()) return it->second;
        if (!make) return Handle<RecRemote>();
        return remotes[{r, c}] = new RecRemote(r, c);
    }
    std::vector<Handle<RouterItemI>> getRouterItems(int) override
    {
        std::lock_guard<std::mutex> g(mu);
        return routerItems;
    }
    void removeRemoteItem(const Handle<RouterRemote>&) override { ++remotesRemoved; }
    Handle<PortRec> port(int p)
    {
        std::lock_guard<std::mutex> g(mu);
        Handle<PortRec>& r = ports[p];
        if (!r) r = new PortRec;
        return r;
    }

    Handle<NetDriver> driver;
    Handle<Application> app;
    std::atomic<int> handedBack{0}, refiled{0}, removed{0};
    std::mutex mu;
    std::map<std::pair<int, int>, Handle<RecRemote>> remotes;
    std::map<int, Handle<PortRec>> ports;
    std::vector<Handle<RouterItemI>> routerItems;
    std::atomic<int> remotesRemoved{0};
};

// Owns the client side and closes the item before the application goes.
struct Side {
    Side() : client(new Client) {}
    ~Side()
    {
        if (item) item->close();
        client->shutdown();
    }
    Handle<RouterItemI> make(int itemId, int firstSlot = 0)
    {
        if (item) item->close();
        item = new RouterItemI(client.get(), itemId, firstSlot);
        return item;
    }
    Handle<Client> client;
    Handle<RouterItemI> item;
};

inline TestRouterOptions routerOptions(int id)
{
    TestRouterOptions o;
    o.routerId = id;
    o.listens = {{"udp", 0}, {"tcpp", 0}, {"httpp", 0}};
    o.clientConnections = true;
    o.accessKey = "app-key";
    o.accessSecret = "app-secret";
    o.arcVer = "33554432";
    return o;
}

// The router's endpoints as a router publishes them to clients ("tcpp" is "tcp" there), ";"-joined;
// only the listens whose index is in `which`.
inline std::string published(const TestRouter& router, std::vector<size_t> which = {0, 1, 2})
{
    std::string out;
    const std::vector<std::string> eps = router.endpoints();
    for (size_t i : which) {
        std::string e = eps[i];
        for (const char* p : {"tcpp ", "httpp "})
            if (e.rfind(p, 0) == 0) e = std::string(p, strlen(p) - 2) + " " + e.substr(strlen(p));
        out += (out.empty() ? "" : ";") + e;
    }
    return out;
}

} // namespace routertest
