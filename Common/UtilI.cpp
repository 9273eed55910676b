// Locks, events, thread-local slots, shared objects and deferred release, exceptions, agents,
// threads, sleep, clocks, random values and the measuring tools.
#include "Common/Common.h"
#include "Common/Util.h"
#include "platform/clock/wall_clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Common {

// ---------------------------------------------------------------------------
// Assertions, atomics, raw mutexes
// ---------------------------------------------------------------------------

void assertPrint(const char* expr, const char* file, int line)
{
    log(file, file ? std::strlen(file) : 0, "", 0, line, 0, "assert",
        String::formatString("content:%s,%s,%d", expr ? expr : "", file ? file : "", line));
}

// Flushes by hand because abort() need not write out stdio buffers, and the message would be lost
// when stdout is a pipe or a file.
void assertFatal(const char* expr, const char* file, int line)
{
    std::printf("Assert fatal error:%s,%s,%d", expr ? expr : "", file ? file : "", line);
    std::fflush(stdout);
    std::abort();
}

// Returns the value from before the addition: with v at 5 and delta 3 it returns 5 and leaves 8.
int atomAdd(int volatile& v, int delta)
{
    return __atomic_fetch_add(&v, delta, __ATOMIC_ACQ_REL);
}

bool initMutex(void* m, bool recursive)
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT);
    bool ok = pthread_mutex_init(static_cast<pthread_mutex_t*>(m), &a) == 0;
    pthread_mutexattr_destroy(&a);
    return ok;
}

void uninitMutex(void* m) { pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m)); }
bool lockMutex(void* m) { return pthread_mutex_lock(static_cast<pthread_mutex_t*>(m)) == 0; }
bool trylockMutex(void* m) { return pthread_mutex_trylock(static_cast<pthread_mutex_t*>(m)) == 0; }
bool unlockMutex(void* m) { return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)) == 0; }

