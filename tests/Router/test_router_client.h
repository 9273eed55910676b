// A minimal overlay client for the test router's tests: one transport socket to a router, a
// router path link on it carrying an RPC connection, the router proxy on that connection, and a
// recording owner of the link's overlay packets. Registration and sends are the test's.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "Common/RouterAgent.h"
#include "Router/RouterPathI.h"
#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/Router/router_path_test_util.h"
#include "tests/support/lo_capture.h"
#include "tests/support/router/test_router.h"
#include "tests/support/test_support.h"

namespace routertest {

using namespace Common;

using Reply = wexo::test::AsyncReply;

class PacketOwner : public PathReceiver {
public:
    void onPathCostChanged(const Handle<RouterPathI>&, int) override {}
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override {}
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket& p) override
    {
        std::lock_guard<std::mutex> g(mu);
        packets.push_back(p);
    }
    std::vector<RouterPacket> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<RouterPacket> v;
        v.swap(packets);
        return v;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return packets.size();
    }
    std::mutex mu;
    std::vector<RouterPacket> packets;
};

// Answers the router's "channelBind.ArcChannel.Common" calls and keeps their arguments.
class ChannelServant : public ArcChannelServer {
public:
    bool channelBind(const Handle<ServerCall>&, int did, int level, int fromRouterId, int fromClientId, int fromPort,
                     int toRouterId, int toClientId, int toPort, int channelNum, int idleTimeout) override
    {
        std::lock_guard<std::mutex> g(mu);
        args = {did, level, fromRouterId, fromClientId, fromPort, toRouterId, toClientId, toPort, channelNum,
                idleTimeout};
        return true;
    }
    std::mutex mu;
    std::vector<int> args;
};

// The client's RPC side, and an application with a timer wheel for the path links.
struct ClientApps {
    rpctest::RpcApp rpc{"client"};
    pathtest::TestApp paths;
};

struct MiniClient {
    // protocol: the router's listening transport ("udp", "tcpp", ...).
    MiniClient(ClientApps& apps, const std::string& protocol, const std::string& host, int port)
    {
        rpctest::RpcApp& app = apps.rpc;
        conn = app.conns->createConnection("udp", true, false, -1);
        conn->addServer("Channel", channel.get());
        path = new RouterPathI(apps.paths, conn.get());
        path->setPathReceiver(owner.get());
        sender = app.driver->connect(protocol.c_str(), "", 0, host.c_str(), port, path.get(), false);
        if (sender) {
            path->setNetSender(sender);
            connected = conn->connect(path.get());
        }
        router = RouterClientAgent(conn->createAgent("Router", true));
    }
    ~MiniClient()
    {
        path->close();
        conn->release("test over");
    }
    // clientConnect3 with the parameters given; the reply's success.
    bool register3(int clientId, int magic, const Handle<CallParams>& params = Handle<CallParams>())
    {
        Handle<Reply> r = new Reply;
        router.clientConnect3_begin(r.get(), clientId, magic, params);
        if (!r->wait())
            return false;
        return RouterClientAgent::clientConnect3_end(r->rslt, r->reply, routerId, this->clientId);
    }
    // An overlay packet from our port to (router, client, port).
    bool send(int toRouter, int toClient, int toPort, const std::string& payload, int fromPort = 7)
    {
        RouterPacket p;
        p._packetType = Packet_Normal;
        p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        p._src._router = routerId;
        p._src._client = clientId;
        p._src._port = fromPort;
        p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        p._dst._router = toRouter;
        p._dst._client = toClient;
        p._dst._port = toPort;
        p._body.putTail(payload.data(), static_cast<int>(payload.size()));
        return path->pathSendPkt(p);
    }

    Handle<ConnectionI> conn;
    Handle<RouterPathI> path;
    Handle<PacketOwner> owner = new PacketOwner;
    Handle<ChannelServant> channel = new ChannelServant;
    Handle<NetSender> sender;
    bool connected = false;
    RouterClientAgent router;
    int routerId = 0;
    int clientId = 0;
};

inline std::string payloadOf(const RouterPacket& p)
{
    int n = 0;
    const unsigned char* d = p._body.size() ? p._body.getData(n, 0) : nullptr;
    return std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
}

inline std::string hexOf(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : s) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The endpoint's port: the last field of "proto -h host -p port".
inline int portOf(const std::string& endpoint) { return std::stoi(endpoint.substr(endpoint.rfind(' ') + 1)); }

// A loopback capture of the datagrams to one UDP port, decoded by the packet model
// (tests/Router/test_router_capture.py): one line per overlay packet with a payload.
struct PortCapture {
    explicit PortCapture(int port)
        : port(port), pcap(dir.file("lo.pcap")), markPort(wexo::test::freeLoopbackPort(true)),
          cap(pcap, "udp port " + std::to_string(port) + " or udp port " + std::to_string(markPort),
              dir.file("dumpcap.log"))
    {
    }
    // True once the capture holds a datagram sent after it started.
    bool started() { return cap.started() && wexo::test::markCaptured(pcap, static_cast<uint16_t>(markPort), "mark"); }
    // Waits until a decoded line holds `want`; `seen` keeps the last lines read.
    bool shows(const std::string& want, std::string& seen)
    {
        const std::string script = wexo::test::sourceDir() + "/tests/Router/test_router_capture.py";
        return wexo::test::waitFor([&] {
            seen = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(script) + " " +
                                         wexo::test::shellQuote(pcap) + " " + std::to_string(port))
                       .out;
            return seen.find(want) != std::string::npos;
        });
    }
    int port;
    wexo::test::TempDir dir;
    std::string pcap;
    int markPort;
    wexo::test::LoCapture cap;
};

} // namespace routertest
