// Intrusive lists that hold no references: the registries of the network driver and the resolver.
#pragma once

#include <vector>

#include "Common/Common.h"

namespace Common {

// --- intrusive lists without references ---------------------------------------------------------

template <class T>
struct NetLink {
    T* prev = nullptr;
    T* next = nullptr;
    bool linked = false;
};

// Head, tail and count; O(1) append, pop and unlink. The owner's lock serialises the calls.
template <class T, NetLink<T> T::*L>
class NetLinkList {
public:
    T* head() const { return _head; }
    int size() const { return _count; }
    bool empty() const { return _count == 0; }
    bool contains(const T* n) const { return (n->*L).linked; }
    void append(T* n)
    {
        NetLink<T>& l = n->*L;
        if (l.linked) {
            assertPrint("!linked", __FILE__, __LINE__);
            return;
        }
        l.prev = _tail;
        l.next = nullptr;
        l.linked = true;
        if (_tail) (_tail->*L).next = n;
        else _head = n;
        _tail = n;
        ++_count;
    }
    void remove(T* n)
    {
        NetLink<T>& l = n->*L;
        if (!l.linked) return;
        if (l.prev) (l.prev->*L).next = l.next;
        else _head = l.next;
        if (l.next) (l.next->*L).prev = l.prev;
        else _tail = l.prev;
        l.prev = l.next = nullptr;
        l.linked = false;
        --_count;
        if (_count < 0 || (_count == 0) != (_head == nullptr)) assertPrint("list count", __FILE__, __LINE__);
    }
    T* pop()
    {
        T* h = _head;
        if (h) remove(h);
        return h;
    }

private:
    T* _head = nullptr;
    T* _tail = nullptr;
    int _count = 0;
};

// Chained hash table growth: when count exceeds `limit` times the bucket count, the bucket array
// grows to four times as many buckets and every entry is re-filed by its stored hash. The table
// keeps its size when the new array cannot be had.
template <class T, T* T::*Next, uint32_t T::*Hash>
void growChains(std::vector<T*>& buckets, int count, int limit)
{
    if (count <= limit * static_cast<int>(buckets.size())) return;
    std::vector<T*> grown;
    try {
        grown.assign(buckets.size() * 4, nullptr);
    } catch (...) {
        return;
    }
    for (T* head : buckets) {
        while (head) {
            T* next = head->*Next;
            size_t b = (head->*Hash) % grown.size();
            head->*Next = grown[b];
            grown[b] = head;
            head = next;
        }
    }
    buckets.swap(grown);
}

} // namespace Common
