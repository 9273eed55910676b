// Object adapters (see AdapterI.h).
#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/Module.h"

#include <cstring>

#include "Common/CommonI/AdapterEndpointI.h"
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ServerCallI.h"

namespace Common {

namespace {

const unsigned long long kBlackListMs = 300000;

bool validName(const String& name)
{
    if (name.empty())
        return false;
    for (const char* p = name.c_str(); *p; ++p)
        if (std::strchr("/@:;[]", *p))
            return false;
    return true;
}

// The pending answer of a server locator for one call.
class locateServer_async : public ServerLocateResult {
public:
    locateServer_async(const Handle<AdapterI>& adapter, const Handle<ServerCallI>& call)
        : _adapter(adapter), _call(call)
    {
    }
    void locateServer_end(const Handle<ObjectServer>& server, const String& redirect, bool locateFailure,
                          const CallError& error) override
    {
        Handle<AdapterI> adapter = _adapter;
        Handle<ServerCallI> call = _call;
        _adapter = 0;
        _call = 0;
        if (adapter && call)
            adapter->locateServerEnd(call, server, redirect, locateFailure, error);
    }

private:
    Handle<AdapterI> _adapter;
    Handle<ServerCallI> _call;
};

} // namespace

AdapterI::AdapterI(const Handle<AdapterManagerI>& manager, const String& name, bool direct, bool client)
    : EventArray(Handle<EventManagerI>(manager->eventManager())), _adapterManager(manager), _client(client),
      _direct(client ? false : direct), _name(name), _lastDomainLoad(getMonoTicks() - 175000),
      _serviceStart(getCurTicks())
{
    if (!client) {
        if (_name.empty())
            assertPrint("!_name.empty()", __FILE__, __LINE__);
        _adapterId = application()->getAppName() + "." + _name;
        UTIL_LOG_IFO(kCommonModule, "content:create adapter " + _adapterId + " direct:" + (_direct ? "1" : "0"));
    } else {
        UTIL_LOG_IFO(kCommonModule, "content:create client adapter");
    }
}

AdapterI::~AdapterI() {}

ApplicationI* AdapterI::application() { return _adapterManager->_application.get(); }

// ------------------------------------------------------------------ servants and locators

void AdapterI::localOptimize(bool enable)
{
    UTIL_LOG_IFO(kCommonModule, "content:set adapter:" + _adapterId + " localOptimize " + (enable ? "enable" : "disable"));
    _localOptimize = enable;
}

bool AdapterI::addServer(const String& identity, const Handle<ObjectServer>& server, bool famous)
{
    return addEntry("addServer", "identity:", identity, server, famous, _servers, _famousIdentities);
}

void AdapterI::removeServer(const String& identity)
{
    UTIL_LOG_IFO(kCommonModule, "content:AdapterI::removeServer " + _adapterId + " identity:" + identity);
    RecLock l(this);
    _servers.erase(identity);
    _famousIdentities.erase(identity);
}

bool AdapterI::checkServer(const String& identity, bool famous, bool checkService)
{
    RecLock l(this);
    if (checkService && (_active.load() <= 0 || application()->isOutOfService() ||
                         static_cast<int>(getCurTicks() - _serviceStart.load()) < 0))
        return false;
    return famous ? _famousIdentities.count(identity) != 0 : _servers.count(identity) != 0;
}

bool AdapterI::addServerLocator(const String& category, const Handle<ServerLocator>& locator, bool famous)
{
    return addEntry("addServerLocator", "category:", category, locator, famous, _serverLocators, _famousCategories);
}

template <class T>
bool AdapterI::addEntry(const char* op, const char* word, const String& key, const Handle<T>& value, bool famous,
                        std::map<String, Handle<T>>& table, std::set<String>& famousKeys)
{
    String head = String("content:AdapterI::") + op + " " + _adapterId;
    if (!validName(key)) {
        UTIL_LOG_ERR(kCommonModule, head + " invalid " + word + key);
        recyleObject(Handle<Shared>(value.get()));
        return false;
    }
    {
        RecLock l(this);
        table[key] = value;
        if (famous && !_client)
            famousKeys.insert(key);
        else
            famousKeys.erase(key);
    }
    UTIL_LOG_IFO(kCommonModule, head + " " + (famous ? "famous " : "") + word + key);
    return true;
}

void AdapterI::removeServerLocator(const String& category)
{
    UTIL_LOG_IFO(kCommonModule, "content:AdapterI::removeServerLocator " + _adapterId + " category:" + category);
    RecLock l(this);
    _serverLocators.erase(category);
    _famousCategories.erase(category);
}

// ------------------------------------------------------------------ ids

String AdapterI::getReplicaAdapterId(int balanceIndex, int replicaCount, int replicaIndex)
{
    RecLock l(this);
    if (_client || (_direct && _famousCategories.empty() && _famousIdentities.empty()))
        return String();
    String app = application()->getReplicaAppName(balanceIndex, replicaCount, replicaIndex);
    return app.empty() ? String() : app + "." + _name;
}

String AdapterI::getObjectId(const String& identity, const String& mapKey)
{
    if (_client || identity.empty())
        return String();
    if (!_direct)
        return identity + "@" + _adapterId;
    std::vector<Endpoint> endpoints;
    getEndpoints(endpoints);
    return endpoints.empty() ? String() : identity + ":" + encodeEndpointVec(endpoints, mapKey);
}

String AdapterI::getObjectId(const ServerId& id, const String& mapKey) { return getObjectId(encodeServerId(id), mapKey); }

String AdapterI::getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const String& identity)
{
    RecLock l(this);
    if (_client || identity.empty())
        return String();
    ApplicationI* app = application();
    if (_direct) {
        String key = app->getReplicaName(_name + ".ReplicaEndpoints", balanceIndex, replicaCount, replicaIndex);
        if (key.empty())
            return String();
        String text;
        if (app->getAppConfig(key, text)) {
            std::vector<Endpoint> endpoints;
            if (!decodeEndpointVec(text, endpoints))
                return String();
            for (const Endpoint& e : endpoints)
                if (e.host.empty() || e.port < 1)
                    return String();
            return identity + ":" + encodeEndpointVec(endpoints, String());
        }
        if (_famousCategories.empty() && _famousIdentities.empty())
            return String();
    }
    String replica = app->getReplicaAppName(balanceIndex, replicaCount, replicaIndex);
    if (replica.empty())
        return String();
    String cloud = app->getCloudId();
    return identity + "@" + replica + "." + _name + (cloud.empty() ? String() : "$" + cloud);
}

