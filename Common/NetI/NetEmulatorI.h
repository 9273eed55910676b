// The UDP network emulator of a network driver: delay, jitter, loss, a bandwidth limit with a
// buffer, a size limit and port blocks, per direction, on every datagram a UDP socket of the
// driver sends or receives. TCP, TLS and HTTP traffic pass untouched.
//
// Threads: sendUdp runs on any sending thread, recvUdp on the socket's poll thread, schd on
// "entry1", setConfig on the configuring thread. The emulator lock guards settings and queues;
// every socket write and every delivery happens with it released (a receiver may send from
// recv), so delayed datagrams leave and arrive on "entry1". An inactive direction costs one flag
// test and no lock. Times are getCurTicks milliseconds compared by signed difference.
#pragma once

#include "Common/NetI/NetDriverI.h"

#include <cstring>
#include <map>
#include <new>
#include <set>

namespace Common {

// While it lives, getArrivalTicks on this thread answers `ticks`: the delivery of a datagram that
// came in then. Nested scopes put the outer one back.
class ArrivalScope {
public:
    explicit ArrivalScope(unsigned ticks);
    ~ArrivalScope();
    ArrivalScope(const ArrivalScope&) = delete;
    ArrivalScope& operator=(const ArrivalScope&) = delete;
    // The innermost scope's ticks on this thread; false outside any.
    static bool current(unsigned& ticks);

private:
    bool _had;
    unsigned _was;
};

// A queued datagram: this header followed by the bytes, in one allocation.
template <class P>
struct EmuPacketLink {
    P* prev = nullptr;
    P* next = nullptr;
};

struct EmuSendPacket {
    Handle<NetUdpListenI> socket;
    net_addr dest;
    EmuPacketLink<EmuSendPacket> _link;
    unsigned due = 0;
    int length = 0;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct EmuRecvPacket {
    Handle<NetReceiver> receiver;
    EmuPacketLink<EmuRecvPacket> _link;
    unsigned due = 0;
    int length = 0;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Head, tail and count; no references held.
template <class P>
class EmuPacketList {
public:
    P* head() const { return _head; }
    int size() const { return _count; }
    bool empty() const { return _count == 0; }
    void append(P* p) { insertAfter(_tail, p); }
    // After the last packet due no later than p (search from the tail); at the head when none.
    void insertByDue(P* p)
    {
        P* at = _tail;
        while (at && static_cast<int>(p->due - at->due) < 0) at = at->_link.prev;
        insertAfter(at, p);
    }
    P* popHead()
    {
        P* p = _head;
        if (!p) return nullptr;
        _head = p->_link.next;
        if (_head) _head->_link.prev = nullptr;
        else _tail = nullptr;
        p->_link.next = nullptr;
        --_count;
        return p;
    }

private:
    void insertAfter(P* at, P* p)
    {
        p->_link.prev = at;
        p->_link.next = at ? at->_link.next : _head;
        if (p->_link.next) p->_link.next->_link.prev = p;
        else _tail = p;
        if (at) at->_link.next = p;
        else _head = p;
        ++_count;
    }
    P* _head = nullptr;
    P* _tail = nullptr;
    int _count = 0;
};

// The settings and state of one direction.
struct EmuDirection {
    int Delay = 0;
    int Jitter = 0;
    int Loss = 0;
    int BwKbps = 0;
    int BufTime = 0;
    std::set<uint16_t> ExceptPorts;     // network byte order
    std::set<uint16_t> ExceptIpv6Ports; // network byte order
    std::set<uint16_t> BlockPorts;      // network byte order
    int Mtu = 0;
    // "FromArrival" 1: the delay runs from getArrivalTicks, so that a late thread does not
    // lengthen the path: a datagram received, from its arrival at the socket; one sent while a
    // received one is delivered on the same thread (a relay, an answer), from that one's arrival.
    bool FromArrival = false;
    std::atomic<bool> active{false};
    unsigned nextTick = 0;
    int remainder = 0; // microseconds
    int queuedBytes = 0;

    void updateActive() { active = Delay > 0 || Jitter > 0 || Loss > 0 || BwKbps > 0 || Mtu > 0 || !BlockPorts.empty(); }
    bool blocked(uint16_t localPort, uint16_t remotePort) const
    {
        return BlockPorts.count(localPort) || BlockPorts.count(remotePort);
    }
    bool excepted(int family, uint16_t localPort, uint16_t remotePort) const
    {
        const std::set<uint16_t>& s = family == AF_INET6 ? ExceptIpv6Ports : ExceptPorts;
        return s.count(localPort) || s.count(remotePort);
    }
    // Books the link time of a datagram from nextTick on (microsecond remainder carried).
    void charge(int length)
    {
        long long cost = static_cast<long long>(length) * 7813 / BwKbps + remainder;
        nextTick += static_cast<unsigned>(cost / 1000);
        remainder = static_cast<int>(cost % 1000);
    }
};

class NetEmulatorI : virtual public Shared, public RecMutex {
public:
    NetEmulatorI();
    ~NetEmulatorI() override;

    void setConfig(const String& key, const String& value);
    String getConfig(const String& key);
    // The send hook of NetUdpListenI::sendTo: the socket layer's result when the datagram was
    // written at once, its length when the emulator took it, -1 when the buffer is full.
    int sendUdp(NetUdpListenI* socket, const net_addr* dest, const unsigned char* data, int length);
    // The receive hook; `local` is the socket's bound address.
    void recvUdp(const net_addr* local, const net_addr* source, const Handle<NetReceiver>& receiver,
                 const unsigned char* data, int length);
    void schd();
    // Milliseconds until schd has a queued datagram to move on (0: now), -1 when none waits: a
    // caller that sleeps between its calls to schd wakes then, not a whole tick after the due time.
    int nextDueIn();
    // Frees every queued datagram without sending or delivering it.
    void close();

    std::map<String, String> _settings;
    EmuDirection _send;
    EmuDirection _recv;
    EmuPacketList<EmuSendPacket> _sendBufPackets;
    EmuPacketList<EmuSendPacket> _sendWaitPackets;
    EmuPacketList<EmuRecvPacket> _recvBufPackets;
    EmuPacketList<EmuRecvPacket> _recvWaitPackets;

private:
    template <class P>
    bool admit(EmuDirection& d, EmuPacketList<P>& buf, EmuPacketList<P>& wait, P* p);
    template <class P>
    void lossAndDelay(EmuDirection& d, EmuPacketList<P>& wait, P* p, unsigned now, unsigned from);
    template <class P>
    void runScheduler(EmuDirection& d, EmuPacketList<P>& buf, EmuPacketList<P>& wait);
    // Writes or delivers a packet with the lock released, then frees it.
    void emit(EmuSendPacket* p);
    void emit(EmuRecvPacket* p);
};

// Allocation of a packet with room for its bytes; null when memory is short.
template <class P>
P* newEmuPacket(const unsigned char* data, int length)
{
    void* mem = ::operator new(sizeof(P) + static_cast<size_t>(length), std::nothrow);
    if (!mem) return nullptr;
    P* p = new (mem) P;
    p->length = length;
    std::memcpy(p->bytes(), data, static_cast<size_t>(length));
    return p;
}

template <class P>
void freeEmuPacket(P* p)
{
    p->~P();
    ::operator delete(p);
}

} // namespace Common
