// Object agents (see ObjectAgentI.h) and the defaults of the agent interface.
#include "Common/CommonI/ObjectAgentI.h"

#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/EndpointList.h"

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
    if (_objectId.adapterId.empty()) {
        _objectIdText = encodeServerId(_objectId);
        if (!_objectId.cloudId.empty())
            _objectIdText += "@$" + _objectId.cloudId;
    } else {
        ObjectId plain = _objectId;
        plain.endpoints.clear();
        _objectIdText = encodeObjectId(plain, String());
    }
    for (const Endpoint& ep : _objectId.endpoints)
        if (addrIsDomain(ep.host))
            _domainHost = true;
}

ObjectAgentI::~ObjectAgentI() {}

Handle<Connection> ObjectAgentI::getConnection()
{
    if (_connection)
        return Handle<Connection>(_connection.get());
    RecLock l(this);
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
    int policy = random ? 0 : 1;
    if (policy != _endpointPolicy) {
        _endpointPolicy = policy;
        _endpointList = 0;
    }
}

void ObjectAgentI::setConnCache(bool cache)
{
    RecLock l(this);
    if (cache != _connCache) {
        _connCache = cache;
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

int ObjectAgentI::ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                          const Handle<CallParams>& params, const Handle<LogContext>& logContext)
{
    Handle<SyncAgentCall> sync = new SyncAgentCall;
    ex_async(sync.get(), cmd, out, params, Handle<Shared>(), logContext);
    return sync->waitResult(in);
}

int ObjectAgentI::ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                          const Handle<CallParams>& params, CallError& error, const Handle<LogContext>& logContext)
{
    int rslt = ex_sync(cmd, out, in, params, logContext);
    if (rslt >= 0x20000 && in) {
        try {
            String location, reason;
            in->read(location);
            in->read(reason);
            CallError e;
            e._location = location;
            e._reason = reason;
            e.readErrors(in);
            error = e;
        } catch (const Exception&) {
        }
    }
    return rslt;
}

void ObjectAgentI::ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                            const Handle<CallParams>& params, const Handle<Shared>& userdata,
                            const Handle<LogContext>& logContext)
{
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
    RecLock l(this);
    _closed = true;
    _endpointList = 0;
    _curConnection = 0;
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

Handle<EndpointList> ObjectAgentI::resolveEndpoints() { return Handle<EndpointList>(); }

Handle<EndpointList> ObjectAgentI::locateEndpoints() { return Handle<EndpointList>(); }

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