String AdapterI::getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const ServerId& id)
{
    return getReplicaObjectId(balanceIndex, replicaCount, replicaIndex, encodeServerId(id));
}

void AdapterI::getEndpoints(std::vector<Endpoint>& out)
{
    out.clear();
    RecLock l(this);
    for (const Handle<AdapterEndpointI>& e : _endpoints) {
        Endpoint ep;
        if (e->getEndpoint(ep))
            out.push_back(ep);
    }
}

// ------------------------------------------------------------------ attachments

void AdapterI::setNetDriver(const Handle<NetDriver>& driver)
{
    RecLock l(this);
    _netDriver = driver;
}

void AdapterI::setAdapterListener(const Handle<AdapterListener>& listener)
{
    RecLock l(this);
    _adapterListener = listener;
}

void AdapterI::setRequestReceiver(const Handle<RequestReceiver>& receiver)
{
    RecLock l(this);
    _requestReceiver = receiver;
}

void AdapterI::setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent)
{
    RecLock l(this);
    _dataReceiver = receiver;
    _dataReceiverByEvent = byEvent;
}

void AdapterI::setReplicaAcceptCall(bool, bool)
{
    _replicaAccept[0] = true;
    _replicaAccept[1] = true;
}

Handle<NetDriver> AdapterI::netDriver()
{
    RecLock l(this);
    return _netDriver ? _netDriver : Handle<NetDriver>(_adapterManager->driver());
}

