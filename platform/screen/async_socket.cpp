/*
 * Drives non-blocking TCP sockets from queues of read and write requests. A public call appends a
 * request under the socket's mutex and tries it at once on the caller's thread; what cannot finish
 * waits for the epoll thread, which finds the socket by id and calls onEvents(). Both ways meet in
 * progressLocked(), which writes, reads and then updates the epoll interest. Results are posted to
 * the main queue while the mutex is held. Methods ending in Locked expect mu_ to be held, and a
 * socket's mutex is taken before the loop's, never the other way round.
 */
#include "platform/screen/async_socket.h"

#include "platform/mainqueue/main_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace wexo::platform {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPayloadStep = 256 * 1024;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process's one epoll thread. Sockets are found by id, so an event for a
// socket closed meanwhile finds nothing.
class Loop {
public:
    static Loop &instance()
    {
        // Not deleted, because the detached thread uses it until the process ends.
        static auto *l = new Loop();
        return *l;
    }
    int epfd() const { return ep_; }
    uint64_t add(const std::shared_ptr<AsyncSocket> &s)
    {
        std::lock_guard<std::mutex> l(mu_);
        uint64_t id = next_++;
        // This strong reference keeps an open socket alive even when nobody else holds it;
        // closeLocked() gives it up through remove().
        sockets_[id] = s;
        return id;
    }
    void remove(uint64_t id)
    {
        std::lock_guard<std::mutex> l(mu_);
        sockets_.erase(id);
    }

private:
    Loop()
    {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        std::thread([this] { run(); }).detach();
    }
    std::shared_ptr<AsyncSocket> find(uint64_t id)
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = sockets_.find(id);
        return it == sockets_.end() ? nullptr : it->second;
    }
    void run()
    {
        epoll_event ev[64];
        int64_t lastCheck = steadyMs();
        for (;;) {
            // The 50 ms limit wakes the loop without events too, so write timeouts are noticed on
            // a quiet connection. A failed wait returns -1 and the event loop below is simply
            // skipped.
            int n = epoll_wait(ep_, ev, 64, 50);
            for (int i = 0; i < n; i++)
                if (auto s = find(ev[i].data.u64))
                    s->onEvents(ev[i].events);
            int64_t now = steadyMs();
            if (now - lastCheck >= 50) {
                lastCheck = now;
                // Works on a copy because checkTimeouts() may close a socket, which calls
                // remove(); that would lock mu_ again and change the map during the walk.
                std::vector<std::shared_ptr<AsyncSocket>> all;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    for (auto &[id, s] : sockets_)
                        all.push_back(s);
                }
                for (auto &s : all)
                    s->checkTimeouts(now);
            }
        }
    }
    int ep_ = -1;
    std::mutex mu_;
    std::map<uint64_t, std::shared_ptr<AsyncSocket>> sockets_;
    uint64_t next_ = 1;
};

bool parseAddr(const std::string &host, uint16_t port, sockaddr_in &a)
{
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const char *h = host == "localhost" ? "127.0.0.1" : host.c_str();
    return inet_pton(AF_INET, h, &a.sin_addr) == 1;
}

std::string errText(int e)
{
    return std::string(strerror(e));
}

} // namespace

std::shared_ptr<AsyncSocket> AsyncSocket::create(AsyncSocketDelegate *delegate)
{
    return std::shared_ptr<AsyncSocket>(new AsyncSocket(delegate));
}

AsyncSocket::~AsyncSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

void AsyncSocket::emitLocked(std::function<void(AsyncSocketDelegate &, AsyncSocket &)> fn)
{
    // Posted under the lock, so the callbacks of one socket keep their order.
    auto self = shared_from_this();
    // Capturing self keeps the socket alive until the callback has run, even if it has been closed
    // and released by then.
    MainQueue::instance().post([self, fn = std::move(fn)] {
        if (AsyncSocketDelegate *d = self->delegate())
            fn(*d, *self);
    });
}

void AsyncSocket::adoptLocked(int fd, State st)
{
    fd_ = fd;
    state_ = st;
    // The id must exist before interestLocked() runs, since it is stored in the epoll event and
    // leads the loop back to this socket.
    id_ = Loop::instance().add(shared_from_this());
    fillNamesLocked();
}

