// HTTP tunnel: the parser both ends share and the client end (primary and pair connections).
#include "Common/NetI/HttpI.h"
#include "Common/CharClass.h"

#include <algorithm>

namespace Common {

namespace {

constexpr int kMaxBody = 1048576;          // packets are taken while a body is shorter than this
constexpr unsigned kPairFailMs = 16000;    // a pair request unanswered this long fails the tunnel
constexpr unsigned kPairIdleMs = 15000;    // an idle pair is closed after this long

// A decimal number between `from` and `to` of a text, blanks around allowed: 1 with the value,
// 2 when it exceeds `max`, 0 when it is no number.
int parseDecimal(const String& text, int from, int to, long long max, long long& out)
{
    int n = 0;
    const char* p = text.getData(n, 0);
    if (to < 0 || to > n) to = n;
    while (from < to && (p[from] == ' ' || p[from] == '\t')) ++from;
    while (to > from && (p[to - 1] == ' ' || p[to - 1] == '\t')) --to;
    if (from >= to) return 0;
    long long v = 0;
    bool over = false;
    for (int i = from; i < to; ++i) {
        if (p[i] < '0' || p[i] > '9') return 0;
        int digit = p[i] - '0';
        if (over || v > (max - digit) / 10) over = true;
        else v = v * 10 + digit;
    }
    out = v;
    return over ? 2 : 1;
}

} // namespace

// --- parser ---------------------------------------------------------------------------------------

HttpTunnelParser::Item HttpTunnelParser::next(String& out)
{
    for (;;) {
        if (_contentLen > 0) {
            if (_recvData.size() < _contentLen) return NeedMore;
            out = _recvData.substr(0, _contentLen);
            _recvData = _recvData.substr(_contentLen);
            _contentLen = 0;
            return Body;
        }
        int n = 0;
        const char* d = _recvData.getData(n, 0);
        int start = 0;
        while (start < n && isBlank(d[start])) ++start;
        if (start == n) {
            _recvData.clear();
            return NeedMore;
        }
        int end = _recvData.find("\r\n\r\n", start, 4);
        if (end < 0 ? n - start >= kMaxHeader : end + 4 - start > kMaxHeader) {
            _recvData.clear();
            return TooLarge;
        }
        if (end < 0) {
            if (start > 0) _recvData = _recvData.substr(start);
            return NeedMore;
        }
        out = _recvData.substr(start, end + 4 - start);
        _recvData = _recvData.substr(end + 4);
        if (out.find("HTTP/1.1", 0, 8) >= 0) return Header;
    }
}

int HttpTunnelParser::expectBody(const String& header)
{
    _contentLen = 0;
    int p = header.find("Content-Length:", 0, 15);
    if (p < 0) return 0;
    long long v = 0;
    int r = parseDecimal(header, p + 15, header.find('\r', p + 15), kMaxContent, v);
    if (r == 2) return -1;
    if (r == 0 || v <= 0) return 0;
    _contentLen = static_cast<int>(v);
    return 1;
}

void HttpTunnelParser::clear()
{
    _recvData.clear();
    _contentLen = 0;
}

int httpConnIdOf(const String& header, long long& id)
{
    id = 0;
    int p = header.find("connId=", 1, 7);
    if (p < 0) return -1;
    int start = p + 7;
    int cr = header.find('\r', start);
    int semi = header.find(';', start);
    int end = cr < 0 ? semi : semi < 0 ? cr : std::min(cr, semi);
    if (end < 0) return 0;
    long long v = 0;
    if (parseDecimal(header, start, end, 0x7FFFFFFFFFFFFFFFLL, v) == 1) id = v;
    return 1;
}

// Takes whole packets from the front of a queue while the body is shorter than 1 MiB.
void takeHttpBody(NetPacketArray& queue, Stream& body)
{
    while (body.size() < kMaxBody) {
        NetPacket* p = queue.getPacket(true);
        if (!p) break;
        body.putTail(p->_data);
        delete p;
    }
}

// One write of the contiguous bytes of a message being sent; true when all of it went out.
bool httpWriteOnce(NetTcpConnI* c, Stream& data, unsigned& lastSendTicks, bool& closeNow)
{
    closeNow = false;
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    if (len == 0) return true;
    int r = net_send(c->_fd, p, len);
    if (r <= 0) {
        closeNow = c->_fd->deleted != 0;
        return false;
    }
    if (c->_flowRecord) c->_flowRecord->totalSend(r);
    lastSendTicks = getCurTicks();
    if (r >= len) {
        data.clear();
        return true;
    }
    data.cutHead(r);
    return false;
}

// --- client ---------------------------------------------------------------------------------------

HttpClientConnI::HttpClientConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy)
    : NetTcpConnI(driver, fd, host, proxy, NetFlowHttp), _isPair(false)
{
    _lastSendTicks = getCurTicks();
}