Handle<AdapterListener> AdapterI::adapterListener()
{
    RecLock l(this);
    return _adapterListener;
}

Handle<DataReceiver> AdapterI::dataReceiver(bool& byEvent)
{
    RecLock l(this);
    byEvent = _dataReceiverByEvent;
    return _dataReceiver;
}

// ------------------------------------------------------------------ life cycle

bool AdapterI::activate(int serviceDelay)
{
    if (_active.load() > 0)
        return true;
    if (!_client) {
        if (!_adapterManager->activateAdapter(this)) {
            UTIL_LOG_WRN(kCommonModule, "content:AdapterI::activate failed:" + _adapterId);
            return false;
        }
        _serviceStart = getCurTicks() + static_cast<unsigned>(serviceDelay);
        UTIL_LOG_IFO(kCommonModule, "content:AdapterI::activate " + _adapterId + " serviceDelay:" + String(serviceDelay));
    }
    _active = 1;
    return true;
}

void AdapterI::deactivate()
{
    if (_active.load() <= 0)
        return;
    _active = 0;
    if (_client)
        return;
    _adapterManager->deactivateAdapter(this);
    RecLock l(this);
    for (const Handle<AdapterEndpointI>& e : _endpoints)
        e->close();
    _lastEndpoints = String();
    _lastListenRouters = String();
    _routerListening = false;
    _endpoints.clear();
    __updateAdapter();
    UTIL_LOG_IFO(kCommonModule, "content:AdapterI::deactivate " + _adapterId);
}

namespace {

// Out-of-range settings are clamped, never refused.
int clampIdleTimeout(int v) { return v == -1 ? -1 : v < 15 ? 15 : v > 86400 ? 86400 : v; }
int clampBufBytes(int v) { return v == 0 ? 0 : v < 4096 ? 4096 : v > 1048576 ? 1048576 : v; }

} // namespace

void AdapterI::updateConfigs()
{
    ApplicationI* app = application();
    if (!_client && app) {
        int idle = -1, send = 0, recv = 0;
        if (!app->getAppConfigAsInt(_name + ".IdleTimeout", idle))
            idle = -1;
        if (!app->getAppConfigAsInt(_name + ".SendBufBytes", send))
            send = 0;
        if (!app->getAppConfigAsInt(_name + ".RecvBufBytes", recv))
            recv = 0;
        _idleTimeout = clampIdleTimeout(idle);
        _sendBufBytes = clampBufBytes(send);
        _recvBufBytes = clampBufBytes(recv);
        app->setStatisticsLong(_name + ".IdleTimeout", _idleTimeout.load());
        app->setStatisticsLong(_name + ".SendBufBytes", _sendBufBytes.load());
        app->setStatisticsLong(_name + ".RecvBufBytes", _recvBufBytes.load());
    }
    unsigned int now = getCurTicks();
    if (now - _serviceStart.load() > 3600000u && static_cast<int>(now - _serviceStart.load()) > 0)
        _serviceStart = now - 3600000u;
    if (_active.load() > 0 && !_client) {
        checkEndpoints();
        std::vector<Handle<AdapterEndpointI>> endpoints;
        {
            RecLock l(this);
            endpoints = _endpoints;
        }
        for (const Handle<AdapterEndpointI>& e : endpoints)
            e->checkListen();
        RecLock l(this);
        __updateAdapter();
    }
    long long mono = getMonoTicks();
    if (!_client && mono - _lastDomainLoad > 179999)
        loadDomain();
    if (mono - _lastBlackListSweep > static_cast<long long>(kBlackListMs)) {
        _lastBlackListSweep = mono;
        RecLock l(_blackListLock);
        if (_blackList.size() > 65535)
            for (auto it = _blackList.begin(); it != _blackList.end();)
                it = static_cast<unsigned long long>(mono) - it->second > kBlackListMs ? _blackList.erase(it) : ++it;
    }
    bool pass;
    std::set<String> domains;
    getDomainContrl(pass, domains);
    if (!_client && app && (!pass || !domains.empty())) {
        RecLock l(_blackListLock);
        app->setStatisticsLong(_name + ".BlackListIps", static_cast<long long>(_blackList.size()));
    }
}

