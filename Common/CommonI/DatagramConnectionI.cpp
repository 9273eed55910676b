// Datagram connections (see DatagramConnectionI.h).
#include "Common/CommonI/DatagramConnectionI.h"

#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/StreamFrame.h"

namespace Common {

DatagramConnectionI::DatagramConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol,
                                         bool secure, int compressThreshold, const String& key)
    : ConnectionI(manager, protocol, secure, compressThreshold, key)
{
}

DatagramConnectionI::~DatagramConnectionI() {}

bool DatagramConnectionI::__makeStream()
{
    NetDriver* driver = _manager->_driver;
    if (!driver)
        return false;
    Handle<NetStream> s = driver->stream(this, false, -1, _security == 1 || _security == 2);
    if (!s)
        return false;
    if (_security == 2)
        s->setParam("NeedKx", "1");
    int mtu = -1;
    Handle<ApplicationI> app = _manager->_application;
    if (!app || (!app->getAppConfigAsInt("Common.MTU", mtu) && !app->getConfigAsInt("Common.MTU", mtu)))
        mtu = -1;
    s->setFragMtu(mtu);
    _stream = s;
    return true;
}

// ------------------------------------------------------------------ driver side

void DatagramConnectionI::recv(const unsigned char* data, int len) { recv(0, 0, data, len); }

void DatagramConnectionI::recv(int a, int b, const unsigned char* data, int len)
{
    if (len <= 0)
        return;
    _lastRecvTicks = getCurTicks();
    bool byEvent = false;
    Handle<DataReceiver> receiver = getDataReceiver(byEvent);
    if (byEvent || StreamFrameCodec::isMarked(data, len)) {
        Handle<EventBase> e = new EventRecvDataI(a, b, data, len);
        pushEvent(e.get(), true);
        return;
    }
    if (!receiver)
        return;
    Stream oob(data, len);
    StreamFrameCodec::decodeOob(oob);
    receiver->onRecvData(Handle<Connection>(this), a, b, oob);
}

void DatagramConnectionI::onConnClose()
{
    RecLock l(this);
    __connected(false, siteReason("onConnClose", 1));
}

// ------------------------------------------------------------------ event processing

void DatagramConnectionI::__onRecvData(const Handle<EventRecvDataI>& event)
{
    if (!event)
        return;
    Stream out;
    if (!StreamFrameCodec::decodeDatagram(event->_data, out)) {
        __recvOobData(event->_a, event->_b, out);
        return;
    }
    if (!_stream && (_released || !__makeStream()))
        return;
    Handle<NetStream> s = _stream;
    s->recvPkt(out);
}

bool DatagramConnectionI::__onSendFragData(Stream& message)
{
    if (!_stream && (_released || !__makeStream()))
        return false;
    Handle<NetStream> s = _stream;
    return s->sendData(message);
}

void DatagramConnectionI::__doConnect()
{
    if (!_stream && !_released)
        __makeStream();
}

void DatagramConnectionI::__doClose()
{
    Handle<NetStream> s = _stream;
    if (!s)
        return;
    _stream = 0;
    s->close();
    _ping._pingWaitTicks = 0;
    _ping._lastPingTicks = 0;
    _ping._pingTicks.clear();
    _fragCheckTicks = 0;
    _fragCheckSize = 0;
    _fragBuffer.clear();
}

void DatagramConnectionI::__doSchd()
{
    Handle<NetStream> s = _stream;
    if (!s) {
        if (!_released && (_calls.size() != 0 || _ping._needPing))
            __makeStream();
        return;
    }
    bool lost = _looseTimeout ? s->isDisconnect(30000, 60000) : s->isDisconnect(4000, 12000);
    if (!lost)
        return;
    _stream = 0;
    s->close();
    __connected(false, siteReason("__doSchd", 1));
}

bool DatagramConnectionI::setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType)
{
    Handle<NetStream> s = _stream;
    return s ? s->setSecurityParam(sendSeed, recvSeed, clearType) : false;
}

// ------------------------------------------------------------------ stream side

void DatagramConnectionI::onIputData(long long, Stream&) {}

void DatagramConnectionI::onOputData(long long, Stream& data)
{
    RecLock l(this);
    if (_closed)
        return;
    if (_security <= 1)
        __connected(true, String());
    __recvNetData(data);
}

void DatagramConnectionI::onSendPkt(Stream& packet)
{
    // An empty packet: the stream closed itself; the next schedule sees the disconnect.
    if (packet.empty())
        return;
    Handle<NetSender> sender = getSender();
    if (!sender)
        return;
    _lastRecvTicks = getCurTicks();
    sender->send(StreamFrameCodec::encodePacket(packet));
}

void DatagramConnectionI::onStreamReset(int)
{
    RecLock l(this);
    if (!_stream)
        return;
    if (_connected) {
        // At level 2 the stream's keys went with it: nothing can be read any more.
        if (_security > 1) {
            __connected(false, siteReason("onStreamReset", 1));
            return;
        }
        _fragBuffer.clear();
        _closeReason = siteReason("onStreamReset", 2);
        __resetAllCalls();
        Handle<ConnectionListener> listener = _listener;
        if (listener) {
            Handle<ExecuteBase> task = new ExecuterConnChangedI(listener, this, 2);
            _manager->_eventManager->pushExecute(task.get());
        }
    }
    if (_security <= 1)
        __connected(true, String());
}

} // namespace Common
