// The worker pool of one application. Events posted to an EventArray run one batch at a time
// per array and priority, in posting order, on whichever Processor takes the array; tasks
// (ExecuteBase) run alone. At most _maxProcessors processors are in work at once: a handler that
// blocks (waitEvent, sleep) leaves work and another processor is woken or started; idle
// processors park up to _parkMs and then end.
// Threads: any thread may post. Each queue has its own mutex held for one operation only;
// _processorsMutex guards _processors and _freeProcessors; no lock is held while a handler runs.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "Common/Common.h"
#include "Common/Util.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/IntrusiveList.h"

namespace Common {

enum EventType {
    EventRecvData = 0,
    EventAgentCall = 1,
    EventServerCall = 2,
    EventConnSchd = 3,
    EventConnRelease = 4,
    EventConnClose = 5,
    EventApp = 0x10000,
};

class EventBase : virtual public Shared {
public:
    explicit EventBase(int type) : _type(type) {}
    int _type;
};

class ExecuteBase : virtual public Shared {
public:
    virtual void execute() = 0;
};

// A FIFO of referenced items under its own mutex; destroying it releases what is left.
template <class T>
class ItemQueue {
public:
    ~ItemQueue()
    {
        for (T item : _items)
            static_cast<Shared*>(item)->__decRefCnt();
    }
    bool push(T item, int& size)
    {
        std::lock_guard<std::mutex> g(_mutex);
        _items.push_back(item);
        size = static_cast<int>(_items.size());
        return true;
    }
    void swap(std::deque<T>& other)
    {
        std::lock_guard<std::mutex> g(_mutex);
        _items.swap(other);
    }
    int pop(T* out, int max)
    {
        std::lock_guard<std::mutex> g(_mutex);
        int n = 0;
        while (n < max && !_items.empty()) {
            out[n++] = _items.front();
            _items.pop_front();
        }
        return n;
    }

private:
    std::mutex _mutex;
    std::deque<T> _items;
};

class EventManagerI;

// What the call cache keeps of a finished server call (server calls derive from it): the
// caller's magic and the operation make the key; the cache links its entries by _cachePrev/Next.
class CachedCall : virtual public Shared {
public:
    Stream _magic;
    String _cmd;
    unsigned int cacheExpireTicks = 0;
    unsigned int cacheCheckTicks = 0;
    CachedCall* _prev = nullptr;
    CachedCall* _next = nullptr;
    bool _linked = false;
};

class EventArray : virtual public Shared {
public:
    explicit EventArray(const Handle<EventManagerI>& manager) : _manager(manager) {}
    virtual void onProcEvent(const Handle<EventBase>& event) = 0;
    bool pushEvent(EventBase* event, bool urgent);

    Handle<EventManagerI> _manager;
    std::atomic<int> _urgentTaken{0};
    std::atomic<int> _urgentDone{0};
    std::atomic<int> _normalTaken{0};
    std::atomic<int> _normalDone{0};
    ItemQueue<EventBase*> _urgentPending;
    ItemQueue<EventBase*> _normalPending;
};

struct EventItem {
    EventArray* _array = nullptr;
    EventBase* _event = nullptr;
};

class EventQueue {
public:
    ~EventQueue();
    bool push(EventArray* array, EventBase* event, int& size);
    void swap(std::deque<EventItem>& other);

private:
    std::mutex _mutex;
    std::deque<EventItem> _items;
};

class EventArrayQueue {
public:
    // False when the array is already listed.
    bool push(EventArray* array);
    // The first array whose batch of this priority is not running; seq is its old taken count.
    bool pop(EventArray*& array, bool urgent, int& seq);

private:
    std::mutex _mutex;
    std::list<EventArray*> _arrays;
};

class QueueStats {
public:
    void commit();
    int len() const { return _in.load() - _out.load(); }
    std::atomic<int> _added{0};
    std::atomic<int> _in{0};
    std::atomic<int> _out{0};
    TotalTool _rate;
};

class Processor : public Thread {
public:
    explicit Processor(const Handle<EventManagerI>& manager);
    ~Processor() override;
    void onRun() override;
    void __onSuspend(bool flag) override;

