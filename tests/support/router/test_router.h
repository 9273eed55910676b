// A router of the overlay for tests, built on our own RPC server side: it listens on loopback
// ("udp", "tcpp", "httpp", "tlsp", "gmtlsp"), gives every accepted socket a router path link
// carrying an RPC connection that serves "Router" and can call the client's "Channel", answers
// the router service from tables the test sets, forwards overlay packets between its clients
// and to the other routers of its fabric, carries bound channels, answers echo requests, sends
// cost reports and reports unreachable hosts, ports and channels. Faults on demand: dropped,
// duplicated and delayed packets per direction (delays on getCurTicks, so a fake clock holds
// them), delayed load answers, refused registrations, a stall, a reset of one client's link,
// stop and restart (the ids handed out survive a restart).
//
// Its replies and its "Channel" calls are written here from the operations' tables, apart from
// the client's proxy, so a field-order fault on either side shows.
//
// Threads: the service runs on the RPC processor threads, packets on the network driver's; one
// mutex guards the tables and links, and no path is called with it held. Setters may be called
// from any thread at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Common/Application.h"
#include "Common/RouterAgent.h"
#include "Router/RouterPathI.h"

namespace wexo::test {

class TestRouterFabric;

// Result of one asynchronous call of a proxy, waited for with a deadline.
class AsyncReply : public Common::AgentAsync {
public:
    void cmdResult(int r, const Common::Handle<Common::IputStream>& in, const Common::Handle<Common::Shared>&) override
    {
        std::lock_guard<std::mutex> g(mu);
        rslt = r;
        reply = in;
        done = true;
    }
    // True when the result came within the wait.
    bool wait(int ms = 10000);

    std::mutex mu;
    bool done = false;
    int rslt = -1;
    Common::Handle<Common::IputStream> reply;
};

struct TestRouterOptions {
    int routerId = 1;
    std::string host = "127.0.0.1";
    // Transports to listen on, with a port each (0: a free one).
    std::vector<std::pair<std::string, int>> listens = {{"udp", 0}};
    // Settings of the router's network driver (TLS certificates, ...) and application.
    std::vector<std::pair<std::string, std::string>> driverConfigs;
    std::vector<std::pair<std::string, std::string>> appConfigs;
    // Empty: "accessAuth" is not checked. Else registrations must carry "accessKey" and a valid
    // "accessAuth" (error 4017 without them, 4021 when wrong).
    std::string accessKey;
    std::string accessSecret;
    // Registrations must carry "arcVer" of this value unless empty (error 4021 otherwise).
    std::string arcVer;
    int firstClientId = 100001;
    // RPC connections on accepted links as the router client opens them: "sudp" datagram
    // connections on UDP, "stcp" and "shttp" stream connections on "tcpp" and "httpp", all at
    // security level 1. Off: a plain datagram connection on every transport.
    bool clientConnections = false;
    // Empty: answers carry no "reportCdr". Else the "clientLoad" and registration answers carry
    // the reply parameter "reportCdr" of this value (a client reports call records on "1").
    std::string reportCdr;
};

class TestRouter {
public:
    // One answer of "clientLoad": the router map, the server group, or an error.
    struct LoadAnswer {
        std::map<int, std::string> routers;
        std::string serverGroup;
        std::string error; // e.g. "domain-blocked-error": answered with result false and this reason
        int delayMs = 0;   // the answer waits this long (on getCurTicks, so a fake clock holds it)
    };
    struct Registration {
        int clientId = 0;
        int clientMagic = 0;
        std::string op;
        std::string transport;
        std::map<std::string, std::string> params;
    };
    struct Report {
        int clientId = 0;
        int clientMagic = 0;
        double longitude = 0, latitude = 0;
        int samples = 0;
        long long costTotal = 0;
    };
    enum Direction { FromClients = 0, ToClients = 1 };

    explicit TestRouter(const TestRouterOptions& options);
    ~TestRouter();
    TestRouter(const TestRouter&) = delete;
    TestRouter& operator=(const TestRouter&) = delete;

    // Opens the listeners (the same ports again after a stop); false when one fails.
    bool start();
    // Closes every link and listener; the ids handed out are kept for the next start.
    void stop();

    int routerId() const { return _options.routerId; }
    // "udp -h 127.0.0.1 -p 5000" and so on, in the order of the listens.
    std::vector<std::string> endpoints() const;
    std::string endpointText() const; // the endpoints joined by ":"
    // One JSON line: {"routerId":1,"endpoints":["udp -h ...", ...]}.
    std::string endpointsJson() const;

