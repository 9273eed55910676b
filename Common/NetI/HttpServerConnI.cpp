// HTTP tunnel: the server end (primary and pair connections) and the driver's registries and
// timers of both ends.
#include "Common/NetI/HttpI.h"

#include <openssl/rand.h>

namespace Common {

namespace {

constexpr unsigned kWaitCloseMs = 30000;   // an accepted connection must identify itself by then
constexpr unsigned kFirstAnswerMs = 500;   // a new tunnel hears its id this soon
constexpr unsigned kVisitMs = 2000;
constexpr unsigned kPollLostMs = 16000;    // a primary without a poll this long after its last answer

// The tunnel id is its only credential: 63 random bits from the crypto source.
long long newTunnelId()
{
    unsigned char b[8];
    if (RAND_bytes(b, sizeof(b)) != 1) {
        for (unsigned char& c : b) c = static_cast<unsigned char>(getRand(255));
    }
    unsigned long long v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return static_cast<long long>(v & 0x7FFFFFFFFFFFFFFFULL);
}

} // namespace

HttpServerConnI::HttpServerConnI(const Handle<NetTcpListenI>& listener, net_fd* fd)
    : NetTcpConnI(listener->_driver, fd, String(), ProxyNone, NetFlowHttp), _listener(listener)
{
    _lastSendTicks = getCurTicks();
}

void HttpServerConnI::__createSendData()
{
    ++_respCount;
    if (_waitCount > 0) --_waitCount;
    if (_isPair) {
        if (_respHead.empty()) _respHead = "HTTP/1.1 200 OK\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
        _sendData = _respHead.toStream();
        return;
    }
    if (_respCount == 1)
        _respHead = String("HTTP/1.1 200 OK\r\nPragma: no-cache\r\nSet-Cookie: connId=") + String(_connId) +
                    ";\r\nContent-Length: ";
    else if (_respCount == 2)
        _respHead = "HTTP/1.1 200 OK\r\nPragma: no-cache\r\nContent-Length: ";
    Stream body;
    takeHttpBody(_sendPkts, body);
    _sendData = _respHead.toStream();
    _sendData.putTail((String(body.size()) + "\r\n\r\n").toStream());
    _sendData.putTail(body);
    payOwedSendReady();
}

bool HttpServerConnI::__sendData()
{
    bool closeNow = false;
    bool done = httpWriteOnce(this, _sendData, _lastSendTicks, closeNow);
    if (closeNow) connCloseUnlocked();
    return done;
}

void HttpServerConnI::__onSendData()
{
    if (!_sendData.empty() && !__sendData()) return;
    if (_closing || _closed) return;
    // A primary holds one or two polls until it has data; a third is answered at once.
    if (_waitCount > 0 && (_isPair || _sendPkts.count() > 0 || _waitCount >= 3)) {
        __createSendData();
        __onSendData();
    }
}

void HttpServerConnI::recvData(const unsigned char* data, int len) { NetTcpConnI::onRecvData(data, len); }

int HttpServerConnI::identify(const String& header)
{
    long long id = 0;
    int found = httpConnIdOf(header, id);
    Handle<HttpServerConnI> self = this;
    if (found < 0) {
        // A new tunnel: its owner takes it through the listener.
        Handle<NetTcpListenI> listener = _listener;
        bool taken;
        {
            TmpUnlock u(this);
            taken = listener && listener->onReceive(self.get(), "HTTP");
        }
        if (!taken || _closed) return -1;
        _driver->waitHttpServerConn(self);
        return 1;
    }
    if (found == 0 || id == 0) return 0; // ignored: it stays unidentified
    bool paired;
    {
        TmpUnlock u(this);
        Handle<HttpServerConnI> primary = _driver->findHttpServerConn(id);
        paired = primary && primary->setPairConn(self);
        if (!paired) {
            COMMON_LOG_AT(1, "Network", "content:HttpServerConnI::identify no tunnel for the id");
            close();
        }
    }
    return paired && !_closed ? 1 : -1;
}

void HttpServerConnI::onRecvData(const unsigned char* data, int len)
{
    RecLock g(this);
    if (_closed) return;
    bool goOn = httpParse(this, data, len, "HttpServerConnI::onRecvData", [this](const String& header) {
        // The first request tells a new tunnel from a pair.
        if (_respCount == 0 && _waitCount == 0 && !_isPair && _connId == 0) return identify(header);
        return 1;
    });
    if (goOn) __onSendData();
}

bool HttpServerConnI::setPairConn(const Handle<HttpServerConnI>& p)
{
    Handle<HttpServerConnI> old;
    {
        RecLock g(this);
        if (_closed || _isPair) return false;
        if (_pairConn == p) return true;
        old = _pairConn;
        if (old) {
            RecLock og(old.get());
            old->_pairConn = 0;
        }
        _driver->removeHttpServerConn(p);
        _pairConn = p;
        RecLock pg(p.get());
        p->_isPair = true;
        p->_pairConn = this;
    }
    if (old) old->close();
    return true;
}

void HttpServerConnI::clearPairConn(const Handle<HttpServerConnI>& c)
{
    RecLock g(this);
    if (_pairConn == c) _pairConn = 0;
}

void HttpServerConnI::waitTimeout1()
{
    RecLock g(this);
    if (_closed || _respCount != 0 || _waitCount == 0) return;
    __createSendData();
    __onSendData();
}

void HttpServerConnI::waitTimeout2()
{
    bool lost;
    {
        RecLock g(this);
        if (_closed) return;
        lost = _respCount > 0 && _waitCount == 0 && getCurTicks() - _lastSendTicks >= kPollLostMs;
    }
    if (lost) {
        COMMON_LOG_AT(1, "Network", "content:HttpServerConnI::waitTimeout2 no poll from the client");
        onConnClose();
    }
}

void HttpServerConnI::close()
{
    {
        RecLock g(this);
        _closing = true;
    }
    NetTcpConnI::close();
}

void HttpServerConnI::onClosed()
{
    Handle<HttpServerConnI> other;
    bool pair;
    {
        RecLock g(this);
        other = _pairConn;
        _pairConn = 0;
        pair = _isPair;
        _parser.clear();
    }
    if (!pair) {
        if (other) other->close();
        _driver->removeHttpServerConn(this);
    } else if (other) {
        other->clearPairConn(this);
    }
}

// --- the driver's server part and the timers --------------------------------------------------------

Handle<HttpServerConnI> NetDriverI::createHttpServerConn(const Handle<NetTcpListenI>& listener, net_fd* fd)
{
    Handle<HttpServerConnI> c;
    {
        RecLock g(_mutex);
        if (_debug) c = new HttpServerConnICountable(listener, fd);
        else c = new HttpServerConnI(listener, fd);
        c->_connId = 0;
        c->_inWaitClose = true;
        c->_inWaitTimeout1 = false;
        _http->_httpServerConns.insert(c);
        c->_waitTicks = getCurTicks();
        _http->_linkHttpServerWaitClose.append(c.get());
        _linkTcpConns.append(c.get());
        if (net_set_userdata(fd, c.get())) return c;
    }
    c->close();
    return Handle<HttpServerConnI>();
}

void NetDriverI::removeHttpServerConn(const Handle<HttpServerConnI>& conn)
{
    Handle<HttpServerConnI> keep; // released after the lock
    RecLock g(_mutex);
    if (conn->_inWaitClose) {
        conn->_inWaitClose = false;
        _http->_linkHttpServerWaitClose.remove(conn.get());
        auto it = _http->_httpServerConns.find(conn);
        if (it != _http->_httpServerConns.end()) {
            keep = *it;
            _http->_httpServerConns.erase(it);
        }
    } else if (conn->_connId != 0) {
        if (conn->_inWaitTimeout1) _http->_linkHttpServerWaitTimeout1.remove(conn.get());
        else _http->_linkHttpServerWaitTimeout2.remove(conn.get());
        conn->_inWaitTimeout1 = false;
        auto it = _http->_httpServerConnMap.find(conn->_connId);
        if (it != _http->_httpServerConnMap.end()) {
            keep = it->second;
            _http->_httpServerConnMap.erase(it);
        }
        conn->_connId = 0;
    }
}

Handle<HttpServerConnI> NetDriverI::findHttpServerConn(long long id)
{
    RecLock g(_mutex);
    auto it = _http->_httpServerConnMap.find(id);
    return it == _http->_httpServerConnMap.end() ? Handle<HttpServerConnI>() : it->second;
}

void NetDriverI::waitHttpServerConn(const Handle<HttpServerConnI>& conn)
{
    RecLock g(_mutex);
    if (!conn->_inWaitClose) return;
    conn->_inWaitClose = false;
    _http->_linkHttpServerWaitClose.remove(conn.get());
    _http->_httpServerConns.erase(conn);
    long long id;
    do {
        id = newTunnelId();
    } while (id == 0 || _http->_httpServerConnMap.count(id));
    conn->_connId = id;
    _http->_httpServerConnMap[id] = conn;
    conn->_waitTicks = getCurTicks();
    conn->_inWaitTimeout1 = true;
    _http->_linkHttpServerWaitTimeout1.append(conn.get());
}

int NetDriverI::httpServerConnCount()
{
    RecLock g(_mutex);
    return static_cast<int>(_http->_httpServerConns.size() + _http->_httpServerConnMap.size());
}

void NetDriverI::visitHttpConns(unsigned now)
{
    HttpDriverState& h = *_http;
    visitDue(_mutex, h._linkHttpServerWaitClose, &HttpServerConnI::_waitTicks, now, kWaitCloseMs,
             [&](HttpServerConnI* c) { h._linkHttpServerWaitClose.append(c); },
             [](const Handle<HttpServerConnI>& c) {
                 COMMON_LOG_AT(1, "Network", "content:HttpServerConnI not identified in time");
                 c->close();
             });
    visitDue(_mutex, h._linkHttpServerWaitTimeout1, &HttpServerConnI::_waitTicks, now, kFirstAnswerMs,
             [&](HttpServerConnI* c) {
                 c->_inWaitTimeout1 = false;
                 h._linkHttpServerWaitTimeout2.append(c);
             },
             [](const Handle<HttpServerConnI>& c) { c->waitTimeout1(); });
    visitDue(_mutex, h._linkHttpServerWaitTimeout2, &HttpServerConnI::_waitTicks, now, kVisitMs,
             [&](HttpServerConnI* c) { h._linkHttpServerWaitTimeout2.append(c); },
             [](const Handle<HttpServerConnI>& c) { c->waitTimeout2(); });
    visitDue(_mutex, h._linkHttpClientWaitTimeout, &HttpClientConnI::_waitTicks, now, kVisitMs,
             [&](HttpClientConnI* c) { h._linkHttpClientWaitTimeout.append(c); },
             [](const Handle<HttpClientConnI>& c) { c->waitTimeout(); });
}

} // namespace Common
