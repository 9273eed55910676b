/*
 * Runs a small HTTP/1.1 server on loopback that stores the requests it receives and answers with a
 * status the test chooses. start opens the listener and a thread for acceptLoop, which gives each
 * connection a thread of its own in serve. serve stores each complete request as a packet before
 * answering it, and the test reads the packets by copy or sleeps in waitPackets. One mutex guards
 * the packets, settings, stop flag and lists of connections and threads; one condition variable
 * announces both packets and stop. check then tests a packet's signature and unpacks its body with
 * outside tools.
 */
#include "tests/support/logsink/log_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "tests/support/test_support.h"

namespace wexo::test {

namespace {

// Checked before each further read, so the buffer can exceed it by up to one recv.
constexpr size_t kHeadLimit = 64 * 1024;
constexpr size_t kBodyLimit = 64 * 1024 * 1024;

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
// into a false result instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string answer(int status, const std::string& body, bool close)
{
    // For example 200 gives OK, 403 gives Refused and 503 gives Failed.
    const char* reason = status == 200 ? "OK" : status < 500 ? "Refused" : "Failed";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nx-log-requestid: sink-" + std::to_string(status) + (close ? "\r\nConnection: close" : "") +
           "\r\n\r\n" + body;
}

} // namespace

LogSink::~LogSink() { stop(); }

bool LogSink::start(std::string* why)
{
    fd_ = listenLoopbackTcp(0, 16);
    if (fd_ < 0) {
        if (why)
            *why = std::string("listen: ") + strerror(errno);
        return false;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Reads back the port the listener really has, for url(). This comes before the accept thread
    // starts.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Does nothing before a successful start or on a second call, such as the destructor's after an
// explicit stop.
void LogSink::stop()
{
    {
        // acceptLoop registers connections under the same lock, so each one is either in conns_
        // and shut down here, or is accepted later and meets stop_ already set.
        std::lock_guard<std::mutex> g(mu_);
        if (stop_ || fd_ < 0)
            return;
        stop_ = true;
        // Ends the reads of every connection at once.
        for (int c : conns_)
            ::shutdown(c, SHUT_RDWR);
    }
    // Wakes workers that are stalling an answer; the shutdown above reaches only those blocked on
    // the socket.
    cv_.notify_all();
    if (accept_.joinable())
        accept_.join();
    // The accept thread has ended, so no worker can be added now. They are joined outside the lock
    // because serve takes mu_ on its way out, and holding it here would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(mu_);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
    ::close(fd_);
}

std::string LogSink::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LogSink::setStall(int stallMs)
{
    std::lock_guard<std::mutex> g(mu_);
    stallMs_ = stallMs;
}

void LogSink::setStatus(int status)
{
    std::lock_guard<std::mutex> g(mu_);
    status_ = status;
}

std::vector<LogSink::Packet> LogSink::packets()
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
}

LogSink::Packet LogSink::last()
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_.empty() ? Packet() : packets_.back();
}

size_t LogSink::lastBodySize()
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_.empty() ? 0 : packets_.back().body.size();
}

size_t LogSink::received()
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_.size();
}

// Counts all packets since the start, not new ones, so it returns true at once when n are already
// there.
bool LogSink::waitPackets(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= n; });
}

void LogSink::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_)
                return;
        }
        // The 20 ms limit lets the loop look at stop_ again even when nobody connects.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::lock_guard<std::mutex> g(mu_);
        // stop may have run since the check above; it would have missed this connection, and a
        // worker reading from it could block the join.
        if (stop_) {
            ::close(c);
            return;
        }
        conns_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
    }
}