    // Tables of the service.
    void setLoadAnswer(const LoadAnswer& answer);
    void setResolve(const std::string& name, const std::vector<std::string>& hosts);
    void setPortStates(const std::map<int, std::string>& states);
    void setPathQualitys(const std::string& pathName, const std::vector<Common::PathQuality>& qualities);
    // Costs handed back by clientConnect2/4 (towards the remote and back).
    void setConnectCosts(const Common::LevelCost& to, const Common::LevelCost& back);
    // Ports refused with "port unreachable" for packets to this router's clients.
    void setClosedPorts(const std::set<int>& ports);
    void setChannelIdleTimeout(int ms);
    // Refuses registrations with this error code (0: accept).
    void setRegistrationError(int code);
    // Malformed answers to registrations: a result true with the ids cut off, ids of 0, or an
    // empty reply body.
    enum BadRegistration { BadReg_None, BadReg_Cut, BadReg_ZeroId, BadReg_Empty };
    // Answers the next n registrations (clientConnect1 to 4) this way.
    void setBadRegistrations(BadRegistration kind, int n);
    // Answers every call of an operation ("clientPortStates", ...) with this error code (0: serve
    // it), after delayMs on getCurTicks.
    void setRequestError(const std::string& op, int code, int delayMs = 0);
    // Calls of an operation served or refused so far.
    int requestCount(const std::string& op);

    // Faults per direction: drop the next n packets, or send each of the next n twice.
    void dropNext(Direction d, int n);
    void duplicateNext(Direction d, int n);
    // Holds every packet of the direction for ms (0: none), measured on getCurTicks.
    void setDelay(Direction d, int ms);
    // While stalled nothing is carried either way (registrations and calls still answer).
    void setStalled(bool stalled);
    // Closes a client's link on the router's side, as a router that lost its state.
    void resetClient(int clientId);

    // A cost report (control code 4) to a client: overflow, router costs, then client-pair
    // costs in the order given (repeated keys are sent as they are).
    bool sendCostReport(int clientId, const Common::LevelOverflow& overflow,
                        const std::map<int, Common::LevelCost>& routerCosts,
                        const std::vector<std::pair<Common::ClientClientCostKey, Common::LevelCost>>& clientCosts);

    // Source tags (transit and client cost) stamped into every packet this router carries on or
    // delivers to a client; -1: the packets keep theirs.
    void setSourceTags(int routerTag, int clientTag);
    // Overflow of each level stamped into the source of every packet this router carries (a
    // packet keeps the highest value met on its way).
    void setOverflow(const Common::LevelOverflow& overflow);
    // Any control payload (code byte first) to a client, from the router itself.
    bool sendRawControl(int clientId, const std::string& payload);

    // Read-outs.
    std::vector<Registration> registrations();
    // Control payloads that clients sent to the router itself, in arrival order.
    std::vector<std::string> routerControls();
    std::vector<Report> reports();
    std::vector<std::string> uploadedLogs();
    // The call parameters of each uploaded log, in arrival order.
    std::vector<std::map<std::string, std::string>> uploadedLogParams();
    // The packets this router sent on, as sent (the latest kKeptPackets).
    std::vector<Common::RouterPacket> forwarded();
    static constexpr size_t kKeptPackets = 4096;
    int clientCount();
    // Packets the faults and the stall dropped so far.
    int dropped();
    // Packets and answers held by a delay and not yet due.
    int held();
    // Asks a client to bind a channel through its "Channel" object; the client's answer. args:
    // did, level, the sending end (router, client, port), the client's end (router, client,
    // port), the number and the idle time-out. Once bound, normal packets of that tuple reach
    // the client in the channel form.
    bool callChannelBind(int clientId, const int args[10]);

    // Internal (links and the service).
    class Link;
    class Service;
    void onPacket(const Common::Handle<Link>& from, Common::RouterPacket& packet);
    void receiveFromRouter(int fromRouter, Common::RouterPacket packet);

private:
    friend class TestRouterFabric;
    struct Listener;
    // Listens again on the port whose listen the driver closed under the acceptor.
    void relisten(const Common::NetReceiver* closed, int tries = 0);

    void send(const Common::Handle<Link>& link, Common::RouterPacket packet, Direction d);
    void sendControl(const Common::Handle<Link>& link, const Common::RouterAddr& src, const Common::RouterAddr& dst,
                     const std::string& body);
    void unreachable(const Common::Handle<Link>& link, const Common::RouterPacket& packet, int code);
    // Hands the packet to the next router towards its destination; false when none is linked.
    bool forward(Common::RouterPacket& packet, bool transit);
    void deliverLocal(Common::RouterPacket& packet, const Common::Handle<Link>& from);
    bool applyFault(Direction d, int& copies);
    int delayOf(Direction d);
    // Where a packet from a client goes: the router itself, another router, or a local client.
    void route(const Common::Handle<Link>& from, Common::RouterPacket& packet);
    Common::Handle<Link> linkOf(int clientId);
    // A channel-form packet back in the full form of its bound tuple; false for an unknown number.
    bool unmapChannel(Common::RouterPacket& packet);
    void channelUnreachable(const Common::Handle<Link>& link, int channel);

