// Agent manager (see AgentManagerI.h).
#include "Common/CommonI/AgentManagerI.h"

#include "Common/Checksum.h"
#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"

namespace Common {

AgentManagerI::AgentManagerI(const Handle<ApplicationI>& application)
    : _application(application), _magicCounter(static_cast<int>(getRand(0x7FFFFFFE)))
{
    _eventManager = application->getEventManager().get();
    _debug = application->isDebug();
    updateIdentity(String());
}

AgentManagerI::~AgentManagerI() {}

void AgentManagerI::updateIdentity(const String& identity)
{
    String text = identity + randString();
    int len = 0;
    const char* p = text.getData(len, 0);
    MD5Context ctx;
    MD5_init(&ctx);
    MD5_update(&ctx, reinterpret_cast<const unsigned char*>(p), static_cast<uint32_t>(len));
    unsigned char digest[16];
    MD5_fini(digest, &ctx);
    RecLock l(_agentsMutex);
    _magicPrefix = Stream(digest, 12);
}

Stream AgentManagerI::nextMagic()
{
    Stream magic;
    {
        RecLock l(_agentsMutex);
        magic = Stream(_magicPrefix);
    }
    magic.putTail(_magicCounter.fetch_add(1));
    return magic;
}

bool AgentManagerI::activate()
{
    _state = 1;
    return true;
}

void AgentManagerI::deactivate()
{
    std::deque<Handle<AgentCallI>> calls;
    {
        RecLock l(_restartMutex);
        _state = 0;
        calls.swap(_restartCalls);
    }
    for (const Handle<AgentCallI>& call : calls)
        call->throwException(false, CommonException,
                             AgentError::Shutdown(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
}

void AgentManagerI::shutdown()
{
    deactivate();
    RecLock l(_agentsMutex);
    _agents.clear();
    _connAgents.clear();
}

void AgentManagerI::updateConfigs()
{
    _debug = _application->isDebug();
    int v = 9000;
    _application->getAppConfigAsInt("AgentManager.LongProcessTimeMs", v);
    _longProcessTime = v <= 9 ? 10 : (v > 3600000 ? 3600000 : v);
    v = 180;
    _application->getAppConfigAsInt("RequestTimeout", v);
    _requestTimeout = (v <= 5 ? 6 : (v >= 3600 ? 3600 : v)) * 1000;
    _rpcLogLevel = _application->getAppConfigAsInt("RpcLogToInfo") != 0 ? 2 : 3;
    _application->setStatisticsLong("AgentManager.LongProcessTimeMs", _longProcessTime);
    _application->setStatisticsLong("AgentManager.RequestTimeout", _requestTimeout);
    _application->setStatisticsLong("AgentManager.AgentWaitCall", _waitCalls.load());
    _application->setStatisticsLong("AgentManager.AgentSuccessCall", _totalSuccess);
    _application->setStatisticsLong("AgentManager.AgentFailedCall", _totalFailed);
}

void AgentManagerI::schd()
{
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
    _totalSuccess += ok;
    _totalFailed += failed;
    _callRate.totalAdd(ok + failed);
}

namespace {

// Agents bound to a connection are cached under the id text and the connection's key.
String agentKey(const String& text, const Handle<ConnectionI>& connection)
{
    if (!connection)
        return text;
    return text + ":" + String(static_cast<long long>(reinterpret_cast<intptr_t>(connection.get())));
}

} // namespace

Handle<ObjectAgent> AgentManagerI::createAgent(const ObjectId& id, const Handle<ConnectionI>& connection)
{
    String key = agentKey(encodeObjectId(id, String()), connection);
    RecLock l(_agentsMutex);
    auto it = _agents.find(key);
    if (it != _agents.end())
        return Handle<ObjectAgent>(it->second.get());
    return __createAgent(id, connection, key);
}

Handle<ObjectAgent> AgentManagerI::createAgent(const String& text, const Handle<ConnectionI>& connection)
{
    String key = agentKey(text, connection);
    RecLock l(_agentsMutex);
    auto it = _agents.find(key);
    if (it != _agents.end())
        return Handle<ObjectAgent>(it->second.get());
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
    _agents[key] = agent;
    if (connection)
        _connAgents[static_cast<long long>(reinterpret_cast<intptr_t>(connection.get()))].insert(agent);
    return Handle<ObjectAgent>(agent.get());
}

void AgentManagerI::startAgentCall()
{
    int n = _waitCalls.fetch_add(1) + 1;
    if (n > _maxWaitCall) {
        _maxWaitCall = n;
        _maxWaitCallTime = getCurTimeMs();
        _maxWaitCallTicks = getCurTicks();
    }
}

void AgentManagerI::stopAgentCall(bool success, int periodMs)
{
    _waitCalls.fetch_sub(1);
    if (periodMs > _maxCallPeriod) {
        _maxCallPeriod = periodMs;
        _maxCallPeriodTime = getCurTimeMs();
        _maxCallPeriodTicks = getCurTicks();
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
    long long connKey = static_cast<long long>(reinterpret_cast<intptr_t>(connection.get()));
    std::set<Handle<ObjectAgentI>> agents;
    {
        RecLock l(_agentsMutex);
        auto it = _connAgents.find(connKey);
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
