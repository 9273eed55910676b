// wexo:sanitize
// The screen-share link's platform pieces: the app group's defaults file and
// notifications shared with another process, and the main-queue socket's
// bounds and time-outs against plain POSIX sockets on loopback.
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "platform/screen/async_socket.h"
#include "platform/screen/darwin_notify.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using wexo::platform::AppGroupDefaults;
using wexo::platform::AsyncSocket;
using wexo::platform::MainQueue;
using wexo::test::waitFor;

namespace {

// Gives each test a temporary data directory and a running thread for the shared main queue.
class ScreenPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pdata_SetDir(dir_.path().c_str()), 0);
        MainQueue::instance().startThread();
    }
    void TearDown() override
    {
        // The thread ends first, then what it left is run on this thread while the data directory
        // is still set.
        MainQueue::instance().stopThread();
        MainQueue::instance().drain();
        Pdata_SetDir(nullptr);
    }
    // Runs fn in a child process and returns its exit status.
    template <typename F>
    static int inChild(F fn)
    {
        // The child has only the forking thread, so the main queue's thread does not run there. fn
        // returning true becomes status 0, and -1 means that the child did not exit normally.
        // _exit keeps it out of the copied test run's exit handlers.
        pid_t p = fork();
        if (p == 0)
            _exit(fn() ? 0 : 1);
        int st = 0;
        waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    wexo::test::TempDir dir_;
};

TEST_F(ScreenPlatform, GroupDefaultsAreOwnerOnlyAndSharedWithAnotherProcess)
{
    // An object with a refused name can still be used: writes fail and reads give 0.
    for (const char *bad : {"", "..", ".hidden", "a/b", "group id", "g\n"}) {
        SCOPED_TRACE(bad);
        AppGroupDefaults d(bad);
        EXPECT_FALSE(d.valid());
        EXPECT_FALSE(d.setInteger("k", 1));
        EXPECT_EQ(d.integerForKey("k"), 0);
    }
    EXPECT_FALSE(AppGroupDefaults(std::string(201, 'g')).valid());

    AppGroupDefaults d("group.com.wexo.test");
    ASSERT_TRUE(d.valid());
    EXPECT_TRUE(d.setInteger("ScreenPort", 8990));
    EXPECT_TRUE(d.setString("ScreenToken", "abc"));
    // A line break inside a value could otherwise add an entry of its own. The refused write also
    // leaves "abc" in place, as the read near the end shows.
    EXPECT_FALSE(d.setString("ScreenToken", "a\nInjected=1"));
    EXPECT_FALSE(d.setInteger("bad key", 1));
    EXPECT_FALSE(d.setString("k", std::string(1025, 'v')));
    EXPECT_EQ(d.integerForKey("ScreenToken"), 0); // not a number
    EXPECT_FALSE(d.stringForKey("Injected"));
    EXPECT_EQ(d.integerForKey("Missing"), 0);

    struct stat st;
    ASSERT_EQ(stat(d.dir().c_str(), &st), 0);
    // Only the owner may enter the directory, and only the owner may read or write the file in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((d.dir() + "/defaults").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another process reads what this one wrote and writes beside it.
    EXPECT_EQ(inChild([] {
                  AppGroupDefaults c("group.com.wexo.test");
                  return c.integerForKey("ScreenPort") == 8990 && c.setInteger("AudioPort", 8991);
              }),
              0);
    // d was opened before the child wrote, so this value has to come from the file and not from
    // what d knew earlier.
    EXPECT_EQ(d.integerForKey("AudioPort"), 8991);
    // The child's write kept the entries that were already there.
    EXPECT_EQ(d.stringForKey("ScreenToken").value_or(""), "abc");
    EXPECT_TRUE(d.remove("ScreenToken"));
    EXPECT_FALSE(d.stringForKey("ScreenToken"));
}