// The local port is asked from the kernel, so binding to port 0 reports the port really chosen. A
// listener has no peer and a pending connect has none yet, so the peer fields stay as they were;
// onEvents() calls this again once connected.
void AsyncSocket::fillNamesLocked()
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        localPort_ = ntohs(a.sin_port);
    len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        peerHost_ = text;
        peerPort_ = ntohs(a.sin_port);
    }
}

// Returns a descriptor the caller owns until adoptLocked(), or -1. The state is left alone, so a
// failed attempt can be repeated, but a closed socket cannot be opened again.
int AsyncSocket::openLocked(const std::string &host, uint16_t port, sockaddr_in &addr, std::string *error)
{
    auto fail = [&](const std::string &e) {
        if (error)
            *error = e;
        return -1;
    };
    if (state_ != State::Idle)
        return fail("socket already in use");
    if (!parseAddr(host, port, addr))
        return fail("unknown host " + host);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errText(errno));
    return fd;
}

bool AsyncSocket::acceptOnInterface(const std::string &iface, uint16_t port, std::string *error)
{
    std::lock_guard<std::mutex> l(mu_);
    sockaddr_in a;
    int fd = openLocked(iface, port, a, error);
    if (fd < 0)
        return false;
    int one = 1;
    // Allows binding again while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        // The text is taken before close(), which may overwrite errno.
        if (error)
            *error = errText(errno);
        close(fd);
        return false;
    }
    adoptLocked(fd, State::Listening);
    interestLocked();
    return true;
}

bool AsyncSocket::connectToHost(const std::string &host, uint16_t port, std::string *error)
{
    std::lock_guard<std::mutex> l(mu_);
    sockaddr_in a;
    int fd = openLocked(host, port, a, error);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the usual answer of a non-blocking connect. The outcome, even of an immediate
    // success, is handled in onEvents() when the socket becomes writable.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        if (error)
            *error = errText(errno);
        close(fd);
        return false;
    }
    adoptLocked(fd, State::Connecting);
    interestLocked();
    return true;
}

void AsyncSocket::writeData(std::string data, double timeoutSec, long tag)
{
    std::lock_guard<std::mutex> l(mu_);
    // Requests made before the connection is up are kept and start once it is. On a closed or
    // listening socket they are dropped without a callback.
    if (state_ == State::Closed || state_ == State::Listening)
        return;
    pendingWrite_ += data.size();
    writes_.push_back({std::move(data), 0, timeoutSec, 0, tag});
    progressLocked();
}

void AsyncSocket::readDataToData(const std::string &separator, size_t maxLength, long tag)
{
    std::lock_guard<std::mutex> l(mu_);
    if (state_ == State::Closed || state_ == State::Listening || separator.empty())
        return;
    reads_.push_back({0, separator, maxLength, tag});
    progressLocked();
}

void AsyncSocket::readDataToLength(size_t length, long tag)
{
    std::lock_guard<std::mutex> l(mu_);
    if (state_ == State::Closed || state_ == State::Listening)
        return;
    reads_.push_back({1, {}, length, tag});
    progressLocked();
}

void AsyncSocket::readData(long tag)
{
    std::lock_guard<std::mutex> l(mu_);
    if (state_ == State::Closed || state_ == State::Listening)
        return;
    reads_.push_back({2, {}, 0, tag});
    progressLocked();
}

void AsyncSocket::disconnect()
{
    std::lock_guard<std::mutex> l(mu_);
    // A socket that was never opened goes straight to Closed and reports nothing. For an open one,
    // writes still queued are discarded without socketDidWrite.
    if (state_ != State::Closed && state_ != State::Idle)
        closeLocked("");
    state_ = State::Closed;
}

bool AsyncSocket::isConnected() const
{
    std::lock_guard<std::mutex> l(mu_);
    return state_ == State::Connected;
}

std::string AsyncSocket::connectedHost() const
{
    std::lock_guard<std::mutex> l(mu_);
    return peerHost_;
}

uint16_t AsyncSocket::connectedPort() const
{
    std::lock_guard<std::mutex> l(mu_);
    return peerPort_;
}

uint16_t AsyncSocket::localPort() const
{
    std::lock_guard<std::mutex> l(mu_);
    return localPort_;
}

