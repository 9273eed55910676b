// Stream connections (see StreamConnectionI.h).
#include "Common/CommonI/StreamConnectionI.h"

namespace Common {

namespace {
// Marks the queued close among received data (a and b of real data are never negative).
constexpr int kCloseMark = -1;
} // namespace

StreamConnectionI::StreamConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol, bool secure,
                                     int compressThreshold, const String& key)
    : ConnectionI(manager, protocol, secure, compressThreshold, key), _connectStartTicks(getCurTicks())
{
    // A start tick of 0 means "up": never start there.
    if (_connectStartTicks.load() == 0)
        _connectStartTicks.store(1);
}

StreamConnectionI::~StreamConnectionI() {}

void StreamConnectionI::recv(const unsigned char* data, int len)
{
    recv(0, 0, data, len);
}

void StreamConnectionI::recv(int a, int b, const unsigned char* data, int len)
{
    if (len <= 0)
        return;
    _lastRecvTicks = getCurTicks();
    _connectStartTicks = 0;
    Handle<EventBase> e = new EventRecvDataI(a, b, data, len);
    pushEvent(e.get(), true);
}

void StreamConnectionI::onConnReady()
{
    _lastRecvTicks = getCurTicks();
    _connectStartTicks = 0;
    RecLock l(this);
    if (_security <= 1)
        __connected(true, String());
}

void StreamConnectionI::onConnClose()
{
    // Bytes that came just before the close are still queued (a reply, then the peer's close):
    // the close goes behind them.
    Handle<EventBase> e = new EventRecvDataI(kCloseMark, kCloseMark, nullptr, 0);
    pushEvent(e.get(), true);
}

void StreamConnectionI::__onRecvData(const Handle<EventRecvDataI>& event)
{
    if (!event)
        return;
    if (event->_a == kCloseMark && event->_data.empty()) {
        __connected(false, siteReason("onConnClose", 1));
        return;
    }
    if (_security <= 1)
        __connected(true, String());
    Stream out;
    switch (_codec.decodeMessage(event->_data, _security, out)) {
    case StreamFrameCodec::RecvFrame:
        __recvNetData(out);
        return;
    case StreamFrameCodec::RecvOob:
        __recvOobData(event->_a, event->_b, out);
        return;
    case StreamFrameCodec::RecvBeforeKx:
        close(siteReason("__onRecvData", 1));
        return;
    case StreamFrameCodec::RecvTooSmall:
        UTIL_LOG_IFO("Common", "content:StreamConnectionI::recv too small data:" + getConnectInfo());
        close(siteReason("__onRecvData", 2));
        return;
    case StreamFrameCodec::RecvIgnore:
        return;
    }
}

bool StreamConnectionI::__onSendFragData(Stream& message)
{
    Handle<NetSender> sender = _sender;
    if (!sender)
        return false;
    Stream frame = message;
    if (!_codec.encodeFrame(frame, _security, getRand(0xFFFFFFFFu)))
        return false;
    _lastRecvTicks = getCurTicks();
    return sender->send(frame) > 0;
}

void StreamConnectionI::__doSchd()
{
    unsigned int start = _connectStartTicks;
    if (_released || start == 0)
        return;
    if (getCurTicks() - start >= 6001u) {
        __connected(false, siteReason("__doSchd", 1));
        UTIL_LOG_DBG("Common", "content:StreamConnectionI timeout,close:" + getConnectInfo());
    }
}

bool StreamConnectionI::setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType)
{
    return _codec.setSecurityParam(_security, sendSeed, recvSeed, clearType);
}

} // namespace Common
