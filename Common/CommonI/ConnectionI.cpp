// Connection core, framing and attachments (see ConnectionI.h).
#include "Common/CommonI/ConnectionI.h"

#include "Common/Util.h"
#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"
#include "Common/CommonI/ServerCallI.h"
#include "Common/NetI/NetDriverI.h"
#include "Common/CommonI/StreamFrame.h"

namespace Common {

namespace {

// Runs one RPC connection from connect to teardown, with its calls, pings and attachments. Work
// arrives as events that onProcEvent handles under the connection lock, while listeners and
// receivers run from the event manager's queue. An outgoing call waits in _calls until a reply, a
// timeout or a failure takes it out, and whoever takes it out must finish it or pass it on. Two
// connections can form a pair in which the child takes over from the parent; where both locks are
// needed, the child's is taken first.
String site(const char* name, int number) { return ConnectionData::siteReason(name, number); }

// The cast is unchecked; it holds because __onSendRequest puts AgentCallI objects into _calls. A
// null link stays null, which is how an unknown id shows up.
Handle<AgentCallI> asCall(const Handle<CallLink>& link)
{
    return Handle<AgentCallI>(static_cast<AgentCallI*>(link.get()));
}

StrStrMapInitializer connectionContext(const String& text)
{
    StrStrMapInitializer ctx;
    ctx.init("connection", text);
    return ctx;
}

} // namespace

ConnectionI::ConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol, bool secure,
                         int compressThreshold, const String& key)
    : EventArray(Handle<EventManagerI>(manager->_eventManager)), _manager(manager), _protocol(protocol), _key(key),
      _domain(manager->_domain), _idleTimeout(manager->_connectionTimeout.load()), _lastRecvTicks(getCurTicks()),
      _looseTimeout(manager->_looseTimeout.load())
{
    _security = secure ? 1 : 0;
    _zipThreshold = compressThreshold;
}

ConnectionI::~ConnectionI() {}

// ------------------------------------------------------------------ life cycle

bool ConnectionI::setSecurity(SecurityType level, bool isClient)
{
    RecLock l(this);
    if (_sender) {
        UTIL_LOG_ERR("Common", "content:ConnectionI::setSecurity should be called before connect");
        return false;
    }
    _security = level;
    _isClient = isClient;
    // 16382 bytes plus the type byte make 16383, within the 16384 bytes of plaintext a TLS record
    // may hold. onOputData depends on a message not being split over records.
    if (level == 3)
        _maxDataSize = 16382;
    return true;
}

// Returning true means the sender is attached, not that the peer is reachable; that is reported
// later through __connected. addConnection stands last in the condition, so the manager registers
// the connection only after the other checks have passed. A refusal closes the connection.
bool ConnectionI::connect(const Handle<NetSender>& sender)
{
    RecLock l(this);
    if (_released || _sender || !sender || sender->isClosed() || !_manager->addConnection(this)) {
        __close(site("connect", 1));
        return false;
    }
    _sender = sender;
    __doConnect();
    getConnectInfo();
    if (_security == 2 && _isClient && _kxState == 0) {
        _kxState = 1;
        __sendClientHello();
    } else if (_security == 3) {
        // Without a driver _netSsl stays empty, and the check below ends the connection.
        if (NetDriver* driver = _manager->_driver)
            _netSsl = driver->createNetSsl(this, _isClient, SslGmTls, _isClient ? _peerHost : String());
        if (!_netSsl) {
            UTIL_LOG_ERR("Common", "content:ConnectionI::connect failed to create gmssl");
            __close(site("connect", 2));
            return false;
        }
    }
    return true;
}

String ConnectionI::getConnectInfo()
{
    // No lock: log writers of other connections and calls ask for it (the string and the
    // sender handle guard themselves; the level is fixed before the sender is set).
    if (!_connectInfo.empty())
        return _connectInfo;
    Handle<NetSender> s = _sender;
    if (!s)
        return String();
    String lhost, rhost;
    int lport = 0, rport = 0;
    s->getLocal(lhost, lport);
    s->getRemote(rhost, rport);
    String info = s->protocol() + ":" + lhost + "/" + String(lport);
    // Level 2 shows as ":s2" after the local port.
    if (_security != 0)
        info += ":s" + String(_security);
    info += "->" + rhost + "/" + String(rport);
    // The text is cached only once the local address is known. Until then each call builds it
    // again, so an early incomplete text does not stick.
    if (lhost != "0" && !lhost.empty() && lport != 0)
        _connectInfo = info;
    return info;
}

// Decides whether the child carries the traffic; needs the lock. If this side has failed, any
// child not known to be down will do, even one still connecting. Otherwise the child must have
// been connected for 1000 ms while this side is not: a child connected at tick 5000 takes over at
// 6000, not at 5999.
bool ConnectionI::switchToChild()
{
    if (!_pairChild)
        return false;
    if (_failed && !_childDown)
        return true;
    return !_connected && _childConnected && getCurTicks() - _childConnectedTicks >= 1000u;
}

void ConnectionI::__sendEvent(int type, bool urgent)
{
    Handle<EventBase> e = new EventBase(type);
    pushEvent(e.get(), urgent);
}

