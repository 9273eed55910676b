// The router client: the application's network driver. It keeps one router item per router it
// knows and one remote item per overlay address it talks to, ranks the routers by their link
// and all-time costs, steps every item once a second from the application's scheduler, and
// serves the overlay protocols "arc" and "varc" (an arc driver whose hooks it fills) while every
// other protocol, streams and TLS go to the inner network driver.
//
// Threads: configuration calls come from any thread, onSchd from the application's scheduler,
// packet delivery from the inner driver's threads. _loadMutex, _routerMutex, _remoteMutex and
// _portMutex are each held alone; router and remote items are called with none of them held.
#pragma once

#include <list>
#include <map>
#include <set>
#include <unordered_map>

#include "Common/Application.h"
#include "Common/CallError.h"
#include "Common/Resolve/Resolve.h"
#include "Common/Rpc.h"
#include "Router/RemoteItemI.h"
#include "Router/RouterNetI.h"

namespace Common {

namespace RouterError {
// The start errors: suffix "B21", the code, the name and "file:line" (the file after its last '/').
Error AlreadyStarted(const char* file, int line);
Error CreateNetDriverFailed(const char* file, int line);
Error InvalidEndpoint(const char* file, int line);
} // namespace RouterError

// Reads the learned-router stream (router id to endpoint list); false, with routers empty, when
// it does not decode.
bool readLearnedRouters(const Stream& learned, IntStrMap& routers);

// One router's endpoint list from a load answer, as it is filed. With contacted given, the first
// "dr" endpoint of its protocol makes the list the contacted host's ("dr" dropped) when the ports
// agree, else adds the contacted endpoint; matched tells. A backup load marks every endpoint "bu".
// A list that does not decode is kept as it came.
String loadedRouterText(const String& text, const Endpoint* contacted, bool backup, bool& matched);

class UploadLog_Result;

class RouterClient : public NetDriver {
public:
    // Over driver, or over one that start makes when it is null.
    static Handle<RouterClient> create(const Handle<NetDriver>& driver);