HttpClientConnI::HttpClientConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy,
                                 const Handle<HttpClientConnI>& primary)
    : NetTcpConnI(driver, fd, host, proxy, NetFlowHttp), _isPair(true), _pairConn(primary),
      _connId(primary->_connId)
{
    _lastSendTicks = getCurTicks();
}

void HttpClientConnI::buildReqHead(bool cookie)
{
    bool viaProxy = _proxyType == ProxyHttp;
    _reqHead = viaProxy ? String("POST http://") + _host + "/data HTTP/1.1\r\nHost: " + _host + "\r\n"
                        : String("POST /data HTTP/1.1\r\nHost: ") + _host + "\r\n";
    if (cookie) _reqHead += String("Cookie: connId=") + String(_connId) + "\r\n";
    _reqHead += viaProxy ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
    _reqHead += "Pragma: no-cache\r\nContent-Length: ";
}

void HttpClientConnI::__createSendData()
{
    if (_reqCount == 0) buildReqHead(false);
    ++_reqCount;
    ++_waitCount;
    _sendData = _reqHead.toStream();
    if (_connId != 0) {
        _sendData.putTail("0\r\n\r\n", 5);
        return;
    }
    Stream body;
    takeHttpBody(_sendPkts, body);
    String len = String(body.size()) + "\r\n\r\n";
    _sendData.putTail(len.toStream());
    _sendData.putTail(body);
    payOwedSendReady();
}

void HttpClientConnI::__createSendData(NetPacketArray& queue)
{
    if (_reqCount == 0) buildReqHead(true);
    else if (_reqCount == 1) buildReqHead(false);
    ++_reqCount;
    ++_waitCount;
    Stream body;
    takeHttpBody(queue, body);
    _sendData = _reqHead.toStream();
    _sendData.putTail((String(body.size()) + "\r\n\r\n").toStream());
    _sendData.putTail(body);
}

bool HttpClientConnI::__sendData()
{
    bool closeNow = false;
    bool done = httpWriteOnce(this, _sendData, _lastSendTicks, closeNow);
    if (closeNow) connCloseUnlocked();
    return done;
}

bool HttpClientConnI::openPair()
{
    net_addr local;
    if (net_host2addr("", 0, _fd->remote.addr_family == AF_INET6 ? 2 : 1, &local) != 0) return false;
    net_fd* fd = net_tcp_conn(_pollThread->_netData, &local, &_fd->remote, false, 0, 0);
    if (!fd) return false;
    Handle<HttpClientConnI> pair = _driver->createHttpClientConn(fd, _host, _proxyType, this);
    if (!pair) return false;
    _pairConn = pair;
    return true;
}

void HttpClientConnI::__onSendData()
{
    if (_proxyType == ProxyHttpsConnect && _proxyState != 2) return;
    if (!_sendData.empty() && !__sendData()) return;
    if (_closing || _closed) return;
    if (_isPair) {
        Handle<HttpClientConnI> primary = _pairConn;
        if (_waitCount > 0 || !primary) return;
        // The primary's lock comes first.
        int n = tmpUnlock();
        {
            RecLock pg(primary.get());
            RecLock g(this);
            if (!_closed && !_closing && _waitCount == 0 && _pairConn == primary && primary->_sendPkts.count() > 0) {
                __createSendData(primary->_sendPkts);
                __sendData();
            }
            if (primary->_sendPkts.count() == 0) primary->payOwedSendReady();
        }
        tmpLock(n);
        return;
    }
    if (_waitCount == 0) {
        if (_reqCount == 0 && _sendPkts.count() == 0) return;
        __createSendData();
        __onSendData();
        return;
    }
    if (_sendPkts.count() == 0) return;
    if (_connId == 0) {
        // No id (yet): the data waits for the first answer, or, without an id, rides in requests.
        if (_reqCount == 1) return;
        __createSendData();
        __onSendData();
        return;
    }
    if (!_pairConn && !openPair()) return; // the data stays queued; the next send or answer retries
    Handle<HttpClientConnI> pair = _pairConn;
    RecLock pg(pair.get());
    if (pair->_waitCount == 0 && !pair->_closed) {
        pair->__createSendData(_sendPkts);
        pair->__onSendData();
    }
    payOwedSendReady();
}

void HttpClientConnI::recvData(const unsigned char* data, int len) { NetTcpConnI::onRecvData(data, len); }

