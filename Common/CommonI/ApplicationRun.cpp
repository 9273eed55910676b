// Application activation, the runtime threads, the watchdog and the configuration pass
// (see ApplicationI.h).
#include <cstdlib>
#include "Common/CommonI/Module.h"
#include <unistd.h>

#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/LocatorManagerI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"
#include "Common/CommonI/TimerManagerI.h"
#include "Common/CommonI/TraceManagerI.h"
#include "Common/Util.h"

namespace Common {

namespace {

const char kVersion[] = "3.6.40 (2433)";

// Application events carry one shared object to the processor.
class AppEventI : public EventBase {
public:
    explicit AppEventI(const Handle<Shared>& data) : EventBase(EventApp), _data(data) {}
    Handle<Shared> _data;
};

class AppEventArrayI : public AppEventArray, public EventArray {
public:
    AppEventArrayI(const Handle<EventManagerI>& manager, const Handle<AppEventProcessor>& processor)
        : EventArray(manager), _processor(processor)
    {
    }
    bool pushEvent(const Handle<Shared>& data, bool urgent) override
    {
        Handle<EventBase> event = new AppEventI(data);
        return EventArray::pushEvent(event.get(), urgent);
    }
    void onProcEvent(const Handle<EventBase>& event) override
    {
        Handle<AppEventProcessor> processor = _processor;
        Handle<AppEventI> e = event.dynamicCast<AppEventI>();
        if (processor && e) processor->onAppEvent(e->_data);
    }
    Handle<AppEventProcessor> _processor;
};

// Asks a runtime thread to stop (state 0 -> 1) and waits until it has left (state 2).
void stopThread(std::atomic<int>& state)
{
    int running = 0;
    if (!state.compare_exchange_strong(running, 1)) return;
    while (state.load() == 1) sleep(10);
}

} // namespace

// The attached objects: a leaf lock, so a handle is never copied while another thread replaces it.
#define APP_MEMBER(Type, get, set, field)                                                          \
    Handle<Type> ApplicationI::get()                                                               \
    {                                                                                              \
        std::lock_guard<std::mutex> g(_membersMutex);                                              \
        return field;                                                                              \
    }                                                                                              \
    void ApplicationI::set(const Handle<Type>& v)                                                  \
    {                                                                                              \
        Handle<Type> old = v;                                                                      \
        {                                                                                          \
            std::lock_guard<std::mutex> g(_membersMutex);                                          \
            std::swap(old, field);                                                                 \
        }                                                                                          \
    }

APP_MEMBER(NetDriver, getDriver, setDriver, _driver)
APP_MEMBER(EventManagerI, getEventManager, setEventManager, _eventManager)
APP_MEMBER(ConnectionManagerI, getConnectionManager, setConnectionManager, _connectionManager)
APP_MEMBER(AgentManagerI, getAgentManager, setAgentManager, _agentManager)
APP_MEMBER(LocateManagerI, getLocateManager, setLocateManager, _locateManager)
APP_MEMBER(AdapterManagerI, getAdapterManager, setAdapterManager, _adapterManager)
APP_MEMBER(ServerCallListener, getServerCallListener, setServerCallListener, _serverCallListener)
APP_MEMBER(AgentCallListener, getAgentCallListener, setAgentCallListener, _agentCallListener)
#undef APP_MEMBER

void ApplicationI::clearManagers()
{
    setDriver(Handle<NetDriver>());
    setEventManager(Handle<EventManagerI>());
    setConnectionManager(Handle<ConnectionManagerI>());
    setAgentManager(Handle<AgentManagerI>());
    setLocateManager(Handle<LocateManagerI>());
    setAdapterManager(Handle<AdapterManagerI>());
}

String ApplicationI::getCloudId()
{
    std::lock_guard<std::mutex> g(_membersMutex);
    return _cloudId;
}

void ApplicationI::setCloudId(const String& id)
{
    std::lock_guard<std::mutex> g(_membersMutex);
    _cloudId = id;
}

Handle<TraceManagerI> ApplicationI::getTraceManager() { return _traceManager; }
Handle<TimerManagerI> ApplicationI::getTimerManager() { return _timerManager; }

template <class F>
void ApplicationI::eachScheduler(const char* what, F f)
{
    std::set<Handle<AppScheduler>> schedulers;
    {
        RecLock lock(this);
        schedulers = _activeSchedulers;
    }
    for (const Handle<AppScheduler>& s : schedulers) {
        try {
            f(s);
        } catch (const Exception& e) {
            UTIL_LOG_ERR(kCommonModule, String("contenct:ApplicationI::") + what + " exception <" + e.reason() +
                                      "> locaction <" + e.location() + ">");
        } catch (const std::exception& e) {
            UTIL_LOG_ERR(kCommonModule, String("contenct:ApplicationI::") + what + " exception:" + e.what());
        }
    }
}

void ApplicationI::addScheduler(const Handle<AppScheduler>& scheduler)
{
    if (!scheduler) return;
    if (_state.load() < 0) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::addScheduler invalid state");
        recyleObject(Handle<Shared>(scheduler));
        return;
    }
    int state;
    {
        RecLock lock(this);
        _schedulers.insert(scheduler);
        _schedulersChanged = true;
        state = _state.load();
    }
    if (state == 1) scheduler->onActivate();
}