    // With the application whose driver this is, the router object id ("Router" or
    // "Router/<group>" with endpoints) and the stream saveConfigs gave in the previous run.
    // False leaves the reason in the thread's last error.
    virtual bool start(const Handle<Application>& application, const String& routerOid, const Stream& learned) = 0;
    // True once a router link cost below 16000 was seen, or when ms (1 or more) passed since start.
    virtual bool startCompleted(int ms) = 0;
    // Up to six routers: router id to endpoint list, in the binary value codec.
    virtual Stream saveConfigs() = 0;
    virtual void setLocation(double longitude, double latitude) = 0;
    virtual void setDomainId(int domainId) = 0;
    virtual void refresh() = 0;
    virtual String getStatistics() = 0;
    // JSON of the path to an overlay address, or of the reason there is none (false).
    virtual bool getPathProperties(int routerId, int clientId, String& out) = 0;
    // Uploads a log text (a call record) through the selected routers.
    virtual void uploadLog_begin(const String& log, const Handle<UploadLog_Result>& result,
                                 const Handle<CallParams>& params) = 0;
    ~RouterClient() override {}
};

// Answers of the requests the routers serve.
class GetPortStates_Result : virtual public Shared {
public:
    virtual void onGetPortStates_Result(bool ok, const String& reason, const IntStrMap& states) = 0;
    ~GetPortStates_Result() override {}
};

class UploadLog_Result : virtual public Shared {
public:
    virtual void onUploadLog_Result(bool ok, const String& reason) = 0;
    ~UploadLog_Result() override {}
};

// Hears once per enableSecondPath, at the second path's first data.
class SecondPathListener : virtual public Shared {
public:
    virtual void onSecondPathActive() = 0;
    ~SecondPathListener() override {}
};

class RouterResolveManager;

// One listened overlay port.
class ListenPort : virtual public Shared {
public:
    ListenPort(const Handle<PortReceiver>& receiver, bool varc, int port, long long serial)
        : _receiver(receiver), _varc(varc), _port(port), _serial(serial) {}
    Handle<PortReceiver> _receiver;
    bool _varc;
    int _port;
    long long _serial;
};

class RouterClientI : public NetArcDriverI,
                      public AppScheduler,
                      public RouterClient,
                      public PortReceiver,
                      public AgentListener,
                      public RouterItemOwner {
public:
    explicit RouterClientI(const Handle<NetDriver>& driver);
    ~RouterClientI() override;

    // RouterClient
    bool start(const Handle<Application>& application, const String& routerOid, const Stream& learned) override;
    bool startCompleted(int ms) override;
    Stream saveConfigs() override;
    void setLocation(double longitude, double latitude) override;
    void setDomainId(int domainId) override;
    void refresh() override;
    String getStatistics() override;
    bool getPathProperties(int routerId, int clientId, String& out) override;

    // NetDriver
    void setBackground(bool background) override;
    void shutdown() override {}
    uint64_t watchDogCheck(int limitMs) override;
    void setDefaultIpv6(bool on) override;
    bool getDefaultIpv6() override;
    void setNetworkChanged(bool forced, bool unavailable) override;
    Handle<NetSender> listen(const String& protocol, const String& host, int port,
                             const Handle<NetReceiver>& receiver, bool reuse) override;
    Handle<NetSender> connect(const String& protocol, const String& localHost, int localPort,
                              const String& remoteHost, int remotePort, const Handle<NetReceiver>& receiver,
                              bool reuse) override;
    Handle<NetStream> stream(const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
                             bool security) override;
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type) override;
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                const String& peerHost) override;
    void setConfig(const String& key, const String& value) override;
    String getConfig(const String& key) override;
    double sendAvgKbps(double* values, int* count) override;
    double recvAvgKbps(double* values, int* count) override;
    int sendAvgPkts(int* values, int* count) override;
    int recvAvgPkts(int* values, int* count) override;
    long long totalSendBytes(long long* values, int* count) override;
    long long totalRecvBytes(long long* values, int* count) override;
    long long totalSendPkts(long long* values, int* count) override;
    long long totalRecvPkts(long long* values, int* count) override;
    void totalReset() override;
    // Overlay host texts ("7", "7.123") stand for themselves; other names go to the inner driver.
    bool resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First,
                      int timeoutMs) override;
    bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                      int timeoutMs) override;

    // AppScheduler
    bool onActivate() override;
    void onDeactivate() override;
    void onShutdown() override;
    void onSchd() override;

    // The arc driver's hooks.
    bool allocClientHost(int& router, int& client, int& interval) override;
    bool checkClientHost(int router, int client, int& interval) override;
    void onGetRouterIds(std::vector<int>& ids) override;
    void onStartListen(const String& protocol, const std::vector<int>& routerIds, int port,
                       const Handle<NetArcListenResult>& result, const String& receiverName) override;
    void onStopListen(const ArcAddr& local, long long listenId) override;
    void __onStartConn(const Handle<NetArcConnI>& conn) override;
    void __onStopConn(const Handle<NetArcConnI>& conn) override;
    int onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, const Stream& data) override;
    int onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, unsigned channel,
                 const Stream& data) override;
    String onGetStatistics(const ArcAddr& local, const ArcAddr& remote, int level) override;
    String onGetJsonStats(const ArcAddr& local, const ArcAddr& remote, int level) override;
    void onBindChannel(const ArcAddr& local, const ArcAddr& remote, int did, int level,
                       const Handle<BindChannel_Result>& result) override;

    // PortReceiver: a packet for one of this client's overlay ports.
    void onPortRecvData(RouterPacket& packet) override;

    // AgentListener: connections of router proxies over router paths.
    Handle<Connection> onGetConnection(const Handle<ObjectAgent>& agent, const String& endpoint) override;
    void onChangeConnection(const Handle<ObjectAgent>&, const Handle<Connection>&) override {}

    // RouterItemOwner (what router and remote items ask of the client).
    Handle<Application> itemApplication() override;
    Handle<NetDriver> itemDriver() override { return getNetDriver(); }
    Handle<CallParams> itemConnectParams() override;
    void updateRouterItem(const Handle<RouterItemI>& item) override;
    void closeRouterItem(const Handle<RouterItemI>& item) override;
    void removeRouterItem(const Handle<RouterItemI>& item) override;
    Handle<RouterRemote> getRemoteItem(int routerId, int clientId) override;
    Handle<RouterRemote> findRemoteItem(int routerId, int clientId) override;
    Handle<PortReceiver> findPortReceiver(int port) override;
    int trafficRateKbps() override { return _currentKbps.load(); }
    bool isBackground() override { return _background.load(); }
    void location(double& longitude, double& latitude) override;
    void setReportCdr(bool on) override { _reportCdr = on; }
    std::vector<Handle<RouterItemI>> getRouterItems(int wantedId) override;
    Handle<RouterItemI> findRouterItem(int id) override { return findRouterItem(id, 0); }
    Handle<RouterItemI> setRouterItem(int id, const String& endpoints) override;
    bool useLearnedRouters() override { return _useLearnedRouters.load(); }
    void removeRemoteItem(const Handle<RouterRemote>& remote) override;
    void addTrafficBytes(int kind, int bytes) override;
    Handle<AgentListener> itemAgentListener() override { return this; }

    Handle<RouterItemI> findRouterItem(int id, int clientId);
    // The router proxies of the selected routers, in selection order.
    void getRouterServers(std::vector<RouterClientAgent>& agents);
    // The router hosts of the first two selected routers (left as they are when missing).
    void getStunServer(String& first, String& second);
    Handle<P2pClient> createP2pClient(const String& remoteHost, const Handle<NetReceiver>& receiver) override;
    String itemLocalHost() override { return getLocalHost(); }
    Handle<RemoteItemI> remoteItem(int routerId, int clientId, bool make);

    // Requests through the selected routers. "arc@" names resolve through them (60 s at most).
    void getPathQualitys_begin(const String& remoteHost, int level, const Handle<GetPathQualitys_Result>& result);
    void getPortStates_begin(int routerId, int lowPort, int highPort, const Handle<GetPortStates_Result>& result);
    void uploadLog_begin(const String& log, const Handle<UploadLog_Result>& result,
                         const Handle<CallParams>& params) override;
    // Extra router links on another local address towards the routers of one remote client.
    bool enableSecondPath(const Handle<SecondPathListener>& listener, int routerId, int clientId,
                          const String& localHost);
    // 0 done, 1 no free id, -1 the item refused the endpoint.
    int addSecondPathRouter(const String& endpoints, const String& localHost, const String& mainLocalHost,
                            const Handle<RouterRemote>& remote);
    void disableSecondPath();
    void onSecondPathActive() override;
    size_t secondPathCount();
    int lastSecondPathId();
    std::vector<Handle<RouterItemI>> secondPathItems();
    // The resolver that asks the routers; replaceable by tests.
    void setRouterResolver(const Handle<ResolveManager>& resolver);
    // Names of the router object resolve here when set (else through the inner driver).
    void setLoadResolver(const Handle<ResolveManager>& resolver);
    // Files the chosen routers and lets every remote item try them.
    void onClientLoadResult(const IntStrMap& routers);
    // Milliseconds until the scheduler starts the next load (0: its next tick does).
    int msToLoad();
    // The reason of the last failed load ("" after a success).
    void setClientLoadError(const String& reason);

    // What a test reads.
    bool activated() const { return _activated.load(); }
    String serverGroup();
    String mainServer();
    String backupServer();
    bool useBackup() const { return _useBackup.load(); }
    int pathSelectAlgo() const { return _pathSelectAlgo.load(); }
    int connectPath() const { return _connectPath.load(); }
    bool tlsOnly() const { return _tlsOnly.load(); }
    int resolveTimeout() const { return _resolveTimeout.load(); }
    String accessKeyId();
    bool hasAccessSecret();
    int lastPort();
    void setLastPort(int port);
    std::map<String, String> connectParams();
    size_t listenPortCount();
    size_t remoteItemCount();

