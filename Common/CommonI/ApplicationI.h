// The application object of the RPC runtime: name and identity, settings (local map, the
// configuration file with ENC(...) values, name prefixes), statistics, the scheduler registry,
// the network driver and the managers it hands to connections and calls, and the runtime threads
// "run1" (manager ticks, 10 ms), "run2" (timers, settings, schedulers, 50 ms) and "runWatchDog"
// (stalled threads, 10 s).
//
// Locks: the RecMutex base is the application lock (settings, statistics, scheduler registry);
// _schd1Mutex and _schd2Mutex are held while "run1" and "run2" do their work; _membersMutex (a
// leaf, never held across a call) guards the driver, the managers, the call listeners and the
// cloud id. deactivate and shutdown take no other lock: they stop the threads through their
// state words. The managers hold the application: shutdown (or clearManagers, for a bare
// application the host wired up itself) breaks that cycle.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "Common/Application.h"
#include "Common/Common.h"
#include "Common/Pbe.h"

namespace Common {

class EventManagerI;
class ConnectionManagerI;
class AgentManagerI;
class LocateManagerI;
class AdapterManagerI;
class TraceManagerI;
class TimerManagerI;

// Whether s begins with prefix (the configuration keys' prefix match).
inline bool startsWith(const String& s, const String& prefix)
{
    return s.size() >= prefix.size() && s.subequ(0, prefix);
}

class ApplicationI : public Application, public RecMutex {
public:
    // The full runtime: reads the configuration file, creates a driver when none is given and the
    // managers. Throws Exception ("invalid appName:...", "create NetDriver failed").
    // The initial setting "Config.PassPhrase" (kept out of the settings) replaces the pass phrase
    // of ENC(...) values.
    ApplicationI(const String& appName, const String& configFile, const Handle<NetDriver>& driver,
                 const StrStrMap& configs);
    // A bare application for components tested on their own: settings and statistics only, no
    // driver, no managers, no file; a host may attach a driver and managers with the setters.
    explicit ApplicationI(const String& name, bool debug = false);
    ~ApplicationI() override;

    // ---- identity
    Handle<NetDriver> getDriver() override;
    String getAppName() override { return _appName; }
    String getPrefixName() override { return _prefixName; }
    String getDataCenter() override { return _dataCenter; }
    String getBalanceSuffix() override { return _balanceSuffix; }
    int getBalanceIndex() override { return _balanceIndex; }
    int getReplicaCount() override { return _replicaCount; }
    int getReplicaIndex() override { return _replicaIndex; }
    String getCloudId() override;
    void setCloudId(const String& id);
    String getReplicaAppName(int balanceIndex, int replicaCount, int replicaIndex);
    String getReplicaName(const String& name, int balanceIndex, int replicaCount, int replicaIndex);
    const StrVec& configPrefixes() const { return _configPrefixes; }

    // ---- settings
    void setConfig(const String& key, const String& value) override;
    bool getConfig(const String& key, String& value) override;
    bool getConfigAsInt(const String& key, int& value) override;
    void setServerConfigs(const StrStrMap& configs) override;
    bool setServerConfigs(const String& text) override;
    String getAppConfig(const String& key) override;
    bool getAppConfig(const String& key, String& value) override;
    int getAppConfigAsInt(const String& key) override;
    bool getAppConfigAsInt(const String& key, int& value) override;
    void getAppConfigs(StrStrMap& out) override;
    void getAppConfigs(const String& prefix, StrStrMap& out) override;
    void getAppConfigs(const StrVec& keys, StrStrMap& out) override;
    void addChangeListener(const String& key, const Handle<ChangeListener>& listener) override;
    void removeChangeListener(const String& key, const Handle<ChangeListener>& listener) override;
    void indConfigChanged() override {}

    // Reads the configuration file when its size or time changed; true when it was parsed.
    bool loadConfig();
    // The text with its ENC(...) segments decrypted; key only names the setting in the warning
    // about a segment that does not decrypt.
    String __getPlainValue(const String& text, const String& key = String());
    void loadLogConfig();
    void loadNetworkConfig();

