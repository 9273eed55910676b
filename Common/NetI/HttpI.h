// HTTP-tunnel connections ("http", "httpp"): a full-duplex byte stream carried in POST /data
// requests and their responses, directly or through an HTTP or HTTPS proxy.
//
// A tunnel uses two TCP connections: the primary keeps one request (a long poll) waiting at the
// server, which answers it when it has data; the pair carries the client's data up in requests
// answered at once. The server names the tunnel with a 64-bit id in a cookie on its first answer.
//
// Threads: poll threads parse and send; "entry1" runs the timers (NetDriverI::visitHttpConns)
// without the driver mutex; users send and close from any thread.
// Locks: a connection's own lock (that of NetTcpConnI) before the driver's _mutex; a primary's
// lock before its pair's. Bodies are delivered and primaries looked up with no connection lock.
#pragma once

#include "Common/NetI/NetDriverI.h"

#include <map>
#include <set>

namespace Common {

// The bytes of requests or responses received and not yet parsed, cut into headers and bodies.
// Headers over 64 KiB and bodies over 65 MiB (1 MiB plus the largest packet) are refused rather
// than buffered. No lock of its own.
class HttpTunnelParser {
public:
    static constexpr int kMaxHeader = 65536;
    static constexpr int kMaxContent = 68157440;
    enum Item { NeedMore, Header, Body, TooLarge };

    void append(const unsigned char* data, int len) { _recvData.append(reinterpret_cast<const char*>(data), len); }
    // The next header (with its blank line; headers without "HTTP/1.1" are skipped) or body.
    Item next(String& out);
    // Reads the Content-Length of a header: 1 when a body follows, 0 when none, -1 when too large.
    int expectBody(const String& header);
    void clear();

    String _recvData;
    int _contentLen = 0;
};

// The tunnel id after "connId=" (at a position above 0), up to "\r" or ";": 1 with the id read
// (0 when it is no number), 0 when no terminator follows, -1 when the field is missing.
int httpConnIdOf(const String& header, long long& id);

// Takes whole packets from the front of a queue while the body is shorter than 1 MiB.
void takeHttpBody(NetPacketArray& queue, Stream& body);
// One write of a message being sent (its written bytes are cut off); true when all went out.
// closeNow tells that the socket is gone.
bool httpWriteOnce(NetTcpConnI* c, Stream& data, unsigned& lastSendTicks, bool& closeNow);

// The parsing loop of both ends, run under the connection's lock on received bytes. Bodies go to
// c->bodyTarget() with the lock released and are counted by c->countMessage(); onHeader(header)
// answers 1 to read the header's length, 0 to skip it and -1 to stop. False when the connection
// was closed or parsing had to stop.
template <class Conn, class OnHeader>
bool httpParse(Conn* c, const unsigned char* data, int len, const char* who, OnHeader onHeader)
{
    c->_parser.append(data, len);
    String item;
    for (;;) {
        HttpTunnelParser::Item k = c->_parser.next(item);
        if (k == HttpTunnelParser::NeedMore) return true;
        int body = k == HttpTunnelParser::Header ? onHeader(item) : 0;
        if (body < 0) return false;
        if (k == HttpTunnelParser::Header && body == 0) continue;
        if (k == HttpTunnelParser::Body) {
            auto target = c->bodyTarget();
            int n = 0;
            const char* d = item.getData(n, 0);
            {
                TmpUnlock u(c);
                if (target) target->recvData(reinterpret_cast<const unsigned char*>(d), n);
            }
            if (c->_closed) return false;
            c->countMessage();
            continue;
        }
        if (k == HttpTunnelParser::Header) body = c->_parser.expectBody(item);
        if (k == HttpTunnelParser::TooLarge || body < 0) {
            COMMON_LOG_AT(1, "Network", String("content:") + who + " message too large");
            c->onConnCloseUnlocked();
            return false;
        }
        if (body == 0) c->countMessage();
    }
}

class HttpClientConnI : public NetTcpConnI {
public:
    // A primary.
    HttpClientConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy);
    // A pair of `primary`.
    HttpClientConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy,
                    const Handle<HttpClientConnI>& primary);
    ~HttpClientConnI() override;

    String protocol() override { return "http"; }
    void close() override;
    // The 2-second check of a primary.
    void waitTimeout();
    void clearPairConn(const Handle<HttpClientConnI>& c);
    void recvData(const unsigned char* data, int len);
    bool __sendData();
    void __createSendData();
    void __createSendData(NetPacketArray& queue);
    // Parsing steps (httpParse): where bodies go, and a response counted.
    Handle<HttpClientConnI> bodyTarget() { return _isPair ? _pairConn : Handle<HttpClientConnI>(this); }
    void countMessage()
    {
        if (_waitCount > 0) --_waitCount;
    }
    void onConnCloseUnlocked() { connCloseUnlocked(); }

    bool _isPair;
    Handle<HttpClientConnI> _pairConn;
    String _reqHead;
    Stream _sendData;
    HttpTunnelParser _parser; // holds _recvData and _contentLen
    long long _reqCount = 0;
    int _waitCount = 0;
    unsigned _lastSendTicks;
    long long _connId = 0;
    bool _closing = false;
    unsigned _waitTicks = 0;
    NetLink<HttpClientConnI> _linkHttp;