TEST_F(ScreenPlatform, NotificationsReachObserversOfOtherProcesses)
{
    AppGroupDefaults d("group.com.wexo.notify");
    auto centre = wexo::platform::DarwinNotifyCenter::forDir(d.dir());
    // The observers need not run on the test's thread, so got is reached under this lock.
    std::mutex mu;
    std::vector<std::string> got;
    uint64_t a = centre->addObserver("<A>", [&](const std::string &n) {
        std::lock_guard<std::mutex> l(mu);
        got.push_back("a:" + n);
    });
    uint64_t b = centre->addObserver("<B>", [&](const std::string &n) {
        std::lock_guard<std::mutex> l(mu);
        got.push_back("b:" + n);
    });
    ASSERT_GT(a, 0u);
    ASSERT_GT(b, 0u);
    // A socket left behind by a process that is gone is cleared by the next post.
    const std::string stale = d.dir() + "/notify/1-0.sock";
    {
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Closing does not remove the path that bind created, which leaves a socket file with
        // nobody behind it.
        close(s);
    }
    // The child makes its own centre for the same directory; the directory is all that links it to
    // the observers here.
    EXPECT_EQ(inChild([&] { return wexo::platform::DarwinNotifyCenter::forDir(d.dir())->post("<A>"); }), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(mu);
        return got.size() == 1;
    }));
    EXPECT_EQ(access(stale.c_str(), F_OK), -1);
    centre->removeObserver(a);
    // Posting succeeds although the observer of this name is gone, and the final list holds no
    // second "a:" entry.
    EXPECT_TRUE(centre->post("<A>"));
    EXPECT_TRUE(centre->post("<B>"));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(mu);
        return got.size() == 2;
    }));
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(got, (std::vector<std::string>{"a:<A>", "b:<B>"}));
    EXPECT_FALSE(centre->post(std::string(201, 'n')));
    centre->removeObserver(b);
}

// Records every callback; the tests wait on the counters.
struct Recorder : wexo::platform::AsyncSocketDelegate {
    std::mutex mu;
    std::vector<std::shared_ptr<AsyncSocket>> accepted;
    std::vector<std::pair<long, std::string>> reads;
    std::vector<std::string> disconnects;
    // Atomic, so the tests can poll them without taking mu.
    std::atomic<int> connected{0}, writes{0};
    void socketDidAccept(AsyncSocket &, const std::shared_ptr<AsyncSocket> &c) override
    {
        std::lock_guard<std::mutex> l(mu);
        // Keeping the shared pointer keeps the accepted connection alive after the callback
        // returns.
        accepted.push_back(c);
    }
    void socketDidConnect(AsyncSocket &, const std::string &, uint16_t) override { connected++; }
    void socketDidRead(AsyncSocket &, std::string data, long tag) override
    {
        std::lock_guard<std::mutex> l(mu);
        reads.emplace_back(tag, std::move(data));
    }
    void socketDidWrite(AsyncSocket &, long) override { writes++; }
    void socketDidDisconnect(AsyncSocket &, const std::string &e) override
    {
        std::lock_guard<std::mutex> l(mu);
        disconnects.push_back(e);
    }
    // Takes a pointer to member so that a test can wait on a list's size without handling the lock
    // itself, as in count(&Recorder::disconnects).
    size_t count(std::vector<std::string> Recorder::*v)
    {
        std::lock_guard<std::mutex> l(mu);
        return (this->*v).size();
    }
};