    // ---- statistics
    void setStatistics(const String& name, const String& value) override;
    void setStatisticsLong(const String& name, long long value) override;
    long long addStatisticsLong(const String& name, long long delta) override;
    String getStatistic(const String& name) override;
    bool getStatistic(const String& name, String& value) override;
    // Kept for the call layer's existing callers: the same as getStatistic.
    bool getStatistics(const String& name, String& value) { return getStatistic(name, value); }
    void getStatistics(StrStrMap& out) override;
    void getStatistics(const String& prefix, StrStrMap& out) override;
    void getStatistics(const StrVec& names, StrStrMap& out) override;
    void setNetworkStats();
    void setHostUsageStats();
    void setDebugCounters();
    void clearDebugCounters();
    // The statistics file text (both maps, aligned columns).
    String statisticsText();
    void dumpStatistics();

    // ---- activation and threads
    void addScheduler(const Handle<AppScheduler>& scheduler) override;
    void removeScheduler(const Handle<AppScheduler>& scheduler) override;
    void setWatchdogListener(const Handle<WatchdogListener>& listener) override { _watchdogListener = listener; }
    void setServerCallListener(const Handle<ServerCallListener>& listener) override;
    void setAgentCallListener(const Handle<AgentCallListener>& listener) override;
    Handle<ServerCallListener> getServerCallListener();
    Handle<AgentCallListener> getAgentCallListener();
    Handle<AppEventArray> createEventArray(const Handle<AppEventProcessor>& processor) override;
    Handle<ObjectAgent> createAgent(const String& objectId, bool shared) override;
    Handle<ObjectAgent> createAgent(const ObjectId& objectId, bool shared) override;
    Handle<Connection> createConnection(const String& protocol, bool datagram, bool security,
                                        int compressThreshold) override;
    Handle<Adapter> createAdapter(const String& name, bool direct) override;
    Handle<Adapter> createClientAdapter() override;
    Handle<Timer> createTimer(const Handle<TimerListener>& listener) override;
    void updateIdentity(const String& identity) override;
    bool activate() override;
    void deactivate();
    void shutdown();
    void indShutdown() override;
    bool isShutdown() override { return _state.load() < 0; }
    void setNetworkChanged(bool networkDown) override;
    // Tick of the last network change.
    unsigned int getNetworkChangedTicks() const { return _networkChangedTicks.load(); }
    void setNetworkChangedTicks(unsigned int ticks) { _networkChangedTicks.store(ticks); }
    void refresh() override {}
    void setBackground(bool background) override { _background = background; }
    void setOutOfService(bool outOfService) override;
    bool isOutOfService() override { return _outOfService; }
    void setDebug(bool debug) override;
    bool isDebug() override { return _debug; }
    int state() const { return _state.load(); }
    bool watchDogEnabled() const { return _watchDogEnabled.load(); }
    int watchDogTimeoutMs() const { return _watchDogTimeoutMs.load(); }

    bool __activated();
    void updateConfigs();
    void schd1();
    void schd2();
    // The id of a runtime or driver thread blocked longer than timeoutMs, or 0.
    uint64_t watchDogCheck(int timeoutMs);
    static void* run1(void* app);
    static void* run2(void* app);
    static void* runWatchDog(void* app);
    // True on one of the three runtime threads.
    bool onRuntimeThread() const;