void ConnectionI::onProcEvent(const Handle<EventBase>& event)
{
    RecLock l(this);
    switch (event->_type) {
    case EventRecvData:
        if (_closed) {
            UTIL_LOG_WRN("Common", "content:ConnectionI::onProcEvent closed:EventRecvData:" + getConnectInfo());
            return;
        }
        __onRecvData(event.dynamicCast<EventRecvDataI>());
        return;
    case EventAgentCall: {
        Handle<AgentCallI> call = event.dynamicCast<AgentCallI>();
        if (!call)
            return;
        if (switchToChild()) {
            // The call goes to the child, so this side is marked for a ping to keep testing it.
            _ping._needPing = true;
            _pairChild->pushEvent(call.get(), true);
            return;
        }
        if (_pairChild)
            _pairChild->_ping._needPing = true;
        // A connection that is gone offers the call to its parent first and fails it only if the
        // parent refuses.
        if (_released || _failed) {
            Handle<ConnectionI> parent = _pairParent;
            if (parent && parent->sendRequest(call, true))
                return;
            String text = __goneText();
            // The text is built before the lock is let go, because __goneText reads guarded
            // fields. The call is failed without the lock, so what it triggers can enter this
            // connection again.
            TmpUnlock u(this);
            call->throwException(true, NetworkException,
                                 AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(), connectionContext(text)));
            return;
        }
        __onSendRequest(call);
        return;
    }
    case EventServerCall: {
        // Replies test _closeDone rather than _closed, so answers can still go out between __close
        // and __onClose.
        if (_closeDone) {
            UTIL_LOG_WRN("Common", "content:ConnectionI::onProcEvent closed:EventSendReply:" + getConnectInfo());
            return;
        }
        Handle<ServerCallI> call = event.dynamicCast<ServerCallI>();
        if (call)
            __onSendReply(call);
        return;
    }
    case EventConnSchd:
        if (!_closed) {
            __onSchd();
            _schdPending.fetch_sub(1);
        }
        return;
    case EventConnRelease:
        if (!_closed)
            __onRelease();
        return;
    case EventConnClose:
        __onClose();
        return;
    default:
        UTIL_LOG_ERR("Common", "content:ConnectionI::onProcEvent invalid event type:" + String(event->_type));
    }
}

// Runs on the caller's thread and only queues the call; true means that some connection accepted
// it, not that it was sent.
bool ConnectionI::sendRequest(const Handle<AgentCallI>& call, bool urgent)
{
    Handle<ConnectionI> child = _pairChild;
    if (child) {
        bool sw;
        {
            // The lock covers just the decision. Calling the child with it held would go against
            // the child-first lock order.
            RecLock l(this);
            sw = switchToChild();
        }
        if (sw && child->sendRequest(call, urgent)) {
            _ping._needPing = true;
            return true;
        }
        child->_ping._needPing = true;
    }
    if (_released || _failed) {
        Handle<ConnectionI> parent = _pairParent;
        return parent ? parent->sendRequest(call, urgent) : false;
    }
    return pushEvent(call.get(), urgent);
}

// Looks for another place for a call that is no longer in _calls: the child, then this
// connection's own queue if it is still usable, then the parent. False leaves the call with the
// caller, who must fail it. Needs the lock.
bool ConnectionI::__callFailed(const Handle<AgentCallI>& call)
{
    if (switchToChild()) {
        if (getLogShieldLevel(call->_cmd) >= 2) {
            call->_failed = true;
            logContext(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, 1, "Rpc",
                       call->_logContext, call->getLogContent("exception,switch to pair"));
        }
        _ping._needPing = true;
        return _pairChild->pushEvent(call.get(), true);
    }
    if (_pairChild)
        _pairChild->_ping._needPing = true;
    if (!_released && !_failed)
        return pushEvent(call.get(), true);
    Handle<ConnectionI> parent = _pairParent;
    return parent ? parent->sendRequest(call, true) : false;
}

void ConnectionI::__resetAllCalls()
{
    std::vector<Handle<AgentCallI>> kept;
    // takeAll empties the table first, so a call that gets queued again here is not visited twice.
    for (const Handle<CallLink>& link : _calls.takeAll()) {
        Handle<AgentCallI> call = asCall(link);
        if (!__callFailed(call))
            kept.push_back(call);
    }
    String text = __goneText();
    // The reason moves to _goneReason after the text is built, so later calls to goneText can
    // still name it while a new failure starts with an empty _closeReason.
    if (!_closeReason.empty())
        _goneReason = _closeReason;
    _closeReason.clear();
    if (kept.empty()) {
        UTIL_LOG_DBG("Common", "content:ConnectionI::__resetAllCalls connection closed:" + text);
        return;
    }
    TmpUnlock u(this);
    for (const Handle<AgentCallI>& call : kept)
        call->throwException(true, NetworkException,
                             AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(), connectionContext(text)));
}

String ConnectionI::goneText()
{
    RecLock l(this);
    return __goneText();
}

// Uses the first reason there is: the one being collected, the one kept from the last reset, or a
// release mark. Needs the lock.
String ConnectionI::__goneText()
{
    const String& reason = !_closeReason.empty() ? _closeReason
                           : !_goneReason.empty() ? _goneReason
                           : _released            ? site("release", 1)
                                                  : String();
    return getConnectInfo() + ":" + reason;
}

// Records that this side came up or went down, and ignores a repeat of the same state, although
// the reason is still appended. One side failing just moves its calls elsewhere; when the child is
// down too, the whole pair closes.
void ConnectionI::__connected(bool ok, const String& reason)
{
    if (_closed)
        return;
    if (!reason.empty())
        _closeReason += reason;
    if (ok) {
        if (_connected)
            return;
        _connected = true;
        _failed = false;
        // If the child is already up, the listener has been told, and a second ready event would
        // be a repeat.
        if (!_childConnected)
            __notifyConnected(true);
        getConnectInfo();
        return;
    }
    if (_failed)
        return;
    _connected = false;
    _failed = true;
    if (_childDown) {
        // Notify before closing: _failed and _childDown are both set, so __close sees the loss as
        // reported and does not send it again.
        __notifyConnected(false);
        __close(site("__connected", 1));
    } else {
        _closeReason += site("__connected", 2);
        __resetAllCalls();
    }
}

