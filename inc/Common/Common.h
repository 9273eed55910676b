// Base types of the Common framework: locks, reference counting and handles,
// byte streams and strings, exceptions, threads and time, and the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <pthread.h>
#include <set>
#include <sys/single_threaded.h>
#include <vector>

#include "Common/StreamBody.h"

namespace Common {

class String;
class Stream;
class StreamBuffer;
class Thread;

// ---------------------------------------------------------------------------
// Assertions, atomics, raw mutexes
// ---------------------------------------------------------------------------

// Logs "content:<expr>,<file>,<line>" at level 0 under module "assert" and returns.
void assertPrint(const char* expr, const char* file, int line);
// Prints "Assert fatal error:<expr>,<file>,<line>" and aborts.
[[noreturn]] void assertFatal(const char* expr, const char* file, int line);

#define COMMON_ASSERT(cond) \
    do { if (!(cond)) ::Common::assertPrint(#cond, __FILE__, __LINE__); } while (0)
#define COMMON_ASSERT_FATAL(cond) \
    do { if (!(cond)) ::Common::assertFatal(#cond, __FILE__, __LINE__); } while (0)

// Atomic add with acquire-release ordering; returns the value before the addition.
int atomAdd(int volatile& v, int delta);
inline int atomAdd(std::atomic<int>& v, int delta) { return v.fetch_add(delta, std::memory_order_relaxed); }
inline int atomSwap(std::atomic<int>& v, int value) { return v.exchange(value); }

// Raw mutex functions on caller storage (a pthread_mutex_t).
bool initMutex(void* m, bool recursive);
void uninitMutex(void* m);
bool lockMutex(void* m);
bool trylockMutex(void* m);
bool unlockMutex(void* m);

// Tells the calling framework thread it is about to block, then yields.
void schd_release(bool flag);

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

// Plain (non-recursive) mutex: one futex word (0 free, 1 held, 2 held with
// waiters). Taking and releasing it uncontended is one atomic operation each;
// setting it up is no call at all.
class Lock {
public:
    Lock() = default;
    ~Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool lock() const
    {
        // While the process has one thread nobody can race (the C library
        // does the same for its own locks); a new thread starts after a full barrier.
        if (__libc_single_threaded && _w.load(std::memory_order_relaxed) == 0) {
            _w.store(1, std::memory_order_relaxed);
            return true;
        }
        int free = 0;
        if (!_w.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) lockSlow();
        return true;
    }
    bool unlock() const
    {
        if (__libc_single_threaded) {
            _w.store(0, std::memory_order_relaxed);
            return true;
        }
        if (_w.exchange(0, std::memory_order_release) == 2) wakeOne();
        return true;
    }

private:
    void lockSlow() const;
    void wakeOne() const;
    mutable std::atomic<int> _w{0};
};

// Holds one lock for a scope.
class BufferLock {
public:
    explicit BufferLock(const Lock& l) : _l(l) { _l.lock(); }
    ~BufferLock() { _l.unlock(); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    const Lock& _l;
};

// Holds two locks, the one at the lower address taken first; one lock when both are the same.
class BufferLock2 {
public:
    BufferLock2(const Lock& a, const Lock& b)
        : _first(&a < &b ? &a : &b), _second(&a == &b ? nullptr : (&a < &b ? &b : &a))
    {
        _first->lock();
        if (_second) _second->lock();
    }
    ~BufferLock2()
    {
        _first->unlock();
        if (_second) _second->unlock();
    }
    BufferLock2(const BufferLock2&) = delete;
    BufferLock2& operator=(const BufferLock2&) = delete;

private:
    const Lock* _first;
    const Lock* _second;
};

// Recursive mutex with owner tracking and temporary full release.
class RecMutex {
public:
    RecMutex();
    ~RecMutex();
    RecMutex(const RecMutex&) = delete;
    RecMutex& operator=(const RecMutex&) = delete;
    void lock() const;
    void unlock() const;
    // Releases every level the calling thread holds; returns how many (0 when not the owner).
    int tmpUnlock() const;
    // Takes the mutex n times again.
    void tmpLock(int n) const;
    // Levels held by the calling thread (0 when it does not own the mutex).
    int depthOfCaller() const;

private:
    mutable int _depth;
    mutable int _tmpCount;
    mutable std::atomic<uint64_t> _owner;
    mutable pthread_mutex_t _m;
};

// Holds a RecMutex for a scope.
class RecLock {
public:
    explicit RecLock(const RecMutex* m) : _m(m) { _m->lock(); }
    explicit RecLock(const RecMutex& m) : _m(&m) { _m->lock(); }
    ~RecLock() { _m->unlock(); }
    RecLock(const RecLock&) = delete;
    RecLock& operator=(const RecLock&) = delete;

private:
    const RecMutex* _m;
};

// Releases a RecMutex held by the calling thread for a scope (all levels) and retakes it at the end.
class TmpUnlock {
public:
    explicit TmpUnlock(const RecMutex* m) : _m(m), _n(m->tmpUnlock()) {}
    explicit TmpUnlock(const RecMutex& m) : _m(&m), _n(m.tmpUnlock()) {}
    ~TmpUnlock() { _m->tmpLock(_n); }
    TmpUnlock(const TmpUnlock&) = delete;
    TmpUnlock& operator=(const TmpUnlock&) = delete;

private:
    const RecMutex* _m;
    int _n;
};

// ---------------------------------------------------------------------------
// Events (counting wake-up signal, at most 8 pending)
// ---------------------------------------------------------------------------

struct Event {
    std::atomic<int> count;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

bool initEvent(Event* e);
void uninitEvent(Event* e);
void* createEvent();
void destroyEvent(void* e);
void setEvent(void* e);
// Waits for a signal: ms < 0 waits without limit. True when a signal was consumed.
bool waitEvent(void* e, int ms);
// The same without the blocking-call hook of framework threads: for a worker's own idle wait,
// where no work of the thread is held up.
bool waitEventIdle(void* e, int ms);

// ---------------------------------------------------------------------------
// Thread-local slots
// ---------------------------------------------------------------------------

class TLS {
public:
    TLS();
    ~TLS();
    TLS(const TLS&) = delete;
    TLS& operator=(const TLS&) = delete;
    void* get() const { return pthread_getspecific(_key); }
    void set(void* v) const { pthread_setspecific(_key, v); }

private:
    pthread_key_t _key;
};

// A thread-local slot whose non-null values are passed to a destructor at thread exit.
class TlsSlot {
public:
    TlsSlot() = default;
    explicit TlsSlot(void (*dtor)(void*)) { init(dtor); }
    ~TlsSlot();
    TlsSlot(const TlsSlot&) = delete;
    TlsSlot& operator=(const TlsSlot&) = delete;
    bool init(void (*dtor)(void*));
    void* get() const { return _ok ? pthread_getspecific(_key) : nullptr; }
    void set(void* v) const { if (_ok) pthread_setspecific(_key, v); }

private:
    pthread_key_t _key{};
    bool _ok = false;
};

template <class T>
class Tls {
public:
    T* get() const { return static_cast<T*>(_tls.get()); }
    void set(T* v) const { _tls.set(v); }

private:
    TLS _tls;
};

// ---------------------------------------------------------------------------
// Reference counting
// ---------------------------------------------------------------------------

// Virtual base of every reference-counted object.
class Shared {
public:
    Shared() : _refCnt(0), _debug(false) {}
    virtual ~Shared() {}
    Shared(const Shared&) : _refCnt(0), _debug(false) {}
    Shared& operator=(const Shared&) { return *this; }

    // Adds one reference; returns the count before.
    int __incRefCnt() { return _refCnt.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the release that finds 1 deletes the object.
    void __decRefCnt()
    {
        if (_refCnt.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int refCnt() const { return _refCnt.load(std::memory_order_acquire); }
    // Adds one reference unless the count already reached 0 (the object is being destroyed).
    bool __tryIncRefCnt()
    {
        int c = _refCnt.load(std::memory_order_relaxed);
        while (c > 0)
            if (_refCnt.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    // Debug-tracking flag: carried only, the counting is the same either way.
    bool __debug() const { return _debug; }
    void __setDebug(bool on) { _debug = on; }

private:
    std::atomic<int> _refCnt;
    bool _debug;
};

[[noreturn]] void __throwNullHandle();

// Intrusive smart pointer; carries its own lock so one handle may be shared by threads.
template <class T>
class Handle {
public:
    Handle() : _ptr(nullptr) {}
    Handle(T* p) : _ptr(p) { if (p) shared(p)->__incRefCnt(); }
    // Only 0 is meant: an empty handle.
    Handle(int zero) : _ptr(nullptr) { if (zero != 0) assertPrint("zero == 0", __FILE__, __LINE__); }
    Handle(const Handle& o) : _ptr(o.refget()) {}
    Handle(Handle&& o) noexcept : _ptr(o.take()) {}
    template <class Y>
    Handle(const Handle<Y>& o) : _ptr(o.refget()) {}
    ~Handle() { if (_ptr) shared(_ptr)->__decRefCnt(); }

    Handle& operator=(const Handle& o)
    {
        if (this != &o) refset(o.refget());
        return *this;
    }
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) refset(o.take());
        return *this;
    }
    template <class Y>
    Handle& operator=(const Handle<Y>& o) { refset(o.refget()); return *this; }
    Handle& operator=(T* p)
    {
        if (p) shared(p)->__incRefCnt();
        refset(p);
        return *this;
    }
    Handle& operator=(int zero)
    {
        if (zero != 0) assertPrint("zero == 0", __FILE__, __LINE__);
        refset(nullptr);
        return *this;
    }

    // The pointer with one extra reference the caller now owns, or null.
    T* refget() const
    {
        _lock.lock();
        T* p = _ptr;
        if (p) shared(p)->__incRefCnt();
        _lock.unlock();
        return p;
    }
    // Stores a pointer whose reference the caller hands over; drops the previous one.
    void refset(T* p)
    {
        _lock.lock();
        T* old = _ptr;
        _ptr = p;
        _lock.unlock();
        if (old) shared(old)->__decRefCnt();
    }

    explicit operator bool() const { return _ptr != nullptr; }
    T* get() const { return _ptr; }
    T* operator->() const
    {
        T* p = _ptr;
        if (!p) __throwNullHandle();
        return p;
    }
    T& operator*() const { return *operator->(); }

    template <class U>
    Handle<U> dynamicCast() const
    {
        Handle<U> r;
        T* p = refget();
        if (!p) return r;
        U* u = dynamic_cast<U*>(p);
        if (u) r.refset(u);
        else shared(p)->__decRefCnt();
        return r;
    }
    template <class Y>
    static Handle dynamicCast(const Handle<Y>& o) { return o.template dynamicCast<T>(); }

    template <class Y> bool operator==(const Handle<Y>& o) const { return _ptr == o.get(); }
    template <class Y> bool operator!=(const Handle<Y>& o) const { return _ptr != o.get(); }
    bool operator==(const T* p) const { return _ptr == p; }
    bool operator!=(const T* p) const { return _ptr != p; }
    template <class Y> bool operator<(const Handle<Y>& o) const { return _ptr < o.get(); }

private:
    static Shared* shared(T* p) { return static_cast<Shared*>(p); }
    T* take()
    {
        _lock.lock();
        T* p = _ptr;
        _ptr = nullptr;
        _lock.unlock();
        return p;
    }

    T* _ptr;
    Lock _lock;
};

// Parks a handle so its object is released more than 5 s later, outside the caller's locks.
void recyleObject(const Handle<Shared>& h);
// Releases both parked generations once the current one is 10 s old.
void recyleClear();

// Thread-local slot holding one referenced shared object per thread.
template <class T>
class TlsShared {
public:
    TlsShared() : _slot(&TlsShared::release) {}
    Handle<T> get() const { return Handle<T>(static_cast<T*>(_slot.get())); }
    void set(const Handle<T>& h) const
    {
        T* p = h.refget();
        T* old = static_cast<T*>(_slot.get());
        _slot.set(p);
        if (old) static_cast<Shared*>(old)->__decRefCnt();
    }

private:
    static void release(void* p) { static_cast<Shared*>(static_cast<T*>(p))->__decRefCnt(); }
    TlsSlot _slot;
};

// ---------------------------------------------------------------------------
// Stream: byte buffer with copy-on-write blocks and a read cursor
// ---------------------------------------------------------------------------

class Stream {
public:
    Stream();
    Stream(const Stream& o);
    Stream(Stream&& o) noexcept;
    Stream(const unsigned char* p, int n);
    Stream(const void* p, int n) : Stream(static_cast<const unsigned char*>(p), n) {}
    // Adopts a body with the reference the caller holds on it.
    explicit Stream(StreamBuffer* body);
    ~Stream();

    Stream& operator=(const Stream& o);
    Stream& operator=(Stream&& o) noexcept;
    void swap(Stream& o);
    void clear();
    void merge();

    int size() const;
    bool empty() const { return size() == 0; }
    // Bytes from the read position to the end.
    int remain() const;

    void putTail(bool v) { putTailInt<unsigned char>(v ? 1 : 0); }
    void putTail(char v) { putTail(static_cast<unsigned char>(v)); }
    void putTail(unsigned char v) { putTailInt(v); }
    void putTail(short v) { putTailInt(v); }
    void putTail(unsigned short v) { putTail(static_cast<short>(v)); }
    void putTail(int v) { putTailInt(v); }
    void putTail(unsigned int v) { putTail(static_cast<int>(v)); }
    void putTail(long v) { putTail(static_cast<long long>(v)); }
    void putTail(unsigned long v) { putTail(static_cast<long long>(v)); }
    void putTail(long long v) { putTailInt(v); }
    void putTail(unsigned long long v) { putTail(static_cast<long long>(v)); }
    void putTail(float v) { putTailInt(std::bit_cast<uint32_t>(v)); }
    void putTail(double v) { putTailInt(std::bit_cast<uint64_t>(v)); }
    void putTail(const unsigned char* p, int n);
    void putTail(const void* p, int n) { putTail(static_cast<const unsigned char*>(p), n); }
    void putTail(const Stream& o);
    // Bytes offset .. offset+len of o (offset < 0 counts as 0; len < 0 or too long means to the end).
    // Returns the number of bytes appended.
    int putTail(const Stream& o, int offset, int len);
    Stream& operator+=(const Stream& o) { putTail(o); return *this; }

    void putHead(char v) { putHead(static_cast<unsigned char>(v)); }
    void putHead(unsigned char v);
    void putHead(short v);
    void putHead(unsigned short v) { putHead(static_cast<short>(v)); }
    void putHead(int v);
    void putHead(unsigned int v) { putHead(static_cast<int>(v)); }
    void putHead(const unsigned char* p, int n);
    void putHead(const void* p, int n) { putHead(static_cast<const unsigned char*>(p), n); }
    void putHead(const Stream& o);

    // Reserves n writable bytes at the end or front; null when n <= 0.
    unsigned char* getTailBuf(int n);
    // Room in front of a private first block is claimed inline (packet headers are put in
    // front of every payload); anything else takes the general path.
    unsigned char* getHeadBuf(int n)
    {
        if (n <= 0) return nullptr;
        BufferLock l(_lock);
        unsigned char* p = sbHeadFast(_buf, n);
        if (!p) return headBufLocked(n);
        if (_rdSet) afterChange(n);
        return p;
    }
    void cutTail(int n);
    void cutHead(int n);

    // Contiguous bytes from pos to the end (merging first) and their count. The pointer stays
    // valid until the next getData on this stream or its destruction.
    const unsigned char* getData(int& len, int pos = 0) const;
    const unsigned char* getData() const { int n; return getData(n, 0); }
    bool getByte(int pos, unsigned char& v) const;
    unsigned char operator[](int pos) const;

    // Read cursor. A fresh, cleared or assigned stream has no cursor: call readStart first.
    bool readStart(int pos = 0) const;
    bool read(bool& v) const { return readValue(v); }
    bool read(char& v) const { return readValue(v); }
    bool read(unsigned char& v) const { return readValue(v); }
    bool read(short& v) const { return readValue(v); }
    bool read(unsigned short& v) const { return readValue(v); }
    bool read(int& v) const { return readValue(v); }
    bool read(unsigned int& v) const { return readValue(v); }
    bool read(long& v) const { return readValue(v); }
    bool read(unsigned long& v) const { return readValue(v); }
    bool read(long long& v) const { return readValue(v); }
    bool read(unsigned long long& v) const { return readValue(v); }
    bool read(float& v) const { return readValue(v); }
    bool read(double& v) const { return readValue(v); }
    bool read(unsigned char* p, int n) const;
    // Consumes len bytes into out (large pieces shared).
    bool read(Stream& out, int len) const;

    String toString() const;
    // Two upper-case hex digits and the separator per byte; with text, then one printable character
    // per byte ('.' for others). count < 0 means all bytes.
    String toHexString(int count = -1, bool withText = false, const char* sep = nullptr) const;

    bool operator==(const Stream& o) const;
    bool operator!=(const Stream& o) const { return !(*this == o); }
    bool operator<(const Stream& o) const;
    Stream operator+(const Stream& o) const;

    // Internal: the body, with one extra reference for the caller.
    StreamBuffer* __body() const;

private:
    friend class String;
    void setBody(StreamBuffer* b);
    void afterChange(int headDelta);
    bool readRaw(unsigned char* p, int n) const;
    // n bytes at the end through the general path, with the lock held.
    unsigned char* tailBufLocked(int n);
    unsigned char* headBufLocked(int n);
    template <class V> void putHeadInt(V v);

    // Small values within the current block go inline; crossing a block, a shared body or
    // a block another view claims from takes the general path.
    template <class V>
    void putTailInt(V v)
    {
        BufferLock l(_lock);
        unsigned char* p = sbTailFast(_buf, sizeof(V));
        if (!p) p = tailBufLocked(sizeof(V));
        sbStoreBE(p, v);
    }
    // The value whose big-endian bytes are at p (a bool is any non-zero byte).
    template <class V>
    static V valueAt(const unsigned char* p)
    {
        if constexpr (std::is_same_v<V, bool>) return p[0] != 0;
        else if constexpr (std::is_same_v<V, float>) return std::bit_cast<float>(sbLoadBE<uint32_t>(p));
        else if constexpr (std::is_same_v<V, double>) return std::bit_cast<double>(sbLoadBE<uint64_t>(p));
        else return sbLoadBE<V>(p);
    }
    template <class V>
    bool readValue(V& v) const
    {
        BufferLock l(_lock);
        if (_rdSet && _rdIdx >= 0 && _rdIdx <= _buf->last) {
            const StreamBlk& blk = _buf->v[_rdIdx];
            if (blk.len() - _rdOff >= static_cast<int>(sizeof(V))) {
                v = valueAt<V>(blk.ptr() + _rdOff);
                _rdOff += sizeof(V);
                _rdPos += sizeof(V);
                return true;
            }
        }
        return readValueLocked(v);
    }
    // The general path of readValue (no cursor, a value across blocks, too few bytes), lock held.
    template <class V> bool readValueLocked(V& v) const;

    mutable StreamBuffer* _buf;
    mutable StreamBuffer* _pin;
    Lock _lock;
    mutable bool _rdSet;
    mutable int _rdPos;
    mutable int _rdIdx;
    mutable int _rdOff;
};

// ---------------------------------------------------------------------------
// String: byte string sharing its body with streams
// ---------------------------------------------------------------------------

class String {
public:
    String();
    String(const String& o);
    String(String&& o) noexcept;
    String(const String& o, int pos, int len);
    String(const char* text, int len = -1);
    String(int v);
    String(unsigned int v);
    String(long v);
    String(unsigned long v);
    String(long long v);
    String(unsigned long long v);
    String(double v);
    // Adopts a body with the reference the caller holds on it.
    explicit String(StreamBuffer* body);
    ~String();

    String& operator=(const String& o);
    String& operator=(String&& o) noexcept;
    String& operator=(const char* text) { assign(text, -1); return *this; }
    void assign(const char* text, int len);
    void clear();
    void swap(String& o);
    Stream toStream() const;

    int size() const;
    bool empty() const { return size() == 0; }
    // The bytes followed by a zero byte; valid until the next c_str/getData on this string.
    const char* c_str() const;
    const char* c_str(int& len) const;
    const char* getData(int& len, int pos = 0) const;
    bool getChar(int pos, char& c) const;
    char operator[](int pos) const;

    int find(char c, int from = 0) const;
    int find(const char* text, int from = 0, int len = -1) const;
    int find(const String& pattern, int from = 0) const;
    int rfind(char c, int from = -1) const;
    int rfind(const char* text, int from = -1, int len = -1) const;
    int find_first_of(const char* set, int from = 0, int len = -1) const;
    int find_last_of(const char* set, int from = -1, int len = -1) const;

    bool operator==(const String& o) const;
    bool operator==(const char* text) const;
    bool operator!=(const String& o) const { return !(*this == o); }
    bool operator!=(const char* text) const { return !(*this == text); }
    // Shorter first; equal lengths by unsigned bytes.
    bool operator<(const String& o) const;
    bool subequ(int pos, const char* text, int len = -1) const;
    bool subequ(int pos, const String& pattern) const;

    void append(const char* text, int len = -1);
    void append(const String& o) { *this += o; }
    String& operator+=(const char* text) { append(text, -1); return *this; }
    String& operator+=(const String& o);
    String& operator+=(char c) { append(&c, 1); return *this; }
    void trim();
    void trimLeft();
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    String substr(int pos, int len = -1) const;
    String operator+(const String& o) const;
    String operator+(const char* text) const;
    // The text put in front of this string.
    String operator/(const char* text) const;
    static String formatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static String join(const std::vector<String>& items, const char* sep);
    // Appends the non-empty pieces between any of the separator bytes to out. max < 0 means no
    // limit; otherwise after max pieces the rest (leading separators skipped) is one more piece.
    // False (nothing appended) for max 0 or an empty separator set.
    bool split(std::vector<String>& out, const char* seps, int max = -1) const;

    // Whole-text integer parse (blanks around allowed, 0x hex, leading 0 octal); the default when
    // the text does not parse or (toInt) the value does not fit 32 bits.
    int toInt(int def = 0) const;
    long long toLong(long long def = 0) const;
    double toDouble(double def = 0) const;

    StreamBuffer* __body() const;

private:
    friend class Stream;
    void setBody(StreamBuffer* b);

    mutable StreamBuffer* _buf;
    mutable StreamBuffer* _pin;
    Lock _lock;
};

String operator+(const char* text, const String& s);
inline bool operator==(const char* text, const String& s) { return s == text; }
inline bool operator!=(const char* text, const String& s) { return !(s == text); }

typedef std::vector<String> StrVec;
typedef std::set<String> StrSet;
typedef std::map<String, String> StrStrMap;
typedef std::map<int, String> IntStrMap;
typedef std::vector<Stream> StreamVec;
typedef std::map<long long, Stream> LongStreamMap;

// File utilities.
bool fileInfo(const String& path, long long& size, long long& mtime);
bool removeFile(const String& path);

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

class Exception : public std::exception {
public:
    Exception() {}
    explicit Exception(const String& reason) : _reason(reason) {}
    Exception(const String& reason, const String& location) : _reason(reason), _location(location) {}
    Exception(const String& reason, const char* file, int line);
    ~Exception() override;
    const char* what() const noexcept override;
    virtual String reason() const { return _reason; }
    virtual String location() const { return _location; }

protected:
    String _reason;
    String _location;
};

// ---------------------------------------------------------------------------
// Remote-object values
// ---------------------------------------------------------------------------

// Client-side proxy of one remote object. The base answers every call with "not support" and
// ignores the settings; the RPC runtime's agents (Common/CommonI) implement them.
class CallParams;
class CallError;
class LogContext;
class Connection;
class AgentAsync;
class AgentListener;
class IputStream;
class OputStream;
class VerListI;
class CallError;
class CallException;
class ObjectAgent : virtual public Shared {
public:
    ~ObjectAgent() override;
    virtual Handle<Connection> getConnection();
    // Seconds: 0 none, below 3 count as 3.
    virtual void setRqstTimeout(int seconds);
    virtual void setNetworkErrorRetry(int seconds);
    virtual void setRqstRandom(bool random);
    virtual void setUrgent(bool urgent);
    virtual void setConnCache(bool cache);
    virtual void setStable(bool stable);
    virtual void cancelRqsts();
    virtual bool setRouter(const Handle<ObjectAgent>& agent, bool force);
    virtual void setParams(const Handle<CallParams>& params);
    virtual void setAgentListener(const Handle<AgentListener>& listener);
    virtual void setVerList(const String& cmd, const std::vector<short>& versions);
    virtual Handle<VerListI> verList(const String& cmd);
    // How often a call runs (docs/rpc-call-guarantees.md): an agent with endpoints sends a request
    // again on another connection when its connection goes while the request is in flight, so a
    // call runs at least once when it succeeds and may run twice; a network error says nothing about
    // whether it ran. At most once: the servant uses the answered-call cache (ServerCall::cacheLoad,
    // cacheSave), or the caller uses an agent bound to one connection (Connection::createAgent),
    // whose calls fail with "agent-error:connection closed" instead of being sent again.
    // Blocking call: the result code; the reply (or the error data) in `in`.
    virtual int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                        const Handle<CallParams>& params, const Handle<LogContext>& logContext);
    virtual int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in,
                        const Handle<CallParams>& params, CallError& error, const Handle<LogContext>& logContext);
    virtual void ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                          const Handle<CallParams>& params, const Handle<Shared>& userdata,
                          const Handle<LogContext>& logContext);

    // Parameters of the call the calling thread is working for; call errors built on this thread
    // copy them into their context. Null when none.
    static Handle<CallParams> getErrorContext();
    static void setErrorContext(const Handle<CallParams>& params);
    // Outcome of the last call finished on the calling thread; empty texts when none.
    static String getLastReason(bool recorded);
    static String getRootLocation();
    static String getErrorCode();
    // Reply parameters of the thread's last finished call; null when none.
    static Handle<CallParams> getLastParams();

    // Reply processing of generated proxies. processFirst throws Exception for an error result
    // (kind 2 and above) and returns any other code; processException fills the error and is
    // true for an error result; processFinal closes the call's record (reply trailer or failure).
    static int processFirst(int rslt, const Handle<IputStream>& in);
    static bool processException(int rslt, const Handle<IputStream>& in, CallError& error);
    static void processFinal(const Handle<IputStream>& in);
    static void processFinal(const CallException& e);
    static void processFinal(const Exception& e);
    // Completes an asynchronous caller with a failure raised on the calling side (kind 6).
    static void throwException(const Handle<AgentAsync>& async, const Exception& e, const Handle<Shared>& userdata);
    static void throwException(const Handle<AgentAsync>& async, const CallException& e,
                               const Handle<Shared>& userdata);
    static CallError versionError(const String& cmd);
    // Log context of the call whose result this thread processes.
    static void setContext(const String& key, const String& value, int mode);
    static void setContext(const String& key, const StrVec& value);
};

// Typed handle on a remote-object proxy; generated proxies hold exactly one.
class Agent {
public:
    Agent() {}
    // Only 0 is accepted (a null agent); any other value throws "invalid agent".
    Agent(int zero);
    Agent(const Handle<ObjectAgent>& a) : _agent(a) {}
    Agent(const Agent& o) : _agent(o._agent) {}
    Agent(Agent&& o) noexcept : _agent(std::move(o._agent)) {}
    ~Agent() {}
    Agent& operator=(const Agent& o) { _agent = o._agent; return *this; }
    Agent& operator=(Agent&& o) noexcept { _agent = std::move(o._agent); return *this; }
    explicit operator bool() const { return static_cast<bool>(_agent); }
    // Throws "null agent" on a null agent.
    ObjectAgent* operator->() const;
    const Handle<ObjectAgent>& __agent() const { return _agent; }

protected:
    Handle<ObjectAgent> _agent;
};

// One transport endpoint.
class Endpoint {
public:
    String protocol;
    String host;
    int port = 0;               // 0: none
    int compressThreshold = -1; // -1: none, else at least 128
    StrStrMap options;

    bool operator<(const Endpoint& o) const;
    bool operator==(const Endpoint& o) const;
    bool operator!=(const Endpoint& o) const { return !(*this == o); }
};

// Names a server object: categories outermost first, then the name.
class ServerId {
public:
    String name;
    StrVec categories;
};

// Names an RPC target.
class ObjectId : public ServerId {
public:
    String adapterId;
    String cloudId; // the text after "$"
    std::vector<Endpoint> endpoints;
};

// ---------------------------------------------------------------------------
// Threads, sleep, time, random values
// ---------------------------------------------------------------------------

class Thread : virtual public Shared {
public:
    Thread();
    ~Thread() override;
    // Starts onRun on a new detached thread; false when already started or refused.
    bool startRun(int priority = 0, const char* name = nullptr);
    // Asks onRun to end (isRunning turns false); with wait, returns after onRun has returned.
    void stopRun(bool wait = false);
    bool isRunning() const { return _state.load() == 1; }
    const char* getName() const { return _name; }
    static Thread* getCurThread();
    // Throttle run by every blocking call of a framework thread.
    void __sysSuspend(bool flag);
    virtual void onRun() = 0;
    virtual void __onSuspend(bool) {}

    // Internal: the thread entry.
    static void* __entry(void* self);

private:
    uint32_t _marker;
    std::atomic<int> _state;
    uint32_t _stamp;
    char _name[16];
};

// Runs fn(arg) once on a new detached framework thread; true when started.
bool createThread(int priority, void* (*fn)(void*), void* arg, const char* name);

// The platform scheduling priority a framework priority maps to (1: 98, 2..255: 99,
// 256+p: p), or -1 for the platform default (priority <= 0).
int threadSchedPriority(int priority);
// Whether thread priorities are applied as real-time scheduling (off by default).
void setThreadRealtime(bool on);

uint64_t getTid();
int getPid();

// Sleeps at least 10 ms and at least the minimum interval; parks while the suspension is due.
void sleep(int ms);
void setSleepSuspend(bool on, int timeoutMs);
bool getSleepSuspend();
void setSleepMinInterval(int ms);

long long getMonoTicks();
unsigned int getCurTicks();
void initCurTicks();
long long getCurTimeMs();
long long getCurTimeUs();
// Test hook: replaces the millisecond tick source of getMonoTicks/getCurTicks (null restores).
void setTickSource(int64_t (*fn)());
// The local time of a wall-clock instant; fmt receives year, month, day, hour, minute, second, ms.
String getTimeStr(const char* fmt, long long ms);

unsigned int getRand(unsigned int n);
String randString();

// ---------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------

class LogContext : virtual public Shared {
public:
    static Handle<LogContext> create();
    // mode low byte: 0xFF as given; 0 masks values over 32 bytes; other modes mask with the mode word.
    virtual void setContext(const String& key, const String& value, int mode = 0) = 0;
    virtual void setContext(const String& key, const StrStrMap& value) = 0;
    virtual void setContext(const String& key, const StrVec& value) = 0;
    virtual void setContext(const String& key, const StrSet& value) = 0;
    // The fields, in key order.
    virtual StrStrMap fields() const = 0;
};

// Masks a value with a mask mode word.
String maskValue(const String& value, unsigned int mode);

void log(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
         int level, const char* module, const String& text);
void logFmt(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
            int level, const char* module, const char* fmt, ...) __attribute__((format(printf, 8, 9)));
void logFmt(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
            int level, unsigned int mask, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 9, 10)));
void logContext(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line,
                int level, const char* module, const Handle<LogContext>& ctx, const String& text);

void setLogLevel(int level);
int getLogLevel();
void setLogModules(unsigned int mask);
void setLogPrint(bool on);
void setLogOpt(unsigned int mask, unsigned int bits);
void setLogCallback(void (*cb)(int level, const char* module, const String& text));
void setLogApp(const String& name);
void setLogContext(const String& text);
void setLogFile(const String& name, const String& dir, int maxMB);
void addLogShieldCall(const String& name, int level);
int getLogShieldLevel(const String& name);
void setLogCmds(const String& text);
void setLogCallVerbose(int server, int agent);
int logCallVerboseServerLevel();
int logCallVerboseAgentLevel();
void logShutdown();
// Writes buffered log-file output now (the log flushes by itself at most every 3 s).
void logFlush();

} // namespace Common

#define COMMON_LOG_AT(level, module, text) \
    ::Common::log(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, \
                  level, module, text)
#define COMMON_LOGFMT_AT(level, module, ...) \
    ::Common::logFmt(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, \
                     level, module, __VA_ARGS__)
#define UTIL_LOG_ERR(module, text) COMMON_LOG_AT(0, module, text)
#define UTIL_LOG_WRN(module, text) COMMON_LOG_AT(1, module, text)
#define UTIL_LOG_IFO(module, text) COMMON_LOG_AT(2, module, text)
#define UTIL_LOG_DBG(module, text) COMMON_LOG_AT(3, module, text)
#define UTIL_LOG_VBS(module, text) COMMON_LOG_AT(4, module, text)
#define UTIL_LOGFMT_ERR(module, ...) COMMON_LOGFMT_AT(0, module, __VA_ARGS__)
#define UTIL_LOGFMT_WRN(module, ...) COMMON_LOGFMT_AT(1, module, __VA_ARGS__)
#define UTIL_LOGFMT_IFO(module, ...) COMMON_LOGFMT_AT(2, module, __VA_ARGS__)
#define UTIL_LOGFMT_DBG(module, ...) COMMON_LOGFMT_AT(3, module, __VA_ARGS__)
#define UTIL_LOGFMT_VBS(module, ...) COMMON_LOGFMT_AT(4, module, __VA_ARGS__)
