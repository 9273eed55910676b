// wexo:sanitize
#include "tests/support/rtmpt_gateway.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace wexo::test {

namespace {

// How long "idle" waits for bytes from the back end before answering none.
constexpr int kIdleWaitMs = 200;

// send() may take part of the buffer, so the loop goes on from off until the whole string is out.
// MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that would
// end the test process.
bool SendAll(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

RtmptGateway::RtmptGateway(uint16_t port, const std::string& backendHost, uint16_t backendPort, bool ipv6,
                           size_t maxAnswer)
    : backendHost_(backendHost), backendPort_(backendPort), maxAnswer_(maxAnswer)
{
    listenFd_ = listenLoopbackTcp(port, 8, ipv6);
    // Without a listener no acceptor thread starts; Listening() then reports false and the
    // destructor skips both.
    if (listenFd_ < 0)
        return;
    acceptor_ = std::thread([this] { Accept(); });
}

// The acceptor is joined first, so clientFds_ and servers_ stop growing before they are walked.
// The shutdowns wake threads blocked in recv, and the lock is released before the joins because
// Serve takes mutex_ itself. Descriptors are closed after the join of the threads using them, so a
// reused number cannot reach a running thread.
RtmptGateway::~RtmptGateway()
{
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : clientFds_)
            shutdown(fd, SHUT_RDWR);
        for (auto& [id, s] : byId_) {
            std::lock_guard<std::mutex> sl(s->mutex);
            if (s->fd >= 0)
                shutdown(s->fd, SHUT_RDWR);
        }
    }
    for (std::thread& t : servers_)
        t.join();
    for (int fd : clientFds_)
        close(fd);
    for (auto& [id, s] : byId_) {
        if (s->reader.joinable())
            s->reader.join();
        if (s->fd >= 0)
            close(s->fd);
    }
    if (listenFd_ >= 0)
        close(listenFd_);
}

