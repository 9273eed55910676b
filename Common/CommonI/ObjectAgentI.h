// The runtime's object agent: one remote object with its call settings, version lists, current
// connection, cancel mark and endpoint list (resolved from the id's endpoints or located), or an
// in-process route to the adapter of this application that serves the object.
// Threads: settings are plain stores read when a call starts; the version lists, the current
// connection and the endpoint list are guarded by the agent's RecMutex. Resolutions of one agent
// run one at a time under _resolveLock (taken before the RecMutex, which is released while the
// driver resolves).
#pragma once

#include <map>

#include "Common/Rpc.h"
#include "Common/CommonI/EndpointListI.h"

namespace Common {

class AgentManagerI;
class AdapterI;
class ConnectionI;
class EndpointList;

class ObjectAgentI : public ObjectAgent, public RecMutex {
public:
    ObjectAgentI(const Handle<AgentManagerI>& manager, const ObjectId& id, const Handle<ConnectionI>& connection,
                 const String& cacheKey);
    ~ObjectAgentI() override;

    Handle<Connection> getConnection() override;
    void setRqstTimeout(int seconds) override;
    void setNetworkErrorRetry(int seconds) override;
    void setRqstRandom(bool random) override;
    void setUrgent(bool urgent) override { _urgent = urgent; }
    void setConnCache(bool cache) override;
    void setStable(bool stable) override { _stable = stable; }
    void cancelRqsts() override;
    bool setRouter(const Handle<ObjectAgent>& agent, bool force) override;
    void setParams(const Handle<CallParams>& params) override { _params = params; }
    void setAgentListener(const Handle<AgentListener>& listener) override { _listener = listener; }
    void setVerList(const String& cmd, const std::vector<short>& versions) override;
    Handle<VerListI> verList(const String& cmd) override;
    // The first form throws Exception for an error result; the second returns -1 and fills error.
    int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                const Handle<CallParams>& params, const Handle<LogContext>& logContext) override;
    int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                const Handle<CallParams>& params, CallError& error, const Handle<LogContext>& logContext) override;
    void ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                  const Handle<CallParams>& params, const Handle<Shared>& userdata,
                  const Handle<LogContext>& logContext) override;

    void close();
    void setCurConnection(const Handle<ConnectionI>& connection);
    void processVers(const String& cmd, const Handle<IputStream>& in);
    // The list of the id's endpoints with their hosts resolved; empty when closed or never resolved.
    Handle<EndpointList> resolveEndpoints();
    // The located list of an id without endpoints (kept 180 s); empty when closed.
    Handle<EndpointList> locateEndpoints();
    static bool addrIsDomain(const String& host);

    Handle<AgentManagerI> _manager;
    ObjectId _objectId;
    String _cacheKey;
    long long _connectionKey = 0;
    Handle<ConnectionI> _connection;
    String _objectIdText;
    bool _domainHost = false;
    std::atomic<bool> _closed{false};
    Handle<AdapterI> _localAdapter;
    int _rqstTimeout;
    int _networkErrorRetry = 0;
    EndpointListPolicy _endpointPolicy = 0;
    bool _urgent = false;
    bool _connCache = true;
    bool _stable = false;
    Handle<ObjectAgentI> _routerAgent;
    Handle<CallParams> _params;
    Handle<AgentListener> _listener;
    std::atomic<unsigned int> _cancelTicks{0};
    std::map<String, Handle<VerListI>> _verLists;
    Lock _resolveLock;
    Handle<EndpointList> _endpointList;
    unsigned int _endpointListExpire;
    Handle<ConnectionI> _curConnection;
    unsigned int _lastUseTicks = 0;
    unsigned int _checkTicks = 0;
    // Membership of the manager's list of live agents.
    ObjectAgentI* _prev = nullptr;
    ObjectAgentI* _next = nullptr;
    bool _linked = false;
};

} // namespace Common