bool AdapterI::checkEndpoints()
{
    ApplicationI* app = application();
    if (_client || !app)
        return true;
    String text;
    String replica = app->getReplicaName(_name + ".ReplicaEndpoints", -1, -1, -1);
    if (replica.empty() || !app->getAppConfig(replica, text) || text.empty())
        if (!app->getAppConfig(_name + ".Endpoints", text) || text.empty())
            if (!app->getAppConfig("DefaultEndpoints", text) || text.empty())
                text = "svarc;";
    String routers = app->getAppConfig("DefaultListenRouters");
    if (routers.empty())
        routers = app->getAppConfig("AutoListenRouters");
    String maps = _adapterManager->endpointMapsText();

    std::vector<Endpoint> decoded;
    std::vector<Handle<AdapterEndpointI>> old;
    {
        RecLock l(this);
        if (text == _lastEndpoints && (routers == _lastListenRouters || !_routerListening) &&
            (maps == _lastEndpointMaps || !_mapDefault))
            return true;
        UTIL_LOG_IFO(kCommonModule, "content:AdapterI::checkEndpoints adapter:" + _adapterId + ":" + text +
                                  " listen router:" + routers);
        _lastEndpoints = text;
        _lastListenRouters = routers;
        _routerListening = false;
        _lastEndpointMaps = maps;
        _mapDefault = text.find("-mdflt", 0) >= 0;
        if (!decodeEndpointVec(text, decoded) || decoded.empty()) {
            UTIL_LOG_ERR(kCommonModule, "content:AdapterI::checkEndpoints endpoints error:" + _adapterId + ":" + text);
            return false;
        }
        old.swap(_endpoints);
    }
    // Endpoints are closed and made outside the adapter lock: making one with "-mdflt" takes the
    // manager's lock, which is taken before an adapter's.
    for (const Handle<AdapterEndpointI>& e : old)
        e->close();
    Handle<AdapterI> self(this);
    std::vector<Handle<AdapterEndpointI>> made;
    bool routerListening = false;
    auto addHosts = [&](const Endpoint& ep, const String& hosts) {
        std::vector<String> list;
        decodeEndpointHosts(hosts, list);
        for (const String& host : list) {
            Endpoint one = ep;
            one.host = host;
            made.push_back(new AdapterEndpointI(self, one));
        }
    };
    for (Endpoint ep : decoded) {
        const String& host = ep.host;
        if (host.size() >= 3 && host.subequ(0, "${") && host[host.size() - 1] == '}') {
            String hosts;
            if (!app->getAppConfig(host.substr(2, host.size() - 3) + ".Hosts", hosts))
                hosts = String();
            ep.host = hosts;
        }
        bool router = isArcFamily(ep.protocol);
        if (ep.host.empty()) {
            if (!router) {
                made.push_back(new AdapterEndpointI(self, ep));
                continue;
            }
            routerListening = true;
            if (!routers.empty())
                addHosts(ep, routers);
            continue;
        }
        if (router && ep.host.toInt(0) < 0) {
            ep.host = String();
            made.push_back(new AdapterEndpointI(self, ep));
            continue;
        }
        addHosts(ep, ep.host);
    }
    {
        RecLock l(this);
        if (_active.load() > 0) {
            _routerListening = routerListening;
            _endpoints.insert(_endpoints.end(), made.begin(), made.end());
            return true;
        }
    }
    // Deactivated meanwhile: nothing may stay listening.
    for (const Handle<AdapterEndpointI>& e : made)
        e->close();
    return true;
}

