// The application object of the RPC runtime, as far as the call machinery uses it so far: its
// name, debug mode, settings and published statistics, the network driver and the managers it
// hands to connections and calls, its cloud id, call listeners and network-change tick.
// Settings, statistics and the attached objects take their own mutex; name and debug mode are
// fixed at construction. The managers hold the application: clearManagers breaks that cycle.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "Common/Common.h"

namespace Common {

class NetDriver;
class EventManagerI;
class ConnectionManagerI;
class AgentManagerI;
class ServerCallListener;
class AgentCallListener;

class ApplicationI : virtual public Shared {
public:
    explicit ApplicationI(const String& name, bool debug = false);
    ~ApplicationI() override;

    String getAppName() const { return _name; }
    bool isDebug() const { return _debug; }

    void setConfig(const String& key, const String& value);
    bool getAppConfig(const String& key, String& value);
    // The value, or 0 when absent or not a number.
    int getAppConfigAsInt(const String& key);
    // Leaves value unchanged when the key is absent.
    bool getAppConfigAsInt(const String& key, int& value);
    bool getConfigAsInt(const String& key, int& value) { return getAppConfigAsInt(key, value); }

    void setStatisticsLong(const String& key, long long value);
    void setStatistics(const String& key, const String& value);
    // The published text of a statistic; false when never published.
    bool getStatistics(const String& key, String& value);

    Handle<NetDriver> getDriver();
    Handle<EventManagerI> getEventManager();
    Handle<ConnectionManagerI> getConnectionManager();
    Handle<AgentManagerI> getAgentManager();
    void setDriver(const Handle<NetDriver>& driver);
    void setEventManager(const Handle<EventManagerI>& manager);
    void setConnectionManager(const Handle<ConnectionManagerI>& manager);
    void setAgentManager(const Handle<AgentManagerI>& manager);
    // Drops the driver and the managers (they hold the application).
    void clearManagers();

    String getCloudId();
    void setCloudId(const String& id);
    Handle<ServerCallListener> getServerCallListener();
    void setServerCallListener(const Handle<ServerCallListener>& listener);
    Handle<AgentCallListener> getAgentCallListener();
    void setAgentCallListener(const Handle<AgentCallListener>& listener);
    // Tick of the last network change; 0 before any.
    unsigned int getNetworkChangedTicks() const { return _networkChangedTicks.load(); }
    void setNetworkChangedTicks(unsigned int ticks) { _networkChangedTicks.store(ticks); }

private:
    String _name;
    bool _debug;
    std::mutex _mutex;
    StrStrMap _configs;
    StrStrMap _statistics;
    Handle<NetDriver> _driver;
    Handle<EventManagerI> _eventManager;
    Handle<ConnectionManagerI> _connectionManager;
    Handle<AgentManagerI> _agentManager;
    String _cloudId;
    Handle<ServerCallListener> _serverCallListener;
    Handle<AgentCallListener> _agentCallListener;
    std::atomic<unsigned int> _networkChangedTicks{0};
};

} // namespace Common