void ApplicationI::removeScheduler(const Handle<AppScheduler>& scheduler)
{
    RecLock lock(this);
    _schedulers.erase(scheduler);
    _schedulersChanged = true;
}

Handle<AppEventArray> ApplicationI::createEventArray(const Handle<AppEventProcessor>& processor)
{
    if (!processor) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createEventArray no processor");
        return Handle<AppEventArray>();
    }
    Handle<EventManagerI> manager = getEventManager();
    if (_state.load() < 0 || !manager) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createEventArray invalid state");
        return Handle<AppEventArray>();
    }
    return new AppEventArrayI(manager, processor);
}

Handle<ObjectAgent> ApplicationI::createAgent(const String& objectId, bool shared)
{
    Handle<AgentManagerI> agents = getAgentManager();
    if (!agents) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createAgent no agent manager:" + objectId);
        return Handle<ObjectAgent>();
    }
    if (shared) return agents->createAgent(objectId, Handle<ConnectionI>());
    ObjectId id;
    if (!decodeObjectId(objectId, id)) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createAgent invalid objectId:" + objectId);
        return Handle<ObjectAgent>();
    }
    return new ObjectAgentI(agents, id, Handle<ConnectionI>(), String());
}

Handle<ObjectAgent> ApplicationI::createAgent(const ObjectId& objectId, bool shared)
{
    Handle<AgentManagerI> agents = getAgentManager();
    if (!agents) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createAgent no agent manager");
        return Handle<ObjectAgent>();
    }
    if (shared) return agents->createAgent(objectId, Handle<ConnectionI>());
    return new ObjectAgentI(agents, objectId, Handle<ConnectionI>(), String());
}

Handle<Adapter> ApplicationI::createAdapter(const String& name, bool direct)
{
    Handle<AdapterManagerI> adapters = getAdapterManager();
    if (!adapters) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createAdapter no adapter manager:" + name);
        return Handle<Adapter>();
    }
    return adapters->createAdapter(name, direct);
}

Handle<Adapter> ApplicationI::createClientAdapter()
{
    Handle<AdapterManagerI> adapters = getAdapterManager();
    if (!adapters) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createClientAdapter no adapter manager");
        return Handle<Adapter>();
    }
    return adapters->createClientAdapter();
}

Handle<Connection> ApplicationI::createConnection(const String& protocol, bool datagram, bool security,
                                                  int compressThreshold)
{
    Handle<ConnectionManagerI> conns = getConnectionManager();
    if (!conns) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createConnection no connection manager");
        return Handle<Connection>();
    }
    return Handle<Connection>(conns->createConnection(protocol, datagram, security, compressThreshold).get());
}

Handle<Timer> ApplicationI::createTimer(const Handle<TimerListener>& listener)
{
    // A shut-down application has no timer manager: no timer rather than a throw, which would
    // free a listener that hands itself over from its constructor.
    Handle<TimerManagerI> timers = _timerManager;
    if (!timers) return Handle<Timer>();
    return timers->createTimer(listener);
}

void ApplicationI::updateIdentity(const String& identity)
{
    if (Handle<AdapterManagerI> adapters = getAdapterManager()) adapters->updateIdentity(identity);
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->updateIdentity(identity);
    if (Handle<TraceManagerI> trace = _traceManager) trace->updateIdentity(identity);
}

