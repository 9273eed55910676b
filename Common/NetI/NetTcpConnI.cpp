// TCP connections: the send queue with back-pressure, the HTTPS proxy's CONNECT handshake,
// readiness and closing.
#include "Common/NetI/NetDriverI.h"

#include <cstring>

namespace Common {

namespace {
constexpr int kRecvBufSize = 65536;
constexpr int kSendReadyLimit = 524288;  // 512 KiB: isSendReady turns false, onSendReady when empty
constexpr int kSendHardLimit = 67108865; // 64 MiB + 1 queued: further sends are refused
} // namespace

String proxyConnectRequest(const String& host)
{
    return String("CONNECT ") + host + " HTTP/1.1\r\nUserAgent: TamblorHttpAgent\r\nHost: " + host +
           "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
}

bool isSafeHostText(const String& host)
{
    int n = 0;
    const char* p = host.getData(n, 0);
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

int parseProxyAnswer(const unsigned char* data, int len, int& bodyStart)
{
    int end = -1;
    for (int i = 0; i + 3 < len; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
            end = i;
            break;
        }
    }
    if (end < 0) return 0;
    if (len < 9 || (std::memcmp(data, "HTTP/1.1 ", 9) != 0 && std::memcmp(data, "HTTP/1.0 ", 9) != 0)) return -1;
    // The status code: exactly three digits, then a blank or the line end.
    int sp = 9;
    while (sp < end && data[sp] != ' ' && data[sp] != '\r') ++sp;
    if (sp != 12) return -1;
    int code = 0;
    for (int i = 9; i < sp; ++i) {
        if (data[i] < '0' || data[i] > '9') return -1;
        code = code * 10 + (data[i] - '0');
    }
    if (code < 200 || code > 299) return -1;
    bodyStart = end + 4;
    return 1;
}

NetTcpConnI::NetTcpConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy,
                         NetFlowType kind)
    : _driver(driver), _fd(fd), _host(host), _proxyType(proxy)
{
    _pollThread = pollThreadOf(fd);
    _flowRecord = _driver->createConnFlowRecord(fd->local.addr_family == AF_INET ? NetFlowIpv4 : NetFlowIpv6, kind);
}

NetTcpConnI::~NetTcpConnI()
{
    if (_flowRecord) {
        _flowRecord->close();
        _flowRecord = 0;
    }
    close();
}

int NetTcpConnI::send(const Stream& data)
{
    int n = data.size();
    if (n < 1) return n;
    RecLock g(this);
    if (_closed) return -1;
    if (_sendPkts.totalSize() >= kSendHardLimit) {
        __onSendData();
        return -1;
    }
    _sendPkts.addPacket(new NetPacket(data));
    __onSendData();
    if (_sendPkts.totalSize() >= kSendReadyLimit) _waitSendReady = true;
    return n;
}

int NetTcpConnI::send(const unsigned char* data, int len)
{
    if (!data || len < 1) return len < 0 ? -1 : 0;
    return send(Stream(data, len));
}

int NetTcpConnI::send(int, int, const Stream& data) { return send(data); }
int NetTcpConnI::send(int, int, const unsigned char* data, int len) { return send(data, len); }

void NetTcpConnI::connCloseUnlocked()
{
    int n = tmpUnlock();
    onConnClose();
    tmpLock(n);
}

void NetTcpConnI::__onSendData()
{
    if (_proxyType == ProxyHttpsConnect && _proxyState != 2) return;
    for (;;) {
        NetPacket* p = _sendPkts.getPacket(false);
        if (!p) break;
        int len = 0;
        const unsigned char* d = p->_data.getData(len, 0);
        int r = net_send(_fd, d, len);
        if (r > 0) {
            _sendPkts.commitSize(r);
            if (_flowRecord) _flowRecord->totalSend(r);
            continue;
        }
        if (_fd->deleted) connCloseUnlocked();
        return; // the socket is full: the next writable event goes on
    }
    payOwedSendReady();
}

void NetTcpConnI::payOwedSendReady()
{
    if (_waitSendReady) {
        _waitSendReady = false;
        _pollThread->addSendReadyReceiver(_receiver);
    }
}

void NetTcpConnI::writeProxyRequest()
{
    while (!_proxyPending.empty()) {
        int len = 0;
        const char* d = _proxyPending.getData(len, 0);
        int r = net_send(_fd, d, len);
        if (r <= 0) {
            if (_fd->deleted) connCloseUnlocked();
            return;
        }
        if (_flowRecord) _flowRecord->totalSend(r);
        _proxyPending = _proxyPending.substr(r, -1);
    }
}

