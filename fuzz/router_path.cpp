// The path link's receiving side on arbitrary datagram sequences: heads, halves to join, pings
// with reports, sequence and delay jumps, with the clock stepping between datagrams and the tick
// run now and then. Input: records of [clock step byte][2-byte length][bytes].
#include "Router/RouterPathI.h"

#include <cstdint>
#include <cstdlib>

using namespace Common;

namespace {

int64_t g_now = 1000000;
int64_t fakeNow() { return g_now; }

class Sink : public NetSender {
public:
    int send(const Stream& d) override { return d.size(); }
    void close() override {}
    bool isSendReady() override { return true; }
    bool isClosed() override { return false; }
    String protocol() override { return "fuzz"; }
    int getSocket() override { return -1; }
    bool getLocal(String&, int&) override { return false; }
};

class Owner : public PathReceiver {
public:
    void onPathCostChanged(const Handle<RouterPathI>&, int cost) override
    {
        if (cost < 0 || cost > 32000) std::abort();
    }
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override {}
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket& p) override
    {
        if (p._body.size() < 0) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setTickSource(&fakeNow);
    Handle<RouterPathI> path = new RouterPathI(Handle<Application>(), Handle<Connection>());
    path->setNetSender(new Sink);
    path->setPathReceiver(new Owner);
    size_t at = 0;
    int n = 0;
    while (at + 3 <= size) {
        g_now += data[at] * 37;
        size_t len = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        path->recv(data + at, static_cast<int>(len));
        at += len;
        if (++n % 4 == 0) path->onTimeout(Handle<Timer>());
        if (path->getLossRate() < 0 || path->getLossRate() > 100) std::abort();
    }
    path->close();
    setTickSource(nullptr);
    return 0;
}