    Handle<EventManagerI> getEventManager();
    Handle<ConnectionManagerI> getConnectionManager();
    Handle<AgentManagerI> getAgentManager();
    Handle<LocateManagerI> getLocateManager();
    Handle<AdapterManagerI> getAdapterManager();
    // For a bare application whose host makes and ticks the driver and managers itself.
    void setDriver(const Handle<NetDriver>& driver);
    void setEventManager(const Handle<EventManagerI>& manager);
    void setConnectionManager(const Handle<ConnectionManagerI>& manager);
    void setAgentManager(const Handle<AgentManagerI>& manager);
    void setLocateManager(const Handle<LocateManagerI>& manager);
    void setAdapterManager(const Handle<AdapterManagerI>& manager);
    // Drops the driver and the managers (they hold the application).
    void clearManagers();
    Handle<TraceManagerI> getTraceManager();
    Handle<TimerManagerI> getTimerManager();
    // The ticks at run1's last pass: a test that moves a fake clock waits for it, as a gap of a
    // minute between passes reads as a suspended device.
    unsigned int lastSchd1Ticks() const { return _lastSchd1Ticks.load(); }

    // Watchdog pacing: one sleep of _watchDogStepMs, a check every _watchDogPasses sleeps
    // (500 ms and 20: every 10 s). Tests shorten the sleep.
    int _watchDogStepMs = 500;
    int _watchDogPasses = 20;

private:
    void construct(const String& appName, const StrStrMap& configs, bool full);
    // Fills in the application's own values for negative arguments; false for a refused combination.
    bool replicaParts(int& balanceIndex, int& replicaCount, int& replicaIndex, String& suffix);
    bool readConfigs(const StrStrMap& map, const String& key, String& value);
    template <class F> void eachScheduler(const char* what, F f);

    String _appName;
    String _prefixName;
    String _dataCenter;
    String _balanceSuffix;
    int _balanceIndex = -1;
    int _replicaCount = 0;
    int _replicaIndex = 0;
    String _cloudId;
    Handle<NetDriver> _driver;
    Handle<EventManagerI> _eventManager;
    Handle<ConnectionManagerI> _connectionManager;
    Handle<AgentManagerI> _agentManager;
    Handle<LocateManagerI> _locateManager;
    Handle<AdapterManagerI> _adapterManager;
    Handle<TraceManagerI> _traceManager;
    Handle<TimerManagerI> _timerManager;
    std::atomic<unsigned int> _networkChangedTicks{0};
    std::atomic<bool> _networkDown{false};
    std::atomic<int> _state{0};
    bool _ownDriver = false;
    std::atomic<bool> _shutdownRequested{false};
    std::atomic<bool> _background{false};
    std::atomic<bool> _outOfService{false};
    std::atomic<bool> _debug{false};
    std::atomic<int> _run1State{2};
    std::atomic<int> _run2State{2};
    std::atomic<int> _watchDogState{2};
    RecMutex _schd1Mutex;
    RecMutex _schd2Mutex;
    std::mutex _membersMutex;
    String _configFile;
    StrVec _configPrefixes;
    std::map<String, std::set<Handle<ChangeListener>>> _changeListeners;
    Handle<WatchdogListener> _watchdogListener;
    Handle<ServerCallListener> _serverCallListener;
    Handle<AgentCallListener> _agentCallListener;
    std::atomic<unsigned int> _lastReportTicks{0};
    unsigned int _lastUpdateTicks = 0;
    StrStrMap _serverConfigs;
    StrStrMap _configs;
    long long _configFileSize = 0;
    long long _configFileTime = 0;
    StrStrMap _fileConfigs;
    Handle<Pbe> _pbe;
    StrStrMap _plainValues;
    StrStrMap _statistics;
    std::map<String, long long> _statisticsLong;
    std::set<Handle<AppScheduler>> _schedulers;
    bool _schedulersChanged = false;
    std::set<Handle<AppScheduler>> _activeSchedulers;
    std::atomic<uint64_t> _run1Tid{0};
    std::atomic<uint64_t> _run2Tid{0};
    std::atomic<uint64_t> _watchDogTid{0};
    std::atomic<unsigned int> _lastSchd1Ticks{0};
    std::atomic<unsigned int> _lastSchd2Ticks{0};
    std::atomic<bool> _watchDogEnabled{true};
    std::atomic<int> _watchDogTimeoutMs{60000};
    String _passPhrase;
};

} // namespace Common
