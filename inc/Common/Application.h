// The per-process runtime of the RPC framework as its users see it: the application object, the
// schedulers it ticks, its listeners, application event queues and timers.
//
// Threads: every operation may be called from any thread. Schedulers are called on the runtime's
// own threads ("run2" for onSchd and onUpdateConfigs); timers fire on "run2" as well.
#pragma once

#include "Common/Common.h"
#include "Common/Net.h"
#include "Common/Rpc.h"

namespace Common {

// A component ticked by the application.
class AppScheduler : virtual public Shared {
public:
    // Once at activation, or at registration when already active; false aborts the activation.
    virtual bool onActivate() = 0;
    virtual void onDeactivate() = 0;
    virtual void onShutdown() = 0;
    // About every 50 ms on "run2".
    virtual void onSchd() = 0;
    // About every 3 s on "run2".
    virtual void onUpdateConfigs() {}
};

// Registered per key; the runtime never calls it (settings are polled every 3 s).
class ChangeListener : virtual public Shared {
public:
    virtual void onConfigChanged(const String&) {}
};

// Told the id of a thread the watchdog found blocked; true lets the process go on.
class WatchdogListener : virtual public Shared {
public:
    virtual bool onWatchdogAbort(void* tid) = 0;
};

// Receives the data posted to an application event array, one event at a time.
class AppEventProcessor : virtual public Shared {
public:
    virtual void onAppEvent(const Handle<Shared>& data) = 0;
};

class AppEventArray : virtual public Shared {
public:
    // False when the queue refuses the event (application not running).
    virtual bool pushEvent(const Handle<Shared>& data, bool urgent) = 0;
};

class Timer;
class TimerListener : virtual public Shared {
public:
    virtual void onTimeout(const Handle<Timer>& timer) = 0;
};

// A one-shot or periodic timer on the application's wheel (millisecond resolution, fired on "run2").
class Timer : virtual public Shared {
public:
    // A negative length is ignored.
    virtual void start(int timeoutMs, bool periodic) = 0;
    // The length of the running or last started period; -1 when stopped.
    virtual int timeout() = 0;
    virtual void stop() = 0;
    // As stop, and the listener is dropped: no callback ever again.
    virtual void close() = 0;
};

class Application : virtual public Shared {
public:
    // Null (with an error line) when the name is invalid or no driver can be made.
    static Handle<Application> create(const String& appName, const String& configFile,
                                      const Handle<NetDriver>& driver, const StrStrMap& configs);
    // Name grammar: prefix[.dataCenter][.balanceSuffix][[.]count-index].
    static bool decodeAppName(const String& name, String& prefix, String& dataCenter, String& balanceSuffix,
                              int& replicaCount, int& replicaIndex);
    static String encodeAppName(const String& prefix, const String& dataCenter, const String& balanceSuffix,
                                int replicaCount, int replicaIndex);

    virtual Handle<NetDriver> getDriver() = 0;
    virtual void setConfig(const String& key, const String& value) = 0;
    virtual bool getConfig(const String& key, String& value) = 0;
    virtual bool getConfigAsInt(const String& key, int& value) = 0;
    virtual void setServerConfigs(const StrStrMap& configs) = 0;
    virtual bool setServerConfigs(const String& text) = 0;
    virtual String getAppConfig(const String& key) = 0;
    virtual bool getAppConfig(const String& key, String& value) = 0;
    virtual int getAppConfigAsInt(const String& key) = 0;
    virtual bool getAppConfigAsInt(const String& key, int& value) = 0;
    virtual void getAppConfigs(StrStrMap& out) = 0;
    virtual void getAppConfigs(const String& prefix, StrStrMap& out) = 0;
    virtual void getAppConfigs(const StrVec& keys, StrStrMap& out) = 0;
    virtual void addScheduler(const Handle<AppScheduler>& scheduler) = 0;
    virtual void removeScheduler(const Handle<AppScheduler>& scheduler) = 0;
    virtual void addChangeListener(const String& key, const Handle<ChangeListener>& listener) = 0;
    virtual void removeChangeListener(const String& key, const Handle<ChangeListener>& listener) = 0;
    virtual void setWatchdogListener(const Handle<WatchdogListener>& listener) = 0;
    // Told of finished server and agent calls by the call machinery; the application only keeps them.
    virtual void setServerCallListener(const Handle<ServerCallListener>& listener) = 0;
    virtual void setAgentCallListener(const Handle<AgentCallListener>& listener) = 0;
    virtual Handle<AppEventArray> createEventArray(const Handle<AppEventProcessor>& processor) = 0;
    // A proxy of the object named by the text (or id); shared proxies come from the agent manager's
    // cache. Empty when the text does not parse or the application has no agent manager.
    virtual Handle<ObjectAgent> createAgent(const String& objectId, bool shared) = 0;
    virtual Handle<ObjectAgent> createAgent(const ObjectId& objectId, bool shared) = 0;
    // A new RPC connection of the protocol ("tcp", "stcp", "tls", ...), not yet connected; empty
    // when the connection manager is not active.
    virtual Handle<Connection> createConnection(const String& protocol, bool datagram, bool security,
                                                int compressThreshold) = 0;
    // A named adapter (id "<application name>.<name>"; a direct one publishes its endpoints in its
    // object ids) or the anonymous client adapter; empty for an empty name or after shutdown.
    virtual Handle<Adapter> createAdapter(const String& name, bool direct) = 0;
    virtual Handle<Adapter> createClientAdapter() = 0;
    virtual Handle<Timer> createTimer(const Handle<TimerListener>& listener) = 0;
    virtual void updateIdentity(const String& identity) = 0;
    virtual bool activate() = 0;
    virtual void indShutdown() = 0;
    virtual bool isShutdown() = 0;
    virtual void indConfigChanged() = 0;
    virtual void setNetworkChanged(bool networkDown) = 0;
    virtual void refresh() = 0;
    virtual void setBackground(bool background) = 0;
    virtual void setOutOfService(bool outOfService) = 0;
    virtual bool isOutOfService() = 0;
    virtual void setDebug(bool debug) = 0;
    virtual bool isDebug() = 0;
    virtual String getAppName() = 0;
    virtual String getPrefixName() = 0;
    virtual String getDataCenter() = 0;
    virtual String getBalanceSuffix() = 0;
    virtual int getBalanceIndex() = 0;
    virtual int getReplicaCount() = 0;
    virtual int getReplicaIndex() = 0;
    virtual String getCloudId() = 0;
    virtual void setStatistics(const String& name, const String& value) = 0;
    virtual void setStatisticsLong(const String& name, long long value) = 0;
    virtual long long addStatisticsLong(const String& name, long long delta) = 0;
    virtual String getStatistic(const String& name) = 0;
    virtual bool getStatistic(const String& name, String& value) = 0;
    virtual void getStatistics(StrStrMap& out) = 0;
    virtual void getStatistics(const String& prefix, StrStrMap& out) = 0;
    virtual void getStatistics(const StrVec& names, StrStrMap& out) = 0;
    ~Application() override {}
};

} // namespace Common