void HttpClientConnI::onRecvData(const unsigned char* data, int len)
{
    RecLock g(this);
    if (_closed) return;
    bool goOn = httpParse(this, data, len, "HttpClientConnI::onRecvData", [this](const String& header) {
        if (_isPair || _reqCount != 1 || _waitCount != 1) return 1;
        // The answer to the very first request names the tunnel.
        long long id = 0;
        int found = httpConnIdOf(header, id);
        if (found > 0) _connId = id;
        return found == 0 ? 0 : 1;
    });
    if (goOn) __onSendData();
}

void HttpClientConnI::clearPairConn(const Handle<HttpClientConnI>& c)
{
    RecLock g(this);
    if (_pairConn == c) _pairConn = 0;
}

void HttpClientConnI::waitTimeout()
{
    Handle<HttpClientConnI> pair;
    bool fail = false, idle = false;
    {
        RecLock g(this);
        if (_closed || !_pairConn) return;
        pair = _pairConn;
        RecLock pg(pair.get());
        unsigned since = getCurTicks() - pair->_lastSendTicks;
        if (pair->_reqCount > 0 && pair->_waitCount > 0) fail = since >= kPairFailMs;
        else if (pair->_waitCount == 0) idle = since >= kPairIdleMs;
        if (idle) {
            pair->_pairConn = 0;
            _pairConn = 0;
        }
    }
    if (fail) {
        COMMON_LOG_AT(1, "Network", "content:HttpClientConnI::waitTimeout pair request unanswered");
        onConnClose();
    } else if (idle) {
        pair->close();
    }
}

void HttpClientConnI::close()
{
    {
        RecLock g(this);
        _closing = true;
    }
    NetTcpConnI::close();
}

void HttpClientConnI::onClosed()
{
    Handle<HttpClientConnI> other;
    bool inFlight;
    {
        RecLock g(this);
        other = _pairConn;
        _pairConn = 0;
        inFlight = _waitCount > 0;
        _parser.clear();
    }
    if (!_isPair) {
        if (other) other->close();
        _driver->removeHttpClientConn(this);
    } else if (other) {
        // Tunnel data was in flight on this pair: the tunnel fails.
        if (inFlight) other->onConnClose();
        else other->clearPairConn(this);
    }
}

HttpClientConnI::~HttpClientConnI()
{
    // Dropped without a close: leave the timer list (no handle on this may be made any more).
    if (!_isPair) _driver->removeHttpClientConn(this);
}

// --- the driver's client part ---------------------------------------------------------------------

namespace {
Handle<HttpClientConnI> makeHttpClient(NetDriverI* d, net_fd* fd, const String& host, ProxyType proxy,
                                       const Handle<HttpClientConnI>& primary, bool registered = true)
{
    if (!isSafeHostText(host)) {
        // The host text goes into the request line and the Host header.
        COMMON_LOG_AT(1, "Network", "content:NetDriverI::createHttpClientConn host text refused");
        net_close(fd);
        return Handle<HttpClientConnI>();
    }
    RecLock g(d->_mutex);
    Handle<HttpClientConnI> c;
    if (primary) {
        if (d->isDebug()) c = new HttpClientConnICountable(d, fd, host, proxy, primary);
        else c = new HttpClientConnI(d, fd, host, proxy, primary);
    } else {
        if (d->isDebug()) c = new HttpClientConnICountable(d, fd, host, proxy);
        else c = new HttpClientConnI(d, fd, host, proxy);
        c->_waitTicks = getCurTicks();
        d->_http->_linkHttpClientWaitTimeout.append(c.get());
    }
    d->_linkTcpConns.append(c.get());
    if (registered && !net_set_userdata(fd, c.get())) return Handle<HttpClientConnI>();
    return c;
}
} // namespace

Handle<HttpClientConnI> NetDriverI::createHttpClientConn(net_fd* fd, const String& host, ProxyType proxy)
{
    return makeHttpClient(this, fd, host, proxy, Handle<HttpClientConnI>());
}

Handle<HttpClientConnI> NetDriverI::createUnregisteredHttpClientConn(net_fd* fd, const String& host, ProxyType proxy)
{
    return makeHttpClient(this, fd, host, proxy, Handle<HttpClientConnI>(), false);
}

Handle<HttpClientConnI> NetDriverI::createHttpClientConn(net_fd* fd, const String& host, ProxyType proxy,
                                                         const Handle<HttpClientConnI>& primary)
{
    return makeHttpClient(this, fd, host, proxy, primary);
}

void NetDriverI::removeHttpClientConn(HttpClientConnI* conn)
{
    RecLock g(_mutex);
    _http->_linkHttpClientWaitTimeout.remove(conn);
}

} // namespace Common
