// Object agents (see ObjectAgentI.h) and the defaults of the agent interface.
#include "Common/CommonI/ObjectAgentI.h"

#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EndpointListI.h"
#include "Common/LocatorManagerI.h"

namespace Common {

// ------------------------------------------------------------------ interface defaults

Handle<Connection> ObjectAgent::getConnection() { return Handle<Connection>(); }
void ObjectAgent::setRqstTimeout(int) {}
void ObjectAgent::setNetworkErrorRetry(int) {}
void ObjectAgent::setRqstRandom(bool) {}
void ObjectAgent::setUrgent(bool) {}
void ObjectAgent::setConnCache(bool) {}
void ObjectAgent::setStable(bool) {}
void ObjectAgent::cancelRqsts() {}
bool ObjectAgent::setRouter(const Handle<ObjectAgent>&, bool) { return false; }
void ObjectAgent::setParams(const Handle<CallParams>&) {}
void ObjectAgent::setAgentListener(const Handle<AgentListener>&) {}
void ObjectAgent::setVerList(const String&, const std::vector<short>&) {}
Handle<VerListI> ObjectAgent::verList(const String&) { return Handle<VerListI>(); }

int ObjectAgent::ex_sync(const String&, const Handle<OputStream>&, Handle<IputStream>&, const Handle<CallParams>&,
                         const Handle<LogContext>&)
{
    throw Exception(String("not support"), __FILE__, __LINE__);
}

int ObjectAgent::ex_sync(const String&, const Handle<OputStream>&, Handle<IputStream>&, const Handle<CallParams>&,
                         CallError&, const Handle<LogContext>&)
{
    throw Exception(String("not support"), __FILE__, __LINE__);
}

void ObjectAgent::ex_async(const Handle<AgentAsync>&, const String&, const Handle<OputStream>&,
                           const Handle<CallParams>&, const Handle<Shared>&, const Handle<LogContext>&)
{
    throw Exception(String("not support"), __FILE__, __LINE__);
}

// ------------------------------------------------------------------ ObjectAgentI

ObjectAgentI::ObjectAgentI(const Handle<AgentManagerI>& manager, const ObjectId& id,
                           const Handle<ConnectionI>& connection, const String& cacheKey)
    : _manager(manager), _objectId(id), _cacheKey(cacheKey), _connection(connection),
      _rqstTimeout(manager->_requestTimeout)
{
    String cloud = manager->_application->getCloudId();
    if (!_objectId.cloudId.empty() && _objectId.cloudId == cloud)
        _objectId.cloudId = String();
    _connectionKey = static_cast<long long>(reinterpret_cast<intptr_t>(connection.get()));
    if (manager->_adapterManager)
        _localAdapter = manager->_adapterManager->getLocalAdapter(_objectId);
    if (_objectId.adapterId.empty()) {
        _objectIdText = encodeServerId(_objectId);
        if (!_objectId.cloudId.empty())
            _objectIdText += "@$" + _objectId.cloudId;
    } else {
        _objectIdText = encodeObjectId(_objectId, String());
    }
    for (const Endpoint& ep : _objectId.endpoints)
        if (addrIsDomain(ep.host))
            _domainHost = true;
    if (!_localAdapter && !_connection)
        _routerAgent = manager->getRouterAgent(_objectId.name).dynamicCast<ObjectAgentI>();
    _endpointListExpire = getCurTicks();
    manager->startObjectAgent(this);
}

ObjectAgentI::~ObjectAgentI()
{
    close();
    _manager->stopObjectAgent(this);
}

Handle<Connection> ObjectAgentI::getConnection()
{
    RecLock l(this);
    if (_connection)
        return Handle<Connection>(_connection.get());
    return Handle<Connection>(_curConnection.get());
}

void ObjectAgentI::setRqstTimeout(int seconds)
{
    if (seconds == 0)
        _rqstTimeout = 0;
    else if (seconds < 3)
        _rqstTimeout = 3000;
    else
        _rqstTimeout = seconds * 1000;
}

void ObjectAgentI::setNetworkErrorRetry(int seconds)
{
    _networkErrorRetry = (seconds < 0 ? 0 : (seconds > 60 ? 60 : seconds)) * 1000;
}

void ObjectAgentI::setRqstRandom(bool random)
{
    RecLock l(this);
    EndpointListPolicy policy = random ? 0 : 1;
    if (policy != _endpointPolicy) {
        _endpointPolicy = policy;
        _endpointListExpire = getCurTicks();
        _endpointList = 0;
    }
}

void ObjectAgentI::setConnCache(bool cache)
{
    RecLock l(this);
    if (cache != _connCache) {
        _connCache = cache;
        _endpointListExpire = getCurTicks();
        _endpointList = 0;
    }
}

void ObjectAgentI::cancelRqsts()
{
    unsigned int now = getCurTicks();
    _cancelTicks = now == 0 ? 1 : now;
}

bool ObjectAgentI::setRouter(const Handle<ObjectAgent>& agent, bool force)
{
    if (!force && !_objectId.endpoints.empty())
        return false;
    _routerAgent = agent.dynamicCast<ObjectAgentI>();
    return static_cast<bool>(_routerAgent);
}

void ObjectAgentI::setVerList(const String& cmd, const std::vector<short>& versions)
{
    Handle<VerListI> list = new VerListI(versions);
    list->_createTicks = static_cast<int>(getCurTicks());
    RecLock l(this);
    _verLists[cmd] = list;
}

Handle<VerListI> ObjectAgentI::verList(const String& cmd)
{
    RecLock l(this);
    auto it = _verLists.find(cmd);
    if (it == _verLists.end() || getCurTicks() - static_cast<unsigned>(it->second->_createTicks) >= 1800000u)
        return Handle<VerListI>();
    return it->second;
}

void ObjectAgentI::processVers(const String& cmd, const Handle<IputStream>& in)
{
    Handle<VerListI> list = new VerListI(in);
    list->_createTicks = static_cast<int>(getCurTicks());
    RecLock l(this);
    _verLists[cmd] = list;
}

namespace {

// Starts a blocking call and waits for its result.
int waitSync(ObjectAgentI* agent, const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
             const Handle<CallParams>& params, const Handle<LogContext>& logContext)
{
    Handle<SyncAgentCall> sync = new SyncAgentCall;
    agent->ex_async(sync.get(), cmd, out, params, Handle<Shared>(), logContext);
    return sync->waitResult(in);
}

} // namespace

int ObjectAgentI::ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                          const Handle<CallParams>& params, const Handle<LogContext>& logContext)
{
    int rslt = waitSync(this, cmd, out, in, params, logContext);
    return processFirst(rslt, in);
}

