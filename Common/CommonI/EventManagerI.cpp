// Event manager and processor threads (see EventManagerI.h).
#include "Common/CommonI/EventManagerI.h"

#include <algorithm>

#include "Common/CommonI/AgentCallI.h"

namespace Common {

namespace {
thread_local Processor* t_currentProcessor = nullptr;

void release(Shared* s)
{
    if (s)
        s->__decRefCnt();
}
} // namespace

// ------------------------------------------------------------------ queues

bool EventArray::pushEvent(EventBase* event, bool urgent) { return _manager->pushEvent(this, event, urgent); }

EventQueue::~EventQueue()
{
    for (EventItem& it : _items) {
        if (it._event) {
            release(it._event);
            release(it._array);
        }
    }
}

bool EventQueue::push(EventArray* array, EventBase* event, int& size)
{
    std::lock_guard<std::mutex> g(_mutex);
    EventItem it;
    it._array = array;
    it._event = event;
    _items.push_back(it);
    size = static_cast<int>(_items.size());
    return true;
}

void EventQueue::swap(std::deque<EventItem>& other)
{
    std::lock_guard<std::mutex> g(_mutex);
    _items.swap(other);
}

bool EventArrayQueue::push(EventArray* array)
{
    std::lock_guard<std::mutex> g(_mutex);
    for (EventArray* a : _arrays)
        if (a == array)
            return false;
    _arrays.push_back(array);
    return true;
}

bool EventArrayQueue::pop(EventArray*& array, bool urgent, int& seq)
{
    std::lock_guard<std::mutex> g(_mutex);
    for (auto it = _arrays.begin(); it != _arrays.end(); ++it) {
        EventArray* a = *it;
        std::atomic<int>& taken = urgent ? a->_urgentTaken : a->_normalTaken;
        std::atomic<int>& done = urgent ? a->_urgentDone : a->_normalDone;
        if (taken.load() != done.load())
            continue;
        _arrays.erase(it);
        seq = taken.fetch_add(1);
        array = a;
        return true;
    }
    return false;
}

void QueueStats::commit()
{
    int added = _added.load();
    if (added == 0)
        return;
    _added.fetch_sub(added);
    int in = _in.fetch_add(added) + added;
    _rate.totalAdd(added);
    if (in >= 0x60000000) {
        int cut = in - 10000;
        _in.fetch_sub(cut);
        _out.fetch_sub(cut);
    }
}

// ------------------------------------------------------------------ processor

Processor::Processor(const Handle<EventManagerI>& manager)
    : _manager(manager), _createOnExecuteSuspend(manager->_createOnExecuteSuspend), _lastStatsTicks(getCurTicks())
{
    initEvent(&_event);
}

Processor::~Processor() { uninitEvent(&_event); }

void Processor::onRun() { _manager->process(this); }

void Processor::__onSuspend(bool flag)
{
    if (!_inWork || !_inProcess)
        return;
    if (!flag && !(_createOnExecuteSuspend && _inExecute))
        return;
    _inWork = false;
    _manager->suspend(this);
}

// ------------------------------------------------------------------ manager

EventManagerI::EventManagerI(const Handle<ApplicationI>& application)
    : _application(application), _lastCreateFailTicks(getCurTicks() - 3600000u), _load(5, 60, 300, 900),
      _ratioTicks(getCurTicks())
{
    initEvent(&_wakeEvent);
    unsigned now = getCurTicks();
    long long wall = getCurTimeMs();
    for (Peak* p : {&_createThreads, &_serverWaitCall, &_serverCallPeriod}) {
        p->timeMs = wall;
        p->markTicks = now;
    }
}

EventManagerI::~EventManagerI()
{
    if (_state.load() != -1)
        uninitEvent(&_wakeEvent);
}

void EventManagerI::Peak::offer(int value)
{
    std::lock_guard<std::mutex> g(mutex);
    if (value <= mark)
        return;
    max = mark = value;
    timeMs = getCurTimeMs();
    markTicks = getCurTicks();
}

bool EventManagerI::activate()
{
    _state.store(1);
    return true;
}

void EventManagerI::wakeAll()
{
    for (int i = 0; i < _workProcessors.load() + 1; ++i)
        setEvent(&_wakeEvent);
    RecLock l(_processorsMutex);
    for (Processor* p = _freeProcessors.head(); p; p = p->_next)
        setEvent(&p->_event);
}

void EventManagerI::deactivate()
{
    while (_urgentStats.len() || _normalStats.len() || _executeStats.len() || _urgentStats._added.load() ||
           _normalStats._added.load() || _executeStats._added.load()) {
        if (_state.load() < 1 || allThreads() == 0)
            break; // nothing would run them
        setEvent(&_wakeEvent);
        Common::sleep(10);
        _urgentStats.commit();
        _normalStats.commit();
        _executeStats.commit();
    }
    if (_state.load() > 0)
        _state.store(0);
    while (allThreads() > 0) {
        wakeAll();
        Common::sleep(10);
    }
    RecLock l(_cacheMutex);
    while (CachedCall* c = _linkCacheCalls.head())
        _linkCacheCalls.unlink(c);
    _cachedCalls.clear();
}

void EventManagerI::shutdown()
{
    if (_state.exchange(-1) == -1)
        return;
    uninitEvent(&_wakeEvent);
}

bool EventManagerI::pushEvent(EventArray* array, EventBase* event, bool urgent)
{
    if (_state.load() < 1 || !array || !event)
        return false;
    static_cast<Shared*>(array)->__incRefCnt();
    static_cast<Shared*>(event)->__incRefCnt();
    int size = 0;
    (urgent ? _urgentIn : _normalIn).push(array, event, size);
    if (!t_currentProcessor)
        arrangeEvent();
    else if (size == 1)
        setEvent(&_wakeEvent);
    (urgent ? _urgentStats : _normalStats)._added.fetch_add(1);
    return true;
}

bool EventManagerI::pushExecute(ExecuteBase* task)
{
    if (_state.load() < 1 || !task)
        return false;
    static_cast<Shared*>(task)->__incRefCnt();
    int size = 0;
    _executeQueue.push(task, size);
    if (size == 1)
        setEvent(&_wakeEvent);
    _executeStats._added.fetch_add(1);
    return true;
}

bool EventManagerI::arrangeEvent()
{
    // A caller that finds the mutex taken leaves its events to the holder, which may already
    // have emptied the queues: the flag makes the holder look again after it unlocks.
    _arrangeAsked.store(true);
    bool ready = false;
    while (_arrangeAsked.load()) {
        if (!_arrangeMutex.try_lock())
            return ready;
        _arrangeAsked.store(false);
        ready |= arrangeLocked();
        _arrangeMutex.unlock();
    }
    return ready;
}

bool EventManagerI::arrangeLocked()
{
    bool ready = false;
    for (;;) {
        bool moved = false;
        for (int urgent = 1; urgent >= 0; --urgent) {
            std::deque<EventItem> items;
            (urgent ? _urgentIn : _normalIn).swap(items);
            for (EventItem& it : items) {
                moved = true;
                int size = 0;
                (urgent ? it._array->_urgentPending : it._array->_normalPending).push(it._event, size);
                if (size == 1 && (urgent ? _urgentReady : _normalReady).push(it._array)) {
                    ready = true;
                    setEvent(&_wakeEvent);
                }
            }
        }
        if (!moved)
            break;
    }
    return ready;
}

int EventManagerI::processEventArray(const Handle<Processor>& processor, EventArray* array, bool urgent, int seq)
{
    Handle<EventArray> hold(array);
    std::atomic<int>& done = urgent ? array->_urgentDone : array->_normalDone;
    while (done.load() != seq)
        waitEvent(&_wakeEvent, 100);
    std::deque<EventBase*> batch;
    (urgent ? array->_urgentPending : array->_normalPending).swap(batch);
    int count = 0;
    for (EventBase* e : batch) {
        array->onProcEvent(Handle<EventBase>(e));
        release(e);
        release(array);
        ++count;
    }
    (urgent ? processor->_urgentCount : processor->_normalCount) += count;
    done.fetch_add(1);
    return count;
}

void EventManagerI::processExecute(ExecuteBase* task)
{
    Processor* p = t_currentProcessor;
    if (p)
        p->_inExecute = true;
    // Each task starts with no current agent call and an empty last-call record.
    AgentCallI::__clearCurrentAgentCall();
    AgentCallI::__clearAgentCallLastInfo();
    task->execute();
    if (p)
        p->_inExecute = false;
    release(task);
}

void EventManagerI::processStats(Processor* p)
{
    _urgentStats._out.fetch_add(p->_urgentCount);
    _normalStats._out.fetch_add(p->_normalCount);
    _executeStats._out.fetch_add(p->_executeCount);
    p->_urgentCount = p->_normalCount = p->_executeCount = 0;
    p->_lastStatsTicks = getCurTicks();
}

void EventManagerI::process(const Handle<Processor>& processor)
{
    Processor* p = processor.get();
    t_currentProcessor = p;
    while (_state.load() > 0 && p->isRunning()) {
        if (!p->_inWork) {
            if (waitFreeProcessor(processor)) {
                t_currentProcessor = nullptr;
                return;
            }
            if (!p->_inWork) {
                assertPrint("processor->_inWork", __FILE__, __LINE__);
                continue;
            }
        }
        if (_workProcessors.load() > _maxProcessors.load()) {
            int before = _workProcessors.fetch_sub(1);
            if (before > _maxProcessors.load()) {
                p->_inWork = false;
                continue;
            }
            _workProcessors.fetch_add(1);
        }
        bool busy = false;
        ExecuteBase* task = nullptr;
        if (_executeQueue.pop(&task, 1) == 1) {
            p->_inProcess = true;
            processExecute(task);
            p->_inProcess = false;
            ++p->_executeCount;
            busy = true;
        } else {
            EventArray* array = nullptr;
            int seq = 0;
            if (_urgentReady.pop(array, true, seq)) {
                p->_inProcess = true;
                busy = processEventArray(processor, array, true, seq) > 0;
                p->_inProcess = false;
            }
            if (!busy && _normalReady.pop(array, false, seq)) {
                p->_inProcess = true;
                busy = processEventArray(processor, array, false, seq) > 0;
                p->_inProcess = false;
            }
        }
        if (!busy || getCurTicks() - p->_lastStatsTicks > 1500)
            processStats(p);
        if (!busy && !arrangeEvent()) {
            bool queued = _urgentStats.len() || _normalStats.len() || _executeStats.len();
            waitEventIdle(&_wakeEvent, queued ? 100 : -1);
        }
    }
    t_currentProcessor = nullptr;
    if (p->_inWork) {
        p->_inWork = false;
        _workProcessors.fetch_sub(1);
    }
    RecLock l(_processorsMutex);
    _processors.erase(processor);
}

bool EventManagerI::waitFreeProcessor(const Handle<Processor>& processor)
{
    Processor* p = processor.get();
    while (_state.load() > 0) {
        if (_workProcessors.load() < _maxProcessors.load()) {
            int before = _workProcessors.fetch_add(1);
            if (before < _maxProcessors.load()) {
                p->_inWork = true;
                return false;
            }
            _workProcessors.fetch_sub(1);
        }
        bool woken;
        {
            RecLock l(_processorsMutex);
            _freeProcessors.pushFront(p);
            {
                TmpUnlock u(_processorsMutex);
                arrangeEvent();
                processStats(p);
                woken = waitEventIdle(&p->_event, _parkMs);
            }
            _freeProcessors.unlink(p);
            if (!woken) {
                _processors.erase(processor);
                return true;
            }
        }
    }
    RecLock l(_processorsMutex);
    _processors.erase(processor);
    return true;
}

void EventManagerI::createProcessor()
{
    if (_state.load() < 1 || _workProcessors.load() >= _maxProcessors.load())
        return;
    RecLock l(_processorsMutex);
    if (Processor* parked = _freeProcessors.head()) {
        setEvent(&parked->_event);
        return;
    }
    if (static_cast<int>(_processors.size()) >= _maxThreads)
        return;
    unsigned now = getCurTicks();
    if (now - _lastCreateFailTicks < 15000u)
        return;
    int before = _workProcessors.fetch_add(1);
    if (before >= _maxProcessors.load()) {
        _workProcessors.fetch_sub(1);
        return;
    }
    Handle<Processor> p = new Processor(this);
    _processors.insert(p);
    _createThreads.offer(static_cast<int>(_processors.size()));
    if (p->startRun(0, "Processor")) {
        _lastCreateFailTicks = now - 3600000u;
    } else {
        _workProcessors.fetch_sub(1);
        _lastCreateFailTicks = now;
        UTIL_LOG_ERR("Common", "content:EventManagerI::createProcessors failed");
        _processors.erase(p);
    }
}

void EventManagerI::suspend(const Handle<Processor>&)
{
    _workProcessors.fetch_sub(1);
    createProcessor();
}

void EventManagerI::schd()
{
    std::unique_lock<std::mutex> stats(_statsMutex);
    int ok = _serverSuccessNew.load();
    _serverSuccessNew.fetch_sub(ok);
    int failed = _serverFailedNew.load();
    _serverFailedNew.fetch_sub(failed);
    _serverSuccessTotal += ok;
    _serverFailedTotal += failed;
    _serverCallRate.totalAdd(ok + failed);
    unsigned now = getCurTicks();
    if (now - _lastCommitTicks > 1000) {
        _urgentStats.commit();
        _normalStats.commit();
        _executeStats.commit();
        _lastCommitTicks = now;
        int len = _urgentStats.len() + _normalStats.len() + _executeStats.len();
        _load << static_cast<unsigned>(len < 0 ? 0 : len);
    }
    stats.unlock();
    cacheExpire(now);
    createProcessor();
}

void EventManagerI::cacheSave(const Handle<CachedCall>& call, int seconds)
{
    if (seconds <= 0 || _state.load() <= 0 || !call || call->_magic.empty())
        return;
    RecLock l(_cacheMutex);
    auto key = std::make_pair(call->_magic, call->_cmd);
    if (_cachedCalls.count(key))
        return;
    _cachedCalls[key] = call;
    unsigned now = getCurTicks();
    call->cacheExpireTicks = now + static_cast<unsigned>(std::min(seconds, 180)) * 1000u;
    call->cacheCheckTicks = now;
    _linkCacheCalls.pushBack(call.get());
}

Handle<CachedCall> EventManagerI::cacheLoad(const Stream& magic, const String& cmd)
{
    if (magic.empty())
        return Handle<CachedCall>();
    RecLock l(_cacheMutex);
    auto it = _cachedCalls.find(std::make_pair(magic, cmd));
    return it == _cachedCalls.end() ? Handle<CachedCall>() : it->second;
}

int EventManagerI::cacheCount()
{
    RecLock l(_cacheMutex);
    return _linkCacheCalls.size();
}

void EventManagerI::cacheExpire(unsigned int now)
{
    RecLock l(_cacheMutex);
    while (CachedCall* c = _linkCacheCalls.head()) {
        if (now - c->cacheCheckTicks < 15000u)
            break;
        _linkCacheCalls.unlink(c);
        if (static_cast<int>(now - c->cacheExpireTicks) >= 0) {
            _cachedCalls.erase(std::make_pair(c->_magic, c->_cmd)); // may free c
        } else {
            c->cacheCheckTicks = now;
            _linkCacheCalls.pushBack(c);
        }
    }
}

void EventManagerI::startServerCall() { _serverWaitCall.offer(_serverWaitCalls.fetch_add(1) + 1); }

void EventManagerI::stopServerCall(bool success, int periodMs)
{
    _serverWaitCalls.fetch_sub(1);
    _serverCallPeriod.offer(periodMs);
    (success ? _serverSuccessNew : _serverFailedNew).fetch_add(1);
}

int EventManagerI::allThreads()
{
    RecLock l(_processorsMutex);
    return static_cast<int>(_processors.size());
}

int EventManagerI::freeThreads()
{
    RecLock l(_processorsMutex);
    return _freeProcessors.size();
}

void EventManagerI::updateConfigs()
{
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    ApplicationI* app = _application.get();
    int v = longProcessTimeMs.load();
    app->getAppConfigAsInt("EventManager.LongProcessTimeMs", v);
    longProcessTimeMs.store(clamp(v, 10, 3600000));
    v = _maxProcessors.load();
    app->getAppConfigAsInt("EventManager.MaxProcessors", v);
    _maxProcessors.store(clamp(v, 1, 16));
    v = _createOnExecuteSuspend ? 1 : 0;
    app->getAppConfigAsInt("EventManager.CreateProcessorOnExeucteSuspend", v);
    _createOnExecuteSuspend = v == 1;
    v = _maxThreads;
    app->getAppConfigAsInt("EventManager.MaxThreads", v);
    _maxThreads = clamp(v, _maxProcessors.load() + 16, 100000);
    v = _failRatioIntervalMs / 1000;
    app->getAppConfigAsInt("EventManager.FailRatioIntval", v);
    _failRatioIntervalMs = clamp(v, 10, 86400) * 1000;
    _rpcLogLevel = app->getAppConfigAsInt("RpcLogToInfo") != 0 ? 2 : 3;
    bool verbose = app->getAppConfigAsInt("EventManager.StatisticsVerbose") > 0;

    unsigned now = getCurTicks();
    for (Peak* p : {&_createThreads, &_serverWaitCall, &_serverCallPeriod}) {
        std::lock_guard<std::mutex> g(p->mutex);
        if (now - p->markTicks > 86399999u) {
            p->mark /= 2;
            p->markTicks = now;
        }
    }

    std::lock_guard<std::mutex> stats(_statsMutex);
    app->setStatisticsLong("EventManager.LongProcessTimeMs", longProcessTimeMs.load());
    app->setStatisticsLong("EventManager.MaxProcessors", _maxProcessors.load());
    app->setStatisticsLong("EventManager.MaxThreads", _maxThreads.load());
    app->setStatisticsLong("EventManager.CreateProcessorOnExeucteSuspend", _createOnExecuteSuspend ? 1 : 0);
    app->setStatisticsLong("EventManager.WorkProcessors", _workProcessors.load());
    app->setStatisticsLong("EventManager.AllThreads", allThreads());
    app->setStatisticsLong("EventManager.FreeThreads", freeThreads());
    float l1, l2, l3;
    _load.read(l1, l2, l3);
    app->setStatistics("EventManager.Load", String::formatString("%.2f %.2f %.2f", l1, l2, l3));
    if (verbose) {
        const char* names[] = {"Urgent", "Normal", "Execute"};
        QueueStats* stats[] = {&_urgentStats, &_normalStats, &_executeStats};
        for (int i = 0; i < 3; ++i) {
            String base = String("EventManager.") + names[i];
            app->setStatisticsLong(base + "Len", stats[i]->len());
            app->setStatisticsLong(base + "In", stats[i]->_in.load());
            app->setStatisticsLong(base + "Out", stats[i]->_out.load());
            app->setStatisticsLong(base + "Pps", stats[i]->_rate.totalAvg());
        }
    }
    app->setStatisticsLong("EventManager.CacheCalls", cacheCount());
    app->setStatisticsLong("EventManager.ServerWaitCall", _serverWaitCalls.load());
    app->setStatisticsLong("EventManager.ServerSuccessCall", _serverSuccessTotal);
    app->setStatisticsLong("EventManager.ServerFailedCall", _serverFailedTotal);
    app->setStatisticsLong("EventManager.ServerAvgCall", _serverCallRate.totalAvg());
    if (now - _ratioTicks > static_cast<unsigned>(_failRatioIntervalMs)) {
        long long okSince = _serverSuccessTotal - _ratioBaseSuccess;
        long long failSince = _serverFailedTotal - _ratioBaseFailed;
        long long all = okSince + failSince;
        app->setStatisticsLong("EventManager.ServerCallFailRatioBp", all ? failSince * 10000 / all : 0);
        _ratioBaseSuccess = _serverSuccessTotal;
        _ratioBaseFailed = _serverFailedTotal;
        _ratioTicks = now;
    }
    const char* fmt = "%04d/%02d/%02d %02d:%02d:%02d:%03d";
    struct {
        const char* name;
        Peak* peak;
    } peaks[] = {{"EventManager.MaxCreateThreads", &_createThreads},
                 {"EventManager.MaxServerWaitCall", &_serverWaitCall},
                 {"EventManager.MaxServerCallPeriod", &_serverCallPeriod}};
    for (auto& pk : peaks) {
        std::lock_guard<std::mutex> g(pk.peak->mutex);
        app->setStatisticsLong(pk.name, pk.peak->max);
        app->setStatistics(String(pk.name) + "Time", getTimeStr(fmt, pk.peak->timeMs));
    }
}

} // namespace Common