size_t AsyncSocket::pendingWriteBytes() const
{
    std::lock_guard<std::mutex> l(mu_);
    return pendingWrite_;
}

void AsyncSocket::progressLocked()
{
    if (state_ == State::Connected) {
        writeLocked();
        // Checked again because a failed send in writeLocked() closes the socket.
        if (state_ == State::Connected)
            readLocked();
    }
    if (state_ != State::Closed)
        interestLocked();
}

// Asks epoll only for what the queues need. Without a queued read, arriving bytes stay in the
// kernel and slow the sender down, and the peer's hang-up goes unnoticed until the next read or
// write. Events are level-triggered, so readiness left unused is reported again.
void AsyncSocket::interestLocked()
{
    uint32_t want = 0;
    if (state_ == State::Listening)
        want = uint32_t(EPOLLIN);
    else if (state_ == State::Connecting)
        want = uint32_t(EPOLLOUT);
    else if (state_ == State::Connected)
        want = (reads_.empty() ? 0u : uint32_t(EPOLLIN)) | (writes_.empty() ? 0u : uint32_t(EPOLLOUT));
    if (fd_ < 0)
        return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = id_;
    // Nothing wanted: off the epoll set, so a hang-up is not reported over and
    // over while nobody reads.
    if (want == 0) {
        if (registered_)
            epoll_ctl(Loop::instance().epfd(), EPOLL_CTL_DEL, fd_, nullptr);
        registered_ = false;
    } else if (!registered_) {
        registered_ = epoll_ctl(Loop::instance().epfd(), EPOLL_CTL_ADD, fd_, &ev) == 0;
    } else if (want != interest_) {
        epoll_ctl(Loop::instance().epfd(), EPOLL_CTL_MOD, fd_, &ev);
    }
    interest_ = want;
}

// Ends the socket for good and drops the requests and bytes still held. Callers need their own
// reference to the object, because the loop's is released here.
void AsyncSocket::closeLocked(const std::string &error)
{
    if (fd_ >= 0) {
        if (registered_)
            epoll_ctl(Loop::instance().epfd(), EPOLL_CTL_DEL, fd_, nullptr);
        registered_ = false;
        close(fd_);
        fd_ = -1;
    }
    // Must be taken before the state changes; it is what limits the disconnect callback to one.
    const bool wasOpen = state_ != State::Closed && state_ != State::Idle;
    state_ = State::Closed;
    reads_.clear();
    writes_.clear();
    in_.clear();
    in_.shrink_to_fit();
    pendingWrite_ = 0;
    if (id_)
        Loop::instance().remove(id_);
    id_ = 0;
    if (wasOpen)
        emitLocked([error](AsyncSocketDelegate &d, AsyncSocket &s) { d.socketDidDisconnect(s, error); });
}

void AsyncSocket::writeLocked()
{
    while (!writes_.empty() && state_ == State::Connected) {
        Write &w = writes_.front();
        // The clock starts when the write is first tried at the head of the queue, not when it is
        // queued, and covers the whole write. A timeout of 1.5 gives a deadline 1500 ms from now.
        if (w.deadlineMs == 0 && w.timeoutSec > 0)
            w.deadlineMs = steadyMs() + static_cast<int64_t>(w.timeoutSec * 1000);
        ssize_t n = send(fd_, w.data.data() + w.offset, w.data.size() - w.offset, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // This empties writes_, so w must not be touched afterwards.
            closeLocked(errText(errno));
            return;
        }
        // If the kernel takes 60 of 100 bytes, offset becomes 60 and the next round sends the
        // other 40.
        w.offset += size_t(n);
        pendingWrite_ -= size_t(n);
        if (w.offset < w.data.size())
            continue;
        long tag = w.tag;
        writes_.pop_front();
        emitLocked([tag](AsyncSocketDelegate &d, AsyncSocket &s) { d.socketDidWrite(s, tag); });
    }
}

