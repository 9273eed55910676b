// Helpers of the RPC connection and call tests: an application with its driver and managers
// (ticked by a "run1"-like thread, or by hand on a fake clock), a server side that turns
// accepted transports into connections serving an echo servant, and call helpers.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"
#include "Common/CommonI/ServerCallI.h"
#include "Common/CommonI/DatagramConnectionI.h"
#include "Common/CommonI/StreamConnectionI.h"
#include "Common/LocatorManagerI.h"
#include "tests/Common/CommonI/call_test_util.h"
#include "tests/Common/NetI/net_test_util.h"

namespace rpctest {

using namespace Common;
using wexo::test::waitFor;

// Installs a fake tick source for the scope (also when an assertion leaves the test early).
struct FakeTicks {
    explicit FakeTicks(int64_t startMs = 5000000) : clock(startMs)
    {
        clock.makeCurrent();
        setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~FakeTicks() { setTickSource(nullptr); }
    wexo::test::FakeClock clock;
};

// An application with its network driver and managers. With ticking, a thread ticks the
// managers every 10 ms as the runtime's scheduler does; otherwise tests call tick().
struct RpcApp {
    explicit RpcApp(const char* name, const std::vector<std::pair<String, String>>& configs = {},
                    bool ticking = true)
    {
        app = new ApplicationI(name);
        for (auto& [k, v] : configs)
            app->setConfig(k, v);
        driver = NetDriver::create(1000, 1);
        for (auto& [k, v] : configs)
            if (k.subequ(0, "Network."))
                driver->setConfig(k, v);
        app->setDriver(driver);
        events = new EventManagerI(app);
        app->setEventManager(events);
        locate = new LocateManagerI(app);
        app->setLocateManager(locate);
        adapters = new AdapterManagerI(app);
        app->setAdapterManager(adapters);
        agents = new AgentManagerI(app);
        app->setAgentManager(agents);
        conns = new ConnectionManagerI(app);
        app->setConnectionManager(conns);
        events->updateConfigs();
        configPass();
        conns->updateConfigs();
        events->activate();
        locate->activate();
        adapters->activate();
        agents->activate();
        conns->activate();
        events->schd();
        if (ticking)
            run1 = std::thread([this] {
                while (!stop.load()) {
                    tick();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    ~RpcApp()
    {
        stop = true;
        if (run1.joinable())
            run1.join();
        if (listener)
            listener->close();
        conns->deactivate();
        agents->deactivate();
        events->deactivate();
        locate->deactivate();
        adapters->deactivate();
        conns->shutdown();
        agents->shutdown();
        events->shutdown();
        adapters->shutdown();
        driver->shutdown();
        app->clearManagers();
    }
    void tick()
    {
        events->schd();
        locate->schd();
        agents->schd();
        conns->schd();
    }
    // The settings of the locate, adapter and agent managers read again.
    void configPass()
    {
        locate->updateConfigs();
        adapters->updateConfigs();
        agents->updateConfigs();
    }

    Handle<ApplicationI> app;
    Handle<NetDriver> driver;
    Handle<EventManagerI> events;
    Handle<LocateManagerI> locate;
    Handle<AdapterManagerI> adapters;
    Handle<AgentManagerI> agents;
    Handle<ConnectionManagerI> conns;
    Handle<NetSender> listener;
    std::thread run1;
    std::atomic<bool> stop{false};
};

// A transport with fixed addresses that records what is sent.
class FakeSender : public NetSender {
public:
    FakeSender(const char* proto, const char* local, int lport, const char* remote, int rport)
        : proto(proto), local(local), lport(lport), remote(remote), rport(rport)
    {
    }
    int send(const Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        sent.push_back(data);
        return data.size();
    }
    std::vector<Stream> sentCopy()
    {
        std::lock_guard<std::mutex> g(mu);
        return sent;
    }
    void close() override { closed = true; }
    bool isSendReady() override { return true; }
    bool isClosed() override { return closed; }
    String protocol() override { return proto; }
    int getSocket() override { return -1; }
    bool getLocal(String& h, int& p) override
    {
        h = local;
        p = lport;
        return true;
    }
    bool getRemote(String& h, int& p) override
    {
        h = remote;
        p = rport;
        return true;
    }
    String getParam(const String& key) override { return params.count(key) ? params[key] : String(); }
    String proto, local;
    int lport;
    String remote;
    int rport;
    StrStrMap params;
    std::mutex mu;
    std::vector<Stream> sent;
    std::atomic<bool> closed{false};
};

// Collects out-of-band data.
class OobReceiver : public DataReceiver {
public:
    void onRecvData(const Handle<Connection>&, Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        got.push_back(calltest::bytesOf(data));
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return got;
    }
    std::mutex mu;
    std::vector<std::string> got;
};

// Sets the clock, ticks the managers once and waits until the connection ran its tick.
inline void tickAt(FakeTicks& t, RpcApp& app, const Handle<ConnectionI>& conn, int64_t ms)
{
    t.clock.setMs(ms);
    app.tick();
    ASSERT_TRUE(waitFor([&] { return conn->_schdPending.load() == 0; }));
}

// Echoes its one Stream argument; "hold.Echo.Test" (and any "hold..." command) keeps the call
// unanswered until release().
class EchoServer : public ObjectServer {
public:
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        executed++;
        Handle<ServerCallI> sc = call.dynamicCast<ServerCallI>();
        {
            std::lock_guard<std::mutex> g(mu);
            callIds.push_back(sc ? sc->_callId : -1);
        }
        if (cmd == "echo.Echo.Test") {
            Stream s;
            in->read(s);
            Handle<OputStream> out = OputStream::create(StreamData);
            out->write(s);
            call->cmdResult(0, out);
            return true;
        }
        if (cmd.subequ(0, "hold")) {
            std::lock_guard<std::mutex> g(mu);
            held.push_back(call);
            return true;
        }
        return false;
    }
    size_t heldCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return held.size();
    }
    // Answers every held call with an empty reply, or with the given text.
    void release(const String& text = String())
    {
        std::vector<Handle<ServerCall>> calls;
        {
            std::lock_guard<std::mutex> g(mu);
            calls.swap(held);
        }
        for (auto& c : calls) {
            Handle<OputStream> out = OputStream::create(StreamData);
            if (!text.empty())
                out->write(text);
            c->cmdResult(0, out);
        }
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> g(mu);
        return callIds;
    }
    std::atomic<int> executed{0};
    std::mutex mu;
    std::vector<Handle<ServerCall>> held;
    std::vector<int> callIds;
};

// Accepts transports of a listen as RPC connections of one protocol serving "Echo".
class RpcServer : public NetReceiver {
public:
    RpcServer(RpcApp& app, const char* protocol, int security, bool datagram = false)
        : _app(app), _protocol(protocol), _security(security), _datagram(datagram)
    {
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override
    {
        Handle<ConnectionI> c = _app.conns->createConnection(_protocol, _datagram, _security != 0, -1);
        if (!c)
            return Handle<NetReceiver>();
        c->setSecurity(static_cast<SecurityType>(_security), false);
        c->addServer("Echo", echo.get());
        if (!c->connect(sender))
            return Handle<NetReceiver>();
        std::lock_guard<std::mutex> g(mu);
        connections.push_back(c);
        return c->getReceiver();
    }
    std::vector<Handle<ConnectionI>> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return connections;
    }
    RpcApp& _app;
    String _protocol;
    int _security;
    bool _datagram;
    Handle<EchoServer> echo = new EchoServer;
    std::mutex mu;
    std::vector<Handle<ConnectionI>> connections;
};

// Listens for `driverProtocol` on 127.0.0.1; the port, or 0 on failure.
inline int serve(RpcApp& app, const Handle<RpcServer>& server, const char* driverProtocol)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = wexo::test::freeLoopbackPort(std::string(driverProtocol) == "udp");
        app.listener = app.driver->listen(driverProtocol, "127.0.0.1", port, server.get(), false);
        if (app.listener)
            return port;
    }
    return 0;
}

// A server application serving "Echo" over "tcp" and a client application with a connection
// to it (shared or private); conn is empty when either could not be made.
struct EchoPair {
    explicit EchoPair(bool shared = true) : server("server"), client("client")
    {
        rs = new RpcServer(server, "tcp", 0);
        port = serve(server, rs, "tcpp");
        if (port)
            conn = client.conns->getConnection(endpoint(), shared);
    }
    String endpoint() const { return "tcp -h 127.0.0.1 -p " + String(port); }
    RpcApp server;
    RpcApp client;
    Handle<RpcServer> rs;
    int port = 0;
    Handle<ConnectionI> conn;
};

// Arguments of one Echo call: an empty version list, then the payload.
inline Handle<OputStream> echoArgs(const Stream& payload)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(0));
    out->write(payload);
    return out;
}

