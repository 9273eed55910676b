// Feeds bytes to the DNS path's and the media connections' readers of outside data: a router
// network text with "hb" and "ri" options rewritten with looked-up addresses (and with its
// backups) and read back, and data arriving on channel 7 and on a byte stream of a media
// connection over the looping double. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "Common/EndpointText.h"
#include "arc/Client/arc_adns.h"
#include "arc/Client/arc_mc.h"
#include "tests/arc/Client/arc_offline_session.h"
#include "tests/support/media_session_loop/media_session_loop.h"

namespace {

bool g_ready = false;
uint32_t g_mc = 0;
Common::Handle<wexo::test::MediaSessionLoop> g_loop;

Common::Handle<Client::MediaSession> loopMaker(const Common::Handle<Client::Client>&,
                                               const Common::Handle<Client::MediaListener>& l)
{
    g_loop = new wexo::test::MediaSessionLoop(l);
    g_loop->setConnectMode(wexo::test::MediaSessionLoop::ConnectMode::AtOnce);
    return g_loop.get();
}

void onRecv(uint32_t, uint32_t index, uintptr_t, const uint8_t* data, uint32_t len)
{
    // Touch every byte handed out: a read past the data shows under the sanitizers.
    volatile uint8_t sum = static_cast<uint8_t>(index);
    for (uint32_t i = 0; i < len; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
}

bool setUp()
{
    if (!arctest::openOfflineSession() || Arc_AdnsOpen() != 0)
        return false;
    Arc_McSetSessionMaker(loopMaker);
    g_mc = Arc_McOpen();
    if (!g_mc)
        return false;
    for (uint32_t i = 0; i < 7; ++i)
        Arc_McAddStrmX(g_mc, i, onRecv, 0);
    Arc_McRudpEnable(g_mc, 1);
    return Arc_McStart(g_mc, "Endpoint:udp -h 127.0.0.1 -p 9;", "fuzz", nullptr, 0) == 0;
}

ST_ZOS_INET_IPS addresses()
{
    ST_ZOS_INET_IPS ips{};
    ips.iCount = 2;
    ips.astAddrs[0].wType = ZOS_INET_TYPE_IPV4;
    inet_pton(AF_INET, "127.0.0.1", ips.astAddrs[0].u.aucIp);
    ips.astAddrs[1].wType = ZOS_INET_TYPE_IPV6;
    inet_pton(AF_INET6, "::1", ips.astAddrs[1].u.aucIpv6);
    return ips;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_ready = setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_ready || size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<Common::Endpoint> eps;
        Arc_AdnsGetServerEndpoint(text.c_str(), eps);
        ST_ZOS_INET_IPS ips = addresses();
        std::string out;
        ST_ARC_ENV* env = Arc_EnvRetain();
        for (size_t i = 0; i < eps.size() && i < 8; ++i) {
            AsyncDnsItem item(static_cast<uint32_t>(i), 0, eps[i].host, eps);
            if (i % 2)
                item.notifySucceed(&ips);
            else
                item.checkUserBackUp();
            out += item.getResult().c_str();
        }
        if (env)
            Arc_EnvRelease(env);
        // What the session would be opened with, read back (a host or backup of control
        // characters gives a text that need not decode).
        Common::ObjectId oid;
        Common::decodeObjectId(("Router:" + out).c_str(), oid);
        break;
    }
    case 1:
        g_loop->receiveReal(7, text);
        break;
    default:
        g_loop->receiveStream(static_cast<unsigned char>(size % 8), text);
        break;
    }
    return 0;
}
