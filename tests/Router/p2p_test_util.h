// Fixture of the P2P client tests: a driver whose sockets record what the client sends (for the
// tables on a fake clock), a driver that puts the client's UDP sockets on a loopback block of a
// real driver and its "arc" connections on an in-process overlay, and a recording owner.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Router/P2pClientI.h"
#include "Router/RouterNetI.h"

namespace p2ptest {

using namespace Common;

// A NetDriver that does nothing; tests override what they use.
class StubDriver : public NetDriver {
public:
    void setBackground(bool) override {}
    void shutdown() override {}
    uint64_t watchDogCheck(int) override { return 0; }
    void setDefaultIpv6(bool on) override { ipv6 = on; }
    bool getDefaultIpv6() override { return ipv6; }
    void setNetworkChanged(bool, bool) override {}
    Handle<NetStream> stream(const Handle<StreamReceiver>&, bool, long long, bool) override { return {}; }
    using NetDriver::createNetSsl;
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>&, bool, SslType) override { return {}; }
    void setConfig(const String&, const String&) override {}
    String getConfig(const String&) override { return String(); }
    double sendAvgKbps(double*, int*) override { return 0; }
    double recvAvgKbps(double*, int*) override { return 0; }
    int sendAvgPkts(int*, int*) override { return 0; }
    int recvAvgPkts(int*, int*) override { return 0; }
    long long totalSendBytes(long long*, int*) override { return 0; }
    long long totalRecvBytes(long long*, int*) override { return 0; }
    long long totalSendPkts(long long*, int*) override { return 0; }
    long long totalRecvPkts(long long*, int*) override { return 0; }
    void totalReset() override {}
    bool resolveHosts(const String&, std::vector<String>&, std::vector<String>&, bool&, int) override { return false; }
    bool resolveHosts(const std::set<String>&, std::map<String, ResolveResult>&, int) override { return false; }
    bool ipv6 = false;
};

// A socket that keeps what is sent on it.
class FakeSocket : public NetSender {
public:
    int send(const Stream& d) override
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        const unsigned char* p = d.size() ? d.getData(n, 0) : nullptr;
        sent.push_back({getCurTicks(), std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))});
        return n;
    }
    int send(const unsigned char* d, int n) override { return send(Stream(d, n)); }
    void close() override { closed = true; }
    bool isSendReady() override { return !closed; }
    bool isClosed() override { return closed; }
    String protocol() override { return proto; }
    int getSocket() override { return -1; }
    bool getLocal(String& h, int& p) override
    {
        h = localHost;
        p = localPort;
        return true;
    }
    bool getRemote(String& h, int& p) override
    {
        h = remoteHost;
        p = remotePort;
        return !remoteHost.empty();
    }
    std::vector<std::pair<unsigned, std::string>> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::pair<unsigned, std::string>> v;
        v.swap(sent);
        return v;
    }
    std::mutex mu;
    std::vector<std::pair<unsigned, std::string>> sent;
    String proto = "udp", localHost, remoteHost;
    int localPort = 0, remotePort = 0;
    bool closed = false;
    Handle<NetReceiver> receiver;
};

// Records every socket the client opens; the listener is at 10.0.0.5:40000.
class FakeDriver : public StubDriver {
public:
    Handle<NetSender> listen(const String& protocol, const String&, int, const Handle<NetReceiver>& r, bool) override
    {
        Handle<FakeSocket> s = new FakeSocket;
        s->proto = protocol;
        s->localHost = "10.0.0.5";
        s->localPort = 40000;
        s->receiver = r;
        listens.push_back(s);
        return s.get();
    }
    Handle<NetSender> connect(const String& protocol, const String&, int localPort, const String& host, int port,
                              const Handle<NetReceiver>& r, bool) override
    {
        Handle<FakeSocket> s = new FakeSocket;
        s->proto = protocol;
        s->localHost = "10.0.0.5";
        s->localPort = localPort;
        s->remoteHost = host;
        s->remotePort = port;
        s->receiver = r;
        (protocol == "arc" ? syncs : connects).push_back(s);
        return s.get();
    }
    // "host:port" of each UDP connect after the first `from`.
    std::vector<std::string> targets(size_t from = 0)
    {
        std::vector<std::string> v;
        for (size_t i = from; i < connects.size(); ++i)
            v.push_back(std::string(connects[i]->remoteHost.c_str()) + ":" + std::to_string(connects[i]->remotePort));
        return v;
    }
    std::vector<Handle<FakeSocket>> listens, connects, syncs;
};

// The owner of a P2P client.
class Owner : public NetReceiver {
public:
    void recv(const unsigned char* d, int n) override
    {
        std::lock_guard<std::mutex> g(mu);
        got.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    }
    void onConnReady() override { ++ready; }
    void onConnClose() override { ++closed; }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> g(mu);
        return got;
    }
    std::mutex mu;
    std::vector<std::string> got;
    std::atomic<int> ready{0}, closed{0};
};

// ---------------------------------------------------------------------------
// Real sockets on a loopback block, sync connections over an in-process overlay
// ---------------------------------------------------------------------------

class Overlay;

// One client's overlay end: its listens are confirmed at once at router 3, client `client`;
// sends are queued on the overlay and delivered by its pump thread.
class OverlayEnd : public NetArcDriverI {
public:
    OverlayEnd(Overlay* o, int client) : NetArcDriverI(Handle<NetDriver>(), 0), overlay(o), clientId(client) {}
    void onGetRouterIds(std::vector<int>& ids) override { ids = {3}; }
    void onStartListen(const String&, const std::vector<int>&, int port, const Handle<NetArcListenResult>& result,
                       const String&) override
    {
        ArcAddr at{3, clientId, port};
        result->onListenResult(true, &at, 1, String());
    }
    int onSendTo(const ArcAddr& local, const ArcAddr& remote, int, int, const Stream& data) override;
    Overlay* overlay;
    int clientId;
};

