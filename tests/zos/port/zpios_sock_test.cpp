// Port sockets on loopback: UDP echo, TCP between two port sockets, and TLS
// against `openssl s_server`.
#include "zos/port/zpios_sock.h"

#include <fcntl.h>

#include "zos/port/zpios.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/zos/support/child_process.h"
#include "tests/zos/zos_test_env.h"

using namespace std::chrono_literals;

namespace {

// These tests run the port's sockets against real loopback peers: a UDP echo thread, a second port
// socket and an openssl child process. Port callbacks arrive on socket threads and go through the
// global g_rec into a Recorder, where the test thread waits for them by type and socket. The
// fixture installs the callbacks before a test opens sockets, and afterwards closes the sockets,
// clears the callbacks and waits for the socket threads to end before it drops g_rec. Results
// therefore come in two parts: the return value of the call, then an event that reports how the
// connection or transfer went.
enum Ev { kConnOk, kDisced, kAccepted, kReadable, kWritable, kData };

// For kAccepted, sock is the listening socket and from is the peer's address. For kData, data
// holds the received bytes. The other types leave data and from empty.
struct Event {
    Ev type;
    ZPIOS_SOCK sock;
    std::string data;
    ST_ZOS_INET_ADDR from;
};

// Every callback of the port lands here; tests wait for what they expect.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;
    // The value onAccepted returns to the port: 0 keeps a connection, and the TCP test sets 1 to
    // refuse one. It is atomic because the test thread writes it while a socket thread may read
    // it.
    std::atomic<int32_t> acceptAnswer{0};
    // Sockets accepted with answer 0, guarded by mu. TearDown closes what is still listed, so a
    // test that closes one itself must take it out.
    std::vector<ZPIOS_SOCK> acceptedKept;