protected:
    // The server-group load: resolved and requested away from the scheduler's tick.
    virtual void startLoad();

private:
    // An item of a round-robin schedule and when it last stepped.
    template <class T> struct Sched {
        Handle<T> item;
        unsigned ticks;
    };
    typedef std::set<std::pair<int, RouterItemI*>> CostSet;
    friend class ClientLoadAsync;
    void __forceLoad(unsigned back);
    // A load failed before any request: the backup list at once, else in 600 s (_loadMutex held).
    void __backOff();
    void __loadResolve(const std::set<String>& hosts, std::map<String, ResolveResult>& results, int timeoutMs);
    Handle<ResolveManager> __routerResolver();
    void __detachResolver();
    bool __resolveArc(const String& name, std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First,
                      int timeoutMs);
    void __unfile(RouterItemI* item);

    std::atomic<bool> _started{false};
    Handle<Application> _application;
    RecMutex _appMutex;
    double _longitude = 0, _latitude = 0;
    std::atomic<bool> _background{false};
    std::atomic<bool> _offline{false};
    std::atomic<int> _currentKbps{0};
    RecMutex _keyMutex;
    String _accessKeyId, _accessSecret;
    std::atomic<bool> _reportCdr{false};
    std::atomic<bool> _useLearnedRouters{false};
    std::atomic<bool> _activated{false};
    std::atomic<bool> _serverGroupFromRouter{false};
    std::atomic<bool> _useBackup{false};
    unsigned _foregroundTicks;
    unsigned _networkChangeTicks;
    bool _routersFromRi = false;

    RecMutex _loadMutex;
    String _serverGroup;
    String _mainServer, _backupServer;
    unsigned _lastLoadTicks = 0;
    int _servingRouterId = 0;
    String _clientLoadError;
    double _loadLongitude = 0, _loadLatitude = 0;
    int _pendingLoads = 0;

    RecMutex _paramMutex;
    std::map<String, String> _connectParams;
    unsigned _startTicks = 0;
    std::atomic<int> _resolveTimeout{6000};
    std::atomic<bool> _startCompleted{false};
    unsigned _allocDeferTicks = 0;
    int _lastAllocRouterId = 0;

    RecMutex _routerMutex;
    std::map<int, Handle<RouterItemI>> _routerItems;
    std::list<Sched<RouterItemI>> _linkRouterItems;
    CostSet _linkCosts, _allTimeCosts;

    std::atomic<int> _connectPath{0};
    std::atomic<bool> _tlsOnly{false};
    std::atomic<int> _pathSelectAlgo{PathSelect_AllTimeBest};

    RecMutex _remoteMutex;
    std::map<long long, Handle<RemoteItemI>> _remoteItems;
    std::list<Sched<RemoteItemI>> _linkRemoteItems;

    RecMutex _portMutex;
    std::map<int, Handle<ListenPort>> _listenPorts;
    int _lastPort = 0;
    long long _listenSerial = 0;

    std::atomic<long long> _serverBytes{0}, _clientTransferBytes{0}, _clientP2pBytes{0};

    RecMutex _resolverMutex;
    Handle<ResolveManager> _routerResolver;
    Handle<ResolveManager> _loadResolver;
    Handle<AppEventArray> _loadEvents;
    std::map<String, int> _riIds;
    std::set<int> _usedRiIds;
    int _lastRiId = -1000;

    std::mutex _secondPathMutex;
    int _lastSecondPathId = -60000;
    std::map<int, Handle<RouterItemI>> _secondPathItems;
    Handle<SecondPathListener> _secondPathListener;
    bool _secondPathNotified = false;
};

} // namespace Common