bool ConnectionI::setPairChild(const Handle<ConnectionI>& child)
{
    if (!child)
        return false;
    // Child before parent, the same order as when a child holding its own lock calls
    // onChildConnected on its parent. Turning it round could deadlock.
    RecLock lc(child.get());
    RecLock l(this);
    COMMON_ASSERT(!child->_pairParent);
    COMMON_ASSERT(!child->_pairChild);
    child->_pairParent = this;
    // A released parent takes no child, so the link just made is undone.
    if (_released) {
        child->_pairParent = 0;
        return false;
    }
    COMMON_ASSERT(!_pairChild);
    _pairChild = child;
    _childDown = false;
    // The child may have connected, failed or had its first reply before it had a parent to tell,
    // so its state is replayed here. The handlers take this lock again, which works because it is
    // recursive.
    if (child->_successed)
        onChildSuccessed();
    if (child->_connected)
        onChildConnected(true);
    else if (child->_failed)
        onChildConnected(false);
    return true;
}

void ConnectionI::onChildConnected(bool ok)
{
    RecLock l(this);
    if (_closed)
        return;
    if (ok) {
        if (_childConnected)
            return;
        _childConnected = true;
        // Starts the 1000 ms that switchToChild waits before it prefers the child.
        _childConnectedTicks = getCurTicks();
        _childDown = false;
        if (!_connected)
            __notifyConnected(true);
        return;
    }
    if (_childDown)
        return;
    _childConnected = false;
    _childDown = true;
    if (_failed) {
        __notifyConnected(false);
        __close(site("onChildConnected", 1));
    }
}

void ConnectionI::onChildSuccessed()
{
    RecLock l(this);
    if (_childSuccessed || _closed)
        return;
    _childSuccessed = true;
    if (!_successed)
        __notifySuccessed();
}

// Called on the first reply received; it tells the parent once, unless the child has already done
// so.
void ConnectionI::__successed()
{
    if (_successed || _closed)
        return;
    _successed = true;
    if (!_childSuccessed)
        __notifySuccessed();
}

void ConnectionI::__notifySuccessed()
{
    Handle<ConnectionI> parent = _pairParent;
    if (parent)
        parent->onChildSuccessed();
}

void ConnectionI::__notifyConnected(bool ok)
{
    Handle<ConnectionI> parent = _pairParent;
    if (parent)
        parent->onChildConnected(ok);
    // The listener is called through the event manager's queue, so its code does not run under
    // this lock. Kind 0 means ready and 1 closed.
    Handle<ConnectionListener> listener = _listener;
    if (listener) {
        Handle<ExecuteBase> task = new ExecuterConnChangedI(listener, this, ok ? 0 : 1);
        _manager->_eventManager->pushExecute(task.get());
    }
}

// Periodic upkeep, run as an event under the lock: hand calls over to the child, detect a dead
// peer, send pings, then expire calls. Steps that can close the connection are followed by a check
// of _closed.
void ConnectionI::__onSchd()
{
    unsigned int now = getCurTicks();
    __doSchd();
    if (_closed)
        return;
    if (switchToChild()) {
        // Calls still waiting here are queued on the child, where __onSendRequest sends them again
        // under new ids.
        for (const Handle<CallLink>& link : _calls.takeAll()) {
            Handle<AgentCallI> call = asCall(link);
            _ping._needPing = true;
            _pairChild->pushEvent(call.get(), true);
            UTIL_LOG_DBG("Common", "content:pair connected firstly,switch,cmd:[" + call->_cmd + "],oid:[" +
                                       (call->_agent ? call->_agent->_objectIdText : String()) + "]");
        }
    }
    // Silence alone is not enough: there must also be more than 31 entries in _pingTicks, or
    // __checkFragAlive must find no progress. A large message that is still arriving in pieces
    // thus does not count as a dead peer.
    if (_ping.silent(now, _looseTimeout, false) && (_ping._pingTicks.size() > 31 || !__checkFragAlive())) {
        __doClose();
        __connected(false, site("__onSchd", 1));
        if (_closed)
            return;
    }
    if (_ping.takePing(now, _calls.size() != 0)) {
        Stream empty;
        __sendFullData(DataPing, empty);
        // Starts watching fragments from this ping; __recvCallData stops it by setting the ticks
        // to 0 when a whole message arrives.
        _fragCheckTicks = now;
        _fragCheckSize = 0;
    }
    // The expired calls leave the table before the lock is let go, so a late reply finds no entry
    // and is dropped instead of finishing the call twice.
    std::vector<Handle<CallLink>> expired = _calls.takeTimedOut(now);
    if (expired.empty())
        return;
    String text = getConnectInfo();
    TmpUnlock u(this);
    for (const Handle<CallLink>& link : expired)
        asCall(link)->throwException(true, TimeoutException,
                                     AgentError::RequestTimeout(__FILE__, __LINE__, Handle<ErrorStack>(), connectionContext(text)));
}

int ConnectionI::delay()
{
    RecLock l(this);
    return _ping.delay(getCurTicks());
}

// Just sets a flag; the ping itself is sent from __onSchd.
void ConnectionI::checkAlive() { _ping._needPing = true; }

bool ConnectionI::isSuccessed() { return _successed || _childSuccessed; }

bool ConnectionI::isConnected() { return !_released && (_connected || _childConnected); }