void NetTcpConnI::onSend()
{
    RecLock g(this);
    if (_closed) {
        COMMON_LOG_AT(3, "Network", "content:NetTcpConnI::onSend: connection is closed");
        return;
    }
    if (_proxyType == ProxyHttpsConnect && _proxyState != 2) {
        if (_proxyState == 0) {
            _proxyState = 1;
            _proxyPending = proxyConnectRequest(_host);
        }
        writeProxyRequest(); // a short write is completed at the next writable event
        return;
    }
    if (!_connected) {
        _connected = true;
        __onConnReady();
    }
    __onSendData();
}

bool NetTcpConnI::onReceive()
{
    int r = net_recv(_fd, _recvBuf, kRecvBufSize);
    if (r <= 0) {
        if (_fd->deleted) onConnClose();
        return false;
    }
    bool more = r == kRecvBufSize;
    if (_flowRecord) _flowRecord->totalRecv(r);
    const unsigned char* data = _recvBuf;
    int len = r;
    String rest;
    bool tunnelOpened = false;
    if (_proxyType == ProxyHttpsConnect && _proxyState != 2) {
        if (_proxyState == 0) assertPrint("_proxyState == ProxyConnecting", __FILE__, __LINE__);
        _proxyRecv.append(reinterpret_cast<const char*>(data), len);
        int n = 0;
        const char* answer = _proxyRecv.getData(n, 0);
        int body = 0;
        int st = parseProxyAnswer(reinterpret_cast<const unsigned char*>(answer), n, body);
        if (st == 0) {
            if (_proxyRecv.size() > kRecvBufSize) {
                _proxyRecv.clear();
                onConnClose();
            }
            return more;
        }
        if (st < 0) {
            _proxyRecv.clear();
            onConnClose();
            return more;
        }
        _proxyState = 2;
        tunnelOpened = true;
        rest = _proxyRecv.substr(body, -1);
        _proxyRecv.clear();
        int rn = 0;
        data = reinterpret_cast<const unsigned char*>(rest.getData(rn, 0));
        len = rn;
    }
    if (!_connected || len == 0 || tunnelOpened) {
        RecLock g(this);
        if (_closed) return false;
        if (!_connected) {
            _connected = true;
            __onConnReady();
        }
        // Packets queued while the tunnel was being opened go out now.
        __onSendData();
    }
    if (len > 0) onRecvData(data, len);
    return more;
}

void NetTcpConnI::onRecvData(const unsigned char* data, int len)
{
    Handle<NetReceiver> r;
    {
        RecLock g(this);
        r = _receiver;
    }
    if (r) r->recv(0, 0, data, len);
}

void NetTcpConnI::__onConnReady() { _pollThread->addConnReadyReceiver(_receiver); }

void NetTcpConnI::setReceiver(const Handle<NetReceiver>& receiver)
{
    RecLock g(this);
    if (_closed) {
        _pollThread->addCloseReceiver(receiver);
        return;
    }
    _receiver = receiver;
    if (receiver && userReady()) _pollThread->addConnReadyReceiver(receiver);
}

void NetTcpConnI::close()
{
    {
        RecLock g(this);
        if (_closed) return;
        // What the socket takes now still goes out: the close is orderly, not a reset.
        if (!_fd->deleted) __onSendData();
        if (_closed) return;
        _driver->removeTcpConn(this);
        _receiver = 0;
        _closed = true;
        _connected = false;
    }
    onClosed();
}

void NetTcpConnI::onConnClose()
{
    {
        RecLock g(this);
        if (_closed) return;
        _driver->removeTcpConn(this);
        if (_receiver) _pollThread->addCloseReceiver(_receiver);
        _receiver = 0;
        _closed = true;
    }
    onClosed();
}

int NetTcpConnI::queuedBytes()
{
    RecLock g(this);
    return _sendPkts.totalSize();
}

bool NetTcpConnI::isSendReady()
{
    RecLock g(this);
    return _connected && _sendPkts.totalSize() < kSendReadyLimit;
}

void NetTcpConnI::setBufSize(int sendSize, int recvSize)
{
    RecLock g(this);
    if (!_closed) net_buf_size(_fd, sendSize, recvSize);
}

int NetTcpConnI::getSocket()
{
    RecLock g(this);
    return _closed ? 0 : _fd->sock.load();
}

bool NetTcpConnI::getLocal(String& host, int& port)
{
    RecLock g(this);
    if (_closed) return false;
    net_addr a;
    if (net_sock_local_addr(_fd, &a) != 0) a = _fd->local;
    char text[64] = "";
    net_addr2host(&a, text, sizeof(text), &port);
    host = text;
    return !host.empty();
}

bool NetTcpConnI::getRemote(String& host, int& port)
{
    RecLock g(this);
    if (_closed) return false;
    char text[64] = "";
    net_addr2host(&_fd->remote, text, sizeof(text), &port);
    host = text;
    return !host.empty();
}

} // namespace Common
