// Agent manager (see AgentManagerI.h).
#include "Common/CommonI/AgentManagerI.h"

#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/LocatorManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"

namespace Common {

namespace {

const char* const kTimeFormat = "%04d/%02d/%02d %02d:%02d:%02d:%03d";

long long connectionKey(const Handle<ConnectionI>& connection)
{
    return static_cast<long long>(reinterpret_cast<intptr_t>(connection.get()));
}

// Agents bound to a connection are cached under the id text and the connection's key.
String agentKey(const String& text, const Handle<ConnectionI>& connection)
{
    return connection ? text + ":" + String(connectionKey(connection)) : text;
}

// Object names whose forwarding agent this thread is making: a map that leads back to one of
// them is a cycle.
thread_local std::set<String>* t_routing = nullptr;

} // namespace

AgentManagerI::AgentManagerI(const Handle<ApplicationI>& application)
    : _application(application), _ratioTicks(getCurTicks())
{
    _eventManager = application->getEventManager().get();
    _connectionManager = application->getConnectionManager().get();
    _locateManager = application->getLocateManager().get();
    _adapterManager = application->getAdapterManager().get();
    _debug = application->isDebug();
    updateIdentity(String());
}

AgentManagerI::~AgentManagerI() {}

void AgentManagerI::updateIdentity(const String& identity) { _magic.setPrefix(identity + randString()); }

Stream AgentManagerI::nextMagic() { return _magic.next(); }

bool AgentManagerI::activate()
{
    // Managers made after this one are found here.
    if (!_connectionManager)
        _connectionManager = _application->getConnectionManager().get();
    if (!_locateManager)
        _locateManager = _application->getLocateManager().get();
    if (!_adapterManager)
        _adapterManager = _application->getAdapterManager().get();
    if (!_eventManager)
        _eventManager = _application->getEventManager().get();
    _state = 1;
    return true;
}

void AgentManagerI::deactivate()
{
    RecLock l(_restartMutex);
    _state = 0;
    while (!_restartCalls.empty()) {
        Handle<AgentCallI> call = _restartCalls.front();
        _restartCalls.pop_front();
        TmpUnlock u(_restartMutex);
        call->throwException(false, CommonException, AgentError::Shutdown(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
    }
}

void AgentManagerI::shutdown()
{
    std::vector<Handle<ObjectAgentI>> agents;
    {
        RecLock l(_agentsMutex);
        for (ObjectAgentI* a = _linkAgents.head(); a; a = a->_next)
            agents.push_back(a);
        _agents.clear();
        _connAgents.clear();
    }
    for (const Handle<ObjectAgentI>& a : agents)
        a->close();
}

// ------------------------------------------------------------------ settings

void AgentManagerI::updateConfigs()
{
    _debug = _application->isDebug();
    int v = 9000;
    _application->getAppConfigAsInt("AgentManager.LongProcessTimeMs", v);
    _longProcessTime = v <= 9 ? 10 : (v > 3600000 ? 3600000 : v);
    v = 180;
    _application->getAppConfigAsInt("RequestTimeout", v);
    _requestTimeout = (v <= 5 ? 6 : (v >= 3600 ? 3600 : v)) * 1000;
    v = 10000;
    _application->getAppConfigAsInt("AgentManager.CacheSize", v);
    _cacheSize = v <= 99 ? 100 : v;
    v = 1800;
    _application->getAppConfigAsInt("AgentManager.CacheTimeout", v);
    _cacheTimeout = (v <= 9 ? 10 : v) * 1000;
    unsigned int now = getCurTicks();
    for (auto [mark, ticks] : {std::pair{&_waitHighWater, &_waitHighWaterTicks},
                               std::pair{&_periodHighWater, &_periodHighWaterTicks}}) {
        if (now - ticks->load() > 86399999u) {
            ticks->store(now);
            mark->store(mark->load() / 2);
        }
    }
    v = 60;
    _application->getAppConfigAsInt("AgentManager.FailRatioIntval", v);
    _failRatioInterval = (v <= 9 ? 10 : (v > 86400 ? 86400 : v)) * 1000;
    _rpcLogLevel = _application->getAppConfigAsInt("RpcLogToInfo") != 0 ? 2 : 3;

    size_t cached, all;
    {
        RecLock l(_agentsMutex);
        cached = _agents.size();
        all = static_cast<size_t>(_linkAgents.size());
    }
    ApplicationI* app = _application.get();
    app->setStatisticsLong("AgentManager.LongProcessTimeMs", _longProcessTime);
    app->setStatisticsLong("AgentManager.RequestTimeout", _requestTimeout);
    app->setStatisticsLong("AgentManager.CacheSize", _cacheSize);
    app->setStatisticsLong("AgentManager.CacheTimeout", _cacheTimeout);
    app->setStatisticsLong("AgentManager.CacheAgents", static_cast<long long>(cached));
    app->setStatisticsLong("AgentManager.AllAgents", static_cast<long long>(all));
    app->setStatisticsLong("AgentManager.AgentWaitCall", _waitCalls.load());
    long long totalSuccess, totalFailed, avgCall;
    {
        RecLock l(_totalsMutex);
        totalSuccess = _totalSuccess;
        totalFailed = _totalFailed;
        avgCall = _callRate.totalAvg();
    }
    app->setStatisticsLong("AgentManager.AgentSuccessCall", totalSuccess);
    app->setStatisticsLong("AgentManager.AgentFailedCall", totalFailed);
    app->setStatisticsLong("AgentManager.AgentAvgCall", avgCall);
    if (now - _ratioTicks > static_cast<unsigned>(_failRatioInterval)) {
        long long failed = totalFailed - _ratioFailed;
        long long total = failed + totalSuccess - _ratioSuccess;
        app->setStatisticsLong("AgentManager.AgentCallFailRatioBp", total > 0 ? failed * 10000 / total : 0);
        _ratioTicks = now;
        _ratioSuccess = totalSuccess;
        _ratioFailed = totalFailed;
    }
    app->setStatisticsLong("AgentManager.MaxAgentWaitCall", _maxWaitCall.load());
    app->setStatistics("AgentManager.MaxAgentWaitCallTime", getTimeStr(kTimeFormat, _maxWaitCallTime.load()));
    app->setStatisticsLong("AgentManager.MaxAgentCallPeriod", _maxCallPeriod.load());
    app->setStatistics("AgentManager.MaxAgentCallPeriodTime", getTimeStr(kTimeFormat, _maxCallPeriodTime.load()));
    readProxyMapConfig();
}

void AgentManagerI::readProxyMapConfig()
{
    String text = _application->getAppConfig("AgentManager.ProxyMap");
    if (text == _proxyMapText)
        return;
    _proxyMapText = text;
    std::map<String, String> map;
    String normalised;
    StrVec entries;
    text.split(entries, ";");
    for (const String& entry : entries) {
        int colon = entry.find(':', 0);
        if (colon <= 0 || colon == static_cast<int>(entry.size()) - 1)
            continue;
        String target = entry.substr(colon + 1);
        StrVec names;
        entry.substr(0, colon).split(names, ",");
        String kept;
        for (String name : names) {
            name.trim();
            if (name.empty())
                continue;
            map[name] = target;
            kept += (kept.empty() ? "" : ",") + name;
        }
        if (!kept.empty())
            normalised += kept + ":" + target + ";";
    }
    _application->setStatistics("AgentManager.ProxyMap", normalised);
    RecLock l(_agentsMutex);
    _proxyMap.swap(map);
}

// ------------------------------------------------------------------ ticks

void AgentManagerI::schd()
{
    // Evicted agents are let go after the mutex: the last handle's close may release a connection.
    std::vector<Handle<ObjectAgentI>> evicted;
    {
        RecLock l(_agentsMutex);
        unsigned int now = getCurTicks();
        while (ObjectAgentI* a = _linkAgents.head()) {
            if (now - a->_checkTicks < 30000u)
                break;
            _linkAgents.unlink(a);
            _linkAgents.pushBack(a);
            a->_checkTicks = now;
            if (a->_cacheKey.empty())
                continue;
            if (_agents.size() <= static_cast<size_t>(_cacheSize) &&
                now - a->_lastUseTicks <= static_cast<unsigned>(_cacheTimeout))
                continue;
            if (a->_connectionKey) {
                auto it = _connAgents.find(a->_connectionKey);
                if (it != _connAgents.end()) {
                    it->second.erase(a);
                    if (it->second.empty())
                        _connAgents.erase(it);
                }
            }
            String key = a->_cacheKey;
            a->_cacheKey = String();
            evicted.push_back(a);
            _agents.erase(key);
        }
    }
    evicted.clear();
    for (;;) {
        Handle<AgentCallI> call;
        {
            RecLock l(_restartMutex);
            if (_restartCalls.empty() || getCurTicks() - _restartCalls.front()->_sendTicks < 1000u)
                break;
            call = _restartCalls.front();
            _restartCalls.pop_front();
        }
        call->start();
    }
    int ok = _successCalls.load();
    _successCalls.fetch_sub(ok);
    int failed = _failedCalls.load();
    _failedCalls.fetch_sub(failed);
    RecLock l(_totalsMutex);
    _totalSuccess += ok;
    _totalFailed += failed;
    _callRate.totalAdd(ok + failed);
}

// ------------------------------------------------------------------ agents

Handle<ObjectAgent> AgentManagerI::createAgent(const ObjectId& id, const Handle<ConnectionI>& connection)
{
    String key = agentKey(encodeObjectId(id, String()), connection);
    RecLock l(_agentsMutex);
    auto it = _agents.find(key);
    if (it != _agents.end()) {
        it->second->_lastUseTicks = getCurTicks();
        return Handle<ObjectAgent>(it->second.get());
    }
    return __createAgent(id, connection, key);
}

Handle<ObjectAgent> AgentManagerI::createAgent(const String& text, const Handle<ConnectionI>& connection)
{
    String key = agentKey(text, connection);
    RecLock l(_agentsMutex);
    auto it = _agents.find(key);
    if (it != _agents.end()) {
        it->second->_lastUseTicks = getCurTicks();
        return Handle<ObjectAgent>(it->second.get());
    }
    ObjectId id;
    if (!decodeObjectId(text, id)) {
        UTIL_LOG_ERR("Common", "content:AgentManagerI::createAgent invalid objectId:" + text);
        return Handle<ObjectAgent>();
    }
    return __createAgent(id, connection, key);
}

Handle<ObjectAgent> AgentManagerI::__createAgent(const ObjectId& id, const Handle<ConnectionI>& connection,
                                                 const String& key)
{
    RecLock l(_agentsMutex);
    Handle<ObjectAgentI> agent = new ObjectAgentI(this, id, connection, key);
    agent->_lastUseTicks = getCurTicks();
    _agents[key] = agent;
    if (connection)
        _connAgents[connectionKey(connection)].insert(agent);
    return Handle<ObjectAgent>(agent.get());
}

Handle<ObjectAgent> AgentManagerI::getRouterAgent(const String& name)
{
    RecLock l(_agentsMutex);
    auto it = _proxyMap.find(name);
    if (it == _proxyMap.end())
        return Handle<ObjectAgent>();
    std::set<String> outer;
    bool top = t_routing == nullptr;
    if (top)
        t_routing = &outer;
    if (!t_routing->insert(name).second) {
        UTIL_LOG_ERR("Common", "content:AgentManagerI::getRouterAgent proxy map cycle:" + name);
        return Handle<ObjectAgent>();
    }
    String target = it->second;
    Handle<ObjectAgent> agent = createAgent(target, Handle<ConnectionI>());
    t_routing->erase(name);
    if (top)
        t_routing = nullptr;
    return agent;
}

void AgentManagerI::startObjectAgent(ObjectAgentI* agent)
{
    RecLock l(_agentsMutex);
    agent->_checkTicks = getCurTicks();
    _linkAgents.pushBack(agent);
}

void AgentManagerI::stopObjectAgent(ObjectAgentI* agent)
{
    RecLock l(_agentsMutex);
    if (agent->_linked)
        _linkAgents.unlink(agent);
}

// ------------------------------------------------------------------ calls

void AgentManagerI::startAgentCall()
{
    int n = _waitCalls.fetch_add(1) + 1;
    if (n > _waitHighWater.load()) {
        _maxWaitCall = n;
        _maxWaitCallTime = getCurTimeMs();
        _waitHighWater = n;
        _waitHighWaterTicks = getCurTicks();
    }
}

void AgentManagerI::stopAgentCall(bool success, int periodMs)
{
    _waitCalls.fetch_sub(1);
    if (periodMs > _periodHighWater.load()) {
        _maxCallPeriod = periodMs;
        _maxCallPeriodTime = getCurTimeMs();
        _periodHighWater = periodMs;
        _periodHighWaterTicks = getCurTicks();
    }
    (success ? _successCalls : _failedCalls).fetch_add(1);
}

void AgentManagerI::waitRestartCall(const Handle<AgentCallI>& call)
{
    {
        RecLock l(_restartMutex);
        if (_state.load() > 0) {
            call->_sendTicks = getCurTicks();
            _restartCalls.push_back(call);
            return;
        }
    }
    call->throwException(false, CommonException, AgentError::Shutdown(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
}

void AgentManagerI::onConnClose(const Handle<ConnectionI>& connection)
{
    std::set<Handle<ObjectAgentI>> agents;
    {
        RecLock l(_agentsMutex);
        auto it = _connAgents.find(connectionKey(connection));
        if (it == _connAgents.end())
            return;
        agents.swap(it->second);
        _connAgents.erase(it);
        for (const Handle<ObjectAgentI>& a : agents) {
            _agents.erase(a->_cacheKey);
            a->_cacheKey = String();
        }
    }
}

} // namespace Common