void AdapterI::loadDomain()
{
    ApplicationI* app = application();
    _lastDomainLoad = getMonoTicks();
    String control;
    if (!app || !app->getAppConfig(_name + ".DomainControl", control) || control.empty())
        return;
    bool ban = control == "ban";
    String text = app->getAppConfig(_name + ".Domains");
    size_t count = 0;
    bool cleared = false;
    {
        RecLock l(this);
        if (_passMode == !ban && text == _domainsText)
            return;
        _passMode = !ban;
        _domainsText = text;
        _domains.clear();
        const char* p = text.c_str();
        while (*p) {
            size_t n = std::strcspn(p, " \t\r\n;");
            if (n)
                _domains.insert(String(p, static_cast<int>(n)));
            p += n;
            p += std::strspn(p, " \t\r\n;");
        }
        count = _domains.size();
        cleared = _passMode && _domains.empty();
    }
    app->setStatistics(_name + ".DomainControl", ban ? "ban" : "pass");
    app->setStatisticsLong(_name + ".Domains", static_cast<long long>(count));
    if (cleared) {
        {
            RecLock l(_blackListLock);
            _blackList.clear();
        }
        app->setStatisticsLong(_name + ".BlackListIps", 0);
    }
}

void AdapterI::__updateAdapter()
{
    if (_client)
        return;
    std::vector<Endpoint> endpoints;
    getEndpoints(endpoints);
    application()->setStatistics(_name + ".Endpoints", encodeEndpointVec(endpoints, "__origianal__"));
}

// ------------------------------------------------------------------ access policy

void AdapterI::setDomainControl(bool passMode, const std::set<String>& domains)
{
    RecLock l(this);
    _passMode = passMode;
    _domains = domains;
}

void AdapterI::getDomainContrl(bool& passMode, std::set<String>& domains)
{
    RecLock l(this);
    passMode = _passMode;
    domains = _domains;
}

void AdapterI::AddIpToBlackList(const String& ip, const String&)
{
    RecLock l(_blackListLock);
    _blackList.emplace(ip, static_cast<unsigned long long>(getMonoTicks()));
}