bool ApplicationI::activate()
{
    {
        RecLock lock(this);
        if (_state.load() != 0) {
            UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::activate invalid state");
            return false;
        }
        _state = 1;
        if (_schedulersChanged) {
            _activeSchedulers = _schedulers;
            _schedulersChanged = false;
        }
    }
    updateIdentity(getAppName());
    if (Handle<EventManagerI> events = getEventManager()) events->activate();
    if (Handle<ConnectionManagerI> conns = getConnectionManager()) conns->activate();
    if (Handle<LocateManagerI> locate = getLocateManager()) {
        if (!locate->activate()) {
            deactivate();
            return false;
        }
    }
    if (Handle<AdapterManagerI> adapters = getAdapterManager()) adapters->activate();
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->activate();
    if (Handle<TraceManagerI> trace = _traceManager) trace->activate();

    bool ok = false;
    if (_debug) {
        ok = __activated();
    } else {
        try {
            ok = __activated();
        } catch (const std::exception& e) {
            UTIL_LOG_ERR(kCommonModule, String("content:ApplicationI::activate exception:") + e.what());
        }
    }
    if (ok) return true;
    deactivate();
    return false;
}

bool ApplicationI::__activated()
{
    loadLogConfig();
    loadNetworkConfig();
    {
        RecLock lock(_schd2Mutex);
        std::set<Handle<AppScheduler>> schedulers;
        {
            RecLock appLock(this);
            schedulers = _activeSchedulers;
        }
        for (const Handle<AppScheduler>& s : schedulers)
            if (!s->onActivate()) return false;
        updateConfigs();
    }
    struct Start {
        std::atomic<int>& state;
        void* (*fn)(void*);
        const char* name;
    };
    Start threads[] = {{_run1State, &ApplicationI::run1, "run1"},
                       {_run2State, &ApplicationI::run2, "run2"},
                       {_watchDogState, &ApplicationI::runWatchDog, "runWatchDog"}};
    for (Start& t : threads) {
        t.state = 0;
        __incRefCnt();
        if (!createThread(0, t.fn, this, t.name)) {
            t.state = 2;
            __decRefCnt();
            UTIL_LOG_ERR(kCommonModule, String("content:ApplicationI::activate create thread failed:") + t.name);
        }
    }
    UTIL_LOG_IFO(kCommonModule, _appName + " ver:" + kVersion + " activated.");
    return true;
}

bool ApplicationI::onRuntimeThread() const
{
    uint64_t tid = getTid();
    return (tid == _run1Tid.load() && _run1State.load() != 2) || (tid == _run2Tid.load() && _run2State.load() != 2) ||
           (tid == _watchDogTid.load() && _watchDogState.load() != 2);
}

void ApplicationI::deactivate()
{
    // A runtime thread cannot wait for itself to stop.
    if (onRuntimeThread()) {
        indShutdown();
        return;
    }
    if (_state.load() < 1) return;
    stopThread(_watchDogState);
    stopThread(_run2State);
    eachScheduler("deactivate", [](const Handle<AppScheduler>& s) { s->onDeactivate(); });
    _state = 0;
    stopThread(_run1State);
    if (Handle<TraceManagerI> trace = _traceManager) trace->deactivate();
    if (Handle<ConnectionManagerI> conns = getConnectionManager()) conns->deactivate();
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->deactivate();
    if (Handle<EventManagerI> events = getEventManager()) events->deactivate();
    if (Handle<LocateManagerI> locate = getLocateManager()) locate->deactivate();
    if (Handle<AdapterManagerI> adapters = getAdapterManager()) adapters->deactivate();
    UTIL_LOG_IFO(kCommonModule, "content:" + _appName + " ver:" + kVersion + " deactivated.");
}

void ApplicationI::shutdown()
{
    if (_state.load() < 0) return;
    if (onRuntimeThread()) {
        indShutdown();
        return;
    }
    if (_state.load() != 0) deactivate();
    eachScheduler("shutdown", [](const Handle<AppScheduler>& s) { s->onShutdown(); });
    Handle<NetDriver> driver = getDriver();
    setDriver(Handle<NetDriver>());
    if (_ownDriver && driver) {
        _ownDriver = false;
        driver->shutdown();
    }
    if (Handle<ConnectionManagerI> conns = getConnectionManager()) conns->shutdown();
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->shutdown();
    if (Handle<EventManagerI> events = getEventManager()) events->shutdown();
    if (Handle<LocateManagerI> locate = getLocateManager()) locate->shutdown();
    if (Handle<AdapterManagerI> adapters = getAdapterManager()) adapters->shutdown();
    if (Handle<TraceManagerI> trace = _traceManager) trace->shutdown();
    if (Handle<TimerManagerI> timers = _timerManager) timers->shutdown();
    // The managers hold the application: dropping them breaks the cycle.
    clearManagers();
    _traceManager = 0;
    _timerManager = 0;
    {
        RecLock lock(this);
        _changeListeners.clear();
        _watchdogListener = 0;
        _schedulers.clear();
        _activeSchedulers.clear();
    }
    setServerCallListener(Handle<ServerCallListener>());
    setAgentCallListener(Handle<AgentCallListener>());
    logShutdown();
    _state = -1;
}