// Serves requests on one connection until the peer closes, asks for close, or an error or stop
// ends it. Bytes received beyond one request stay in the buffer and begin the next.
void LogSink::serve(int fd)
{
    std::string in;
    char buf[65536];
    auto more = [&]() {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    };
    for (;;) {
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (in.size() > kHeadLimit || !more())
                goto done;
        }
        Packet p;
        bool close = false;
        size_t length = 0;
        bool haveLength = false;
        {
            const std::string head = in.substr(0, end);
            size_t at = head.find("\r\n");
            const std::string line = head.substr(0, at);
            // The path lies between the first and last space: in "POST /logs HTTP/1.1" they are at
            // 4 and 10, giving five characters from 5, "/logs". With one space or none the line is
            // refused.
            const size_t s1 = line.find(' '), s2 = line.rfind(' ');
            if (s1 == std::string::npos || s2 == s1) {
                sendAll(fd, answer(400, "bad request line", true));
                goto done;
            }
            p.method = line.substr(0, s1);
            p.path = line.substr(s1 + 1, s2 - s1 - 1);
            while (at != std::string::npos) {
                const size_t next = head.find("\r\n", at + 2);
                // at is the line break before this header, hence the 2 skipped. The last header
                // has no break after it, so it runs to the end of head.
                const std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                at = next;
                const size_t colon = h.find(':');
                if (colon == std::string::npos)
                    continue;
                // Names are stored in lower case, which the lookups here and in check rely on. A
                // repeated header keeps its last value.
                p.headers[asciiLower(trimBlanks(h.substr(0, colon)))] = trimBlanks(h.substr(colon + 1));
            }
            auto cl = p.headers.find("content-length");
            // At most nine digits pass, so stoul can neither throw nor overflow.
            if (cl != p.headers.end() && !cl->second.empty() &&
                cl->second.find_first_not_of("0123456789") == std::string::npos && cl->second.size() < 10) {
                length = std::stoul(cl->second);
                haveLength = true;
            }
            auto conn = p.headers.find("connection");
            close = conn != p.headers.end() && asciiLower(conn->second) == "close";
        }
        // Without a usable length the end of the body is unknown and no next request could be
        // found, so the connection ends too.
        if (!haveLength || length > kBodyLimit) {
            sendAll(fd, answer(411, "a Content-Length of at most 64 MiB is needed", true));
            goto done;
        }
        in.erase(0, end + 4);
        while (in.size() < length)
            if (!more())
                goto done;
        p.body = in.substr(0, length);
        in.erase(0, length);
        int status;
        {
            std::unique_lock<std::mutex> l(mu_);
            packets_.push_back(std::move(p));
            cv_.notify_all();
            // Taken before the stall, so a setStatus made while this answer waits applies only to
            // later packets.
            status = status_;
            // The wait releases mu_, so other connections and the test carry on. It yields true
            // only for stop, and then no answer is sent; when the time runs out the answer goes
            // out as usual.
            if (stallMs_ > 0 && cv_.wait_for(l, std::chrono::milliseconds(stallMs_), [this] { return stop_; }))
                goto done;
        }
        if (!sendAll(fd, answer(status, status == 200 ? "" : "refused by the test", close)) || close)
            goto done;
    }
done:
    // Removal and close happen under one lock. Otherwise the system could give the number to a new
    // socket while it is still listed, and stop would shut down the wrong one.
    std::lock_guard<std::mutex> g(mu_);
    conns_.erase(std::remove(conns_.begin(), conns_.end(), fd), conns_.end());
    ::close(fd);
}

// On failure why tells the reason and text stays unset; the body is unpacked only once its
// signature matches.
LogSink::Check LogSink::check(const Packet& p, const std::string& key)
{
    Check c;
    auto sig = p.headers.find("x-log-signature");
    if (sig == p.headers.end()) {
        c.why = "no x-log-signature";
        return c;
    }
    TempDir dir;
    const std::string file = dir.file("body.lz4");
    if (!writeFile(file, p.body)) {
        c.why = "cannot write the body";
        return c;
    }
    // The script prints ok or the digest it expected, which ends up in why. The comparison is
    // exact, so a signature in upper-case hex fails.
    const OracleResult hm = runPython("import hmac, hashlib, sys\n"
                                      "body = open(sys.argv[1], 'rb').read()\n"
                                      "want = hmac.new(sys.argv[2].encode(), body, hashlib.sha256).hexdigest()\n"
                                      "sys.stdout.write('ok' if hmac.compare_digest(want, sys.argv[3]) else want)\n",
                                      {file, key, sig->second});
    if (hm.exitCode != 0 || hm.out != "ok") {
        c.why = "the signature is not Python's HMAC-SHA256 of the body (" + hm.out + ")";
        return c;
    }
    const OracleResult d = runOracle("lz4 -d -q -c " + shellQuote(file));
    if (d.exitCode != 0) {
        c.why = "lz4 -d refuses the body";
        return c;
    }
    c.text = d.out;
    c.ok = true;
    return c;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> LogSink::lines(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

} // namespace wexo::test