// Ends use of the connection from this side and tells the peer, while calls already waiting may
// still finish. The listener is dropped, so it gets no event for a later close.
void ConnectionI::release(const String& reason)
{
    RecLock l(this);
    UTIL_LOG_IFO("Common", "content:ConnectionI::release " + getConnectInfo() + ":" + reason);
    __localRelease();
    _listener = 0;
    _requestReceiver = 0;
    __dropDataReceiver();
}

void ConnectionI::__localRelease()
{
    if (_released)
        return;
    _released = true;
    __sendEvent(EventConnRelease, false);
    _manager->releaseConnection(this);
    Handle<ConnectionI> child = _pairChild;
    if (child) {
        // The child is unlinked first and then released without this lock, which keeps to the
        // child-first lock order.
        _pairChild = 0;
        TmpUnlock u(this);
        child->release(site("__localRelease", 1));
    }
}

void ConnectionI::__onRelease()
{
    if (_releaseSent)
        return;
    _releaseSent = true;
    Stream empty;
    __sendFullData(DataRelease, empty);
    UTIL_LOG_DBG("Common", "content:ConnectionI send DataRelease:" + getConnectInfo());
}

void ConnectionI::__remoteRelease()
{
    if (_released)
        return;
    // Setting _releaseSent as well stops __onRelease from answering the peer's release with one of
    // our own.
    _released = _releaseSent = true;
    _manager->releaseConnection(this);
    Handle<ConnectionI> child = _pairChild;
    if (child) {
        _pairChild = 0;
        TmpUnlock u(this);
        child->release(site("__remoteRelease", 1));
    }
}

// Closes only when no call is waiting for a reply and no unreleased parent still relies on this
// connection. False means that it is still needed.
bool ConnectionI::checkClose()
{
    RecLock l(this);
    if (_calls.size() != 0)
        return false;
    if (_pairParent && !_pairParent->_released)
        return false;
    __close(site("checkClose", 1));
    return true;
}

void ConnectionI::close(const String& reason)
{
    RecLock l(this);
    if (!reason.empty())
        _closeReason += reason;
    // __close comes before the listener is cleared, so the listener still gets its closed event.
    __close(site("close", 1));
    _listener = 0;
    _requestReceiver = 0;
    __dropDataReceiver();
}

// First stage of closing, under the lock: marks the state, queues EventConnClose and finds a new
// place for waiting calls. The sender is closed later, in __onClose. Repeated calls return at
// once, and their reason is not added.
void ConnectionI::__close(const String& reason)
{
    if (_closed)
        return;
    _closeReason += reason;
    if (_netSsl)
        _netSsl->close();
    __kxRelease();
    // Set before the steps that notify others, so a call coming back into __close or __connected
    // ends there.
    _closed = true;
    __remoteRelease();
    __sendEvent(EventConnClose, _closeUrgent);
    _manager->closeConnection(this);
    // Skipped when both sides are already known to be down, since that loss has been reported.
    if (!(_failed && _childDown)) {
        _connected = false;
        _failed = true;
        _childConnected = false;
        _childDown = true;
        __notifyConnected(false);
    }
    // Comes last because __callFailed routes by the state set above. With the child unlinked and
    // this side released and failed, only the parent can still take the calls.
    __resetAllCalls();
}

void ConnectionI::__closeAfterAnswers(const String& reason)
{
    // Must be set before __close, which reads it when queueing the close event.
    _closeUrgent = true;
    __close(reason);
}

// Second stage of closing, run once from the event queue. The sender is kept until now because
// replies may still be sent before _closeDone is set.
void ConnectionI::__onClose()
{
    if (_closeDone)
        return;
    _closeDone = true;
    __doClose();
    Handle<NetSender> sender = _sender;
    if (sender) {
        TmpUnlock u(this);
        sender->close();
    }
    _sender = 0;
    _pairChild = 0;
    _pairParent = 0;
    _adapter = 0;
    _servers.clear();
    _listener = 0;
    _requestReceiver = 0;
    __dropDataReceiver();
    _userdata = 0;
    _fragBuffer.clear();
    AgentManagerI* agents = _manager->_agentManager;
    if (agents) {
        // The agent manager is called without the lock, as the sender was above, so that it can
        // call back into the connection.
        TmpUnlock u(this);
        agents->onConnClose(this);
    }
    // Holds because __close emptied the table and a released connection passes new calls on
    // without adding them.
    COMMON_ASSERT(_calls.size() == 0);
}

// ------------------------------------------------------------------ requests and replies

Handle<AgentCallI> ConnectionI::__removeCall(int id) { return asCall(_calls.remove(id)); }

