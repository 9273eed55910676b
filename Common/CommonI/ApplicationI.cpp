// Application settings and statistics (see ApplicationI.h).
#include "Common/CommonI/ApplicationI.h"

#include "Common/Net.h"
#include "Common/Rpc.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"

namespace Common {

ApplicationI::ApplicationI(const String& name, bool debug) : _name(name), _debug(debug) {}

ApplicationI::~ApplicationI() {}

#define APP_MEMBER(Type, get, set, field)                \
    Handle<Type> ApplicationI::get()                     \
    {                                                    \
        std::lock_guard<std::mutex> g(_mutex);           \
        return field;                                    \
    }                                                    \
    void ApplicationI::set(const Handle<Type>& v)        \
    {                                                    \
        Handle<Type> old;                                \
        {                                                \
            std::lock_guard<std::mutex> g(_mutex);       \
            old = field;                                 \
            field = v;                                   \
        }                                                \
    }

APP_MEMBER(NetDriver, getDriver, setDriver, _driver)
APP_MEMBER(EventManagerI, getEventManager, setEventManager, _eventManager)
APP_MEMBER(ConnectionManagerI, getConnectionManager, setConnectionManager, _connectionManager)
APP_MEMBER(AgentManagerI, getAgentManager, setAgentManager, _agentManager)
APP_MEMBER(ServerCallListener, getServerCallListener, setServerCallListener, _serverCallListener)
APP_MEMBER(AgentCallListener, getAgentCallListener, setAgentCallListener, _agentCallListener)
#undef APP_MEMBER

void ApplicationI::clearManagers()
{
    setDriver(Handle<NetDriver>());
    setEventManager(Handle<EventManagerI>());
    setConnectionManager(Handle<ConnectionManagerI>());
    setAgentManager(Handle<AgentManagerI>());
}

String ApplicationI::getCloudId()
{
    std::lock_guard<std::mutex> g(_mutex);
    return _cloudId;
}

void ApplicationI::setCloudId(const String& id)
{
    std::lock_guard<std::mutex> g(_mutex);
    _cloudId = id;
}

void ApplicationI::setConfig(const String& key, const String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    _configs[key] = value;
}

bool ApplicationI::getAppConfig(const String& key, String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    auto it = _configs.find(key);
    if (it == _configs.end())
        return false;
    value = it->second;
    return true;
}

int ApplicationI::getAppConfigAsInt(const String& key)
{
    int v = 0;
    getAppConfigAsInt(key, v);
    return v;
}

bool ApplicationI::getAppConfigAsInt(const String& key, int& value)
{
    String text;
    if (!getAppConfig(key, text))
        return false;
    value = text.toInt(0);
    return true;
}

void ApplicationI::setStatisticsLong(const String& key, long long value) { setStatistics(key, String(value)); }

void ApplicationI::setStatistics(const String& key, const String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    _statistics[key] = value;
}

bool ApplicationI::getStatistics(const String& key, String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    auto it = _statistics.find(key);
    if (it == _statistics.end())
        return false;
    value = it->second;
    return true;
}

} // namespace Common
