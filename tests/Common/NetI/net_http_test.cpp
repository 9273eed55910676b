// wexo:sanitize
// HTTP-tunnel connections: each end against raw loopback sockets that read and write the wire
// text, both ends together carrying bulk data, timers on a fake clock, and the request and answer
// going through a real HTTP proxy (tinyproxy).
#include <gtest/gtest.h>

#include "Common/NetI/HttpI.h"
#include "tests/Common/NetI/net_test_util.h"

namespace net_http_test {

namespace {

using namespace nettest;
using Common::HttpClientConnI;
using Common::HttpServerConnI;
using Common::HttpTunnelParser;
using Common::NetDriver;
using Common::NetDriverI;
using wexo::test::FakeClock;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WEXO_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(WEXO_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

Handle<NetDriverI> makeDriver() { return NetDriver::create(1000, 1).dynamicCast<NetDriverI>(); }

// Whole HTTP messages (header and Content-Length body) read from a raw socket.
class RawHttp {
public:
    explicit RawHttp(int f) : fd(f) {}
    // The next message, or "" when none is complete within ms.
    std::string next(int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t h = buf.find("\r\n\r\n");
            if (h != std::string::npos) {
                size_t need = h + 4;
                size_t cl = buf.find("Content-Length: ");
                if (cl != std::string::npos && cl < h) need += std::stoul(buf.substr(cl + 16));
                if (buf.size() >= need) {
                    std::string m = buf.substr(0, need);
                    buf.erase(0, need);
                    return m;
                }
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return std::string();
            std::string more = rawRead(fd, 65536, left);
            if (more.empty()) return std::string();
            buf += more;
        }
    }
    int fd;
    std::string buf;
};

// A client request as sent directly (or through a CONNECT tunnel), or to an HTTP proxy.
std::string request(const std::string& host, const std::string& cookie, const std::string& body, bool viaProxy = false)
{
    return "POST " + (viaProxy ? "http://" + host : "") + "/data HTTP/1.1\r\nHost: " + host + "\r\n" +
           (cookie.empty() ? "" : "Cookie: connId=" + cookie + "\r\n") +
           (viaProxy ? "Proxy-Connection" : "Connection") + ": keep-alive\r\nPragma: no-cache\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string answer(const std::string& body, const std::string& cookie = "")
{
    return "HTTP/1.1 200 OK\r\nPragma: no-cache\r\n" + (cookie.empty() ? "" : "Set-Cookie: connId=" + cookie + ";\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void sendText(const Handle<NetSender>& s, const std::string& t)
{
    s->send(reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
}

std::string joined(Recorder* r)
{
    std::string s;
    for (auto& p : r->takePackets()) s += p;
    return s;
}

TEST(NetHttpTunnel, ParserCutsHeadersAndBodies)
{
    HttpTunnelParser p;
    std::string wire = "\r\n HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc\r\n"
                       "GET / HTTP/1.0\r\n\r\n" // no HTTP/1.1: skipped
                       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 2";
    std::vector<std::string> items;
    // Fed a byte at a time and all at once: the same items.
    for (size_t step : {size_t(1), wire.size()}) {
        p.clear();
        items.clear();
        for (size_t off = 0; off < wire.size(); off += step) {
            p.append(reinterpret_cast<const unsigned char*>(wire.data() + off),
                     static_cast<int>(std::min(step, wire.size() - off)));
            String item;
            for (HttpTunnelParser::Item k; (k = p.next(item)) != HttpTunnelParser::NeedMore;) {
                ASSERT_NE(k, HttpTunnelParser::TooLarge);
                items.emplace_back(item.c_str(), item.size());
                if (k == HttpTunnelParser::Header) p.expectBody(item);
            }
        }
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0], "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
        EXPECT_EQ(items[1], "abc");
        EXPECT_EQ(items[2], "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }

    struct LengthCase {
        const char* header;
        int result;
        int length;
    };
    const LengthCase lengths[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length:  12 \r\n\r\n", 1, 12},
        {"HTTP/1.1 200 OK\r\n\r\n", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 68157440\r\n\r\n", 1, 68157440},
        {"HTTP/1.1 200 OK\r\nContent-Length: 68157441\r\n\r\n", -1, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1, 0},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(p.expectBody(c.header), c.result);
        EXPECT_EQ(p._contentLen, c.length);
    }

    struct IdCase {
        const char* header;
        int result;
        long long id;
    };
    const IdCase ids[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: connId=77;\r\n\r\n", 1, 77},
        {"POST /data HTTP/1.1\r\nCookie: connId=9223372036854775807\r\n\r\n", 1, 9223372036854775807LL},
        {"POST /data HTTP/1.1\r\nCookie: connId=9223372036854775808\r\n\r\n", 1, 0}, // beyond 63 bits
        {"HTTP/1.1 200 OK\r\nSet-Cookie: connId=abc;\r\n\r\n", 1, 0},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: connId=12", 0, 0},
        {"connId=5;HTTP/1.1\r\n\r\n", -1, 0}, // at the very start: not a field
        {"HTTP/1.1 200 OK\r\n\r\n", -1, 0},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.header);
        long long id = -1;
        EXPECT_EQ(Common::httpConnIdOf(c.header, id), c.result);
        EXPECT_EQ(id, c.id);
    }

    // A header that never ends is refused once it reaches 64 KiB.
    p.clear();
    std::string junk(65535, 'x');
    String item;
    p.append(reinterpret_cast<const unsigned char*>(junk.data()), static_cast<int>(junk.size()));
    EXPECT_EQ(p.next(item), HttpTunnelParser::NeedMore);
    p.append(reinterpret_cast<const unsigned char*>("x"), 1);
    EXPECT_EQ(p.next(item), HttpTunnelParser::TooLarge);
}

// Our client connected to a raw server socket that reads and writes the wire text.
struct ClientOnRawServer {
    ClientOnRawServer()
    {
        driver = makeDriver();
        conn = driver->connect("http", "", 0, "127.0.0.1", server.port, rec.get(), false);
        primary.fd = server.accept();
        host = "127.0.0.1:" + std::to_string(server.port);
    }
    ~ClientOnRawServer()
    {
        if (conn) conn->close();
        driver->shutdown();
    }
    RawListener server;
    Handle<NetDriverI> driver;
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> conn;
    RawHttp primary{-1};
    std::string host;
};

TEST(NetHttpTunnel, ClientRequestsOnTheWire)
{
    ClientOnRawServer t;
    ASSERT_TRUE(t.conn);
    EXPECT_EQ(t.conn->protocol(), "http");
    ASSERT_GE(t.primary.fd, 0);
    // Ready with the TCP connection; nothing is sent before there is data.
    ASSERT_TRUE(waitFor([&] { return t.rec->ready == 1; }));
    EXPECT_EQ(t.primary.next(200), "");

    sendText(t.conn, "0123456789");
    EXPECT_EQ(t.primary.next(), request(t.host, "", "0123456789"));
    // The first answer, in 3-byte pieces, names the tunnel; the primary then polls.
    std::string first = answer("", "77");
    for (size_t i = 0; i < first.size(); i += 3) {
        rawSend(t.primary.fd, first.substr(i, 3));
        usleep(1000);
    }
    EXPECT_EQ(t.primary.next(), request(t.host, "", ""));
    // Two answers in one write with white space between: both bodies, then one new poll.
    rawSend(t.primary.fd, answer("abc") + "\r\n \r\n" + answer("de"));
    ASSERT_TRUE(waitFor([&] { return t.rec->byteCount() == 5; }));
    EXPECT_EQ(joined(t.rec.get()), "abcde");
    EXPECT_EQ(t.primary.next(), request(t.host, "", ""));
    EXPECT_EQ(t.primary.next(200), "");

    // Data now goes up on a pair connection: its first request names the tunnel, later ones not.
    sendText(t.conn, "xyz");
    RawHttp pair(t.server.accept());
    ASSERT_GE(pair.fd, 0);
    EXPECT_EQ(pair.next(), request(t.host, "77", "xyz"));
    sendText(t.conn, "uv");
    EXPECT_EQ(pair.next(200), ""); // one request at a time
    rawSend(pair.fd, answer(""));
    EXPECT_EQ(pair.next(), request(t.host, "", "uv"));
    EXPECT_EQ(t.primary.next(200), "");

    t.conn->close();
    EXPECT_TRUE(peerClosed(t.primary.fd));
    EXPECT_TRUE(peerClosed(pair.fd));
    EXPECT_EQ(t.rec->closed, 0); // a close by the user is not reported back
}

// Requests to an HTTP proxy name the whole URI; the pair goes to the proxy as well.
TEST(NetHttpTunnel, ClientRequestsToAnHttpProxy)
{
    RawListener proxy;
    Handle<NetDriverI> driver = makeDriver();
    driver->setConfig("Network.HttpProxy", ("127.0.0.1:" + std::to_string(proxy.port)).c_str());
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> conn = driver->connect("http", "", 0, "tunnel.example", 8080, rec.get(), false);
    ASSERT_TRUE(conn);
    RawHttp primary(proxy.accept());
    const std::string host = "tunnel.example:8080";
    sendText(conn, "up");
    EXPECT_EQ(primary.next(), request(host, "", "up", true));
    rawSend(primary.fd, answer("down", "31"));
    EXPECT_EQ(primary.next(), request(host, "", "", true));
    ASSERT_TRUE(waitFor([&] { return rec->byteCount() == 4; }));
    sendText(conn, "more");
    RawHttp pair(proxy.accept());
    EXPECT_EQ(pair.next(), request(host, "31", "more", true));
    rawSend(pair.fd, answer(""));
    sendText(conn, "again");
    EXPECT_EQ(pair.next(), request(host, "", "again", true));
    conn->close();
    driver->shutdown();
}

TEST(NetHttpTunnel, ClientWithoutIdKeepsSendingOnThePrimary)
{
    ClientOnRawServer t;
    sendText(t.conn, "one");
    EXPECT_EQ(t.primary.next(), request(t.host, "", "one"));
    sendText(t.conn, "two"); // waits: the first request is unanswered
    EXPECT_EQ(t.primary.next(200), "");
    rawSend(t.primary.fd, answer("")); // no Set-Cookie
    EXPECT_EQ(t.primary.next(), request(t.host, "", "two"));
    sendText(t.conn, "three");
    EXPECT_EQ(t.primary.next(), request(t.host, "", "three"));
    EXPECT_EQ(t.server.accept(200), -1);
}

TEST(NetHttpTunnel, ClientPairTimers)
{
    for (bool answerPair : {true, false}) {
        SCOPED_TRACE(answerPair ? "idle pair closes" : "unanswered pair fails the tunnel");
        ClockScope cs;
        ClientOnRawServer t;
        sendText(t.conn, "a");
        ASSERT_EQ(t.primary.next(), request(t.host, "", "a"));
        rawSend(t.primary.fd, answer("", "5"));
        ASSERT_EQ(t.primary.next(), request(t.host, "", ""));
        sendText(t.conn, "b");
        RawHttp pair(t.server.accept());
        ASSERT_EQ(pair.next(), request(t.host, "5", "b"));
        const int64_t t0 = cs.clock.nowMs();
        if (answerPair) {
            rawSend(pair.fd, answer(""));
            Handle<HttpClientConnI> c = t.conn.dynamicCast<HttpClientConnI>();
            ASSERT_TRUE(waitFor([&] {
                // The pair's count is its own lock's, taken after the primary's.
                Common::RecLock g(c.get());
                Handle<HttpClientConnI> pair = c->_pairConn;
                if (!pair)
                    return false;
                Common::RecLock pg(pair.get());
                return pair->_waitCount == 0;
            }));
        }
        // The primary's check runs every 2 s: the pair is looked at 14 s and 16 s after its send.
        advanceDriverClock(t.driver.get(), cs.clock, t0 + 14500);
        EXPECT_FALSE(peerClosed(pair.fd, 100));
        advanceDriverClock(t.driver.get(), cs.clock, t0 + 18500);
        EXPECT_TRUE(peerClosed(pair.fd));
        if (answerPair) {
            EXPECT_FALSE(t.conn->isClosed());
            EXPECT_EQ(t.rec->closed, 0);
            // The next data makes a new pair, which names the tunnel again.
            sendText(t.conn, "c");
            RawHttp pair2(t.server.accept());
            EXPECT_EQ(pair2.next(), request(t.host, "5", "c"));
        } else {
            EXPECT_TRUE(waitFor([&] { return t.rec->closed == 1; }));
            EXPECT_TRUE(peerClosed(t.primary.fd));
        }
    }
}

// Our server listening for "http" on loopback, its timers on a fake clock.
struct ServerOnFakeClock {
    ServerOnFakeClock() { listener = driver->listen("http", "127.0.0.1", port, owner.get(), false); }
    ~ServerOnFakeClock()
    {
        if (listener) listener->close();
        driver->shutdown();
    }
    ClockScope cs;
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> owner = new Recorder;
    int port = wexo::test::freeLoopbackPort();
    Handle<NetSender> listener;
};

// A raw client's view of our server: the first answer after 500 ms, polls held and answered,
// pairs, and the connections that are closed.
TEST(NetHttpTunnel, ServerAnswersOnTheWire)
{
    ServerOnFakeClock s;
    auto& cs = s.cs;
    Handle<NetDriverI> driver = s.driver;
    Handle<Recorder> owner = s.owner;
    const int port = s.port;
    ASSERT_TRUE(s.listener);

    RawHttp primary(rawSocket(SOCK_STREAM, "127.0.0.1", port, true));
    ASSERT_TRUE(waitFor([&] { return driver->httpServerConnCount() == 1; }));
    const int64_t t0 = cs.clock.nowMs();
    rawSend(primary.fd, request("h", "", "hello"));
    ASSERT_TRUE(waitFor([&] { return owner->offered == 1; }));
    Handle<Recorder> child = owner->takeChildren()[0];
    ASSERT_TRUE(waitFor([&] { return child->byteCount() == 5; }));
    EXPECT_EQ(joined(child.get()), "hello");
    EXPECT_EQ(child->sender->protocol(), "http");
    EXPECT_TRUE(waitFor([&] { return child->ready == 1; }));

    advanceDriverClock(driver.get(), cs.clock, t0 + 400);
    EXPECT_EQ(primary.next(100), "");
    advanceDriverClock(driver.get(), cs.clock, t0 + 600);
    std::string first = primary.next();
    const std::string head = "HTTP/1.1 200 OK\r\nPragma: no-cache\r\nSet-Cookie: connId=";
    ASSERT_EQ(first.substr(0, head.size()), head);
    std::string id = first.substr(head.size(), first.find(';') - head.size());
    EXPECT_EQ(first, answer("", id));
    EXPECT_GT(std::stoll(id), 0);

    // Two polls are held while there is nothing to send; a third is answered at once.
    rawSend(primary.fd, request("h", "", "") + request("h", "", ""));
    EXPECT_EQ(primary.next(200), "");
    rawSend(primary.fd, request("h", "", ""));
    EXPECT_EQ(primary.next(), answer(""));
    sendText(child->sender, "data");
    EXPECT_EQ(primary.next(), answer("data"));
    EXPECT_EQ(primary.next(200), "");
    sendText(child->sender, "more"); // takes the last waiting poll
    EXPECT_EQ(primary.next(), answer("more"));

    // A pair: its bodies reach the tunnel's receiver, its requests are answered at once.
    RawHttp pair(rawSocket(SOCK_STREAM, "127.0.0.1", port, true));
    rawSend(pair.fd, request("h", id, "xyz"));
    EXPECT_EQ(pair.next(), answer(""));
    rawSend(pair.fd, request("h", "", "!"));
    EXPECT_EQ(pair.next(), answer(""));
    ASSERT_TRUE(waitFor([&] { return child->byteCount() == 9; }));
    EXPECT_EQ(joined(child.get()), "xyz!");
    EXPECT_EQ(owner->offered, 1);

    struct Refused {
        const char* name;
        std::string text;
    };
    const std::vector<Refused> refused = {
        {"unknown tunnel id", request("h", "12345", "x")},
        {"content length over 65 MiB", "POST /data HTTP/1.1\r\nContent-Length: 68157441\r\n\r\n"},
        {"header over 64 KiB", "POST /data HTTP/1.1\r\nX: " + std::string(70000, 'a')},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        int fd = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
        rawSend(fd, r.text);
        EXPECT_TRUE(peerClosed(fd));
        close(fd);
    }

    // Unidentified (no complete header) for 30 s: closed. A zero id leaves it unidentified.
    int silent = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
    int zero = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
    rawSend(silent, "POST /data HTTP/1.1\r\n");
    rawSend(zero, request("h", "0", ""));
    ASSERT_TRUE(waitFor([&] { return driver->httpServerConnCount() == 3; }));
    const int64_t t1 = cs.clock.nowMs();
    advanceDriverClock(driver.get(), cs.clock, t1 + 29000);
    EXPECT_FALSE(peerClosed(silent, 100));
    EXPECT_FALSE(peerClosed(zero, 100));
    advanceDriverClock(driver.get(), cs.clock, t1 + 30500);
    EXPECT_TRUE(peerClosed(silent));
    EXPECT_TRUE(peerClosed(zero));
    close(silent);
    close(zero);
    // Meanwhile the primary sent no poll for 16 s after its last answer: the tunnel fails.
    EXPECT_TRUE(peerClosed(primary.fd));
    EXPECT_TRUE(peerClosed(pair.fd));
    EXPECT_TRUE(waitFor([&] { return child->closed == 1; }));
    EXPECT_EQ(driver->httpServerConnCount(), 0);
    close(primary.fd);
    close(pair.fd);
}

// The tick reads the clock once and then visits its timer lists; a connection accepted in
// between is stamped later than that reading. It is not due yet: neither the 30 s for an
// unidentified connection nor the 500 ms of a new tunnel may pass at once.
TEST(NetHttpTunnel, ConnectionStampedAfterTheTickIsNotDue)
{
    ServerOnFakeClock s;
    ASSERT_TRUE(s.listener);
    const unsigned before = Common::getCurTicks() - 1;

    int unidentified = rawSocket(SOCK_STREAM, "127.0.0.1", s.port, true);
    ASSERT_TRUE(waitFor([&] { return s.driver->httpServerConnCount() == 1; }));
    s.driver->visitHttpConns(before);
    EXPECT_FALSE(peerClosed(unidentified, 100));
    EXPECT_EQ(s.driver->httpServerConnCount(), 1);

    RawHttp primary(rawSocket(SOCK_STREAM, "127.0.0.1", s.port, true));
    rawSend(primary.fd, request("h", "", "x"));
    ASSERT_TRUE(waitFor([&] { return s.owner->offered == 1; }));
    // The owner hears of the tunnel before the tunnel is stamped and waits for its first
    // answer; the request's body reaches the owner's child only after that.
    Handle<Recorder> child = s.owner->takeChildren()[0];
    ASSERT_TRUE(waitFor([&] { return child->byteCount() == 1; }));
    EXPECT_EQ(s.driver->httpServerConnCount(), 2);
    s.driver->visitHttpConns(before);
    EXPECT_EQ(primary.next(100), "");

    // Their own periods still hold.
    const int64_t t0 = s.cs.clock.nowMs();
    advanceDriverClock(s.driver.get(), s.cs.clock, t0 + 600);
    EXPECT_EQ(primary.next().substr(0, 15), "HTTP/1.1 200 OK");
    advanceDriverClock(s.driver.get(), s.cs.clock, t0 + 30500);
    EXPECT_TRUE(peerClosed(unidentified));
    close(unidentified);
    close(primary.fd);
}

// Checks a byte stream against the pattern it was cut from.
class PatternCheck : public Recorder {
public:
    static unsigned char at(long long i) { return static_cast<unsigned char>((i * 2654435761u) >> 13); }
    void recv(const unsigned char* data, int len) override
    {
        for (int i = 0; i < len; ++i)
            if (data[i] != at(pos + i) && bad < 0) bad = pos + i;
        pos += len;
        if (echo && sender) sender->send(data, len);
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        Handle<PatternCheck> r = new PatternCheck;
        r->echo = true;
        r->sender = s;
        peer = r;
        offered++;
        return r.get();
    }
    std::atomic<long long> pos{0};
    std::atomic<long long> bad{-1};
    Handle<PatternCheck> peer;
};

TEST(NetHttpTunnel, BulkDataBothWaysArrivesExact)
{
    for (const char* protocol : {"http", "httpp"}) {
        SCOPED_TRACE(protocol);
        Handle<NetDriverI> driver = makeDriver();
        Handle<PatternCheck> owner = new PatternCheck;
        int port = wexo::test::freeLoopbackPort();
        Handle<NetSender> listener = driver->listen(protocol, "127.0.0.1", port, owner.get(), false);
        ASSERT_TRUE(listener);
        Handle<PatternCheck> client = new PatternCheck;
        Handle<NetSender> conn = driver->connect(protocol, "", 0, "127.0.0.1", port, client.get(), false);
        ASSERT_TRUE(conn);
        // Big pieces with small ones between; the server end echoes everything back.
        // 50 MB through the plain tunnel; less where the sanitizers slow every byte down.
        const bool plain = std::string(protocol) == "http";
        const long long total = kSanitized ? (plain ? 8000000 : 2000000) : (plain ? 50000000 : 8000000);
        std::vector<unsigned char> piece(300000);
        long long sent = 0;
        for (int n = 0; sent < total; ++n) {
            // A tunnel that failed never gets ready again: stop at once and say so.
            ASSERT_TRUE(waitFor([&] { return conn->isSendReady() || conn->isClosed(); }, 20000));
            ASSERT_FALSE(conn->isClosed()) << "tunnel closed after " << sent << " bytes";
            int len = static_cast<int>(std::min<long long>(n % 2 ? 1 + n % 97 : 262144 + n % 4000, total - sent));
            for (int i = 0; i < len; ++i) piece[static_cast<size_t>(i)] = PatternCheck::at(sent + i);
            ASSERT_GE(conn->send(piece.data(), len), len); // framing adds its length word
            sent += len;
        }
        ASSERT_TRUE(waitFor([&] { return client->pos == total; }, 60000)) << client->pos;
        ASSERT_TRUE(owner->peer);
        EXPECT_EQ(owner->peer->pos, total);
        EXPECT_EQ(owner->peer->bad, -1);
        EXPECT_EQ(client->bad, -1);
        EXPECT_EQ(owner->offered, 1);
        conn->close();
        listener->close();
        driver->shutdown();
        // A close the driver's shutdown could not deliver leaves the echo end and its framing
        // holding each other.
        owner->peer->sender = 0;
    }
}

// Through an HTTP proxy (requests with the absolute URI): tinyproxy parses and rewrites our
// request and our server's answer. It serves one request per connection, so only the first
// exchange is checked: the answer carries the tunnel id and the server's data.
TEST(NetHttpTunnel, FirstExchangeThroughAnHttpProxy)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready);
    Handle<NetDriverI> driver = makeDriver();
    driver->setConfig("Network.HttpProxy", ("127.0.0.1:" + std::to_string(proxy.port)).c_str());
    Handle<Recorder> owner = new Recorder;
    int port = wexo::test::freeLoopbackPort();
    Handle<NetSender> listener = driver->listen("http", "127.0.0.1", port, owner.get(), false);
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> conn = driver->connect("http", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(conn);
    sendText(conn, "through the proxy");
    ASSERT_TRUE(waitFor([&] { return owner->offered == 1; }));
    Handle<Recorder> child = owner->takeChildren()[0];
    ASSERT_TRUE(waitFor([&] { return child->byteCount() == 17; }));
    EXPECT_EQ(joined(child.get()), "through the proxy");
    sendText(child->sender, "and back");
    ASSERT_TRUE(waitFor([&] { return rec->byteCount() == 8; }));
    EXPECT_EQ(joined(rec.get()), "and back");
    Handle<HttpClientConnI> c = conn.dynamicCast<HttpClientConnI>();
    EXPECT_NE(c->_connId, 0);
    listener->close();
    driver->shutdown();
}

// Through an HTTPS proxy each connection of the tunnel opens its own CONNECT tunnel.
TEST(NetHttpTunnel, WholeTunnelThroughAnHttpsProxy)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready);
    Handle<NetDriverI> driver = makeDriver();
    Handle<PatternCheck> owner = new PatternCheck;
    int port = wexo::test::freeLoopbackPort();
    Handle<NetSender> listener = driver->listen("http", "127.0.0.1", port, owner.get(), false);
    driver->setConfig("Network.HttpsProxy", ("127.0.0.1:" + std::to_string(proxy.port)).c_str());
    Handle<PatternCheck> client = new PatternCheck;
    Handle<NetSender> conn = driver->connect("http", "", 0, "127.0.0.1", port, client.get(), false);
    ASSERT_TRUE(conn);
    std::vector<unsigned char> data(3000000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = PatternCheck::at(static_cast<long long>(i));
    ASSERT_EQ(conn->send(data.data(), 1000), 1000);
    ASSERT_TRUE(waitFor([&] { return client->pos == 1000; }));
    ASSERT_EQ(conn->send(data.data() + 1000, 2999000), 2999000);
    ASSERT_TRUE(waitFor([&] { return client->pos == 3000000; }, 30000));
    EXPECT_EQ(client->bad, -1);
    EXPECT_EQ(owner->peer->bad, -1);
    conn->close();
    listener->close();
    driver->shutdown();
}

} // namespace

}  // namespace net_http_test