    TestRouterOptions _options;
    Common::Handle<Common::NetDriver> _driver;
    Common::Handle<Common::Application> _app;
    Common::Handle<Service> _service;
    std::vector<std::pair<std::string, int>> _bound; // protocol, port actually used
    std::mutex _listenMu; // the listeners and their acceptors (by the order of `_bound`)
    std::vector<Common::Handle<Common::NetSender>> _listeners;
    std::vector<Common::Handle<Common::NetReceiver>> _acceptors;
    std::atomic<TestRouterFabric*> _fabric{nullptr};

    std::mutex _mu;
    std::map<int, Common::Handle<Link>> _clients;  // client id -> link
    std::vector<Common::Handle<Link>> _links;
    std::map<int, int> _magicIds;                   // clientMagic -> client id (kept over restarts)
    int _nextClientId;
    LoadAnswer _load;
    std::map<std::string, std::vector<std::string>> _resolve;
    std::map<int, std::string> _portStates;
    std::string _pathName;
    std::vector<Common::PathQuality> _qualities;
    Common::LevelCost _costTo, _costBack;
    std::set<int> _closedPorts;
    int _idleTimeout = 30000;
    int _nextChannel = 1;
    int _registrationError = 0;
    int _drop[2] = {0, 0};
    int _duplicate[2] = {0, 0};
    std::vector<Registration> _registrations;
    std::vector<Report> _reports;
    std::vector<std::string> _logs;
    std::vector<std::map<std::string, std::string>> _logParams;
    std::map<std::string, std::pair<int, int>> _requestErrors; // code, delay
    std::map<std::string, int> _requestCounts;
    std::vector<std::string> _controls;
    int _sourceTags[2] = {-1, -1};
    std::deque<Common::RouterPacket> _forwarded;
    // Channels bound with clientChannelBind: number -> the tuple's two ends.
    struct Channel {
        int did = 0, level = 0;
        int fromRouter = 0, fromClient = 0, fromPort = 0;
        int toRouter = 0, toClient = 0, toPort = 0;
    };
    std::map<int, Channel> _channels;
    // Channels bound on clients by callChannelBind, the tuple as the router sees it -> number.
    std::map<std::vector<int>, int> _deliveryChannels;
    Common::LevelOverflow _overflow;
    BadRegistration _badRegistration = BadReg_None;
    int _badRegistrations = 0;
    // Stamps this router's overflow and source tags into a packet it carries; _mu held.
    void stamp(Common::RouterPacket& packet);
    // The channel form for a packet to a client that has a channel of its tuple; _mu held.
    void mapChannel(Common::RouterPacket& packet);
    bool _stalled = false;
    int _delay[2] = {0, 0};
    // Work held until a tick count, run in order by one thread.
    void later(int ms, std::function<void()> work);
    void runLater();
    std::multimap<unsigned, std::function<void()>> _later; // due ticks (wrap ignored: tests are short)
    std::condition_variable _laterCv;
    bool _laterStop = false;
    std::thread _laterThread;
    int _dropped = 0;
    void keep(const Common::RouterPacket& packet); // _mu held

    friend class Service;
};

// Routers that know each other: a packet for another router's client crosses to it (in
// process) on the shortest way; each router in transit adds its id to the hops. Declare it
// before the routers it links: it must outlive them. A router leaves it when destroyed, once
// no packet is crossing.
class TestRouterFabric {
public:
    void add(TestRouter& router);
    void remove(TestRouter& router);
    // Links two routers (both directions).
    void connect(int a, int b);
    // Next router on the way from a to b (b itself when they are linked), 0 when none.
    int nextHop(int from, int to);
    TestRouter* find(int routerId);

private:
    friend class TestRouter;
    // Held across a hop into another router (a hop may cross on from there).
    std::recursive_mutex _mu;
    std::map<int, TestRouter*> _routers;
    std::map<int, std::set<int>> _links;
};

// wexo-test-router as a child: started with a config text, its endpoints read from its JSON
// line; it stops when this object closes its standard input (or at the config's deadline).
class TestRouterProcess {
public:
    TestRouterProcess() = default;
    ~TestRouterProcess() { stop(); }
    TestRouterProcess(const TestRouterProcess&) = delete;
    TestRouterProcess& operator=(const TestRouterProcess&) = delete;

    // The tool's path, the config's lines; false when it did not print its endpoints within
    // the wait.
    bool start(const std::string& tool, const std::string& config, int waitMs = 10000);
    // Closes its input and waits for it; its exit status (-1 when it was not running).
    int stop();
    int routerId() const { return _routerId; }
    const std::vector<std::string>& endpoints() const { return _endpoints; }

private:
    int _pid = -1;
    int _in = -1;
    int _routerId = 0;
    std::vector<std::string> _endpoints;
    std::string _configFile;
};

} // namespace wexo::test