int ObjectAgentI::ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                          const Handle<CallParams>& params, CallError& error, const Handle<LogContext>& logContext)
{
    int rslt = waitSync(this, cmd, out, in, params, logContext);
    return processException(rslt, in, error) ? -1 : rslt;
}

void ObjectAgentI::ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                            const Handle<CallParams>& params, const Handle<Shared>& userdata,
                            const Handle<LogContext>& logContext)
{
    Handle<AdapterI> local = _localAdapter;
    if (local) {
        local->localExAsync(_objectId, async, cmd, out, _params, params, userdata);
        return;
    }
    Stream args = out ? out->save() : Stream();
    Handle<AgentCallI> call;
    if (_manager->_debug)
        call = new AgentCallICountable(this, cmd, args, _params, params, _urgent, async, userdata, _rqstTimeout,
                                       _stable, logContext);
    else
        call = new AgentCallI(this, cmd, args, _params, params, _urgent, async, userdata, _rqstTimeout, _stable,
                              logContext);
    call->start();
}

void ObjectAgentI::close()
{
    Handle<ConnectionI> release;
    {
        RecLock l(this);
        _closed = true;
        _connection = 0;
        _localAdapter = 0;
        _routerAgent = 0;
        _params = 0;
        _listener = 0;
        cancelRqsts();
        _endpointList = 0;
        if (_curConnection && !_connCache)
            release = _curConnection;
        _curConnection = 0;
    }
    if (release)
        release->release(ConnectionData::siteReason("close", 8876));
}

void ObjectAgentI::setCurConnection(const Handle<ConnectionI>& connection)
{
    Handle<AgentListener> listener;
    {
        RecLock l(this);
        if (_closed || _curConnection == connection)
            return;
        _curConnection = connection;
        listener = _listener;
    }
    if (listener)
        listener->onChangeConnection(this, Handle<Connection>(connection.get()));
}