void ApplicationI::indShutdown()
{
    _shutdownRequested = true;
    setSleepSuspend(false, 0);
}

void ApplicationI::setNetworkChanged(bool networkDown)
{
    _networkDown = networkDown;
    _networkChangedTicks = getCurTicks();
    if (Handle<NetDriver> driver = getDriver()) driver->setNetworkChanged(false, networkDown);
}

void ApplicationI::setOutOfService(bool outOfService)
{
    if (outOfService) {
        _lastReportTicks = getCurTicks();
        UTIL_LOG_IFO(kCommonModule, "content:" + _appName + " set out of service");
    }
    _outOfService = outOfService;
}

void ApplicationI::setDebug(bool debug)
{
    _debug = debug;
    if (debug) {
        _lastReportTicks = getCurTicks();
        UTIL_LOG_IFO(kCommonModule, "content:" + _appName + " set debug");
    } else {
        clearDebugCounters();
    }
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

void* ApplicationI::run1(void* arg)
{
    ApplicationI* app = static_cast<ApplicationI*>(arg);
    app->_run1Tid = getTid();
    while (app->_run1State.load() == 0) {
        app->schd1();
        recyleClear();
        sleep(10);
    }
    app->_run1State = 2;
    app->__decRefCnt();
    return nullptr;
}

void ApplicationI::schd1()
{
    unsigned int now = getCurTicks();
    unsigned int gap = now - _lastSchd1Ticks.exchange(now);
    if (gap >= 60000 && !_networkDown.load()) {
        UTIL_LOG_DBG(kCommonModule, "content:Suspend " + String(gap) + " ms, setNetworkChanged");
        setNetworkChanged(false);
    }
    RecLock lock(_schd1Mutex);
    if (Handle<EventManagerI> events = getEventManager()) events->schd();
    if (Handle<ConnectionManagerI> conns = getConnectionManager()) conns->schd();
    if (Handle<LocateManagerI> locate = getLocateManager()) locate->schd();
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->schd();
    if (Handle<TraceManagerI> trace = _traceManager) trace->schd();
}

void* ApplicationI::run2(void* arg)
{
    ApplicationI* app = static_cast<ApplicationI*>(arg);
    app->_run2Tid = getTid();
    for (;;) {
        unsigned int t0 = getCurTicks();
        if (app->_run2State.load() != 0 || app->_shutdownRequested.load()) break;
        app->schd2();
        // A tick source set back (a test's clock removed) makes the pass look
        // negative: the pause stays within one period all the same.
        int left = 50 - (int)(getCurTicks() - t0);
        if (left > 50) left = 50;
        if (left >= 1) sleep(left);
    }
    app->_run2State = 2;
    if (app->_shutdownRequested.exchange(false)) app->shutdown();
    app->__decRefCnt();
    return nullptr;
}

void ApplicationI::schd2()
{
    _lastSchd2Ticks = getCurTicks();
    if (Handle<TimerManagerI> timers = _timerManager) timers->schd();
    {
        RecLock lock(this);
        if (_schedulersChanged) {
            _activeSchedulers = _schedulers;
            _schedulersChanged = false;
        }
    }
    RecLock lock(_schd2Mutex);
    updateConfigs();
    eachScheduler("schd2", [](const Handle<AppScheduler>& s) { s->onSchd(); });
}

void ApplicationI::updateConfigs()
{
    unsigned int now = getCurTicks();
    if (now - _lastUpdateTicks < 3000u) return;
    _lastUpdateTicks = now;
    if (now - _networkChangedTicks.load() > 3599999u) _networkChangedTicks = now - 3600000u;
    loadConfig();
    if (_debug) setDebugCounters();

    if (now - _lastReportTicks.load() >= 60000u) {
        String v = getStatistic("Service.Version");
        if (v.empty())
            v = getStatistic("Service.GitHash");
        else
            v = v + "-" + getStatistic("Service.GitHash");
        _lastReportTicks = now;
        String s;
        if (_outOfService) s += "<out of service>";
        if (_debug) s += "<debug>";
        String head = "content:" + _appName + " ver:" + v + " common:" + kVersion + " state is ";
        UTIL_LOG_IFO(kCommonModule, s.empty() ? head + "running." : head + s);
    }

    if (Handle<EventManagerI> events = getEventManager()) events->updateConfigs();
    if (Handle<ConnectionManagerI> conns = getConnectionManager()) conns->updateConfigs();
    if (Handle<LocateManagerI> locate = getLocateManager()) locate->updateConfigs();
    if (Handle<AdapterManagerI> adapters = getAdapterManager()) adapters->updateConfigs();
    if (Handle<AgentManagerI> agents = getAgentManager()) agents->updateConfigs();
    if (Handle<TraceManagerI> trace = _traceManager) trace->updateConfigs();
    eachScheduler("updateConfigs", [](const Handle<AppScheduler>& s) { s->onUpdateConfigs(); });

    setHostUsageStats();
    String w = getAppConfig("WatchDog");
    _watchDogEnabled = w != "0" && w != "false";
    setStatistics("WatchDog", _watchDogEnabled ? "1" : "0");
    int n = getAppConfigAsInt("WatchDog.AbortTimeoutSeconds");
    _watchDogTimeoutMs = n < 1 ? 60000 : (n <= 3600 ? n * 1000 : 3600000);

    setNetworkStats();
    if (Handle<NetDriver> driver = getDriver())
        setStatistics("Network.HealthCheck.EnabledPorts", driver->getConfig("Network.HealthCheck.EnabledPorts"));
    dumpStatistics();
}

void* ApplicationI::runWatchDog(void* arg)
{
    ApplicationI* app = static_cast<ApplicationI*>(arg);
    app->_watchDogTid = getTid();
    unsigned int t = getCurTicks();
    bool suspended = app->_background.load() || getSleepSuspend();
    int passes = 0;
    while (app->_watchDogState.load() == 0) {
        sleep(app->_watchDogStepMs);
        if (app->_watchDogState.load() != 0) break;
        if (++passes < app->_watchDogPasses) continue;
        passes = 0;
        if (app->_background.load() || getSleepSuspend() || suspended) {
            suspended = app->_background.load() || getSleepSuspend();
        } else if (app->_watchDogEnabled.load()) {
            uint64_t tid = app->watchDogCheck(app->_watchDogTimeoutMs.load());
            if (tid != 0 && getCurTicks() - t < 12000u) {
                Handle<WatchdogListener> listener = app->_watchdogListener;
                if (!(listener && listener->onWatchdogAbort(reinterpret_cast<void*>(tid)))) {
                    UTIL_LOG_ERR(kCommonModule, "content:WatchDog check failed, tid:" + String((unsigned long long)tid) +
                                              ", aborting ...");
                    logFlush();
                    usleep(500000);
                    std::abort();
                }
            }
        }
        t = getCurTicks();
    }
    app->_watchDogState = 2;
    app->__decRefCnt();
    return nullptr;
}

uint64_t ApplicationI::watchDogCheck(int timeoutMs)
{
    unsigned int now = getCurTicks();
    int d1 = (int)(now - _lastSchd1Ticks.load());
    if (d1 > 15000 && _run1Tid.load()) {
        UTIL_LOG_ERR(kCommonModule, "content:Application thread1 block over(ms): " + String(d1) +
                                  dumpStack(reinterpret_cast<void*>(_run1Tid.load()), 0));
        if (d1 > timeoutMs) return _run1Tid.load();
    }
    int d2 = (int)(now - _lastSchd2Ticks.load());
    if (d2 > 15000 && _run2Tid.load()) {
        UTIL_LOG_ERR(kCommonModule, "content:Application thread2 block over(ms): " + String(d2) +
                                  dumpStack(reinterpret_cast<void*>(_run2Tid.load()), 0));
        if (d2 > timeoutMs) return _run2Tid.load();
    }
    Handle<NetDriver> driver = getDriver();
    return driver ? driver->watchDogCheck(timeoutMs) : 0;
}

} // namespace Common