    void add(Event e)
    {
        std::lock_guard<std::mutex> l(mu);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // Waits for an event of the type on the socket (any socket for null).
    bool wait(Ev type, ZPIOS_SOCK sock, Event *out = nullptr, std::chrono::milliseconds t = 10s)
    {
        std::unique_lock<std::mutex> l(mu);
        // The predicate takes the oldest match out of the list and leaves other events in place,
        // so events can be awaited in a different order than they came, and each one satisfies a
        // single wait. It is also evaluated when the timeout is 0 ms, which turns the call into a
        // poll.
        return cv.wait_for(l, t, [&] {
            for (auto it = events.begin(); it != events.end(); ++it)
                if (it->type == type && (!sock || it->sock == sock)) {
                    if (out)
                        *out = *it;
                    events.erase(it);
                    return true;
                }
            return false;
        });
    }
    // Counts without removing anything, so it shows the events that no wait has taken yet.
    size_t count(Ev type, ZPIOS_SOCK sock)
    {
        std::lock_guard<std::mutex> l(mu);
        return std::count_if(events.begin(), events.end(),
                             [&](const Event &e) { return e.type == type && e.sock == sock; });
    }
};

// The port's callbacks are plain functions with no context argument, so they find the current
// test's recorder through this pointer. It must stay set for as long as a socket thread can still
// call back.
Recorder *g_rec = nullptr;

void onConnOk(ZPIOS_SOCK s) { g_rec->add({kConnOk, s, {}, {}}); }
void onDisced(ZPIOS_SOCK s) { g_rec->add({kDisced, s, {}, {}}); }
void onReadable(ZPIOS_SOCK s) { g_rec->add({kReadable, s, {}, {}}); }
void onWritable(ZPIOS_SOCK s) { g_rec->add({kWritable, s, {}, {}}); }
int32_t onAccepted(ZPIOS_SOCK l, ZPIOS_SOCK s, const ST_ZOS_INET_ADDR *peer)
{
    // Read once, so that the list and the returned answer agree even if the test changes
    // acceptAnswer meanwhile.
    int32_t answer = g_rec->acceptAnswer;
    {
        // This lock has to end before add(), which locks the same non-recursive mutex. Storing the
        // socket before recording the event also means that a test woken by kAccepted already
        // finds it in acceptedKept.
        std::lock_guard<std::mutex> lk(g_rec->mu);
        if (answer == 0)
            g_rec->acceptedKept.push_back(s);
    }
    g_rec->add({kAccepted, l, {}, *peer});
    return answer;
}
void onData(ZPIOS_SOCK s, const uint8_t *d, uint32_t n, const ST_ZOS_INET_ADDR *from)
{
    // The bytes are copied into the event, so the test can look at them after the callback has
    // returned.
    g_rec->add({kData, s, std::string(reinterpret_cast<const char *>(d), n), *from});
}

ST_ZOS_INET_ADDR loopback(uint16_t port)
{
    ST_ZOS_INET_ADDR a{};
    a.wType = ZOS_INET_TYPE_IPV4;
    a.wPort = port;
    // The address is kept in network byte order while wPort is in host order. Port 0 lets the
    // system choose a free port when binding.
    a.u.iIp = htonl(INADDR_LOOPBACK);
    return a;
}

class PortSock : public wexo::test::ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        // A first thread makes any helper thread of the runtime (a
        // sanitizer's) exist before the count is taken.
        std::thread([] {}).join();
        // The baseline for TearDown, taken before the test starts any socket thread.
        threads_ = wexo::test::threadCount();
        g_rec = &rec_;
        Zpios_CfgSetSocketOnConnOk(onConnOk);
        Zpios_CfgSetSocketOnDisced(onDisced);
        Zpios_CfgSetSocketOnAccepted(onAccepted);
        Zpios_CfgSetSocketOnReadable(onReadable);
        Zpios_CfgSetSocketOnWritable(onWritable);
        // No data callback means read mode: the port reports kReadable and the test fetches the
        // data itself. A test that wants the data delivered installs onData before it opens its
        // socket.
        Zpios_CfgSetSocketOnRecvData(nullptr);
        Zpios_CfgSetTlsVerify(1);
        Zpios_CfgSetTlsCaFile(nullptr);
    }
    void TearDown() override
    {
        for (ZPIOS_SOCK s : rec_.acceptedKept)
            Zpios_NsSocketClose(s);
        for (ZPIOS_SOCK s : open_)
            Zpios_NsSocketClose(s);
        // Loops may still be ending; give them no callbacks to call.
        for (int i = 0; i < ZPIOS_SOCK_CB_COUNT; ++i)
            Zpios_OsenvSockCallbacks()[i] = nullptr;
        // These settings outlive the fixture, so a test that relaxed verification or named a CA
        // file must not pass that on to the next one.
        Zpios_CfgSetTlsVerify(1);
        Zpios_CfgSetTlsCaFile(nullptr);
        // The recorder stays until the socket threads of this test have ended.
        EXPECT_TRUE(wexo::test::waitFor([this] { return wexo::test::threadCount() <= threads_; }));
        // Only now, because a callback already running in a socket thread would still go through
        // this pointer.
        g_rec = nullptr;
        ZosEnvTest::TearDown();
    }
    // Opens a UDP socket for proto 0 or a TCP socket for 1, and lists it for closing in TearDown.
    // A failure is recorded without ending the test and gives null.
    ZPIOS_SOCK open(uint32_t proto)
    {
        ZPIOS_SOCK s = nullptr;
        EXPECT_EQ(Zpios_NsSocketOpen(0, proto, 0, 0, 0, &s), 0u);
        if (s)
            open_.push_back(s);
        return s;
    }
    void forget(ZPIOS_SOCK s) { open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end()); }

    Recorder rec_;
    std::vector<ZPIOS_SOCK> open_;
    int threads_ = 0;
};