// Opens a plain blocking IPv4 connection to loopback. The caller closes the descriptor; -1 means
// that the connection failed.
int connectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ScreenPlatform, SocketReadsInOrderAndBoundsASeparatorSearch)
{
    Recorder r;
    auto listener = AsyncSocket::create(&r);
    const uint16_t port = wexo::test::freeLoopbackPort();
    ASSERT_TRUE(listener->acceptOnInterface("localhost", port, nullptr));
    EXPECT_FALSE(AsyncSocket::create(&r)->acceptOnInterface("localhost", port, nullptr)); // taken
    EXPECT_FALSE(AsyncSocket::create(&r)->acceptOnInterface("::1", port, nullptr));       // IPv4 only

    int c = connectTo(port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(r.mu);
        return r.accepted.size() == 1;
    }));
    auto conn = r.accepted[0];
    EXPECT_EQ(conn->connectedHost(), "127.0.0.1");
    EXPECT_EQ(conn->localPort(), port);
    // A head, an exact payload far larger than one read of the socket, another head.
    std::string payload(3 << 20, '\0');
    // i * 7 repeats every 256 bytes, and the shifted term adds 1 for every 4096, so byte 0 is 0
    // and byte 4096 is 1. A block that is lost or out of place therefore shows in the comparison.
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<char>(i * 7 + (i >> 12));
    const std::string stream = "head one\r\n" + payload + "h2\r\n";
    // All three reads are queued before any data is sent, and the tags 1 to 3 tell their results
    // apart. Each one has to leave the bytes after its own end for the next.
    conn->readDataToData("\r\n", 64, 1);
    conn->readDataToLength(payload.size(), 2);
    conn->readDataToData("\r\n", 64, 3);
    // Written from its own thread because over 3 MiB can fill the socket buffers and block the
    // write while this thread waits for the reads. Chunks of up to 100000 bytes do not line up
    // with the ends of the reads.
    std::thread writer([&] {
        for (size_t off = 0; off < stream.size();) {
            ssize_t n = write(c, stream.data() + off, std::min<size_t>(stream.size() - off, 100000));
            if (n <= 0)
                break;
            off += size_t(n);
        }
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(r.mu);
        return r.reads.size() == 3;
    }));
    writer.join();
    {
        std::lock_guard<std::mutex> l(r.mu);
        // The separator is part of the data handed over.
        EXPECT_EQ(r.reads[0], std::make_pair(1L, std::string("head one\r\n")));
        EXPECT_EQ(r.reads[1].first, 2);
        // A plain comparison keeps a failure from printing 3 MiB of payload.
        EXPECT_TRUE(r.reads[1].second == payload);
        EXPECT_EQ(r.reads[2], std::make_pair(3L, std::string("h2\r\n")));
    }
    // No separator within the bound: the connection is closed, reported once.
    conn->readDataToData("\r\n", 64, 4);
    // 100 bytes without a separator go past the bound of 64, so the search gives up instead of
    // buffering on.
    std::string noEnd(100, 'x');
    ASSERT_EQ(write(c, noEnd.data(), noEnd.size()), 100);
    ASSERT_TRUE(waitFor([&] { return r.count(&Recorder::disconnects) == 1; }));
    EXPECT_NE(r.disconnects[0].find("maximum length"), std::string::npos);
    char byte;
    EXPECT_EQ(read(c, &byte, 1), 0); // the peer sees the end
    close(c);
    listener->disconnect();
    conn->disconnect(); // already closed: nothing more
    // The count includes the report for conn above, so 2 means one more, from the listener.
    ASSERT_TRUE(waitFor([&] { return r.count(&Recorder::disconnects) == 2; }));
    EXPECT_EQ(r.disconnects[1], ""); // the listener's own disconnect
}

TEST_F(ScreenPlatform, SocketWriteThatStallsPastItsTimeoutClosesTheConnection)
{
    const uint16_t port = wexo::test::freeLoopbackPort();
    int lfd = wexo::test::listenLoopbackTcp(port, 4);
    ASSERT_GE(lfd, 0);
    Recorder r;
    auto s = AsyncSocket::create(&r);
    ASSERT_TRUE(s->connectToHost("127.0.0.1", port, nullptr));
    // The kernel completes the handshake from the listen backlog, so the connection is reported
    // before accept is called.
    ASSERT_TRUE(waitFor([&] { return r.connected.load() == 1; }));
    int peer = accept(lfd, nullptr, nullptr); // never reads
    ASSERT_GE(peer, 0);
    // Five bytes fit in the socket buffers, so this write completes even though the peer reads
    // nothing.
    s->writeData("small", 0.3, 7);
    ASSERT_TRUE(waitFor([&] { return r.writes.load() == 1; }));
    // 64 MiB is far more than the buffers take, so the write gets stuck part way and its timeout
    // runs out.
    s->writeData(std::string(64 << 20, 'w'), 0.3, 8);
    ASSERT_TRUE(waitFor([&] { return r.count(&Recorder::disconnects) == 1; }));
    EXPECT_EQ(r.disconnects[0], "write operation timed out");
    // Still 1: the write that timed out is not reported as written, and what was left of it is
    // dropped along with the connection.
    EXPECT_EQ(r.writes.load(), 1);
    EXPECT_FALSE(s->isConnected());
    EXPECT_EQ(s->pendingWriteBytes(), 0u);

    // A refused connection is reported as a disconnect with the reason.
    Recorder r2;
    auto refused = AsyncSocket::create(&r2);
    // The listener has to be closed before the next attempt, since its backlog would accept the
    // connection.
    close(lfd);
    close(peer);
    // Starting the attempt succeeds; the refusal arrives later through the delegate.
    ASSERT_TRUE(refused->connectToHost("127.0.0.1", port, nullptr));
    ASSERT_TRUE(waitFor([&] { return r2.count(&Recorder::disconnects) == 1; }));
    EXPECT_EQ(r2.connected.load(), 0);
    EXPECT_FALSE(r2.disconnects[0].empty());
}

} // namespace