protected:
    void __onSendData() override;
    void onRecvData(const unsigned char* data, int len) override;
    void onClosed() override;

private:
    void buildReqHead(bool cookie);
    bool openPair();
};

class HttpClientConnICountable : public Countable<HttpClientConnICountable>, public HttpClientConnI {
public:
    using HttpClientConnI::HttpClientConnI;
};

class HttpServerConnI : public NetTcpConnI {
public:
    HttpServerConnI(const Handle<NetTcpListenI>& listener, net_fd* fd);

    String protocol() override { return "http"; }
    void close() override;
    // Timers of a primary: 500 ms after identification, then every 2 s.
    void waitTimeout1();
    void waitTimeout2();
    bool setPairConn(const Handle<HttpServerConnI>& p);
    void clearPairConn(const Handle<HttpServerConnI>& c);
    void recvData(const unsigned char* data, int len);
    bool __sendData();
    void __createSendData();
    // Parsing steps (httpParse): where bodies go, and a request counted.
    Handle<HttpServerConnI> bodyTarget() { return _isPair ? _pairConn : Handle<HttpServerConnI>(this); }
    void countMessage() { ++_waitCount; }
    void onConnCloseUnlocked() { connCloseUnlocked(); }

    Handle<NetTcpListenI> _listener;
    bool _isPair = false;
    Handle<HttpServerConnI> _pairConn;
    String _respHead;
    Stream _sendData;
    HttpTunnelParser _parser;
    long long _respCount = 0;
    int _waitCount = 0;
    unsigned _lastSendTicks;
    long long _connId = 0;
    bool _inWaitClose = false;
    bool _inWaitTimeout1 = false;
    bool _closing = false;
    unsigned _waitTicks = 0;
    NetLink<HttpServerConnI> _linkHttp;

protected:
    void __onSendData() override;
    void onRecvData(const unsigned char* data, int len) override;
    void onClosed() override;

private:
    // Makes an unidentified connection a primary or a pair: 1 done, 0 header ignored, -1 parsing
    // must stop (the connection was refused or closed).
    int identify(const String& header);
};

class HttpServerConnICountable : public Countable<HttpServerConnICountable>, public HttpServerConnI {
public:
    using HttpServerConnI::HttpServerConnI;
};

// The driver's tunnel part (under the driver's _mutex). The set and the map keep the server
// connections alive while they wait or serve as primaries.
class HttpDriverState {
public:
    NetLinkList<HttpClientConnI, &HttpClientConnI::_linkHttp> _linkHttpClientWaitTimeout;
    NetLinkList<HttpServerConnI, &HttpServerConnI::_linkHttp> _linkHttpServerWaitClose;
    NetLinkList<HttpServerConnI, &HttpServerConnI::_linkHttp> _linkHttpServerWaitTimeout1;
    NetLinkList<HttpServerConnI, &HttpServerConnI::_linkHttp> _linkHttpServerWaitTimeout2;
    std::set<Handle<HttpServerConnI>> _httpServerConns;
    std::map<long long, Handle<HttpServerConnI>> _httpServerConnMap;
};

} // namespace Common
