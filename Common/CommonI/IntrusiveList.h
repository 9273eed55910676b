// A list through the nodes' own _prev, _next and _linked members, with head, tail and node count
// checked on every change (non-fatal reports). No lock: the owner's lock covers it.
#pragma once

#include "Common/Common.h"

namespace Common {

template <class T>
class IntrusiveList {
public:
    T* head() const { return _head; }
    int size() const { return _count; }

    void pushBack(T* n)
    {
        if (!checkFree(n))
            return;
        n->_prev = _tail;
        n->_next = nullptr;
        if (_tail)
            _tail->_next = n;
        else
            _head = n;
        _tail = n;
        added(n);
    }

    void pushFront(T* n)
    {
        if (!checkFree(n))
            return;
        n->_prev = nullptr;
        n->_next = _head;
        if (_head)
            _head->_prev = n;
        else
            _tail = n;
        _head = n;
        added(n);
    }

    void unlink(T* n)
    {
        if (!n->_linked) {
            assertPrint("(node)->_linked", __FILE__, __LINE__);
            return;
        }
        if (n->_prev)
            n->_prev->_next = n->_next;
        else
            _head = n->_next;
        if (n->_next)
            n->_next->_prev = n->_prev;
        else
            _tail = n->_prev;
        n->_prev = n->_next = nullptr;
        n->_linked = false;
        --_count;
        COMMON_ASSERT(_count >= 0 && ((_count == 0) == (_head == nullptr)) && ((_count == 0) == (_tail == nullptr)));
    }

private:
    static bool checkFree(T* n)
    {
        if (n->_linked) {
            assertPrint("(node)->_link.prev == 0", __FILE__, __LINE__);
            return false;
        }
        return true;
    }
    void added(T* n)
    {
        n->_linked = true;
        ++_count;
    }

    T* _head = nullptr;
    T* _tail = nullptr;
    int _count = 0;
};

} // namespace Common
