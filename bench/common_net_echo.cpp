// "tcpp" echo through the network driver beside a raw blocking-socket client, both against the
// same blocking framed echo server on loopback: 16 messages in flight, 64 B and 64 KiB messages.
// Targets: the driver reaches at least 0.5 of the raw messages/s at 64 B and 0.8 of the raw
// throughput at 64 KiB.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/NetI/NetDriverI.h"

namespace {

constexpr int kWindow = 16;

// Loops because recv may deliver less than asked: a 4-byte header can come as 1 byte and then 3.
// Returns false on an error or when the peer closes, and true at once for n = 0.
bool readFull(int fd, void* p, size_t n)
{
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t r = recv(fd, c, n, 0);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the process.
        ssize_t r = send(fd, c, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Framed echo with blocking sockets, one thread per connection.
class EchoServer {
public:
    EchoServer()
    {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port stays 0 from the initialiser, so bind picks a free one, and getsockname then
        // reads it back into the same structure.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(_fd, 16);
        socklen_t len = sizeof(a);
        getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started after listen, so a client that connects before the first accept simply waits in
        // the backlog.
        _accept = std::thread([this] {
            for (;;) {
                int c = accept(_fd, nullptr, nullptr);
                if (c < 0) return;
                int one = 1;
                // The reply goes out as two writes, length and body. With Nagle's algorithm on, a
                // small body could wait for the acknowledgement of the length.
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                // Only the accepting thread adds to this list, and the destructor reads it after
                // joining that thread, so it needs no lock.
                _workers.emplace_back([c] {
                    std::vector<char> buf;
                    uint32_t h;
                    while (readFull(c, &h, 4)) {
                        // h itself stays in network byte order, so the same four bytes can be sent
                        // back as the reply's length.
                        buf.resize(ntohl(h));
                        if (!readFull(c, buf.data(), buf.size()) || !writeFull(c, &h, 4) ||
                            !writeFull(c, buf.data(), buf.size()))
                            break;
                    }
                    close(c);
                });
            }
        });
    }
    ~EchoServer()
    {
        // Wakes the accept call that is blocked on this socket. It then fails and the accepting
        // thread returns.
        shutdown(_fd, SHUT_RDWR);
        close(_fd);
        _accept.join();
        // A worker ends when its client closes the connection, so clients must be closed before
        // the server is destroyed.
        for (auto& w : _workers) w.join();
    }
    int port = 0;

private:
    int _fd;
    std::thread _accept;
    std::vector<std::thread> _workers;
};

// Collects the driver's callbacks for the benchmark thread, with mu guarding count, target and
// ready. Each recv call counts as one message.
class Counter : public Common::NetReceiver {
public:
    void recv(const unsigned char*, int) override
    {
        std::lock_guard<std::mutex> g(mu);
        ++count;
        if (count >= target) cv.notify_one();
    }
    void onConnReady() override
    {
        std::lock_guard<std::mutex> g(mu);
        ready = true;
        cv.notify_one();
    }
    std::mutex mu;
    std::condition_variable cv;
    long long count = 0;
    // A running total, not a number per round: after 32 replies the next round waits for 48.
    long long target = 0;
    bool ready = false;
};

void BM_RawEcho(benchmark::State& state)
{
    EchoServer server;
    size_t size = static_cast<size_t>(state.range(0));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Length and body sit in one buffer and leave in one send, 68 bytes for a 64-byte message. The
    // echo has the same layout, so in has the same size.
    std::vector<char> msg(size + 4, 'm'), in(size + 4);
    uint32_t h = htonl(static_cast<uint32_t>(size));
    std::memcpy(msg.data(), &h, 4);
    // The client writes from a helper thread so that neither side blocks the other on full buffers.
    std::counting_semaphore<1 << 20> go(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (;;) {
            // One permit stands for one window of 16 messages.
            go.acquire();
            if (stop) return;
            for (int i = 0; i < kWindow; ++i) writeFull(fd, msg.data(), msg.size());
        }
    });
    for (auto _ : state) {
        go.release();
        for (int i = 0; i < kWindow; ++i) readFull(fd, in.data(), in.size());
    }
    // Set before the last release, so the writer wakes from acquire, sees stop and returns without
    // sending another window.
    stop = true;
    go.release();
    writer.join();
    state.SetItemsProcessed(state.iterations() * kWindow);
    // Counts the payload in one direction, without the 4-byte length, as BM_DriverEcho does.
    state.SetBytesProcessed(state.iterations() * kWindow * static_cast<long long>(size));
    close(fd);
}

void BM_DriverEcho(benchmark::State& state)
{
    EchoServer server;
    int size = static_cast<int>(state.range(0));
    Common::Handle<Common::NetDriver> driver = Common::NetDriver::create(100, 1);
    Common::Handle<Counter> rx = new Counter;
    Common::Handle<Common::NetSender> s = driver->connect("tcpp", "", 0, "127.0.0.1", server.port, rx.get(), false);
    {
        std::unique_lock<std::mutex> g(rx->mu);
        // The ready flag covers a connection that completes before this wait begins, when the
        // notification alone would be lost.
        rx->cv.wait(g, [&] { return rx->ready; });
    }
    std::string body(static_cast<size_t>(size), 'm');
    // Holds the body without a length, unlike the raw client's buffer: "tcpp" adds the frame that
    // the server reads.
    Common::Stream msg(body.data(), size);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(rx->mu);
            // Must come before the first send. Replies counted before the target was taken would
            // raise it, and the wait would then expect messages that never come.
            rx->target = rx->count + kWindow;
        }
        for (int i = 0; i < kWindow; ++i) s->send(msg);
        // Locked only after sending, so replies can be counted while the rest of the window goes
        // out.
        std::unique_lock<std::mutex> g(rx->mu);
        rx->cv.wait(g, [&] { return rx->count >= rx->target; });
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * static_cast<long long>(size));
    // Closing the connection also lets the server's worker finish. The server is declared first
    // and so is destroyed last, when it joins that worker.
    s->close();
    driver->shutdown();
}

} // namespace

// Wall time, because much of the work and waiting happens outside the benchmark thread.
BENCHMARK(BM_RawEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_DriverEcho)->Arg(64)->Arg(65536)->UseRealTime();