// A UDP echo server on 127.0.0.1 in a thread of the test.
class UdpEcho {
public:
    UdpEcho()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t sl = sizeof sa;
        // The bind used port 0, so the port the system chose has to be read back.
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &sl);
        port_ = ntohs(sa.sin_port);
        // A receive gives up after 100000 microseconds, or 100 ms, so the loop looks at stop_
        // again even when no datagram comes. Without this the join in the destructor could wait
        // for ever.
        timeval tv{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        t_ = std::thread([this] {
            char buf[2048];
            while (!stop_) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
                // A timeout returns -1 and an empty datagram 0; neither is echoed.
                if (n > 0)
                    sendto(fd_, buf, n, 0, reinterpret_cast<sockaddr *>(&from), fl);
            }
        });
    }
    ~UdpEcho()
    {
        // The thread must have ended before the descriptor is closed, since it uses fd_ until it
        // sees stop_.
        stop_ = true;
        t_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread t_;
};

TEST_F(PortSock, TableAndFixedAnswers)
{
    for (uint32_t slot : {56u, 62u, 67u, 68u, 74u, 79u, 82u, 85u, 86u, 87u, 88u})
        EXPECT_NE(Zos_OsdepFind(slot), nullptr) << slot;
    EXPECT_EQ(Zos_OsdepFind(83), nullptr);
    EXPECT_EQ(Zos_OsdepFind(84), nullptr);
    EXPECT_EQ(Zpios_NsSocketAccept(), 1u);
    EXPECT_EQ(Zpios_NsSocketGetRemoteAddr(), 1u);
    EXPECT_EQ(Zpios_NsSocketSelect(), 0u);
    EXPECT_EQ(Zpios_NsInetFdIsset(), 0u);
    EXPECT_EQ(Zpios_NsSocketSetOptTos(), 0u);
    EXPECT_EQ(Zpios_NsSocketClose(nullptr), 1u);

    ZPIOS_SOCK s = nullptr;
    // Both refused opens return 1 with a log line of their own, and the handle must still be null
    // after the second.
    EXPECT_EQ(Zpios_NsSocketOpen(0, 2, 0, 0, 0, &s), 1u);
    EXPECT_TRUE(log_.has("NsSocketOpen invalid type 2."));
    EXPECT_EQ(Zpios_NsSocketOpen(2, 0, 0, 0, 0, &s), 1u);
    EXPECT_TRUE(log_.has("NsSocketOpen open udp."));
    EXPECT_EQ(s, nullptr);
}

