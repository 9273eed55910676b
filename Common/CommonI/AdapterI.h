// Object adapters: servants by identity and server locators by category, a default request
// receiver, listening endpoints, published object ids, the black list of peer addresses and the
// domain policy handed to connections. Calls reach an adapter from connections (onRecvRequest),
// from in-process agents (localExAsync) and from the application (dispatchRequest); routing picks
// the servant, locator or receiver and queues the call on the event manager's execute queue.
// Threads: the adapter's RecMutex guards the tables, famous sets, domain fields and endpoints,
// and is held only around look-ups; the black list has its own lock (connections and listeners
// test and add addresses on their threads). The adapter manager's RecMutex guards its table and
// is taken before an adapter's.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "Common/Rpc.h"
#include "Common/CommonI/EventManagerI.h"

namespace Common {

class AdapterManagerI;
class AdapterEndpointI;
class ApplicationI;
class ServerCallI;

class AdapterI : public EventArray, public Adapter, public RecMutex {
public:
    // A named adapter (client false) or the client adapter (client true, empty name).
    AdapterI(const Handle<AdapterManagerI>& manager, const String& name, bool direct, bool client);
    ~AdapterI() override;

    void onProcEvent(const Handle<EventBase>&) override {}

    void localOptimize(bool enable) override;
    bool addServer(const String& identity, const Handle<ObjectServer>& server, bool famous) override;
    void removeServer(const String& identity) override;
    bool checkServer(const String& identity, bool famous, bool checkService) override;
    bool addServerLocator(const String& category, const Handle<ServerLocator>& locator, bool famous) override;
    void removeServerLocator(const String& category) override;
    String getAdapterId() override { return _adapterId; }
    String getReplicaAdapterId(int balanceIndex, int replicaCount, int replicaIndex) override;
    String getObjectId(const String& identity, const String& mapKey) override;
    String getObjectId(const ServerId& id, const String& mapKey) override;
    String getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const String& identity) override;
    String getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const ServerId& id) override;
    void getEndpoints(std::vector<Endpoint>& out) override;
    void setNetDriver(const Handle<NetDriver>& driver) override;
    void setAdapterListener(const Handle<AdapterListener>& listener) override;
    void setRequestReceiver(const Handle<RequestReceiver>& receiver) override;
    void setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent) override;
    void setReplicaAcceptCall(bool, bool) override;
    void dispatchRequest(const String& cmd, const Stream& args, const Handle<CallParams>& params,
                         const Handle<ResultReceiver>& receiver) override;
    bool activate(int serviceDelay) override;
    void deactivate() override;

    // Routes a call that arrived for this adapter; every outcome queues or answers it.
    void onRecvRequest(const ObjectId& oid, const Handle<ServerCallI>& call);
    // An in-process call of an agent whose object this adapter serves.
    void localExAsync(const ObjectId& oid, const Handle<AgentAsync>& async, const String& cmd,
                      const Handle<OputStream>& args, const Handle<CallParams>& params,
                      const Handle<CallParams>& moreParams, const Handle<Shared>& userdata);
    // Continues a call after its server locator answered.
    void locateServerEnd(const Handle<ServerCallI>& call, const Handle<ObjectServer>& server, const String& redirect,
                         bool locateFailure, const CallError& error);

    // The configuration pass: connection settings, endpoints (rebuilt only when their texts
    // changed), publishing, the domain policy every 180 s and the black-list sweep.
    void updateConfigs();
    // Rebuilds the endpoints when their settings changed; false when the text does not decode.
    bool checkEndpoints();
    // Reloads "<name>.DomainControl" and "<name>.Domains".
    void loadDomain();
    // Records the endpoints actually listened on as "<name>.Endpoints" (adapter lock held).
    void __updateAdapter();
    // passMode true: the listed domains are refused; false ("ban"): only they are accepted.
    void setDomainControl(bool passMode, const std::set<String>& domains);
    void getDomainContrl(bool& passMode, std::set<String>& domains);
    void AddIpToBlackList(const String& ip, const String& reason = String());
    // True for an address listed less than 300 s ago; an older entry is dropped.
    bool IsInBlackList(const String& ip);

    // Readers of the listening side.
    Handle<NetDriver> netDriver();
    Handle<AdapterListener> adapterListener();
    Handle<DataReceiver> dataReceiver(bool& byEvent);

    Handle<AdapterManagerI> _adapterManager;
    bool _client;
    bool _direct;
    String _name;
    String _adapterId;
    long long _lastDomainLoad;
    String _domainsText;
    bool _passMode = true;
    std::set<String> _domains;
    RecMutex _blackListLock;
    std::map<String, unsigned long long> _blackList;
    long long _lastBlackListSweep = 0;
    std::atomic<int> _active{0};
    std::atomic<int> _idleTimeout{-1};
    std::atomic<int> _sendBufBytes{0};
    std::atomic<int> _recvBufBytes{0};
    std::atomic<bool> _localOptimize{true};
    bool _replicaAccept[2] = {true, true};
    std::atomic<unsigned int> _serviceStart;
    std::map<String, Handle<ObjectServer>> _servers;
    std::map<String, Handle<ServerLocator>> _serverLocators;
    std::set<String> _famousCategories;
    std::set<String> _famousIdentities;
    Handle<NetDriver> _netDriver;
    Handle<AdapterListener> _adapterListener;
    Handle<RequestReceiver> _requestReceiver;
    Handle<DataReceiver> _dataReceiver;
    bool _dataReceiverByEvent = false;
    String _lastEndpoints;
    String _lastListenRouters;
    bool _routerListening = false;
    String _lastEndpointMaps;
    bool _mapDefault = false;
    std::vector<Handle<AdapterEndpointI>> _endpoints;

private:
    ApplicationI* application();
    Handle<ServerCallI> newServerCall(const String& cmd, const Stream& args, StrStrMap& params,
                                      const Handle<ResultReceiver>& receiver, const Handle<AgentAsync>& async,
                                      const Handle<Shared>& userdata);
    void queue(const Handle<ServerCallI>& call);
    template <class T>
    bool addEntry(const char* op, const char* word, const String& key, const Handle<T>& value, bool famous,
                  std::map<String, Handle<T>>& table, std::set<String>& famousKeys);
};

} // namespace Common
