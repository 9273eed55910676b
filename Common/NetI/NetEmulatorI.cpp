// The UDP network emulator (see NetEmulatorI.h).
#include "Common/NetI/NetEmulatorI.h"

#include <arpa/inet.h>

namespace Common {

namespace {

// Puts UDP datagrams of each direction through a simulated link before they are written to a
// socket or handed to a receiver. An active direction first applies its size limit, port blocks
// and exemptions; what remains passes an optional bandwidth buffer, then loss and delay, and ends
// in emit. The sending and receiving calls move older datagrams on before admitting their own, and
// schd must be called repeatedly to release those whose time comes later. One lock guards both
// directions' queues and settings, but it is dropped around each write or delivery, so the queues
// can change in the middle of a pass.
thread_local bool t_arrivalSet = false;
thread_local unsigned t_arrivalTicks = 0;

const char* kSendPrefix = "NetEmulator.Udp.Send";
const char* kRecvPrefix = "NetEmulator.Udp.Recv";

// Negative settings become 0, which the checks below treat as switched off.
int nonNegative(const String& value)
{
    int v = value.toInt(0);
    return v < 0 ? 0 : v;
}

// Pieces between commas and blanks that read as a port from 1 to 65534, in network order.
std::set<uint16_t> portSet(const String& value)
{
    std::set<uint16_t> ports;
    std::vector<String> pieces;
    value.split(pieces, ", ");
    for (const String& p : pieces) {
        int port = p.toInt(0);
        if (port >= 1 && port <= 65534) ports.insert(htons(static_cast<uint16_t>(port)));
    }
    return ports;
}

// Gives the same byte order as portSet, so the set lookups compare like with like.
uint16_t portOf(const net_addr* a) { return htons(static_cast<uint16_t>(net_addr_port(a))); }

int writeDatagram(NetUdpListenI* socket, const net_addr* dest, const unsigned char* data, int length)
{
    // Without the socket's lock: the record's use count keeps its descriptor from being closed
    // (and its number reused) during the send, and senders and the receive path on the same
    // socket need not wait for each other's system calls. A closed socket's record may already
    // be gone.
    if (socket->_closed) return -1;
    return net_udp_sendto(socket->_fd, dest, data, length);
}

} // namespace

// Saves the previous state so that scopes can nest; they must end in reverse order on the thread
// that opened them.
ArrivalScope::ArrivalScope(unsigned ticks) : _had(t_arrivalSet), _was(t_arrivalTicks)
{
    t_arrivalSet = true;
    t_arrivalTicks = ticks;
}

ArrivalScope::~ArrivalScope()
{
    t_arrivalSet = _had;
    t_arrivalTicks = _was;
}

bool ArrivalScope::current(unsigned& ticks)
{
    if (!t_arrivalSet) return false;
    ticks = t_arrivalTicks;
    return true;
}

unsigned int getArrivalTicks()
{
    unsigned t = 0;
    return ArrivalScope::current(t) ? t : getCurTicks();
}

NetEmulatorI::NetEmulatorI()
{
    // Both links start out free. A start value of 0 could look like a future time in the signed
    // comparison once the tick count has passed half its range.
    _send.nextTick = _recv.nextTick = getCurTicks();
}

NetEmulatorI::~NetEmulatorI() { close(); }

void NetEmulatorI::setConfig(const String& key, const String& value)
{
    RecLock g(this);
    auto it = _settings.find(key);
    // An unchanged value skips the parsing and the update of the flags.
    if (it != _settings.end() && it->second == value) return;
    _settings[key] = value;
    // Keys with neither prefix are only stored, for getConfig to return.
    EmuDirection* d = key.subequ(0, kSendPrefix) ? &_send : key.subequ(0, kRecvPrefix) ? &_recv : nullptr;
    if (!d) return;
    // Both prefixes are 20 characters long and no separator follows: "NetEmulator.Udp.SendDelay"
    // leaves "Delay".
    String name = key.substr(20);
    if (name == "Delay") d->Delay = nonNegative(value);
    else if (name == "Jitter") d->Jitter = nonNegative(value);
    else if (name == "Loss") d->Loss = nonNegative(value);
    else if (name == "BwKbps") d->BwKbps = nonNegative(value);
    else if (name == "BufTime") d->BufTime = nonNegative(value);
    else if (name == "ExceptPorts") d->ExceptPorts = portSet(value);
    else if (name == "ExceptIpv6Ports") d->ExceptIpv6Ports = portSet(value);
    else if (name == "BlockPorts") d->BlockPorts = portSet(value);
    else if (name == "Mtu") d->Mtu = nonNegative(value);
    else if (name == "FromArrival") d->FromArrival = value == "1";
    // Must follow the assignments, since the flags are derived from them. Exempt ports or BufTime
    // alone do not activate a direction.
    _send.updateActive();
    _recv.updateActive();
}

String NetEmulatorI::getConfig(const String& key)
{
    RecLock g(this);
    auto it = _settings.find(key);
    return it == _settings.end() ? String() : it->second;
}

// --- the steps both directions share -----------------------------------------------------------------

template <class P>
void NetEmulatorI::lossAndDelay(EmuDirection& d, EmuPacketList<P>& wait, P* p, unsigned now, unsigned from)
{
    // Loss counts in thousandths: 50 drops about one datagram in twenty.
    if (d.Loss > 0 && static_cast<int>(getRand(999)) < d.Loss) {
        freeEmuPacket(p);
        return;
    }
    int delay = d.Delay;
    // The guard matters: with Jitter 0 the unsigned bound would wrap to a huge number.
    if (d.Jitter > 0) delay += static_cast<int>(getRand(static_cast<unsigned>(d.Jitter - 1)));
    if (delay <= 0) {
        emit(p);
        return;
    }
    p->due = from + static_cast<unsigned>(delay);
    // A start in the past can use up the whole delay. With from 100 and delay 30, due is 130: at
    // 140 the datagram leaves at once, at 110 it waits 20 ms more.
    if (static_cast<int>(now - p->due) >= 0) {
        emit(p);
        return;
    }
    wait.insertByDue(p);
}

// Takes ownership of p in every case: it is emitted, queued or freed, so callers must not touch it
// afterwards. False means that the buffer was full.
template <class P>
bool NetEmulatorI::admit(EmuDirection& d, EmuPacketList<P>& buf, EmuPacketList<P>& wait, P* p)
{
    unsigned now = getCurTicks();
    // The delay runs from the arrival of the datagram this thread delivers, when asked; never
    // from a time after now (a tick source set back).
    unsigned from = now, arrival = 0;
    if (d.FromArrival && ArrivalScope::current(arrival) && static_cast<int>(now - arrival) > 0) from = arrival;
    if (d.BwKbps <= 0) {
        lossAndDelay(d, wait, p, now, from);
        return true;
    }
    // nextTick is when the link becomes free. A datagram may skip the buffer only if nothing is
    // queued ahead of it.
    if (buf.empty() && static_cast<int>(now - d.nextTick) >= 0) {
        if (d.nextTick != now) { // idle time is not saved up
            d.nextTick = now;
            d.remainder = 0;
        }
        // Charged before the loss draw, so a lost datagram still uses bandwidth. At BwKbps 1000,
        // 1000 bytes cost 7813 microseconds: nextTick moves 7 ms and 813 is carried over.
        d.charge(p->length);
        lossAndDelay(d, wait, p, now, from);
        return true;
    }
    long long bufTime = d.BufTime <= 20 ? 20 : d.BufTime;
    // The limit is in bytes: 20 ms at 1000 gives 2500. It is tested before p is added, so the
    // queue can exceed it by up to one datagram.
    if (d.queuedBytes > bufTime * d.BwKbps / 8) {
        freeEmuPacket(p);
        return false;
    }
    buf.append(p);
    d.queuedBytes += p->length;
    return true;
}

template <class P>
void NetEmulatorI::runScheduler(EmuDirection& d, EmuPacketList<P>& buf, EmuPacketList<P>& wait)
{
    unsigned now = getCurTicks();
    // The head is read afresh on each turn because emit releases the lock and another thread may
    // have changed the list.
    while (P* h = buf.head()) {
        // With the limit switched off, whatever is still buffered drains at once.
        if (d.BwKbps > 0) {
            if (static_cast<int>(now - d.nextTick) < 0) break;
            d.charge(h->length);
        }
        buf.popHead();
        // Must come before lossAndDelay, which may free h.
        d.queuedBytes -= h->length;
        lossAndDelay(d, wait, h, now, now);
    }
    while (P* h = wait.head()) {
        if (static_cast<int>(now - h->due) < 0) break;
        // Unlinked before emit drops the lock, so no other thread can send or free the same
        // packet.
        wait.popHead();
        emit(h);
    }
}

void NetEmulatorI::emit(EmuSendPacket* p)
{
    // Lasts to the end of the method, so the packet's socket reference is also released without
    // the lock.
    TmpUnlock u(this);
    writeDatagram(p->socket.get(), &p->dest, p->bytes(), p->length);
    freeEmuPacket(p);
}

void NetEmulatorI::emit(EmuRecvPacket* p)
{
    TmpUnlock u(this);
    ArrivalScope arrived(p->due); // the emulated link hands it over then
    p->receiver->recv(0, 0, p->bytes(), p->length);
    freeEmuPacket(p);
}

// --- send and receive paths -------------------------------------------------------------------------

int NetEmulatorI::sendUdp(NetUdpListenI* socket, const net_addr* dest, const unsigned char* data, int length)
{
    if (!_send.active.load(std::memory_order_relaxed)) return writeDatagram(socket, dest, data, length);
    RecLock g(this);
    // Oversized and blocked datagrams report their full length, so the sender sees success, as
    // with loss on a real network.
    if (_send.Mtu > 0 && length > _send.Mtu) {
        COMMON_LOG_AT(1, "Network", String("content:NetEmulator block send data, size:") + String(length) +
                                        " mtu:" + String(_send.Mtu));
        return length;
    }
    uint16_t localPort = portOf(&socket->_addr), remotePort = portOf(dest);
    if (_send.blocked(localPort, remotePort)) return length;
    // Exempt ports bypass queues, loss and delay, but the size limit and the blocks above still
    // apply to them.
    if (_send.excepted(dest->addr_family, localPort, remotePort)) {
        TmpUnlock u(this);
        return writeDatagram(socket, dest, data, length);
    }
    EmuSendPacket* p = newEmuPacket<EmuSendPacket>(data, length);
    if (!p) return -1;
    p->socket = socket;
    p->dest = *dest;
    // This may release the lock, which is harmless to p: it is in no list yet.
    runScheduler(_send, _sendBufPackets, _sendWaitPackets); // older datagrams first
    return admit(_send, _sendBufPackets, _sendWaitPackets, p) ? length : -1;
}

void NetEmulatorI::recvUdp(const net_addr* local, const net_addr* source, const Handle<NetReceiver>& receiver,
                           const unsigned char* data, int length)
{
    if (!receiver) return;
    if (!_recv.active.load(std::memory_order_relaxed)) {
        receiver->recv(0, 0, data, length);
        return;
    }
    RecLock g(this);
    if (_recv.Mtu > 0 && length > _recv.Mtu) {
        COMMON_LOG_AT(1, "Network", String("content:NetEmulator block receive data, size:") + String(length) +
                                        " mtu:" + String(_recv.Mtu));
        return;
    }
    uint16_t localPort = portOf(local), sourcePort = portOf(source);
    if (_recv.blocked(localPort, sourcePort)) return;
    if (_recv.excepted(source->addr_family, localPort, sourcePort)) {
        TmpUnlock u(this);
        receiver->recv(0, 0, data, length);
        return;
    }
    EmuRecvPacket* p = newEmuPacket<EmuRecvPacket>(data, length);
    if (!p) return;
    p->receiver = receiver;
    runScheduler(_recv, _recvBufPackets, _recvWaitPackets);
    // The result is ignored: a datagram that finds the buffer full has already been freed, and
    // there is no sender to tell.
    admit(_recv, _recvBufPackets, _recvWaitPackets, p);
}

void NetEmulatorI::schd()
{
    RecLock g(this);
    runScheduler(_send, _sendBufPackets, _sendWaitPackets);
    runScheduler(_recv, _recvBufPackets, _recvWaitPackets);
}

int NetEmulatorI::nextDueIn()
{
    RecLock g(this);
    const unsigned now = getCurTicks();
    int best = -1;
    auto consider = [&](unsigned due) {
        // Overdue times count as 0, which keeps -1 free to mean that nothing is queued. At tick
        // 100, due 130 gives 30 and due 90 gives 0.
        const int in = static_cast<int>(due - now) < 0 ? 0 : static_cast<int>(due - now);
        if (best < 0 || in < best) best = in;
    };
    // The wait lists are sorted by due time; a buffered datagram moves on at its direction's next tick.
    if (!_sendWaitPackets.empty()) consider(_sendWaitPackets.head()->due);
    if (!_recvWaitPackets.empty()) consider(_recvWaitPackets.head()->due);
    if (!_sendBufPackets.empty()) consider(_send.nextTick);
    if (!_recvBufPackets.empty()) consider(_recv.nextTick);
    return best;
}

void NetEmulatorI::close()
{
    EmuPacketList<EmuSendPacket> sends[2];
    EmuPacketList<EmuRecvPacket> recvs[2];
    {
        RecLock g(this);
        // Swapping with empty local lists hands the packets to this call alone, so a concurrent
        // schd finds nothing to emit.
        std::swap(sends[0], _sendBufPackets);
        std::swap(sends[1], _sendWaitPackets);
        std::swap(recvs[0], _recvBufPackets);
        std::swap(recvs[1], _recvWaitPackets);
        // The byte counts must match the emptied buffers, or later datagrams would be refused for
        // space that is free.
        _send.queuedBytes = 0;
        _recv.queuedBytes = 0;
    }
    // References are released outside the lock: a socket's last one closes it.
    for (auto& l : sends)
        while (EmuSendPacket* p = l.popHead()) freeEmuPacket(p);
    for (auto& l : recvs)
        while (EmuRecvPacket* p = l.popHead()) freeEmuPacket(p);
}

} // namespace Common