void ConnectionI::__onSendRequest(const Handle<AgentCallI>& call)
{
    // Ids still waiting for a reply are skipped, so a reply cannot be matched to the wrong call.
    int id = _nextCallId.take([this](int i) { return _calls.inUse(i); });
    call->setCallId(id);
    // From here the call belongs to _calls, and the failing paths below must remove it before they
    // finish it or pass it on.
    _calls.add(id, call.get(), getCurTicks());
    RequestBody body;
    body.callId = id;
    body.params = call->_params;
    body.cmd = call->_cmd;
    body.args = call->_args;
    Stream data = body.encode(_domain);
    int size = data.size();
    call->_rqstSize = size;
    // An oversized request fails only its own call; the connection stays up.
    if (size > kMaxCallBody) {
        __removeCall(id);
        {
            StrStrMapInitializer ctx;
            ctx.init("data_size", size);
            TmpUnlock u(this);
            call->throwException(true, CommonException, AgentError::DataTooBig(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        }
        UTIL_LOG_ERR("Common", "content:ConnectionI::__onSendRequest too big:" + String(size) + ":" + getConnectInfo());
        return;
    }
    if (__sendCallData(DataRequest, data))
        return;
    // Removed before __connected(false), which may run __resetAllCalls; left in the table, the
    // call would be handled there and again below.
    __removeCall(id);
    __connected(false, site("__onSendRequest", 1));
    String text = __goneText();
    if (__callFailed(call)) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::__onSendRequest connection closed:" + text);
        return;
    }
    TmpUnlock u(this);
    call->throwException(true, NetworkException, AgentError::ConnectionClosed(__FILE__, __LINE__, text, nullptr));
}

void ConnectionI::__onSendReply(const Handle<ServerCallI>& call)
{
    // Must come before the body is built, as it may change the call id that the reply carries.
    __loadCallId(call);
    ReplyBody body;
    body.callId = call->_callId;
    body.rslt = call->_rslt;
    body.results = call->_reply;
    Stream data = body.encode();
    if (data.size() > kMaxCallBody) {
        UTIL_LOG_ERR("Common", "content:ConnectionI::__onSendReply too big:" + String(data.size()) + ":" + getConnectInfo());
        return;
    }
    __sendCallData(DataReply, data);
}

bool ConnectionI::__saveCallId(const Handle<ServerCallI>& call)
{
    return _magicIds.save(call->_magic, call->_callId, getCurTicks());
}

// Gives the reply the newest id under which the request came. If request 7 is repeated as 9, the
// repeat is not run and the answer to 7 goes out as 9, the id the peer now waits for. The entry is
// used up, so the same magic arriving later counts as new.
bool ConnectionI::__loadCallId(const Handle<ServerCallI>& call)
{
    int newest = 0;
    if (!_magicIds.load(call->_magic, newest))
        return false;
    if (call->_callId < newest) {
        UTIL_LOG_WRN("Rpc", "rpc_magic:" + call->getMagicStr() + "\tcontent:ConnectionI::__loadCallId callId:" +
                                String(call->_callId) + "-" + String(newest));
        call->_callId = newest;
    }
    return true;
}

// Handles one complete message under the lock. Unzipping changes the payload in place, and an
// unknown type is logged and ignored without closing.
void ConnectionI::__recvCallData(int type, Stream& payload)
{
    _ping.onCallData();
    _fragCheckTicks = 0;
    if (type & DataZipped) {
        if (!__unzipData(payload)) {
            __close(site("__recvCallData", 1));
            return;
        }
        // Keeps the low four bits, which hold the plain message type once the zip flag is gone.
        type &= 0x0F;
    }
    if (_security == 2 && type == DataKeyExchange) {
        if (_isClient)
            __clientProcessKx(payload);
        else
            __serverProcessKx(payload);
        return;
    }
    // At level 2, nothing but key exchange is accepted until _kxState reaches 3; any other message
    // closes the connection.
    if (_security == 2 && _kxState != 3) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::__recvCallData before key exchange. state: " + String(_kxState) +
                                   ", role: " + (_isClient ? "client" : "server"));
        __close(site("__recvCallData", 2));
        return;
    }
    switch (type) {
    case DataRequest:
        __onRecvRequest(payload);
        return;
    case DataReply:
        __onRecvReply(payload);
        return;
    case DataPing: {
        Stream empty;
        __sendFullData(DataPong, empty);
        return;
    }
    case DataPong:
        _ping.onPong(getCurTicks());
        return;
    case DataRelease:
        UTIL_LOG_DBG("Common", "content:ConnectionI::__recvCallData remote released:" + getConnectInfo());
        __remoteRelease();
        return;
    default:
        UTIL_LOG_IFO("Common", "content:ConnectionI::__recvCallData unknown type:" + String(type) + ":" + getConnectInfo());
    }
}

