// Measuring and supervising tools of the Common framework and the platform hooks.
#pragma once

#include "Common/Common.h"

namespace Common {

// Three exponentially decaying averages of a sampled quantity (11-bit fixed point),
// like an operating system's 1-, 5- and 15-minute load averages.
class LoadTool {
public:
    // Interval and periods in seconds; each period must exceed twice the interval
    // (otherwise throws "invalid params").
    LoadTool(unsigned interval, unsigned period1, unsigned period2, unsigned period3);
    // Offers one sample; at most one update per interval.
    LoadTool& operator<<(unsigned sample);
    // The three averages with two fractional digits.
    void read(float& first, float& second, float& third) const;
    unsigned decay(int i) const { return _decay[i]; }
    unsigned long long rawAverage(int i) const { return _avg[i]; }

private:
    unsigned long long _avg[3];
    unsigned _decay[3];
    unsigned _last;
    unsigned _intervalMs;
};

// Rate over the last 3 seconds in a ring of 32 buckets of at least 100 ms.
class TotalTool {
public:
    TotalTool();
    void totalAdd(int n);
    // Units per second over the filled buckets of the last 3 s; 0 when there is nothing to measure.
    int totalAvg() const;

private:
    unsigned _times[32];
    int _counts[32];
    int _index;
};

// Remembers the running framework threads; at process exit it asks those still running to stop
// and waits a bounded time for them.
class ThreadWatcher {
public:
    static ThreadWatcher* instance();
    void start(Thread* t);
    void stop();
    int count() const;
    // Asks every registered thread to stop and waits up to waitMs for all to leave.
    // Returns the number still registered afterwards.
    int shutdown(int waitMs);

private:
    ThreadWatcher();
    struct Impl;
    Impl* _impl;
};

// Intrusive doubly linked list node; the list holds one reference on each node it links.
// A class T that is kept in lists derives from ListNode<T>.
template <class T>
class ListNode : virtual public Shared {
public:
    ListNode() : _prev(nullptr), _next(nullptr) {}
    bool linked() const { return _next != nullptr; }

private:
    template <class> friend class List;
    ListNode* _prev;
    ListNode* _next;
};

// List of ListNode<T> objects around a sentinel node; head() and tail() are null when empty.
// Not locked: its owner serialises the calls.
template <class T>
class List {
public:
    List() : _size(0) { _sentinel._prev = _sentinel._next = &_sentinel; }
    ~List() { clear(); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    int size() const { return _size; }
    bool empty() const { return _size == 0; }
    T* head() const { return node(_sentinel._next); }
    T* tail() const { return node(_sentinel._prev); }
    // The neighbours of a node of this list, or null at the ends.
    T* next(const T* n) const { return node(static_cast<const ListNode<T>*>(n)->_next); }
    T* prev(const T* n) const { return node(static_cast<const ListNode<T>*>(n)->_prev); }

    // Appends a node that is in no list; takes one reference. False when the node is linked.
    bool append(T* n)
    {
        ListNode<T>* x = n;
        if (!x || x->_next) return false;
        static_cast<Shared*>(n)->__incRefCnt();
        x->_prev = _sentinel._prev;
        x->_next = &_sentinel;
        _sentinel._prev->_next = x;
        _sentinel._prev = x;
        ++_size;
        return true;
    }
    // Unlinks a node of this list and drops the list's reference.
    void remove(T* n)
    {
        ListNode<T>* x = n;
        if (!x || !x->_next) return;
        x->_prev->_next = x->_next;
        x->_next->_prev = x->_prev;
        x->_prev = x->_next = nullptr;
        --_size;
        static_cast<Shared*>(n)->__decRefCnt();
    }
    // Moves every node of o to the end of this list.
    void concat(List& o)
    {
        if (&o == this || o._size == 0) return;
        ListNode<T>* first = o._sentinel._next;
        ListNode<T>* last = o._sentinel._prev;
        first->_prev = _sentinel._prev;
        _sentinel._prev->_next = first;
        last->_next = &_sentinel;
        _sentinel._prev = last;
        _size += o._size;
        o._sentinel._prev = o._sentinel._next = &o._sentinel;
        o._size = 0;
    }
    // Removes every node; returns how many there were.
    int clear()
    {
        int n = _size;
        while (T* h = head()) remove(h);
        return n;
    }

private:
    T* node(const ListNode<T>* x) const
    {
        return x == &_sentinel ? nullptr : static_cast<T*>(const_cast<ListNode<T>*>(x));
    }

    ListNode<T> _sentinel;
    int _size;
};

// Host usage sampling: not available on this platform.
void schdUsage(int periodMs);
bool getCpuUsage(int& cores, double& idle, double& iowait, double& used);
bool getNetUsage(const String& name, double& sendKbps, double& recvKbps);
bool getMemUsage(int pid, long long& resident, long long& virt, long long& freeMem);
// Stack text of a thread: empty on this platform.
String dumpStack(void* tid = nullptr, int flag = 0);
// The run-time TLS library needs no loading here.
bool loadPemslLib(const String& path);

} // namespace Common

// Address texts. Each decoder returns 0 on success and -1 when the text is not such an address.
// Four numbers separated by "." (C notation: 0x hexadecimal, a leading 0 octal; blanks around each),
// each 0 to 255, the fourth ending the text.
int ipv4_decode(const char* text, unsigned char out[4]);
// Up to eight hexadecimal groups separated by ":" with at most one "::", an optional dotted IPv4
// tail, and an optional "%zone" or "/prefix" suffix read as hexadecimal (at most 0x80, ignored).
int ipv6_decode(const char* text, unsigned char out[16]);
// Text of an IPv6 address. options: "0" the full form (four digits a group), "X" upper-case digits;
// otherwise minimal groups with the longest run of zero groups (one group counts; the later of
// equal runs) written "::". Returns the characters written, -1 when size is too small, 40 (the
// size needed) for a null buffer.
int ipv6_encode(char* buf, int size, const char* options, const unsigned char addr[16]);
// 0 when the address is IPv4-mapped (ten zero bytes, then FF FF); its last four bytes go to out4
// when given.
int ipv6_get_ipv4(const unsigned char addr[16], unsigned char* out4);