std::vector<RtmptGateway::Request> RtmptGateway::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RtmptGateway::Accept()
{
    while (!stop_) {
        pollfd p = {listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop see stop_ soon even when no client connects.
        int rc = poll(&p, 1, 50);
        if (rc <= 0)
            continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        clientFds_.push_back(fd);
        servers_.emplace_back([this, fd] { Serve(fd); });
    }
}

std::shared_ptr<RtmptGateway::Session> RtmptGateway::Open()
{
    auto s = std::make_shared<Session>();
    // A colon marks an IPv6 literal such as "::1". The host must be a numeric address, since
    // inet_pton resolves no names.
    bool v6 = backendHost_.find(':') != std::string::npos;
    s->fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(backendPort_);
        inet_pton(AF_INET6, backendHost_.c_str(), &a.sin6_addr);
        rc = connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(backendPort_);
        inet_pton(AF_INET, backendHost_.c_str(), &a.sin_addr);
        rc = connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    if (rc != 0) {
        close(s->fd);
        return nullptr;
    }
    // The reader gets a plain pointer, as a shared one would make the session keep itself alive
    // through its own thread. The entry in byId_ holds the session until the destructor has joined
    // the reader.
    Session* raw = s.get();
    s->reader = std::thread([this, raw] {
        char buf[16384];
        for (;;) {
            ssize_t n = recv(raw->fd, buf, sizeof(buf), 0);
            // Locked after recv returns, so a silent back end never blocks Serve from taking
            // pending bytes.
            std::lock_guard<std::mutex> lock(raw->mutex);
            if (n <= 0) {
                raw->eof = true;
                raw->cv.notify_all();
                return;
            }
            fromBackend_ += static_cast<uint64_t>(n);
            raw->pending.append(buf, static_cast<size_t>(n));
            raw->cv.notify_all();
        }
    });
    return s;
}

// Content-Length marks the end of the body, as the connection stays open for the next request. Any
// status but 200 goes out as 404.
bool RtmptGateway::Answer(int fd, int status, const std::string& body)
{
    std::string out = status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    out += "Content-Type: application/x-fcs\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return SendAll(fd, out);
}

// Runs on one thread per client connection and answers its requests in order. Sessions are looked
// up in byId_, not tied to the connection, so requests of one session may come over several
// connections.
void RtmptGateway::Serve(int fd)
{
    std::string in;
    char buf[16384];
    for (;;) {
        size_t hend;
        while ((hend = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        Request req;
        req.head = in.substr(0, hend + 4);
        size_t length = 0;
        // Each header is tested just after a line break, which skips the request line. The name is
        // matched in any case, and without this header the length stays 0.
        for (size_t pos = 0; (pos = req.head.find("\r\n", pos)) != std::string::npos;) {
            pos += 2;
            if (!strncasecmp(req.head.c_str() + pos, "Content-length:", 15))
                length = strtoul(req.head.c_str() + pos + 15, nullptr, 10);
        }
        req.contentLength = length;
        while (in.size() < hend + 4 + length) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string body = in.substr(hend + 4, length);
        // Bytes beyond this body belong to the next request and stay in the buffer.
        in.erase(0, hend + 4 + length);
        req.bodySize = body.size();
        // "POST /cmd[/id]/counter HTTP/1.1"
        std::string line = req.head.substr(0, req.head.find("\r\n"));
        size_t p1 = line.find(' '), p2 = line.rfind(' ');
        std::string path = p1 != std::string::npos && p2 > p1 ? line.substr(p1 + 1, p2 - p1 - 1) : "";
        std::vector<std::string> parts;
        // Starting at 1 skips the leading slash: "/send/gw1/5" gives "send", "gw1", "5", while
        // "/open/1" gives two parts and so no session.
        for (size_t pos = 1; pos <= path.size();) {
            size_t next = path.find('/', pos);
            if (next == std::string::npos)
                next = path.size();
            parts.push_back(path.substr(pos, next - pos));
            pos = next + 1;
        }
        if (!parts.empty())
            req.command = parts[0];
        if (parts.size() == 3)
            req.session = parts[1];
        if (parts.size() >= 2)
            req.counter = atoi(parts.back().c_str());
        {
            // Recorded before it is carried out, so a client holding the answer finds its request
            // in Requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        if (req.command == "open") {
            auto s = Open();
            if (!s) {
                Answer(fd, 404, "");
                continue;
            }
            std::string id = "gw" + std::to_string(++sessions_);
            {
                // Stored before the id is answered, so the client's next request finds the
                // session.
                std::lock_guard<std::mutex> lock(mutex_);
                byId_[id] = s;
            }
            Answer(fd, 200, id + "\n");
            continue;
        }
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = byId_.find(req.session);
            if (it != byId_.end())
                s = it->second;
        }
        if (!s) {
            Answer(fd, 404, "");
            continue;
        }
        if (req.command == "close") {
            // The shutdown ends the reader's recv, but the descriptor stays open until the
            // destructor, because the reader may still be using it.
            shutdown(s->fd, SHUT_RDWR);
            Answer(fd, 200, std::string(1, '\0'));
            continue;
        }
        if (req.command == "send") {
            if (!SendAll(s->fd, body)) {
                Answer(fd, 404, "");
                continue;
            }
            toBackend_ += body.size();
        } else if (req.command != "idle") {
            Answer(fd, 404, "");
            continue;
        }
        std::string data;
        bool gone;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            // The wait releases the session's mutex so the reader can append. A "send" takes what
            // is there without waiting.
            if (req.command == "idle")
                s->cv.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                               [&] { return !s->pending.empty() || s->eof || stop_; });
            // With 70000 bytes pending and a limit of 32768, three answers carry 32768, 32768 and
            // 4464 bytes.
            size_t n = s->pending.size() < maxAnswer_ ? s->pending.size() : maxAnswer_;
            data = s->pending.substr(0, n);
            s->pending.erase(0, n);
            // Bytes left after the back end closes are still handed out; the session counts as
            // gone once an answer would be empty.
            gone = s->eof && data.empty();
        }
        // The polling byte (1: poll soon), then the tunnelled bytes; a
        // session whose back end left and has nothing more is unknown. A
        // client that stopped reading (shut down after its last requests)
        // still has those requests carried out.
        if (gone)
            Answer(fd, 404, "");
        else
            Answer(fd, 200, std::string(1, '\x01') + data);
    }
}

} // namespace wexo::test