void ConnectionI::__onRecvRequest(const Stream& body)
{
    Handle<ServerCallI> call;
    // Building the call reads the request from the stream, so damaged bytes surface here as an
    // exception and close the connection.
    try {
        Handle<IputStream> in = IputStream::create(body);
        Handle<EventManagerI> em(_manager->_eventManager);
        if (_manager->_debug)
            call = new ServerCallICountable(em, this, in);
        else
            call = new ServerCallI(em, this, in);
    } catch (const Exception& e) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::__onRecvRequest invalid data:" + e.reason() + ":" + e.location() +
                                   ":" + getConnectInfo());
        __close(site("__onRecvRequest", 1));
        return;
    }
    call->_requestSize = body.size();
    // The magic is recorded before any other check. A known one means that the request was already
    // taken, so it is not run again; its new id is now stored for the pending reply.
    if (__saveCallId(call)) {
        UTIL_LOG_WRN("Rpc", "rpc_magic:" + call->getMagicStr() +
                                "\tcontent:ConnectionI::__onRecvRequest duplicate, new callId:" + String(call->_callId));
        call->_duplicate = true;
        return;
    }
    // An empty block list can refuse nobody, so the lookup is skipped.
    if (!_domains.empty() || !_domainBlockList) {
        String domain = call->getParam("domain");
        bool found = _domains.count(domain) != 0;
        // With "a" listed, a block list refuses "a" and lets "b" or a missing domain through; an
        // allow list accepts "a" and refuses both others.
        bool refused = _domainBlockList ? (!domain.empty() && found) : (domain.empty() || !found);
        if (refused) {
            {
                StrStrMapInitializer ctx;
                ctx.init("domain", domain);
                TmpUnlock u(this);
                call->throwException(DomainException, BasicError::DomainBlocked(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
            }
            Handle<NetSender> sender = _sender;
            Handle<AdapterI> adapter = _adapter;
            // The lock was let go while the call was refused, so a close may have cleared these
            // two meanwhile; hence the local handles and the test.
            if (sender && adapter) {
                String host;
                int port = 0;
                if (sender->getRemote(host, port) && !host.empty())
                    adapter->AddIpToBlackList(host, String());
            }
            __closeAfterAnswers(site("__onRecvRequest", 2));
            return;
        }
    }
    ObjectId oid;
    if (call->_oid.empty() || !decodeObjectId(call->_oid, oid)) {
        StrStrMapInitializer ctx;
        ctx.init("oid", call->_oid);
        TmpUnlock u(this);
        call->throwException(CommonException, BasicError::InvalidOid(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        return;
    }
    EventManagerI* em = _manager->_eventManager;
    // An empty cloud id counts as local. A request for another cloud skips servers and adapter and
    // can only go to the request receiver.
    bool foreignCloud = !oid.cloudId.empty() && oid.cloudId != _manager->_application->getCloudId();
    if (!foreignCloud) {
        // A bare name is looked up among the connection's own servers first; if none matches, the
        // adapter gets it, and the request receiver comes last.
        if (oid.adapterId.empty() && oid.categories.empty()) {
            Handle<ObjectServer> server = __getServer(oid.name);
            if (server) {
                call->setServer(Handle<Adapter>(), server);
                em->pushExecute(call.get());
                return;
            }
        }
        Handle<AdapterI> adapter = __getAdapter();
        if (adapter) {
            adapter->onRecvRequest(oid, call);
            return;
        }
    }
    Handle<RequestReceiver> receiver = __getRequestReceiver();
    if (receiver) {
        call->setReceiver(Handle<Adapter>(), receiver);
        em->pushExecute(call.get());
        return;
    }
    String locate = call->getParam("__locate");
    TmpUnlock u(this);
    // With "__locate" missing or "direct" the caller gets a CommonException, otherwise an
    // AdapterException.
    call->throwException(!locate.empty() && locate != "direct" ? AdapterException : CommonException,
                         ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
}

void ConnectionI::__onRecvReply(const Stream& body)
{
    Handle<AgentCallI> call;
    int rslt = 0;
    Stream results;
    try {
        Handle<IputStream> in = IputStream::create(body);
        int id = 0;
        in->read(id);
        // The id is read first so that the call can be claimed before the rest is parsed. No entry
        // means that it timed out or was moved away, and the reply is ignored.
        call = __removeCall(id);
        if (!call)
            return;
        in->read(rslt);
        in->read(results);
    } catch (const Exception& e) {
        String text = getConnectInfo();
        UTIL_LOG_WRN("Common", "content:ConnectionI::__onRecvReply invalid data:" + e.reason() + ":" + e.location() +
                                   ":" + text);
        __close(site("__onRecvReply", 1) + ":" + e.reason());
        // The call has already left _calls, so the reset inside __close did not see it and it
        // needs its own retry or exception.
        if (call && !__callFailed(call)) {
            TmpUnlock u(this);
            call->throwException(true, NetworkException,
                                 AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(),
                                                              connectionContext(text + ":" + e.reason())));
        }
        return;
    }
    // Unsigned ticks since the send give the round-trip time, also across a tick wrap.
    _ping.onReply(static_cast<int>(getCurTicks() - call->_sendTicks));
    __successed();
    TmpUnlock u(this);
    call->_replySize = body.size();
    call->cmdResult(rslt, results);
}

// ------------------------------------------------------------------ attachments

Handle<NetReceiver> ConnectionI::getReceiver() { return Handle<NetReceiver>(this); }

Handle<NetSender> ConnectionI::getSender()
{
    RecLock l(this);
    return _sender;
}

Handle<ObjectAgent> ConnectionI::createAgent(const String& objectId, bool managed)
{
    ObjectId id;
    if (!decodeObjectId(objectId, id)) {
        UTIL_LOG_ERR("Common", "content:ConnectionI::createAgent invalid objectId:" + objectId + ":" + getConnectInfo());
        return Handle<ObjectAgent>();
    }
    return createAgent(id, managed);
}

Handle<ObjectAgent> ConnectionI::createAgent(const ObjectId& id, bool managed)
{
    // The agent is tied to this connection, so an id that names endpoints of its own is refused.
    if (!id.endpoints.empty()) {
        UTIL_LOG_ERR("Common", "content:ConnectionI::createAgent invalid objectId:" + encodeObjectId(id, String()) + ":" +
                                   getConnectInfo());
        return Handle<ObjectAgent>();
    }
    AgentManagerI* agents = _manager->_agentManager;
    if (!agents)
        return Handle<ObjectAgent>();
    if (managed)
        return agents->createAgent(id, this);
    return Handle<ObjectAgent>(new ObjectAgentI(agents, id, this, String()));
}

bool ConnectionI::addServer(const String& name, const Handle<ObjectServer>& server)
{
    RecLock l(this);
    // A name already in use keeps its server; the refused one is handed to recyleObject.
    if (_released || _servers.count(name)) {
        if (_released)
            UTIL_LOG_IFO("Common", "content:ConnectionI::addServer connection released:" + name + ":" + getConnectInfo());
        else
            UTIL_LOG_WRN("Common", "content:ConnectionI::addServer already exist:" + name + ":" + getConnectInfo());
        recyleObject(Handle<Shared>(server.get()));
        return false;
    }
    _servers[name] = server;
    return true;
}

void ConnectionI::removeServer(const String& name)
{
    RecLock l(this);
    _servers.erase(name);
}

bool ConnectionI::setAdapter(const Handle<Adapter>& adapter)
{
    Handle<AdapterI> a;
    {
        RecLock l(this);
        if (_released) {
            UTIL_LOG_IFO("Common", "content:ConnectionI::setAdapter connection released:" + getConnectInfo());
            return false;
        }
        a = adapter.dynamicCast<AdapterI>();
        _adapter = a;
        if (!a) {
            UTIL_LOG_ERR("Common", "content:ConnectionI::setAdapter invalid adapter:" + getConnectInfo());
            return false;
        }
    }
    bool blockList = true;
    std::set<String> domains;
    // The adapter is asked with the lock released, and its answer is put in place under the lock
    // afterwards.
    a->getDomainContrl(blockList, domains);
    RecLock l(this);
    _domainBlockList = blockList;
    _domains.swap(domains);
    return true;
}

// Falls back to the parent, so requests arriving on the child reach servers registered on the
// parent. The child's lock is held while the parent's is taken, which matches the pair's lock
// order; adapter and request receiver are looked up the same way.
Handle<ObjectServer> ConnectionI::__getServer(const String& name)
{
    auto it = _servers.find(name);
    if (it != _servers.end())
        return it->second;
    Handle<ConnectionI> parent = _pairParent;
    return parent ? parent->onChildGetServer(name) : Handle<ObjectServer>();
}

Handle<ObjectServer> ConnectionI::onChildGetServer(const String& name)
{
    RecLock l(this);
    return __getServer(name);
}

Handle<AdapterI> ConnectionI::__getAdapter()
{
    if (_adapter)
        return _adapter;
    Handle<ConnectionI> parent = _pairParent;
    return parent ? parent->onChildGetAdapter() : Handle<AdapterI>();
}

Handle<AdapterI> ConnectionI::onChildGetAdapter()
{
    RecLock l(this);
    return __getAdapter();
}

Handle<RequestReceiver> ConnectionI::__getRequestReceiver()
{
    if (_requestReceiver)
        return _requestReceiver;
    Handle<ConnectionI> parent = _pairParent;
    return parent ? parent->onChildGetRequestReceiver() : Handle<RequestReceiver>();
}

Handle<RequestReceiver> ConnectionI::onChildGetRequestReceiver()
{
    RecLock l(this);
    return __getRequestReceiver();
}

void ConnectionI::setRequestReceiver(const Handle<RequestReceiver>& receiver) { _requestReceiver = receiver; }

void ConnectionI::setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent)
{
    // Declared before the lock guard, so it is destroyed after it and the old receiver is let go
    // without the lock.
    Handle<DataReceiver> old;
    BufferLock g(_dataReceiverLock);
    old = _dataReceiver;
    _dataReceiver = receiver;
    _dataByEvent = byEvent;
}

Handle<DataReceiver> ConnectionI::getDataReceiver()
{
    BufferLock g(_dataReceiverLock);
    return _dataReceiver;
}

Handle<DataReceiver> ConnectionI::getDataReceiver(bool& byEvent)
{
    BufferLock g(_dataReceiverLock);
    byEvent = _dataByEvent;
    return _dataReceiver;
}

void ConnectionI::__dropDataReceiver()
{
    // The old receiver is let go after the lock: its destructor may do anything.
    Handle<DataReceiver> old;
    BufferLock g(_dataReceiverLock);
    old = _dataReceiver;
    _dataReceiver = 0;
}

void ConnectionI::setUserdata(const Handle<Shared>& userdata) { _userdata = userdata; }

Handle<Shared> ConnectionI::getUserdata() { return _userdata; }

void ConnectionI::setConnectionListener(const Handle<ConnectionListener>& listener)
{
    RecLock l(this);
    if (_listener == listener)
        return;
    _listener = listener;
    if (!listener)
        return;
    // A listener set late is told the current state at once: 0 when connected, 1 when released,
    // nothing while still connecting.
    int kind = isConnected() ? 0 : (isReleased() ? 1 : -1);
    if (kind < 0)
        return;
    Handle<ExecuteBase> task = new ExecuterConnChangedI(listener, this, kind);
    _manager->_eventManager->pushExecute(task.get());
}

void ConnectionI::setIdleTimeout(int seconds)
{
    // Six seconds is the minimum, so 2 is stored as 6000 ms; the child gets the raised value.
    int s = seconds < 6 ? 6 : seconds;
    _idleTimeout = s * 1000;
    Handle<ConnectionI> child = _pairChild;
    if (child)
        child->setIdleTimeout(s);
}

Handle<NetSender> ConnectionI::getActiveSender()
{
    Handle<ConnectionI> child;
    {
        RecLock l(this);
        if (!switchToChild())
            return _sender;
        child = _pairChild;
    }
    // The child is asked after this lock is released, to respect the lock order.
    return child->getActiveSender();
}

String ConnectionI::getRemoteHost(bool withIp)
{
    Handle<NetSender> s = getActiveSender();
    if (!s)
        return String();
    String host;
    int port = 0;
    s->getRemote(host, port);
    if (withIp) {
        String ip = s->getParam("remoteIpaddr");
        if (!ip.empty())
            return host + "#" + ip;
    }
    return host;
}

String ConnectionI::getRemoteIpaddr(bool withPort)
{
    Handle<NetSender> s = getActiveSender();
    if (!s)
        return String();
    String proto = s->protocol();
    // For these protocols the address comes from the sender's parameters rather than from
    // getRemote.
    if (proto == "arc" || proto == "varc")
        return s->getParam(withPort ? "remoteIpaddrX" : "remoteIpaddr");
    String host;
    int port = 0;
    s->getRemote(host, port);
    if (!withPort || host.empty())
        return host;
    unsigned char b[16];
    // A host that decodes as IPv6 gets brackets, so that the port's colon can be told from those
    // in the address.
    if (ipv6_decode(host.c_str(), b) == 0)
        return "[" + host + "]:" + String(port);
    return host + ":" + String(port);
}

// Chooses between child, this side and parent as sendRequest does, but sends at once on the
// caller's thread instead of queueing an event.
bool ConnectionI::sendData(int a, int b, const Stream& data)
{
    if (data.empty())
        return false;
    Handle<ConnectionI> child = _pairChild;
    if (child) {
        bool sw;
        {
            RecLock l(this);
            sw = switchToChild();
        }
        if (sw && child->sendData(a, b, data)) {
            _ping._needPing = true;
            return true;
        }
        child->_ping._needPing = true;
    }
    if (_released || _failed) {
        Handle<ConnectionI> parent = _pairParent;
        return parent ? parent->sendData(a, b, data) : false;
    }
    return onSendOobData(a, b, data);
}

// This overload sends on this connection alone and does not look at the pair.
bool ConnectionI::sendData(unsigned flags, int a, int b, const Stream& data)
{
    if (data.empty())
        return false;
    return onSendOobData(flags, a, b, data);
}

bool ConnectionI::onSendOobData(int a, int b, const Stream& data)
{
    Handle<NetSender> sender = getSender();
    if (data.empty() || !sender)
        return false;
    // Sending renews _lastRecvTicks too, so outgoing data counts as activity even if the peer
    // sends nothing back.
    _lastRecvTicks = getCurTicks();
    return sender->send(a, b, StreamFrameCodec::encodeOob(data)) > 0;
}

bool ConnectionI::onSendOobData(unsigned flags, int a, int b, const Stream& data)
{
    Handle<NetSender> sender = getSender();
    if (data.empty() || !sender)
        return false;
    _lastRecvTicks = getCurTicks();
    return sender->send(flags, a, b, StreamFrameCodec::encodeOob(data)) > 0;
}

void ConnectionI::__recvOobData(int a, int b, Stream& data)
{
    // A child passes its data up, so both sides of a pair share the parent's queue and its
    // receiver.
    Handle<ConnectionI> parent = _pairParent;
    if (parent) {
        parent->onChildRecvOobData(a, b, data);
        return;
    }
    bool wasEmpty = _oobData.empty();
    RecvOobData d;
    d.a = a;
    d.b = b;
    d.data = data;
    _oobData.push_back(d);
    // Only the first entry starts a task. The entry being delivered stays in the queue until
    // getNextOobData removes it, so data arriving meanwhile joins the running task, and delivery
    // stays in order and one at a time.
    if (wasEmpty) {
        Handle<ExecuteBase> task = new ExecuterRecvDataI(this);
        _manager->_eventManager->pushExecute(task.get());
    }
}

void ConnectionI::onChildRecvOobData(int a, int b, Stream& data)
{
    RecLock l(this);
    __recvOobData(a, b, data);
}

bool ConnectionI::getFirstOobData(RecvOobData& out)
{
    RecLock l(this);
    if (_oobData.empty())
        return false;
    out = _oobData.front();
    return true;
}

bool ConnectionI::getNextOobData(RecvOobData& out)
{
    RecLock l(this);
    if (!_oobData.empty())
        _oobData.pop_front();
    return getFirstOobData(out);
}

void ExecuterConnChangedI::execute()
{
    Handle<Connection> c(_connection.get());
    switch (_kind) {
    case 0: _listener->onConnReady(c); break;
    case 1: _listener->onConnClose(c); break;
    case 2: _listener->onConnReset(c); break;
    default: break;
    }
}

void ExecuterRecvDataI::execute()
{
    RecvOobData d;
    for (bool more = _connection->getFirstOobData(d); more; more = _connection->getNextOobData(d)) {
        // Fetched anew for each entry, so a receiver changed during the loop gets the remaining
        // data.
        Handle<DataReceiver> receiver = _connection->getDataReceiver();
        if (receiver) {
            receiver->onRecvData(Handle<Connection>(_connection.get()), d.a, d.b, d.data);
            continue;
        }
        // Data without a receiver is dropped, with one warning per 100 entries to keep the log
        // short.
        if (_connection->_noReceiverCount.fetch_add(1) + 1 >= 100) {
            _connection->_noReceiverCount.store(0);
            UTIL_LOG_WRN("Common", "content:ExecuterRecvDataI::execute no receiver:" + _connection->getConnectInfo());
        }
    }
}

// ------------------------------------------------------------------ key exchange and GM-TLS carriage

void ConnectionI::__kxKeys(KxKeys& keys) { _manager->kxKeys(keys); }

void ConnectionI::__kxConnected() { __connected(true, String()); }

void ConnectionI::onOputData(const unsigned char* data, int len)
{
    // One TLS record holds one whole message (_maxDataSize 16382 plus the type byte).
    Stream message(data, len);
    __recvFragData(message);
}

int ConnectionI::onSendPkt(const unsigned char* data, int len)
{
    Stream message(data, len);
    // The type byte marks the bytes as TLS traffic for the peer. The result is len when the
    // message was accepted and 0 when it was not.
    message.putHead(static_cast<unsigned char>(DataKeyTls));
    return __onSendFragData(message) ? len : 0;
}

bool ConnectionI::onSslReady()
{
    // At level 3 the connection counts as up only now, after the TLS handshake, not when the
    // sender is attached.
    __connected(true, String());
    return true;
}

bool ConnectionI::setSecurityParam(unsigned, unsigned, int) { return false; }

} // namespace Common