    Handle<EventManagerI> _manager;
    bool _inWork = true;
    bool _inProcess = false;
    bool _inExecute = false;
    bool _createOnExecuteSuspend = false;
    unsigned int _lastStatsTicks = 0;
    int _normalCount = 0;
    int _urgentCount = 0;
    int _executeCount = 0;
    Event _event;
    Processor* _prev = nullptr;
    Processor* _next = nullptr;
    bool _linked = false;
};

class EventManagerI : virtual public Shared {
public:
    explicit EventManagerI(const Handle<ApplicationI>& application);
    ~EventManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void schd();
    void updateConfigs();

    bool pushEvent(EventArray* array, EventBase* event, bool urgent);
    bool pushExecute(ExecuteBase* task);

    void createProcessor();
    void suspend(const Handle<Processor>& processor);
    void process(const Handle<Processor>& processor);
    bool waitFreeProcessor(const Handle<Processor>& processor);
    bool arrangeEvent();
    bool arrangeLocked();
    int processEventArray(const Handle<Processor>& processor, EventArray* array, bool urgent, int seq);
    void processExecute(ExecuteBase* task);
    void processStats(Processor* processor);

    // Keeps an answered call for min(seconds, 180) s under its magic and operation; a call without
    // a magic is never kept, and a key already present keeps its first call.
    void cacheSave(const Handle<CachedCall>& call, int seconds);
    // Null when absent or when the magic is empty.
    Handle<CachedCall> cacheLoad(const Stream& magic, const String& cmd);
    int cacheCount();

    void startServerCall();
    void stopServerCall(bool success, int periodMs);

    int workProcessors() const { return _workProcessors.load(); }
    int allThreads();
    int freeThreads();

    Handle<ApplicationI> _application;
    std::atomic<int> longProcessTimeMs{9000};
    std::atomic<int> _rpcLogLevel{3};
    std::atomic<int> _state{0};
    Event _wakeEvent;
    std::atomic<int> _maxProcessors{1};
    std::atomic<bool> _createOnExecuteSuspend{false};
    std::atomic<int> _maxThreads{10000};
    // How long an idle processor parks before its thread ends.
    int _parkMs = 180000;
    std::mutex _arrangeMutex;
    // Set by every arrange; a holder of _arrangeMutex passes again while it is set.
    std::atomic<bool> _arrangeAsked{false};
    EventQueue _urgentIn;
    EventQueue _normalIn;
    EventArrayQueue _urgentReady;
    EventArrayQueue _normalReady;
    ItemQueue<ExecuteBase*> _executeQueue;
    RecMutex _processorsMutex;
    std::atomic<int> _workProcessors{0};
    std::set<Handle<Processor>> _processors;
    unsigned int _lastCreateFailTicks;
    IntrusiveList<Processor> _freeProcessors;
    QueueStats _urgentStats;
    QueueStats _normalStats;
    QueueStats _executeStats;
    LoadTool _load;
    unsigned int _lastCommitTicks = 0;
    // The counters schd ("run1") adds up and updateConfigs ("run2") publishes.
    std::mutex _statsMutex;
    std::atomic<int> _serverWaitCalls{0};
    std::atomic<int> _serverSuccessNew{0};
    std::atomic<int> _serverFailedNew{0};
    long long _serverSuccessTotal = 0;
    long long _serverFailedTotal = 0;
    TotalTool _serverCallRate;
    int _failRatioIntervalMs = 60000;
    long long _ratioBaseSuccess = 0;
    long long _ratioBaseFailed = 0;
    unsigned int _ratioTicks;

    // A peak with the decaying mark it must beat.
    struct Peak {
        int max = 0;
        long long timeMs = 0;
        int mark = 0;
        unsigned int markTicks = 0;
        std::mutex mutex;
        void offer(int value);
    };
    Peak _createThreads;
    Peak _serverWaitCall;
    Peak _serverCallPeriod;

    RecMutex _cacheMutex;
    std::map<std::pair<Stream, String>, Handle<CachedCall>> _cachedCalls;
    IntrusiveList<CachedCall> _linkCacheCalls;

private:
    void cacheExpire(unsigned int now);
    void wakeAll();
};

} // namespace Common