// Gives the current Thread its suspend hook before yielding the processor. A thread not started
// through Thread has no hook and only yields.
void schd_release(bool flag)
{
    if (Thread* t = Thread::getCurThread()) t->__onSuspend(flag);
    sched_yield();
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

// Spins briefly (holds are short), then sleeps on the word marked "waiters".
void Lock::lockSlow() const
{
    for (int i = 0; i < 100; ++i) {
        // Reset on each pass, because a failed compare-exchange overwrites it with the value it
        // found.
        int free = 0;
        // The plain load comes first so that spinning threads mostly read the word instead of
        // contending to write it.
        if (_w.load(std::memory_order_relaxed) == 0 &&
            _w.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        __builtin_ia32_pause();
    }
    // Stores 2 even when this exchange wins the lock, since the winner cannot tell whether others
    // still sleep. FUTEX_WAIT sleeps only if the word is still 2, so a release between the
    // exchange and the call is not missed.
    while (_w.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<int*>(&_w), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void Lock::wakeOne() const
{
    syscall(SYS_futex, reinterpret_cast<int*>(&_w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// _depth counts the locks beyond the first, and an _owner of 0 means nobody holds the mutex. Three
// nested lock() calls leave _depth at 2.
RecMutex::RecMutex() : _depth(0), _tmpCount(0), _owner(0) { initMutex(&_m, true); }
RecMutex::~RecMutex() { uninitMutex(&_m); }

void RecMutex::lock() const
{
    // Trying first keeps the free and the re-entrant case short. Only a thread that is about to
    // block runs the suspend hook, and it does so before it waits.
    if (pthread_mutex_trylock(&_m) != 0) {
        schd_release(false);
        pthread_mutex_lock(&_m);
    }
    uint64_t self = getTid();
    // Relaxed order is enough: _owner equals this thread's id only if this thread stored it, and
    // _depth changes only while the mutex is held.
    if (_owner.load(std::memory_order_relaxed) == self) ++_depth;
    else _owner.store(self, std::memory_order_relaxed);
}

void RecMutex::unlock() const
{
    if (_owner.load(std::memory_order_relaxed) != getTid()) {
        assertPrint("0", __FILE__, __LINE__);
        return;
    }
    // The owner is cleared before the real unlock. Afterwards another thread may already have
    // stored its own id, which a late 0 would wipe out.
    if (_depth == 0) _owner.store(0, std::memory_order_relaxed);
    else --_depth;
    pthread_mutex_unlock(&_m);
}

// Opens the mutex fully, however deeply the caller holds it, and returns the number of levels for
// tmpLock(). With _depth at 2 it unlocks three times and returns 3. A caller that is not the owner
// gets 0.
int RecMutex::tmpUnlock() const
{
    if (_owner.load(std::memory_order_relaxed) != getTid()) {
        assertPrint("0", __FILE__, __LINE__);
        return 0;
    }
    int n = _depth + 1;
    ++_tmpCount;
    _depth = 0;
    _owner.store(0, std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) pthread_mutex_unlock(&_m);
    return n;
}

void RecMutex::tmpLock(int n) const
{
    // A 0 from a refused tmpUnlock() ends here, so _tmpCount goes down only where it went up.
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) lock();
    // Done after relocking, so that _tmpCount is changed only by the holder of the mutex.
    --_tmpCount;
}

int RecMutex::depthOfCaller() const
{
    return _owner.load(std::memory_order_relaxed) == getTid() ? _depth + 1 : 0;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

bool initEvent(Event* e)
{
    e->count.store(0);
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) return false;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // Must stay the same clock that waitEvent() reads for its deadline. It also keeps timeouts
    // unaffected by changes to the wall time.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    bool ok = pthread_cond_init(&e->cond, &a) == 0;
    pthread_condattr_destroy(&a);
    if (!ok) {
        pthread_mutex_destroy(&e->mutex);
        return false;
    }
    return true;
}

void uninitEvent(Event* e)
{
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
}

void* createEvent()
{
    Event* e = new Event;
    if (!initEvent(e)) {
        delete e;
        return nullptr;
    }
    return e;
}

void destroyEvent(void* p)
{
    if (!p) {
        assertPrint("pEvent", __FILE__, __LINE__);
        return;
    }
    Event* e = static_cast<Event*>(p);
    uninitEvent(e);
    delete e;
}

void setEvent(void* p)
{
    if (!p) {
        assertPrint("pEvent", __FILE__, __LINE__);
        return;
    }
    Event* e = static_cast<Event*>(p);
    pthread_mutex_lock(&e->mutex);
    // The event counts signals like a semaphore, up to 8. Each one lets a single wait through, and
    // further signals are merged once 8 are pending.
    if (e->count.load() < 8) e->count.fetch_add(1);
    pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

namespace {
thread_local bool t_idleWait = false;
}

// Waits like waitEvent() but without __sysSuspend(), which can add a 10 ms pause and runs the
// thread's hook. The thread-local flag carries that choice into waitEvent().
bool waitEventIdle(void* p, int ms)
{
    t_idleWait = true;
    bool ok = waitEvent(p, ms);
    t_idleWait = false;
    return ok;
}

// Returns true after consuming one signal, and false on a null event, a timeout or a failed wait.
// A negative ms waits without limit, while 0 gives up almost at once if nothing is pending.
bool waitEvent(void* p, int ms)
{
    if (!p) {
        assertPrint("pEvent", __FILE__, __LINE__);
        return false;
    }
    Event* e = static_cast<Event*>(p);
    pthread_mutex_lock(&e->mutex);
    while (e->count.load() <= 0) {
        Thread* t = t_idleWait ? nullptr : Thread::getCurThread();
        if (t) {
            // The mutex is open during the suspend call, which may sleep, so that setEvent() is
            // not held up. A signal sent meanwhile finds no waiter on the condition, hence the
            // second look at the count before waiting.
            pthread_mutex_unlock(&e->mutex);
            t->__sysSuspend(true);
            pthread_mutex_lock(&e->mutex);
            if (e->count.load() > 0) break;
        }
        int rc;
        if (ms >= 0) {
            // pthread_cond_timedwait takes an absolute time with nanoseconds below one second. At
            // 10.7 s, a wait of 1500 ms first gives 11 s and 1,200,000,000 ns, which the carry
            // turns into 12.2 s.
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            ts.tv_sec += ms / 1000;
            ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec += 1;
                ts.tv_nsec -= 1000000000L;
            }
            rc = pthread_cond_timedwait(&e->cond, &e->mutex, &ts);
        } else {
            rc = pthread_cond_wait(&e->cond, &e->mutex);
        }
        // A timeout counts as failure only if no signal came in at the same moment. With a signal
        // pending, the loop ends and the call succeeds.
        if (rc != 0 && e->count.load() <= 0) {
            pthread_mutex_unlock(&e->mutex);
            return false;
        }
    }
    e->count.fetch_sub(1);
    pthread_mutex_unlock(&e->mutex);
    return true;
}

// ---------------------------------------------------------------------------
// Thread-local slots
// ---------------------------------------------------------------------------

TLS::TLS() { pthread_key_create(&_key, nullptr); }
TLS::~TLS() { pthread_key_delete(_key); }

// May be called again: once a key exists, later calls return true and keep the first destructor.
bool TlsSlot::init(void (*dtor)(void*))
{
    if (_ok) return true;
    _ok = pthread_key_create(&_key, dtor) == 0;
    return _ok;
}

TlsSlot::~TlsSlot()
{
    if (_ok) pthread_key_delete(_key);
}

// ---------------------------------------------------------------------------
// Shared objects: deferred release
// ---------------------------------------------------------------------------

namespace {

// Holds objects for a while before letting go of them, in two generations. New handles join
// current, a rotation moves them to previous, and the next rotation drops them.
struct RecycleBin {
    RecMutex lock;
    std::vector<Handle<Shared>> current;
    std::vector<Handle<Shared>> previous;
    unsigned stamp = 0;
};

RecycleBin& recycleBin()
{
    static RecycleBin* bin = new RecycleBin; // lives for the whole process
    return *bin;
}

} // namespace

// Delays the release of h by keeping a handle for at least 5000 ms. If current was stamped at 0, a
// call at 6000 frees previous, moves current into its place and starts a new generation with h.
// Rotation happens only inside these calls, so the last objects stay until recyleClear().
void recyleObject(const Handle<Shared>& h)
{
    RecycleBin& bin = recycleBin();
    RecLock l(bin.lock);
    std::vector<Handle<Shared>> released; // destroyed first, still under the lock
    // Ages are unsigned 32-bit differences, which stay right when the tick counter wraps.
    unsigned now = getCurTicks();
    if (bin.current.empty()) {
        bin.stamp = now;
    } else if (now - bin.stamp >= 5000) {
        released.swap(bin.previous);
        bin.previous.swap(bin.current);
        bin.stamp = now;
    }
    bin.current.push_back(h);
}

void recyleClear()
{
    RecycleBin& bin = recycleBin();
    RecLock l(bin.lock);
    std::vector<Handle<Shared>> a, b;
    // Empties the bin only when the current generation began at least 10000 ms ago, so a recent
    // object keeps its delay.
    if (bin.current.empty() || getCurTicks() - bin.stamp < 10000) return;
    // The handles move to local vectors first. A destructor that calls recyleObject() then adds to
    // the bin and not to a vector that is being cleared, and the recursive lock lets it in.
    a.swap(bin.current);
    b.swap(bin.previous);
    a.clear();
    b.clear();
}

void __throwNullHandle()
{
    throw Exception(String("null pointer") + dumpStack(nullptr, 0));
}

// ---------------------------------------------------------------------------
// Exceptions, agents, values
// ---------------------------------------------------------------------------

Exception::Exception(const String& reason, const char* file, int line)
    : _reason(reason), _location(String(file) + ":" + String(line))
{
}

Exception::~Exception() {}

const char* Exception::what() const noexcept { return _reason.c_str(); }

ObjectAgent::~ObjectAgent() {}

// Lets the literal 0 stand for an empty agent. Any other number throws.
Agent::Agent(int zero)
{
    if (zero != 0) throw Exception("invalid agent", __FILE__, __LINE__);
}

ObjectAgent* Agent::operator->() const
{
    ObjectAgent* a = _agent.get();
    if (!a) throw Exception("null agent", __FILE__, __LINE__);
    return a;
}

// Compares field by field, and the first difference decides. It uses the same five fields as
// operator==; a field added to one must go into the other, or ordered containers and equality
// would disagree.
bool Endpoint::operator<(const Endpoint& o) const
{
    if (this == &o) return false;
    if (protocol != o.protocol) return protocol < o.protocol;
    if (host != o.host) return host < o.host;
    if (port != o.port) return port < o.port;
    if (compressThreshold != o.compressThreshold) return compressThreshold < o.compressThreshold;
    return options < o.options;
}

bool Endpoint::operator==(const Endpoint& o) const
{
    return protocol == o.protocol && host == o.host && port == o.port &&
           compressThreshold == o.compressThreshold && options == o.options;
}

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

namespace {
std::atomic<int64_t (*)()> g_tickSource{nullptr};
}

// Replaces the clock behind getMonoTicks() and getCurTicks(); null brings CLOCK_MONOTONIC back.
// Timed waits in waitEvent() read the system clock directly and do not follow the replacement.
void setTickSource(int64_t (*fn)()) { g_tickSource.store(fn); }

long long getMonoTicks()
{
    if (auto fn = g_tickSource.load(std::memory_order_relaxed)) return fn();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Keeps the low 32 bits, so the value wraps after about 49.7 days. Compare ticks by unsigned
// subtraction, never with <: from 0xFFFFFFF0 to 0x10 the difference is 32.
unsigned int getCurTicks() { return static_cast<unsigned int>(getMonoTicks()); }
void initCurTicks() {}

// The platform's wall clock, which tests set.
long long getCurTimeMs()
{
    const int64_t us = wexo::platform::wallNowUs();
    // Rounds down for times before 1970 as well: -1 us becomes -1 ms, where plain division would
    // give 0.
    return static_cast<long long>(us >= 0 ? us / 1000 : (us - 999) / 1000);
}

long long getCurTimeUs() { return static_cast<long long>(wexo::platform::wallNowUs()); }

// fmt is a printf format that receives seven ints in this order: year, month, day, hour, minute,
// second, millisecond. The time is local, and a null fmt or a failed conversion gives an empty
// string.
String getTimeStr(const char* fmt, long long ms)
{
    // Rounding down keeps milli within 0 to 999. For ms = -1, secs is -1 and milli is 999.
    time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int milli = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    struct tm tmv;
    if (!fmt || !localtime_r(&secs, &tmv)) return String();
    char buf[256];
    int n = std::snprintf(buf, sizeof(buf), fmt, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                          tmv.tm_min, tmv.tm_sec, milli);
    if (n < 0) return String();
    // snprintf returns the length the full text would have had, so longer results are cut to the
    // 255 characters that the buffer holds.
    if (n >= static_cast<int>(sizeof(buf))) n = sizeof(buf) - 1;
    return String(buf, n);
}

uint64_t getTid() { return static_cast<uint64_t>(pthread_self()); }

int getPid()
{
    static const int pid = static_cast<int>(::getpid());
    return pid;
}

// ---------------------------------------------------------------------------
// Random values
// ---------------------------------------------------------------------------

namespace {
std::atomic<unsigned long long> g_seed{static_cast<unsigned long long>(getCurTimeMs())};
}

// Returns a value from 0 to n with n included: getRand(5) takes the remainder by 6 and gives 0 to
// 5.
unsigned int getRand(unsigned int n)
{
    if (n == 0) return 0;
    unsigned long long old = g_seed.load(std::memory_order_relaxed);
    unsigned long long next;
    do {
        // A failed exchange reloads old, so the step is computed again from the newest seed and no
        // two successful callers use the same step.
        next = old * 214013ULL + 2531011ULL;
    } while (!g_seed.compare_exchange_weak(old, next, std::memory_order_relaxed));
    // Drops the low 16 bits, which repeat soonest in a generator of this kind, and mixes in the
    // thread id.
    unsigned int value = static_cast<unsigned int>(next >> 16) ^ static_cast<unsigned int>(getTid());
    // Here n + 1 would wrap to 0 and the remainder would divide by zero.
    if (n == 0xFFFFFFFFu) return value;
    return value % (n + 1);
}

String randString()
{
    unsigned a = getRand(0xFFFFFFFFu);
    unsigned b = getRand(0xFFFFFFFFu);
    return String::formatString("%08X%08X", a, b);
}

// ---------------------------------------------------------------------------
// Sleep
// ---------------------------------------------------------------------------

namespace {

// State shared by all callers of sleep(): the event on which suspended sleepers block, the time
// from which they do so, and the shortest sleep allowed.
struct SleepTool {
    Event event;
    std::atomic<long long> deadline{0}; // monotonic ms, 0 when not armed
    std::atomic<int> minInterval{0};
    SleepTool() { initEvent(&event); }
};

SleepTool& sleepTool()
{
    static SleepTool* t = new SleepTool; // lives for the whole process
    return *t;
}

void sleepMs(long long ms)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into ts, so after a signal the loop sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

// Sleeps at least 10 ms, or the configured minimum if that is longer. It is also the point where
// setSleepSuspend() takes hold: a caller that wakes after the armed deadline stays here until the
// suspension is lifted.
void sleep(int ms)
{
    SleepTool& tool = sleepTool();
    int minInterval = tool.minInterval.load();
    if (ms < minInterval) ms = minInterval;
    if (ms <= 10) ms = 10;
    if (Thread* t = Thread::getCurThread()) t->__sysSuspend(true);
    // ms is at least 10 here, so the cast cannot turn a negative number into a huge one. A single
    // sleep is capped at 4294967 ms, about 71.6 minutes.
    sleepMs(static_cast<unsigned>(ms) > 4294967u ? 4294967LL : ms);
    long long deadline = tool.deadline.load();
    if (deadline != 0 && getMonoTicks() >= deadline) {
        waitEvent(&tool.event, -1);
        // One release sets the event once, and each sleeper that wakes sets it again for the next.
        // If a new suspension was armed meanwhile, the chain stops here.
        if (tool.deadline.load() == 0) setEvent(&tool.event); // pass the wake-up on
    }
}

// Turning it on arms a deadline timeoutMs ahead; until then sleep() behaves as usual. Threads that
// never call sleep() are not held.
void setSleepSuspend(bool on, int timeoutMs)
{
    SleepTool& tool = sleepTool();
    if (on) {
        logFmt(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, 2, "Common",
               "content:setSleepSuspend start timeout:%d", timeoutMs);
        // Forget wake-ups left from an earlier release, so the new suspension holds.
        pthread_mutex_lock(&tool.event.mutex);
        tool.event.count.store(0);
        pthread_mutex_unlock(&tool.event.mutex);
        long long d = getMonoTicks() + timeoutMs;
        // 0 means not armed, so a deadline that happens to be 0 is stored as 1.
        tool.deadline.store(d != 0 ? d : 1);
    } else {
        logFmt(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, 2, "Common",
               "content:setSleepSuspend stop");
        // The deadline is cleared before the event is set. In the other order, a woken sleeper
        // could still see it armed and not pass the wake-up on.
        tool.deadline.store(0);
        setEvent(&tool.event);
    }
}

bool getSleepSuspend() { return sleepTool().deadline.load() != 0; }

void setSleepMinInterval(int ms)
{
    logFmt(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, 2, "Common",
           "content:setSleepMinInterval:%d", ms);
    sleepTool().minInterval.store(ms);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

namespace {

// Set by the constructor and cleared by the destructor. getCurThread() returns a stored pointer
// only if it finds this mark.
constexpr uint32_t kThreadMarker = 0x37217856;
std::atomic<bool> g_realtime{false};

TLS& curThreadSlot()
{
    static TLS* slot = new TLS; // lives for the whole process
    return *slot;
}

// Runs a plain function as a Thread. The reference dropped in onRun() is the one createThread()
// took; the one from startRun() keeps the object alive until __entry() is done with it.
class InnerThread : public Thread {
public:
    InnerThread(void* (*fn)(void*), void* arg) : _fn(fn), _arg(arg) {}
    void onRun() override
    {
        _fn(_arg);
        __decRefCnt();
    }

private:
    void* (*_fn)(void*);
    void* _arg;
};

} // namespace

// Maps the caller's scale to a real-time priority, with -1 for default scheduling. 1 gives 98, 2
// to 255 give 99, and from 256 on the offset is removed, so 306 gives 50.
int threadSchedPriority(int priority)
{
    if (priority <= 0) return -1;
    if (priority == 1) return 98;
    if (priority < 256) return 99;
    return priority - 256;
}

void setThreadRealtime(bool on) { g_realtime.store(on); }

// _state only moves forward: 0 new, 1 started, then one step for a stop request and one for the
// end of the run. It reaches 3 when both have happened and does not return to 0, so an object runs
// at most once.
Thread::Thread() : _marker(kThreadMarker), _state(0), _stamp(0) { _name[0] = 0; }

Thread::~Thread() { _marker = 0; }

Thread* Thread::getCurThread()
{
    Thread* t = static_cast<Thread*>(curThreadSlot().get());
    return (t && t->_marker == kThreadMarker) ? t : nullptr;
}

bool Thread::startRun(int priority, const char* name)
{
    if (_state.fetch_add(1) != 0) {
        _state.fetch_sub(1);
        return false;
    }
    // This reference belongs to the new thread and is dropped at the end of __entry(). It must
    // exist before pthread_create, as the thread can finish before that call returns.
    __incRefCnt();
    ThreadWatcher::instance(); // made (and hooked to process exit) before any thread can use it
    if (name && *name) {
        // Linux limits thread names to 15 characters plus the terminator, and pthread_setname_np
        // refuses longer ones. strncpy adds no terminator when it fills all 15, hence the next
        // line.
        std::strncpy(_name, name, 15);
        _name[15] = 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int sched = threadSchedPriority(priority);
    bool realtime = sched >= 0 && g_realtime.load();
    if (realtime) {
        struct sched_param sp;
        int maxPrio = sched_get_priority_max(SCHED_RR);
        sp.sched_priority = sched > maxPrio ? maxPrio : (sched < 1 ? 1 : sched);
        // Without explicit scheduling, the new thread would inherit its creator's policy and
        // ignore the two settings below.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &sp);
    }
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &Thread::__entry, this);
    if (rc != 0 && realtime) {
        // Real-time scheduling refused (no privilege): run with the default policy.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&tid, &attr, &Thread::__entry, this);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Steps past the started state, so that a later stopRun() returns at once and another
        // startRun() is still refused.
        _state.fetch_add(1);
        __decRefCnt();
        return false;
    }
    return true;
}

// The order at the end matters. The watcher holds raw pointers, so the thread leaves it while its
// reference is still held. The state step then frees a waiting stopRun(), and the reference goes
// last because dropping it may delete t.
void* Thread::__entry(void* self)
{
    Thread* t = static_cast<Thread*>(self);
    ThreadWatcher::instance()->start(t);
    if (t->_name[0]) pthread_setname_np(pthread_self(), t->_name);
    curThreadSlot().set(t);
    t->onRun();
    curThreadSlot().set(nullptr);
    ThreadWatcher::instance()->stop();
    t->_state.fetch_add(1);
    t->__decRefCnt();
    return nullptr;
}

// Only the first request on a started thread takes effect, moving _state from 1 to 2. With wait
// set, it polls until __entry() adds its own step and makes it 3.
void Thread::stopRun(bool wait)
{
    if (_state.fetch_add(1) != 1) {
        _state.fetch_sub(1);
        return;
    }
    // A thread that waited for itself would never return, since the final step comes only after
    // onRun() ends.
    if (!wait || getCurThread() == this) return;
    while (_state.load() == 2) Common::sleep(10);
}

// Limits how often a thread may pass here. _stamp trails the clock by at most 1000 ms and each
// call uses up 10, so 100 calls in a burst go through and the next one sleeps 10 ms. Time spent
// idle restores the allowance, but never above 1000 ms.
void Thread::__sysSuspend(bool flag)
{
    unsigned now = getCurTicks();
    if (_stamp == 0 || now - _stamp > 1000) _stamp = now - 1000;
    // Calls sleepMs() and not sleep(), which would come back into this method.
    if (now - _stamp <= 9) sleepMs(10);
    _stamp += 10;
    __onSuspend(flag);
}

bool createThread(int priority, void* (*fn)(void*), void* arg, const char* name)
{
    InnerThread* t = new InnerThread(fn, arg);
    t->__incRefCnt(); // dropped by the worker after fn returns
    // After a successful start, t must not be touched: the worker may already have finished and
    // dropped the last reference. On failure fn has not run, so arg is still the caller's to
    // release.
    if (!t->startRun(priority, name)) {
        t->__decRefCnt();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Thread watch
// ---------------------------------------------------------------------------

struct ThreadWatcher::Impl {
    RecMutex lock;
    // Raw pointers keyed by getTid(). An entry exists only between start() and stop(), both called
    // by the thread itself.
    std::map<uint64_t, Thread*> threads;
    void* waitEvent = nullptr;
};

namespace {
void watcherAtExit() { ThreadWatcher::instance()->shutdown(1000); }
} // namespace

ThreadWatcher::ThreadWatcher() : _impl(new Impl) {}

ThreadWatcher* ThreadWatcher::instance()
{
    // Never destroyed: threads still running after exit may call stop().
    static ThreadWatcher* w = [] {
        ThreadWatcher* n = new ThreadWatcher;
        std::atexit(watcherAtExit);
        return n;
    }();
    return w;
}

void ThreadWatcher::start(Thread* t)
{
    RecLock l(_impl->lock);
    _impl->threads[getTid()] = t;
}

void ThreadWatcher::stop()
{
    RecLock l(_impl->lock);
    _impl->threads.erase(getTid());
    // The last thread to leave wakes shutdown(), which sets waitEvent only while it waits.
    if (_impl->threads.empty() && _impl->waitEvent) setEvent(_impl->waitEvent);
}

int ThreadWatcher::count() const
{
    RecLock l(_impl->lock);
    return static_cast<int>(_impl->threads.size());
}

// Asks the registered threads to stop, waits up to waitMs for them to leave, and returns how many
// are still registered.
int ThreadWatcher::shutdown(int waitMs)
{
    RecLock l(_impl->lock);
    if (_impl->threads.empty()) return 0;
    for (auto& kv : _impl->threads) {
        std::printf("system exit, thread %lld is running, terminate.\r\n", static_cast<long long>(kv.first));
        // Must not wait here: a leaving thread needs this lock in stop(), so it could not finish.
        kv.second->stopRun(false);
    }
    std::fflush(stdout);
    void* ev = createEvent();
    _impl->waitEvent = ev;
    long long deadline = getMonoTicks() + waitMs;
    {
        // Opens the lock for the wait so that threads can remove themselves, and takes it again at
        // the end of the block.
        TmpUnlock u(_impl->lock);
        while (count() > 0) {
            // Recomputed on each pass, so an early wake-up does not lengthen the total wait.
            long long left = deadline - getMonoTicks();
            if (left <= 0 || !Common::waitEvent(ev, static_cast<int>(left))) break;
        }
    }
    // Cleared under the lock before the event is destroyed, so stop() cannot signal a deleted
    // event.
    _impl->waitEvent = nullptr;
    destroyEvent(ev);
    return static_cast<int>(_impl->threads.size());
}

// ---------------------------------------------------------------------------
// Load and totals
// ---------------------------------------------------------------------------

LoadTool::LoadTool(unsigned interval, unsigned period1, unsigned period2, unsigned period3)
    : _avg{0, 0, 0}, _decay{0, 0, 0}, _last(0), _intervalMs(interval * 1000)
{
    unsigned periods[3] = {period1, period2, period3};
    if (interval == 0) throw Exception("invalid params", __FILE__, __LINE__);
    for (int i = 0; i < 3; ++i) {
        // Each period must exceed twice the interval: with 5, the smallest allowed is 11. The
        // 64-bit product keeps the doubling from wrapping.
        if (periods[i] == 0 || periods[i] <= 2ULL * interval) throw Exception("invalid params", __FILE__, __LINE__);
        // Fixed point with 2048 as 1.0. An interval of 5 and a period of 60 give exp(-1/12) *
        // 2048, stored as 1884.
        _decay[i] = static_cast<unsigned>(std::exp(-static_cast<double>(interval) / periods[i]) * 2048.0);
    }
}

// Takes at most one sample per interval; earlier ones are ignored. After a gap of more than two
// intervals the old averages say nothing about the present, so they restart at 0 and that sample
// only sets the time.
LoadTool& LoadTool::operator<<(unsigned sample)
{
    unsigned now = getCurTicks();
    unsigned since = now - _last;
    if (since <= _intervalMs) return *this;
    if (since > 2 * _intervalMs) {
        _avg[0] = _avg[1] = _avg[2] = 0;
        _last = now;
        return *this;
    }
    // Advances by one interval and not to now, so small delays do not add up.
    _last += _intervalMs;
    // 64-bit products: large samples neither wrap nor need capping.
    unsigned long long s = static_cast<unsigned long long>(sample) * 2048ULL;
    // Each average keeps its decay share and takes the rest from the sample. From 0, a sample of 4
    // (s = 8192) with decay 1884 gives 164 * 8192 >> 11 = 656, which is 0.32.
    for (int i = 0; i < 3; ++i)
        _avg[i] = (_decay[i] * _avg[i] + (2048ULL - _decay[i]) * s) >> 11;
    return *this;
}

void LoadTool::read(float& first, float& second, float& third) const
{
    float* out[3] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
        // Adding 10 of 2048, about 0.005, rounds to the nearest hundredth: 656 becomes 666, and
        // 66600 >> 11 gives 32 hundredths.
        unsigned long long a = _avg[i] + 10;
        unsigned long long whole = a >> 11;
        unsigned long long hundredths = ((a & 2047) * 100) >> 11;
        *out[i] = static_cast<float>(static_cast<double>(whole) + static_cast<double>(hundredths) / 100.0);
    }
}

TotalTool::TotalTool() : _times{}, _counts{}, _index(0) {}

// Collects amounts in a ring of 32 slots, each open for 100 ms from its first entry. Slots start
// more than 100 ms apart, so the ring reaches back past the 3000 ms that totalAvg() looks at.
void TotalTool::totalAdd(int n)
{
    if (n <= 0) return;
    unsigned now = getCurTicks();
    if (now - _times[_index] > 100) {
        _index = (_index + 1) % 32;
        _times[_index] = now;
        _counts[_index] = n;
    } else {
        _counts[_index] += n;
    }
}

// Returns the average amount per second over at most the last 3 seconds, walking from the newest
// slot back. With 30 added 100 ms ago and 50 added 400 ms ago, it gives 80 * 1000 / 400 = 200.
int TotalTool::totalAvg() const
{
    unsigned now = getCurTicks();
    long long sum = 0;
    unsigned elapsed = 0;
    int i = _index;
    for (int k = 0; k < 32; ++k) {
        // totalAdd() ignores amounts of 0 or less, so a count of 0 marks a slot not used yet.
        if (_counts[i] == 0) break;
        elapsed = now - _times[i];
        if (elapsed > 3000) {
            elapsed = 3000;
            break;
        }
        sum += _counts[i];
        // Steps back one slot without a negative index: from 0 it goes to 31.
        i = (i + 31) % 32;
    }
    if (sum == 0 || elapsed == 0) return 0;
    return static_cast<int>(sum * 1000 / elapsed);
}

// ---------------------------------------------------------------------------
// Platform hooks
// ---------------------------------------------------------------------------

void schdUsage(int) {}
// The usage queries report failure and leave their output arguments untouched, so callers must
// check the result before using them.
bool getCpuUsage(int&, double&, double&, double&) { return false; }
bool getNetUsage(const String&, double&, double&) { return false; }
bool getMemUsage(int, long long&, long long&, long long&) { return false; }
String dumpStack(void*, int) { return String(); }
bool loadPemslLib(const String&) { return true; }

} // namespace Common
