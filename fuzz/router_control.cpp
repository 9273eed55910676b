// Router input a router item reads: cost report and channel-unreachable bodies, and whole
// datagram bodies (full or channel form, control codes included) handed to a registered item
// that has bound channels. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>

#include "Router/RouterControl.h"
#include "Router/RouterItemI.h"
#include "tests/Router/router_item_probe.h"

using namespace Common;

namespace {

class Owner : public RouterItemOwner {
public:
    Handle<Application> itemApplication() override { return Handle<Application>(); }
    Handle<NetDriver> itemDriver() override { return Handle<NetDriver>(); }
    Handle<CallParams> itemConnectParams() override { return Handle<CallParams>(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Stream body(data + 1, static_cast<int>(size) - 1);
    switch (data[0] % 3) {
    case 0: {
        LevelOverflow o;
        LevelCostMap routers;
        ClientClientCostMap clients;
        readCostReport(body, o, routers, clients);
        break;
    }
    case 1: {
        std::vector<unsigned> channels;
        readChannelUnreach(body, channels);
        break;
    }
    default: {
        static Handle<Owner> owner = new Owner;
        Handle<RouterItemI> item = new RouterItemI(owner.get(), 7, 0);
        RouterItemProbe::set(*item, 7, 16000);
        for (int c = 1; c <= 3; ++c) item->channelBind(Handle<ServerCall>(), 0, c, 7, 5, 9, 7, 100001, 40, c, 30000);
        RouterPacket p;
        const unsigned char* cur = data + 1;
        int len = static_cast<int>(size) - 1;
        if (!p.decodeHead(cur, len) || !p.decodePacket(cur, len)) break;
        p._body.putTail(cur, len);
        item->onPathRecvPkt(Handle<RouterPathI>(), p);
        item->close();
        break;
    }
    }
    return 0;
}
