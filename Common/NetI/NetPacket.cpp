// Outgoing packet queue (see NetPacket.h).
#include "Common/NetI/NetPacket.h"

namespace Common {

// Keeps outgoing packets in a doubly linked FIFO that owns them, together with a count and a byte
// total. addPacket appends, getPacket peeks or hands the head over, and commitSize drops bytes
// from the front once they are done with. unlinkHead leaves _totalSize alone, so each caller has
// to adjust it.
NetPacket::NetPacket(const Stream& data) : _data(data), _enqueueTicks(getCurTicks()) {}

NetPacketArray::~NetPacketArray() { clear(); }

void NetPacketArray::clear()
{
    while (_head) {
        NetPacket* p = _head;
        unlinkHead();
        delete p;
    }
    _totalSize = 0;
}

// A null or already linked packet is refused and stays with the caller.
void NetPacketArray::addPacket(NetPacket* p)
{
    if (!p || p->_linked) {
        COMMON_ASSERT(p && !p->_linked);
        return;
    }
    p->_prev = _tail;
    p->_next = nullptr;
    p->_linked = true;
    if (_tail) _tail->_next = p;
    else _head = p;
    _tail = p;
    ++_count;
    _totalSize += p->_data.size();
}

void NetPacketArray::unlinkHead()
{
    NetPacket* p = _head;
    _head = p->_next;
    if (_head) _head->_prev = nullptr;
    else _tail = nullptr;
    p->_prev = p->_next = nullptr;
    p->_linked = false;
    --_count;
    COMMON_ASSERT(_count >= 0 && ((_count == 0) == (_head == nullptr)));
}

NetPacket* NetPacketArray::getPacket(bool remove)
{
    NetPacket* p = _head;
    if (p && remove) {
        unlinkHead();
        _totalSize -= p->_data.size();
    }
    return p;
}

// With packets of 100 and 50 bytes, n = 120 deletes the first and cuts 20 bytes off the second,
// leaving a total of 30.
void NetPacketArray::commitSize(int n)
{
    while (n > 0) {
        if (!_head) {
            COMMON_LOG_AT(0, "Network", String("content:NetPacketArray::commitSize error:") + String(n) + ":" +
                                            String(_totalSize));
            _totalSize = 0;
            return;
        }
        int size = _head->_data.size();
        if (n < size) {
            _head->_data.cutHead(n);
            _totalSize -= n;
            return;
        }
        NetPacket* p = _head;
        unlinkHead();
        _totalSize -= size;
        delete p;
        n -= size;
    }
}

// Relinks the chain without copying and leaves from empty, so each packet keeps a single owner.
void NetPacketArray::insertPackets(NetPacketArray& from)
{
    if (!from._head) return;
    from._tail->_next = _head;
    if (_head) _head->_prev = from._tail;
    else _tail = from._tail;
    _head = from._head;
    _count += from._count;
    _totalSize += from._totalSize;
    from._head = from._tail = nullptr;
    from._count = 0;
    from._totalSize = 0;
}

int NetPacketArray::getDelay() const
{
    return _head ? static_cast<int>(getCurTicks() - _head->_enqueueTicks) : 0;
}

} // namespace Common
