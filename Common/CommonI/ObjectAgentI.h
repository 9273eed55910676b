// The runtime's object agent, as far as the call machinery needs it so far: an agent bound to
// a connection (or to none), its call settings, version lists, current connection, cancel mark
// and the start of its calls. Endpoint resolution and locating come with the locator.
// Threads: settings are plain stores read when a call starts; the version lists, the current
// connection and the endpoint list are guarded by the agent's RecMutex.
#pragma once

#include <map>

#include "Common/Rpc.h"

namespace Common {

class AgentManagerI;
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
    // No endpoint lists yet: both give an empty handle.
    Handle<EndpointList> resolveEndpoints();
    Handle<EndpointList> locateEndpoints();
    static bool addrIsDomain(const String& host);

    Handle<AgentManagerI> _manager;
    ObjectId _objectId;
    String _cacheKey;
    long long _connectionKey = 0;
    Handle<ConnectionI> _connection;
    String _objectIdText;
    bool _domainHost = false;
    bool _closed = false;
    int _rqstTimeout;
    int _networkErrorRetry = 0;
    int _endpointPolicy = 0;
    bool _urgent = false;
    bool _connCache = true;
    bool _stable = false;
    Handle<ObjectAgentI> _routerAgent;
    Handle<CallParams> _params;
    Handle<AgentListener> _listener;
    std::atomic<unsigned int> _cancelTicks{0};
    std::map<String, Handle<VerListI>> _verLists;
    Handle<EndpointList> _endpointList;
    Handle<ConnectionI> _curConnection;
};

} // namespace Common