Handle<EndpointList> ObjectAgentI::resolveEndpoints()
{
    // Every call passes here: a list still in date is handed out without the resolve lock.
    {
        RecLock l(this);
        if (_closed)
            return Handle<EndpointList>();
        if (_endpointList && static_cast<int>(getCurTicks() - _endpointListExpire) < 0)
            return _endpointList;
    }
    BufferLock resolving(_resolveLock);
    std::vector<Endpoint> endpoints;
    {
        RecLock l(this);
        if (_closed)
            return Handle<EndpointList>();
        if (_endpointList && static_cast<int>(getCurTicks() - _endpointListExpire) < 0)
            return _endpointList;
        if (_objectId.endpoints.empty())
            assertPrint("_objectId._endpoints.size() > 0", __FILE__, __LINE__);
        endpoints = _objectId.endpoints;
    }
    Handle<NetDriver> driver = _manager->_application->getDriver();
    std::set<String> seen;
    std::vector<String> v4, v6;
    bool changed = false, allIpv6First = true;
    for (const Endpoint& ep : endpoints) {
        if (!driver)
            break;
        std::vector<String> a4, a6;
        bool ipv6First = false;
        if (!driver->resolveHosts(ep.host, a4, a6, ipv6First, 6000)) {
            auto hb = ep.options.find("hb");
            a4.clear();
            a6.clear();
            if (hb == ep.options.end() || !driver->resolveHosts(hb->second, a4, a6, ipv6First, 6000))
                continue;
        }
        if (_closed)
            break;
        if (a4.size() + a6.size() > 1)
            changed = true;
        for (int family = 0; family < 2; ++family) {
            for (const String& address : family == 0 ? a4 : a6) {
                if (address != ep.host)
                    changed = true;
                Endpoint copy = ep;
                copy.host = address;
                String text = encodeEndpoint(copy, String());
                if (seen.insert(text).second)
                    (family == 0 ? v4 : v6).push_back(text);
            }
        }
        if (!ipv6First)
            allIpv6First = false;
    }
    RecLock l(this);
    if (_closed)
        return Handle<EndpointList>();
    unsigned int now = getCurTicks();
    if (v4.empty() && v6.empty()) {
        UTIL_LOG_WRN("Common", "content:resolveEndpoints failed:" + encodeEndpointVec(_objectId.endpoints, "__origianal__"));
        _endpointListExpire = now + 1000;
        return _endpointList;
    }
    _endpointListExpire = now + (changed ? 1800000u : 2147483647u);
    Handle<EndpointListI> list = _endpointList.dynamicCast<EndpointListI>();
    if (!list) {
        list = new EndpointListI(Handle<ConnectionManagerI>(_manager->_connectionManager), _connCache, _endpointPolicy);
        _endpointList = list.get();
    }
    bool ipv6 = !v6.empty() && (allIpv6First || (driver && driver->getDefaultIpv6()));
    std::vector<String> all = ipv6 ? v6 : v4;
    const std::vector<String>& rest = ipv6 ? v4 : v6;
    int mainCount = static_cast<int>(all.size());
    all.insert(all.end(), rest.begin(), rest.end());
    list->updateEndpoints(all, mainCount);
    if (changed) {
        String text;
        for (const String& e : all)
            text += e;
        UTIL_LOG_DBG("Common", "content:resolveEndpoints:" + encodeEndpointVec(_objectId.endpoints, "__origianal__") +
                                   " ----> " + text + "(" + String(mainCount) + ")");
    }
    return _endpointList;
}

Handle<EndpointList> ObjectAgentI::locateEndpoints()
{
    RecLock l(this);
    if (_closed)
        return Handle<EndpointList>();
    unsigned int now = getCurTicks();
    if (_endpointList && static_cast<int>(now - _endpointListExpire) < 0)
        return _endpointList;
    LocateManagerI* locate = _manager->_locateManager;
    _endpointList = locate ? locate->getLocate(_objectId, _connCache, _endpointPolicy) : Handle<EndpointList>();
    _endpointListExpire = now + 180000;
    return _endpointList;
}

bool ObjectAgentI::addrIsDomain(const String& host)
{
    unsigned char b[16];
    if (ipv4_decode(host.c_str(), b) == 0 || ipv6_decode(host.c_str(), b) == 0)
        return false;
    int dot = host.find('.', 0);
    if (dot < 0)
        return host.toInt(-1) < 0;
    return host.substr(0, dot).toInt(-1) < 0 || host.substr(dot + 1).toInt(-1) < 0;
}

} // namespace Common