TEST_F(PortSock, UdpEchoInReadMode)
{
    UdpEcho echo;
    ZPIOS_SOCK s = open(0);
    ASSERT_NE(s, nullptr);
    // An address of the IPv6 type, which bind, the local address query and sending must each
    // refuse with 1. For the query this shows that the type is read from the caller's structure
    // before it is filled.
    ST_ZOS_INET_ADDR v6{};
    v6.wType = ZOS_INET_TYPE_IPV6;
    EXPECT_EQ(Zpios_NsSocketBind(s, &v6), 1u);
    ST_ZOS_INET_ADDR me = loopback(0);
    ASSERT_EQ(Zpios_NsSocketBind(s, &me), 0u);
    EXPECT_EQ(Zpios_NsSocketGetLocalAddr(s, &v6), 1u);
    ST_ZOS_INET_ADDR local{};
    ASSERT_EQ(Zpios_NsSocketGetLocalAddr(s, &local), 0u);
    EXPECT_NE(local.wPort, 0);
    EXPECT_EQ(local.u.iIp, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(rec_.wait(kWritable, s));

    ST_ZOS_INET_ADDR to = loopback(echo.port());
    uint32_t len = 5, blocked = 0, closed = 0;
    EXPECT_EQ(Zpios_NsSocketSendTo(s, &v6, "hello", &len, &closed, &blocked), 1u);
    // The length goes both ways: bytes to send on entry, bytes sent on return. It is set again
    // before each call so that no earlier result leaks in.
    len = 5;
    ASSERT_EQ(Zpios_NsSocketSendTo(s, &to, "hello", &len, &closed, &blocked), 0u);
    EXPECT_EQ(len, 5u);
    ASSERT_TRUE(rec_.wait(kReadable, s));
    // Not re-armed until the datagram is taken: one readable event for each
    // take, which a last datagram after the others shows (events keep
    // their order, so an extra one would be there before it).
    len = 3;
    ASSERT_EQ(Zpios_NsSocketSendTo(s, &to, "abc", &len, &closed, &blocked), 0u);

    char buf[64];
    ST_ZOS_INET_ADDR from{};
    // For receiving, the length is the buffer's capacity on entry and the datagram's size on
    // return, here 64 and then 5.
    len = sizeof buf;
    ASSERT_EQ(Zpios_NsSocketRecvFrom(s, &from, buf, &len), 0u);
    EXPECT_EQ(std::string(buf, len), "hello");
    EXPECT_EQ(from.wPort, echo.port());
    EXPECT_EQ(from.u.iIp, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(rec_.wait(kReadable, s)); // the second datagram, after re-arming
    len = sizeof buf;
    // The sender's address is optional; null leaves it out.
    ASSERT_EQ(Zpios_NsSocketRecvFrom(s, nullptr, buf, &len), 0u);
    EXPECT_EQ(std::string(buf, len), "abc");
    len = 3;
    ASSERT_EQ(Zpios_NsSocketSendTo(s, &to, "end", &len, &closed, &blocked), 0u);
    ASSERT_TRUE(rec_.wait(kReadable, s));
    len = sizeof buf;
    ASSERT_EQ(Zpios_NsSocketRecvFrom(s, nullptr, buf, &len), 0u);
    EXPECT_EQ(std::string(buf, len), "end");
    EXPECT_EQ(rec_.count(kReadable, s), 0u);
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(closed, 0u);
}

TEST_F(PortSock, UdpDataModeAndReopenKeepsTheBinding)
{
    Zpios_CfgSetSocketOnRecvData(onData);
    UdpEcho echo;
    ZPIOS_SOCK s = open(0);
    ASSERT_NE(s, nullptr);
    ST_ZOS_INET_ADDR me = loopback(0), local{};
    ASSERT_EQ(Zpios_NsSocketBind(s, &me), 0u);
    ASSERT_EQ(Zpios_NsSocketGetLocalAddr(s, &local), 0u);
    ST_ZOS_INET_ADDR to = loopback(echo.port());
    for (const char *msg : {"one", "two", "three"}) {
        uint32_t len = static_cast<uint32_t>(strlen(msg));
        // The closed and blocked results may be null when the caller does not need them.
        ASSERT_EQ(Zpios_NsSocketSendTo(s, &to, msg, &len, nullptr, nullptr), 0u);
        Event e;
        ASSERT_TRUE(rec_.wait(kData, s, &e)) << msg;
        EXPECT_EQ(e.data, msg);
        EXPECT_EQ(e.from.wPort, echo.port());
    }
    // Opening the same object again keeps the handle usable.
    ZPIOS_SOCK same = s;
    // Passing a non-null handle reopens that object. The call bypasses open(), which would list
    // the same socket twice and make TearDown close it twice.
    ASSERT_EQ(Zpios_NsSocketOpen(0, 0, 0, 0, 0, &same), 0u);
    EXPECT_EQ(same, s);
    // Binds to the port the system chose the first time, which local still holds.
    ASSERT_EQ(Zpios_NsSocketBind(s, &local), 0u);
    uint32_t len = 4;
    ASSERT_EQ(Zpios_NsSocketSendTo(s, &to, "four", &len, nullptr, nullptr), 0u);
    Event e;
    ASSERT_TRUE(rec_.wait(kData, s, &e));
    EXPECT_EQ(e.data, "four");
}

TEST_F(PortSock, TcpBetweenPortSockets)
{
    ZPIOS_SOCK server = open(1);
    ASSERT_NE(server, nullptr);
    ST_ZOS_INET_ADDR me = loopback(0), local{};
    ASSERT_EQ(Zpios_NsSocketBind(server, &me), 0u);
    ASSERT_EQ(Zpios_NsSocketGetLocalAddr(server, &local), 0u);
    ASSERT_EQ(Zpios_NsSocketListen(server), 0u);

    // A connection the accepted-callback refuses is released at once.
    rec_.acceptAnswer = 1;
    ZPIOS_SOCK refused = open(1);
    // The 9s show that the call writes both results. Zero in both means that connecting has begun
    // without error but is not finished; the outcome follows as kConnOk or kDisced.
    uint32_t err = 9, connected = 9;
    ASSERT_EQ(Zpios_NsSocketConnect(refused, &local, 0, &err, &connected), 0u);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(connected, 0u);
    ASSERT_TRUE(rec_.wait(kAccepted, server));
    EXPECT_TRUE(rec_.wait(kDisced, refused));

    rec_.acceptAnswer = 0;
    ZPIOS_SOCK client = open(1);
    ASSERT_EQ(Zpios_NsSocketConnect(client, &local, 0, &err, &connected), 0u);
    Event acc;
    ASSERT_TRUE(rec_.wait(kAccepted, server, &acc));
    EXPECT_EQ(acc.from.u.iIp, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(rec_.wait(kConnOk, client));
    ZPIOS_SOCK peer;
    {
        std::lock_guard<std::mutex> l(rec_.mu);
        // One entry, although two connections reached the listener: onAccepted does not keep a
        // refused one.
        ASSERT_EQ(rec_.acceptedKept.size(), 1u);
        peer = rec_.acceptedKept[0];
    }
    ASSERT_TRUE(rec_.wait(kConnOk, peer));

    // Nothing to read yet: length 0, closed flag untouched.
    char buf[64];
    uint32_t len = sizeof buf, closed = 7, blocked = 0;
    EXPECT_EQ(Zpios_NsSocketRecv(peer, buf, &len, &closed), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(closed, 7u);

    // One send per write-ready event: a send without an event waiting is
    // refused as blocked, whatever the pace of the caller.
    ASSERT_TRUE(rec_.wait(kWritable, client));
    // Starts at 1 for the kWritable event just taken by the wait above.
    size_t events = 1, sent = 0, nBlocked = 0;
    for (int i = 0; i < 200; ++i) {
        len = 1;
        blocked = 0;
        // A blocked send still returns 0. It is told apart by a length of 0 together with the
        // blocked flag, while a sent byte gives length 1 and flag 0.
        ASSERT_EQ(Zpios_NsSocketSend(client, "x", &len, &closed, &blocked), 0u);
        (len == 1 ? sent : nBlocked)++;
        EXPECT_EQ(blocked, len == 1 ? 0u : 1u);
    }
    EXPECT_EQ(sent + nBlocked, 200u);
    // Events may arrive after the loop has ended, so they are drained until there are at least as
    // many as sends. If 30 of the 200 bytes went out, for example, 30 events must turn up,
    // counting the first.
    EXPECT_TRUE(wexo::test::waitFor([&] {
        while (rec_.wait(kWritable, client, nullptr, 0ms))
            ++events;
        return events >= sent;
    }));
    EXPECT_LE(sent, events);
    EXPECT_GE(sent, 1u);

    std::string got;
    // Counts bytes, not events, because TCP may join the one-byte sends: 30 bytes could come as
    // one read of 20 and another of 10.
    while (got.size() < sent) {
        ASSERT_TRUE(rec_.wait(kReadable, peer));
        len = sizeof buf;
        ASSERT_EQ(Zpios_NsSocketRecv(peer, buf, &len, &closed), 0u);
        got.append(buf, len);
    }
    EXPECT_EQ(got, std::string(sent, 'x'));

    // The peer ends the connection: the client hears of it.
    Zpios_NsSocketClose(peer);
    {
        std::lock_guard<std::mutex> l(rec_.mu);
        // The peer is already closed, and TearDown would otherwise close it a second time.
        rec_.acceptedKept.clear();
    }
    EXPECT_TRUE(rec_.wait(kDisced, client));
}

// Every descriptor of the port is non-blocking, whatever flag it was opened
// with: nothing to read yet is length 0 and result 0, never a wait.
TEST_F(PortSock, ReceivingNeverBlocks)
{
    ZPIOS_SOCK udp = nullptr;
    // Opened directly because open() passes 0 for the fourth argument, and this test needs the
    // flag set to 1.
    ASSERT_EQ(Zpios_NsSocketOpen(0, 0, 0, 1, 0, &udp), 0u);
    open_.push_back(udp);
    ST_ZOS_INET_ADDR me = loopback(0);
    ASSERT_EQ(Zpios_NsSocketBind(udp, &me), 0u);
    ST_ZOS_INET_ADDR local{};
    local.wType = ZOS_INET_TYPE_IPV4;
    ASSERT_EQ(Zpios_NsSocketGetLocalAddr(udp, &local), 0u);
    std::atomic<bool> done{false};
    uint32_t rc = 9, len = 64;
    // The receive runs in its own thread, so that a call that blocks makes the test fail instead
    // of hanging it.
    std::thread reader([&] {
        char buf[64];
        rc = Zpios_NsSocketRecvFrom(udp, nullptr, buf, &len);
        done = true;
    });
    bool returned = wexo::test::waitFor([&] { return done.load(); }, 3000);
    if (!returned) { // let the blocked reader go before failing
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(local.wPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Any datagram to the bound port ends a blocked receive; without it the join below would
        // never return.
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        close(fd);
    }
    // The join also makes the thread's writes to rc and len visible before they are checked.
    reader.join();
    EXPECT_TRUE(returned) << "RecvFrom waited for a datagram";
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(len, 0u);

    // A TCP socket whose streams are gone (shut down) reads from the
    // descriptor itself: still nothing yet, not closed.
    ZPIOS_SOCK server = open(1);
    ASSERT_EQ(Zpios_NsSocketBind(server, &me), 0u);
    ASSERT_EQ(Zpios_NsSocketGetLocalAddr(server, &local), 0u);
    ASSERT_EQ(Zpios_NsSocketListen(server), 0u);
    ZPIOS_SOCK client = open(1);
    ASSERT_EQ(Zpios_NsSocketConnect(client, &local, 0, nullptr, nullptr), 0u);
    ASSERT_TRUE(rec_.wait(kAccepted, server));
    ZPIOS_SOCK peer;
    {
        std::lock_guard<std::mutex> l(rec_.mu);
        ASSERT_EQ(rec_.acceptedKept.size(), 1u);
        peer = rec_.acceptedKept[0];
    }
    ASSERT_TRUE(rec_.wait(kConnOk, peer));
    ASSERT_EQ(Zpios_NsSocketShutdown(peer, 2), 0u);
    char buf[16];
    uint32_t closed = 7;
    len = sizeof buf;
    EXPECT_EQ(Zpios_NsSocketRecv(peer, buf, &len, &closed), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(closed, 7u);
}

TEST_F(PortSock, ConnectToAClosedPortReportsDisconnected)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    ZPIOS_SOCK client = open(1);
    ST_ZOS_INET_ADDR to = loopback(port);
    // The call itself succeeds even though nothing listens on the port; the failure is reported
    // later, by the event and the log line.
    ASSERT_EQ(Zpios_NsSocketConnect(client, &to, 0, nullptr, nullptr), 0u);
    EXPECT_TRUE(rec_.wait(kDisced, client));
    EXPECT_TRUE(log_.has("Connect failed."));
}

// `openssl s_server` in -rev mode: each line comes back reversed.
class SServer {
public:
    SServer(const std::string &cert, const std::string &key, uint16_t port)
        : child_({"openssl", "s_server", "-quiet", "-rev", "-accept", "127.0.0.1:" + std::to_string(port),
                  "-cert", cert, "-key", key}),
          ready_(child_.waitListening(port))
    {
    }
    bool ready() const { return ready_; }

private:
    wexo::test::ChildProcess child_;
    // Must stay declared after child_, because members are initialised in declaration order and
    // this one is computed from the running child.
    bool ready_;
};

class PortTls : public PortSock {
protected:
    void SetUp() override
    {
        PortSock::SetUp();
        ASSERT_TRUE(wexo::test::haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
        cert_ = dir_.file("cert.pem");
        key_ = dir_.file("key.pem");
        auto r = wexo::test::runOracle(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ +
            " >/dev/null 2>&1");
        ASSERT_EQ(r.exitCode, 0);
    }
    // Connects, sends a line once writable and reads the reversed line.
    std::string exchange(uint16_t port, bool *connected)
    {
        ZPIOS_SOCK c = open(1);
        ST_ZOS_INET_ADDR to = loopback(port);
        // The third argument, 1, asks for TLS; the plain TCP tests pass 0.
        EXPECT_EQ(Zpios_NsSocketConnect(c, &to, 1, nullptr, nullptr), 0u);
        std::unique_lock<std::mutex> l(rec_.mu);
        // Waits for either outcome without removing it, so a refused handshake ends the wait at
        // once instead of using up the 10 seconds. Recorder::wait can only look for one type.
        bool done = rec_.cv.wait_for(l, 10s, [&] {
            for (auto &e : rec_.events)
                if (e.sock == c && (e.type == kConnOk || e.type == kDisced))
                    return true;
            return false;
        });
        // Recorder::wait locks the same mutex, so it has to be released first.
        l.unlock();
        *connected = done && rec_.wait(kConnOk, c, nullptr, 0ms);
        if (!*connected)
            return "";
        EXPECT_TRUE(rec_.wait(kWritable, c));
        uint32_t len = 6, closed = 0, blocked = 0;
        EXPECT_EQ(Zpios_NsSocketSend(c, "hello\n", &len, &closed, &blocked), 0u);
        EXPECT_EQ(len, 6u);
        std::string got;
        // The reversed line may come in pieces, so reading goes on until the newline. If no data
        // arrives in time or a read fails, the partial text is returned and the caller's
        // comparison fails.
        while (got.find('\n') == std::string::npos) {
            if (!rec_.wait(kReadable, c))
                break;
            char buf[256];
            uint32_t n = sizeof buf;
            if (Zpios_NsSocketRecv(c, buf, &n, &closed) != 0)
                break;
            got.append(buf, n);
        }
        return got;
    }
    wexo::test::TempDir dir_;
    std::string cert_, key_;
};

TEST_F(PortTls, VerifiedWithTheTrustedCertificate)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    SServer server(cert_, key_, port);
    ASSERT_TRUE(server.ready());
    // Set before the connection is made, with verification left on as SetUp had it, so the
    // handshake passes because the certificate is trusted.
    Zpios_CfgSetTlsCaFile(cert_.c_str());
    bool connected = false;
    EXPECT_EQ(exchange(port, &connected), "olleh\n");
    EXPECT_TRUE(connected);
}

TEST_F(PortTls, SelfSignedRefusedByDefaultAcceptedWhenRelaxed)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    SServer server(cert_, key_, port);
    ASSERT_TRUE(server.ready());
    // Starts as true, so the check below proves that exchange() reported the refusal.
    bool connected = true;
    exchange(port, &connected);
    EXPECT_FALSE(connected);
    // The same server and certificate are used again, so the different result comes from this
    // setting alone.
    Zpios_CfgSetTlsVerify(0);
    EXPECT_EQ(exchange(port, &connected), "olleh\n");
    EXPECT_TRUE(connected);
}

} // namespace
