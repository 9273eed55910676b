// Poll threads and UDP listen sets.
#include "Common/NetI/NetDriverI.h"

#include <cstring>

namespace Common {

PollThreadI::PollThreadI(const Handle<NetDriverI>& driver, int maxFds) : _driver(driver)
{
    _netData = net_poll_create(maxFds, this);
    if (!_netData) throw Exception("net_poll_create failed");
    _heartbeatTicks = getCurTicks();
    startRun(2, "PollThreadI");
}

PollThreadI::~PollThreadI()
{
    stopRun(true);
    net_poll_destroy(_netData);
}

void PollThreadI::releaseDriver() { _driver = 0; }

void PollThreadI::addConnReadyReceiver(const Handle<NetReceiver>& r)
{
    if (!r) return;
    {
        RecLock g(this);
        _connReadyReceivers.push_back(r);
    }
    net_wake(_netData);
}

void PollThreadI::addSendReadyReceiver(const Handle<NetReceiver>& r)
{
    if (!r) return;
    {
        RecLock g(this);
        _sendReadyReceivers.push_back(r);
    }
    net_wake(_netData);
}

void PollThreadI::addCloseReceiver(const Handle<NetReceiver>& r)
{
    if (!r) return;
    {
        RecLock g(this);
        _closeReceivers.push_back(r);
    }
    net_wake(_netData);
}

void PollThreadI::notify()
{
    std::vector<Handle<NetReceiver>> ready, sendReady, closed;
    {
        RecLock g(this);
        if (_connReadyReceivers.empty() && _sendReadyReceivers.empty() && _closeReceivers.empty()) return;
        ready.swap(_connReadyReceivers);
        sendReady.swap(_sendReadyReceivers);
        closed.swap(_closeReceivers);
    }
    for (auto& r : ready) r->onConnReady();
    for (auto& r : sendReady) r->onSendReady();
    for (auto& r : closed) r->onConnClose();
}

uint64_t PollThreadI::watchDogCheck(int limitMs)
{
    unsigned d = getCurTicks() - _heartbeatTicks;
    if (d > 15000 && _tid) {
        COMMON_LOG_AT(0, "Network", String("content:PollThreadI block over(ms): ") + String(d) + dumpStack());
        if (static_cast<unsigned>(limitMs) < d) return _tid;
    }
    return 0;
}

void PollThreadI::onRun()
{
    _tid = getTid();
    while (isRunning()) {
        _heartbeatTicks = getCurTicks();
        // Queued callbacks run on every pass; queuing wakes the wait, so they are prompt.
        notify();
        NetDriverI* driver = _driver.get();
        while (net_get_suspend() || (driver && driver->_networkDown)) {
            Common::sleep(10);
            _heartbeatTicks = getCurTicks();
            if (!isRunning()) {
                notify();
                return;
            }
        }
        net_fd* fd = net_wait_fd(_netData, 100);
        if (!fd) continue;
        Handle<NetListener> obj;
        net_get_userdata(fd, obj);
        for (int i = 0; i < 255 && fd->readable; ++i) {
            if (!obj || !obj->onReceive()) {
                fd->readable = 0;
                break;
            }
        }
        if (fd->writable) {
            if (obj) obj->onSend();
            fd->writable = 0;
        }
    }
    notify();
}

// --- UDP listen sets ---------------------------------------------------------------------------------

NetListensI::NetListensI(const Handle<NetDriverI>& driver, const net_addr* local) : _driver(driver)
{
    _local = *local;
    _driver->__addNetListens(this);
}

NetListensI::~NetListensI()
{
    // Released late and from anywhere (the recycle bin): close the sockets one by one without
    // holding the set's lock, so no lock of the releasing caller meets the set's lock.
    std::vector<Handle<NetSender>> senders;
    {
        RecLock g(this);
        senders.swap(_senders);
    }
    for (auto& s : senders) s->close();
    if (_driver) _driver->removeNetListens(this);
}

void NetListensI::AddSender(const Handle<NetSender>& sender)
{
    RecLock g(this);
    _senders.push_back(sender);
}

bool NetListensI::listen(const Handle<NetReceiver>& receiver)
{
    RecLock g(this);
    bool any = false;
    for (auto& s : _senders) {
        Handle<NetUdpListenI> l = s.dynamicCast<NetUdpListenI>();
        if (l && l->listen(receiver)) any = true;
    }
    return any;
}

Handle<NetUdpConnI> NetListensI::connect(const net_addr* remote, const Handle<NetReceiver>& receiver)
{
    RecLock g(this);
    if (_senders.empty()) return Handle<NetUdpConnI>();
    Handle<NetUdpListenI> l = _senders[0].dynamicCast<NetUdpListenI>();
    return l ? l->connect(remote, receiver) : Handle<NetUdpConnI>();
}

void NetListensI::close()
{
    RecLock g(this);
    if (_closed) return;
    for (auto& s : _senders) s->close();
    for (auto& s : _senders)
        if (!s->isClosed()) return; // peers keep a socket open: a later close tries again
    _senders.clear();
    if (_driver) _driver->removeNetListens(this);
    _closed = true;
    _driver = 0;
}

bool NetListensI::isClosed()
{
    RecLock g(this);
    return _senders.empty() ? true : _senders[0]->isClosed();
}

String NetListensI::protocol()
{
    RecLock g(this);
    return _senders.empty() ? String() : _senders[0]->protocol();
}

int NetListensI::getSocket()
{
    RecLock g(this);
    return _senders.empty() ? 0 : _senders[0]->getSocket();
}

bool NetListensI::getLocal(String& host, int& port)
{
    RecLock g(this);
    return _senders.empty() ? false : _senders[0]->getLocal(host, port);
}

} // namespace Common