bool AdapterI::IsInBlackList(const String& ip)
{
    RecLock l(_blackListLock);
    auto it = _blackList.find(ip);
    if (it == _blackList.end())
        return false;
    if (static_cast<unsigned long long>(getMonoTicks()) - it->second > kBlackListMs - 1) {
        _blackList.erase(it);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ routing

void AdapterI::queue(const Handle<ServerCallI>& call)
{
    EventManagerI* em = _adapterManager->eventManager();
    if (!em || !em->pushExecute(call.get()))
        call->execute();
}

void AdapterI::onRecvRequest(const ObjectId& oid, const Handle<ServerCallI>& call)
{
    call->setContext("rpc_adapter", _adapterId, 255);
    if (_active.load() <= 0) {
        call->throwException(AdapterException,
                             ServerError::AdapterNotActivated(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
        return;
    }
    if (!oid.adapterId.empty() && oid.adapterId != _adapterId) {
        Handle<RequestReceiver> receiver;
        {
            RecLock l(this);
            receiver = _requestReceiver;
        }
        if (receiver) {
            call->setReceiver(this, receiver);
            queue(call);
            return;
        }
        StrStrMapInitializer ctx;
        ctx.init("adapterId", oid.adapterId);
        call->throwException(AdapterException, ServerError::InvalidAdapter(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        return;
    }
    Handle<ServerLocator> locator;
    Handle<ObjectServer> server;
    Handle<RequestReceiver> receiver;
    {
        RecLock l(this);
        if (!oid.categories.empty()) {
            auto it = _serverLocators.find(oid.categories[0]);
            if (it != _serverLocators.end())
                locator = it->second;
        } else {
            auto it = _servers.find(oid.name);
            if (it != _servers.end())
                server = it->second;
        }
        receiver = _requestReceiver;
    }
    if (locator) {
        locator->locateServer(call->getParam("__locate"), oid, new locateServer_async(this, call));
        return;
    }
    if (server) {
        call->setServer(this, server);
        queue(call);
        return;
    }
    if (receiver) {
        call->setReceiver(this, receiver);
        queue(call);
        return;
    }
    bool locate = oid.adapterId.empty() && call->getParam("__locate") == "objectAdapter";
    call->throwException(locate ? LocateException : CommonException,
                         ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
}

void AdapterI::locateServerEnd(const Handle<ServerCallI>& call, const Handle<ObjectServer>& server,
                               const String& redirect, bool locateFailure, const CallError& error)
{
    ExceptionCode kind = locateFailure ? LocateException : CommonException;
    if (server) {
        call->setServer(this, server);
        queue(call);
        return;
    }
    if (!redirect.empty()) {
        Handle<ObjectAgent> agent = application()->createAgent(redirect, true);
        if (!agent) {
            call->throwException(kind, ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
            return;
        }
        call->setRedirect(agent);
        queue(call);
        return;
    }
    bool noError = !error._stack && error.reason().empty();
    Handle<RequestReceiver> receiver;
    {
        RecLock l(this);
        receiver = _requestReceiver;
    }
    if (!locateFailure && noError && receiver) {
        call->setReceiver(this, receiver);
        queue(call);
    } else if (noError) {
        call->throwException(kind, ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
    } else {
        call->throwException(kind, error);
    }
}

Handle<ServerCallI> AdapterI::newServerCall(const String& cmd, const Stream& args, StrStrMap& params,
                                            const Handle<ResultReceiver>& receiver, const Handle<AgentAsync>& async,
                                            const Handle<Shared>& userdata)
{
    Handle<EventManagerI> em(_adapterManager->eventManager());
    bool debug = _adapterManager->_debug.load();
    if (receiver || !async) {
        if (debug)
            return new ServerCallICountable(em, cmd, args, params, receiver);
        return new ServerCallI(em, cmd, args, params, receiver);
    }
    if (debug)
        return new ServerCallICountable(em, cmd, args, params, async, userdata);
    return new ServerCallI(em, cmd, args, params, async, userdata);
}

void AdapterI::dispatchRequest(const String& cmd, const Stream& args, const Handle<CallParams>& params,
                               const Handle<ResultReceiver>& receiver)
{
    StrStrMap map;
    if (params)
        params->getParams(map);
    Handle<ServerCallI> call = newServerCall(cmd, args, map, receiver, Handle<AgentAsync>(), Handle<Shared>());
    String text = call->getOid();
    ObjectId oid;
    StrStrMapInitializer ctx;
    ctx.init("oid", text);
    if (text.empty() || !decodeObjectId(text, oid)) {
        call->throwException(CommonException, ServerError::InvalidOid(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        return;
    }
    if (!oid.cloudId.empty() && oid.cloudId != application()->getCloudId()) {
        call->throwException(CommonException, ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        return;
    }
    onRecvRequest(oid, call);
}

void AdapterI::localExAsync(const ObjectId& oid, const Handle<AgentAsync>& async, const String& cmd,
                            const Handle<OputStream>& args, const Handle<CallParams>& params,
                            const Handle<CallParams>& moreParams, const Handle<Shared>& userdata)
{
    StrStrMap map;
    for (const Handle<CallParams>& p : {params, moreParams}) {
        if (!p)
            continue;
        StrStrMap m;
        p->getParams(m);
        for (const auto& kv : m)
            map[kv.first] = kv.second;
    }
    if (!oid.endpoints.empty())
        assertPrint("objectId._endpoints.size() == 0", __FILE__, __LINE__);
    map["id"] = encodeObjectId(oid, String());
    map["__magic"] = _adapterManager->nextMagicStr();
    Stream data = args ? args->save() : Stream();
    Handle<ServerCallI> call = newServerCall(cmd, data, map, Handle<ResultReceiver>(), async, userdata);
    onRecvRequest(oid, call);
}

} // namespace Common