class Overlay {
public:
    Overlay()
    {
        pump = std::thread([this] {
            std::unique_lock<std::mutex> g(mu);
            while (!stopping) {
                cv.wait_for(g, std::chrono::milliseconds(10));
                std::deque<Item> items;
                items.swap(queue);
                std::vector<Handle<OverlayEnd>> ends = this->ends;
                g.unlock();
                for (auto& e : ends) e->onSchd();
                for (Item& it : items) {
                    for (auto& e : ends) {
                        if (e->clientId != it.to._client) continue;
                        if (Handle<NetArcConnI> c = e->getArcConn(it.to, it.from)) {
                            int n = 0;
                            const unsigned char* p = it.data.size() ? it.data.getData(n, 0) : nullptr;
                            const int path[2] = {3, 3};
                            c->recvData(0, 0, 2, path, String(), 0, p, n);
                        }
                    }
                }
                g.lock();
            }
        });
    }
    ~Overlay()
    {
        {
            std::lock_guard<std::mutex> g(mu);
            stopping = true;
        }
        cv.notify_all();
        pump.join();
        for (auto& e : ends) e->onShutdown();
        ends.clear();
    }
    Handle<OverlayEnd> end(int client)
    {
        Handle<OverlayEnd> e = new OverlayEnd(this, client);
        std::lock_guard<std::mutex> g(mu);
        ends.push_back(e);
        return e;
    }
    void post(const ArcAddr& from, const ArcAddr& to, const Stream& data)
    {
        std::lock_guard<std::mutex> g(mu);
        if (!blocked.count(to._client)) queue.push_back({from, to, data});
        cv.notify_all();
    }
    struct Item {
        ArcAddr from, to;
        Stream data;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Item> queue;
    std::set<int> blocked;
    bool stopping = false;
    std::vector<Handle<OverlayEnd>> ends;
    std::thread pump;
};

inline int OverlayEnd::onSendTo(const ArcAddr& local, const ArcAddr& remote, int, int, const Stream& data)
{
    overlay->post(local, remote, data);
    return data.size();
}

// The peer sockets of one client: the checks it makes and the peers that reach its listen.
// A socket keeps its receiver, which keeps the client: clear() once counted.
struct PeerSockets {
    void add(const Handle<NetSender>& s)
    {
        std::lock_guard<std::mutex> g(mu);
        all.push_back(s);
    }
    int open()
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const Handle<NetSender>& s : all) n += s->isClosed() ? 0 : 1;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        all.clear();
    }
    std::mutex mu;
    std::vector<Handle<NetSender>> all;
};

// Drops what reaches a socket while `closed` holds: an inbound firewall.
class Firewall : public NetReceiver {
public:
    Firewall(const Handle<NetReceiver>& inner, const std::atomic<bool>& closed, PeerSockets* peers = nullptr)
        : inner(inner), closed(closed), peers(peers)
    {
    }
    void recv(const unsigned char* d, int n) override
    {
        if (!closed.load()) inner->recv(d, n);
    }
    void recv(int ch, int param, const unsigned char* d, int n) override
    {
        if (!closed.load()) inner->recv(ch, param, d, n);
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        if (closed.load()) return Handle<NetReceiver>();
        Handle<NetReceiver> r = inner->recvConnection(s);
        if (r && peers) peers->add(s);
        return r ? Handle<NetReceiver>(new Firewall(r, closed)) : r;
    }
    void onConnReady() override { inner->onConnReady(); }
    void onSendReady() override { inner->onSendReady(); }
    void onConnClose() override { inner->onConnClose(); }
    Handle<NetReceiver> inner;
    const std::atomic<bool>& closed;
    PeerSockets* peers;
};

// UDP on a real driver with the local address pinned to one block host (or, when `host` is
// empty, the address the client asks for); "arc" on an overlay end. With `blockPeers` set, every
// datagram but STUN answers is dropped on arrival, as by a firewall in front of the client.
class LoopDriver : public StubDriver {
public:
    LoopDriver(const Handle<NetDriver>& real, const std::string& host, const Handle<OverlayEnd>& arc)
        : real(real), host(host.c_str()), arc(arc)
    {
    }
    Handle<NetSender> listen(const String& protocol, const String& h, int port, const Handle<NetReceiver>& r,
                             bool reuse) override
    {
        if (protocol == "arc") return arc->listen(protocol, h, port, r, reuse);
        ++udpListens;
        return real->listen(protocol, host.empty() ? h : host, port, new Firewall(r, blockPeers, &peers), reuse);
    }
    Handle<NetSender> connect(const String& protocol, const String& lh, int lp, const String& rh, int rp,
                              const Handle<NetReceiver>& r, bool reuse) override
    {
        if (protocol == "arc") return arc->connect(protocol, lh, lp, rh, rp, r, reuse);
        Handle<NetReceiver> in = rp == 3478 ? r : Handle<NetReceiver>(new Firewall(r, blockPeers));
        Handle<NetSender> s = real->connect(protocol, host.empty() ? lh : host, lp, rh, rp, in, reuse);
        if (rp != 3478 && s) peers.add(s);
        return s;
    }
    Handle<NetDriver> real;
    String host;
    Handle<OverlayEnd> arc;
    std::atomic<bool> blockPeers{false};
    std::atomic<int> udpListens{0};
    PeerSockets peers;
};

} // namespace p2ptest