inline Stream pattern(int size, int seed)
{
    Stream s;
    unsigned char* p = s.getTailBuf(size);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = static_cast<unsigned char>(x >> 16);
    }
    return s;
}

// Random bytes for odd seeds; text that compresses well for even ones.
inline Stream mixedPayload(int size, int seed)
{
    if (seed % 2 != 0)
        return pattern(size, seed);
    Stream text, payload;
    while (text.size() < size)
        text.putTail("the quick brown fox jumps over the lazy dog ", 44);
    payload.putTail(text, 0, size);
    return payload;
}

// One synchronous Echo call; the result code (0 when answered) and the echoed payload; a failed
// call's location and reason in why, when given.
inline int syncEcho(const Handle<ObjectAgent>& agent, const Stream& payload, Stream& echoed,
                    const Handle<CallParams>& params = Handle<CallParams>(), std::string* why = nullptr)
{
    Handle<IputStream> in;
    CallError error;   // a failed call answers non-zero instead of throwing
    int rslt = agent->ex_sync("echo.Echo.Test", echoArgs(payload), in, params, error, Handle<LogContext>());
    if (rslt == 0 && in)
        in->read(echoed);
    if (rslt != 0 && why)
        *why = std::string(error.location().c_str()) + ": " + error.reason().c_str();
    return rslt;
}

// Collects asynchronous results.
class AsyncResult : public AgentAsync {
public:
    void cmdResult(int r, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        reply = in;
        rslt = r;
        count++;
    }
    // The reason of an error answer (location, reason, errors block).
    String reason()
    {
        Stream data = reply->save();
        Handle<IputStream> in = IputStream::create(data);
        String location, text;
        in->read(location);
        in->read(text);
        return text;
    }
    std::atomic<int> rslt{-1};
    std::atomic<int> count{0};
    Handle<IputStream> reply;
};

} // namespace rpctest