// Serves each request from in_ first and calls recv() only when that is not enough. Bytes left
// over from an earlier read must be used this way, since epoll does not know of them.
void AsyncSocket::readLocked()
{
    while (!reads_.empty() && state_ == State::Connected) {
        Read &r = reads_.front();
        size_t take = 0;
        if (r.kind == 0) {
            size_t pos = in_.find(r.separator);
            // The separator is delivered with the data: for "\r\n" and "GET\r\nabc", pos is 3 and
            // take is 5, and "abc" stays for the next read.
            if (pos != std::string::npos)
                take = pos + r.separator.size();
            // The bound includes the separator. In the example above a limit of 5 passes and a
            // limit of 4 closes the connection; so does a buffer that has reached the limit with
            // no separator in it.
            if (r.length && (take > r.length || (!take && in_.size() >= r.length))) {
                closeLocked("read maximum length reached without the separator");
                return;
            }
        } else if (r.kind == 1) {
            if (in_.size() >= r.length)
                take = r.length;
            // A zero-length read completes at once with empty data; below, take 0 means that more
            // bytes are needed.
            if (r.length == 0) {
                take = 0;
                long tag = r.tag;
                reads_.pop_front();
                emitLocked([tag](AsyncSocketDelegate &d, AsyncSocket &s) { d.socketDidRead(s, std::string(), tag); });
                continue;
            }
        } else if (!in_.empty()) {
            take = in_.size();
        }
        if (take) {
            std::string data;
            if (take == in_.size()) {
                data.swap(in_); // the common case: no copy of a large payload
            } else {
                data = in_.substr(0, take);
                in_.erase(0, take);
            }
            long tag = r.tag;
            reads_.pop_front();
            emitLocked([tag, data = std::move(data)](AsyncSocketDelegate &d, AsyncSocket &s) mutable {
                d.socketDidRead(s, std::move(data), tag);
            });
            continue;
        }
        // Not enough yet: read more, never beyond what this read may still need by much.
        size_t want = kChunk;
        // in_ is shorter than r.length here, so the subtraction cannot wrap, and nothing past the
        // payload is read. With an empty buffer and full reads, 600 KiB arrives as 256, 256 and
        // 88.
        if (r.kind == 1) {
            // A payload is read into place in large steps (each step's bytes
            // are zeroed first, so not all of it at once).
            want = std::min(r.length - in_.size(), kPayloadStep);
            in_.reserve(r.length);
        }
        size_t old = in_.size();
        in_.resize(old + want);
        ssize_t n = recv(fd_, in_.data() + old, want, 0);
        if (n <= 0) {
            in_.resize(old);
            // The request stays at the head of the queue, and the bytes gathered so far stay in
            // in_ for the next event.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            closeLocked(n == 0 ? "Socket closed by remote peer" : errText(errno));
            return;
        }
        in_.resize(old + size_t(n));
    }
}

void AsyncSocket::acceptLocked()
{
    // Takes all waiting connections until accept4() fails, normally because none is left.
    for (;;) {
        int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto child = create(delegate());
        {
            std::lock_guard<std::mutex> cl(child->mu_);
            // The child is not put on the epoll set here; that happens with its first queued read
            // or write. Until it is closed, the loop's map keeps it alive.
            child->adoptLocked(fd, State::Connected);
        }
        emitLocked([child](AsyncSocketDelegate &d, AsyncSocket &s) { d.socketDidAccept(s, child); });
    }
}

void AsyncSocket::onEvents(uint32_t events)
{
    std::lock_guard<std::mutex> l(mu_);
    // Another thread may have closed the socket between the loop's lookup and this lock.
    if (fd_ < 0)
        return;
    if (state_ == State::Listening) {
        acceptLocked();
        return;
    }
    if (state_ == State::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the result of the non-blocking connect; 0 means success.
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            closeLocked(errText(err ? err : ECONNREFUSED));
            return;
        }
        state_ = State::Connected;
        fillNamesLocked();
        std::string host = peerHost_;
        uint16_t port = peerPort_;
        // Posted before progressLocked() runs, so the delegate hears of the connection before any
        // result of requests queued earlier.
        emitLocked([host, port](AsyncSocketDelegate &d, AsyncSocket &s) { d.socketDidConnect(s, host, port); });
    }
    progressLocked();
}

void AsyncSocket::checkTimeouts(int64_t nowMs)
{
    std::lock_guard<std::mutex> l(mu_);
    // Only the first write can have a running deadline. Pending connects and reads are not timed
    // here.
    if (state_ == State::Connected && !writes_.empty() && writes_.front().deadlineMs &&
        nowMs >= writes_.front().deadlineMs)
        closeLocked("write operation timed out");
}

} // namespace wexo::platform
