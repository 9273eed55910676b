// An asynchronous TCP socket over IPv4 whose delegate callbacks run on the
// main queue: listen (accepted connections share the listener's delegate),
// connect, queued writes with a timeout and a tag, and queued reads up to a
// separator (bounded), of an exact length, or of whatever arrives. The I/O
// itself runs on one epoll thread per process.
//
// A write that does not complete within its timeout closes the connection;
// so do a read that finds no separator within its bound, an error and the
// peer's end of stream. Each closed socket reports didDisconnect once (the
// error text, "" after disconnect()).
//
// Threads: every method from any thread. Callbacks run on the main queue and
// check the delegate when they run, so a delegate cleared on the main queue
// hears nothing more. The delegate is not owned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct sockaddr_in;

namespace wexo::platform {

class AsyncSocket;

class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;
    virtual void socketDidAccept(AsyncSocket &, const std::shared_ptr<AsyncSocket> &) {}
    virtual void socketDidConnect(AsyncSocket &, const std::string & /*host*/, uint16_t /*port*/) {}
    virtual void socketDidRead(AsyncSocket &, std::string /*data*/, long /*tag*/) {}
    virtual void socketDidWrite(AsyncSocket &, long /*tag*/) {}
    virtual void socketDidDisconnect(AsyncSocket &, const std::string & /*error*/) {}
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    static std::shared_ptr<AsyncSocket> create(AsyncSocketDelegate *delegate);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket &) = delete;
    AsyncSocket &operator=(const AsyncSocket &) = delete;

    void setDelegate(AsyncSocketDelegate *d) { delegate_.store(d); }
    AsyncSocketDelegate *delegate() const { return delegate_.load(); }

    // "localhost" means 127.0.0.1; otherwise a dotted IPv4 address.
    bool acceptOnInterface(const std::string &iface, uint16_t port, std::string *error);
    bool connectToHost(const std::string &host, uint16_t port, std::string *error);

    // timeoutSec <= 0: no timeout.
    void writeData(std::string data, double timeoutSec, long tag);
    // maxLength 0: unbounded.
    void readDataToData(const std::string &separator, size_t maxLength, long tag);
    void readDataToLength(size_t length, long tag);
    void readData(long tag);
    void disconnect();

    bool isConnected() const;
    std::string connectedHost() const;
    uint16_t connectedPort() const;
    uint16_t localPort() const;
    // Bytes queued for writing and not yet handed to the kernel.
    size_t pendingWriteBytes() const;

    // Internal: the epoll loop's entry points.
    void onEvents(uint32_t events);
    void checkTimeouts(int64_t nowMs);

private:
    struct Read {
        int kind; // 0 to separator, 1 length, 2 any
        std::string separator;
        size_t length;
        long tag;
    };
    struct Write {
        std::string data;
        size_t offset;
        double timeoutSec;
        int64_t deadlineMs; // 0 none or not started
        long tag;
    };
    enum class State { Idle, Listening, Connecting, Connected, Closed };

    explicit AsyncSocket(AsyncSocketDelegate *d) : delegate_(d) {}
    void emitLocked(std::function<void(AsyncSocketDelegate &, AsyncSocket &)> fn);
    void progressLocked();
    void readLocked();
    void writeLocked();
    void acceptLocked();
    void closeLocked(const std::string &error);
    void interestLocked();
    void adoptLocked(int fd, State st);
    void fillNamesLocked();
    int openLocked(const std::string &host, uint16_t port, sockaddr_in &addr, std::string *error);

    std::atomic<AsyncSocketDelegate *> delegate_;
    mutable std::mutex mu_;
    int fd_ = -1;
    State state_ = State::Idle;
    uint64_t id_ = 0;
    bool registered_ = false;
    uint32_t interest_ = 0;
    std::deque<Read> reads_;
    std::deque<Write> writes_;
    std::string in_;
    size_t pendingWrite_ = 0;
    std::string peerHost_;
    uint16_t peerPort_ = 0, localPort_ = 0;
};

} // namespace wexo::platform
