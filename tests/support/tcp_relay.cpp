/*
 * Carries one TCP connection between a client and a loopback backend while keeping a copy of what
 * passes. The constructor opens the listener and starts a thread on Run, which accepts, connects
 * onward and runs Pump for both directions at once. The two pumps append to a shared record under
 * a mutex, and readers get a copy of it. The destructor raises the stop flag and shuts the sockets
 * down, which wakes blocked calls, before it joins the thread.
 */
#include "tests/support/tcp_relay.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace wexo::test {

TcpRelay::TcpRelay(uint16_t port, uint16_t backendPort) : backendPort_(backendPort)
{
    listenFd_ = listenLoopbackTcp(port, 1);
    if (listenFd_ < 0)
        return;
    thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay()
{
    stop_ = true;
    int c = clientFd_.load(), b = backendFd_.load();
    if (c >= 0)
        shutdown(c, SHUT_RDWR);
    if (b >= 0)
        shutdown(b, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

void TcpRelay::Pump(int from, int to, bool fromClient)
{
    char buf[16384];
    for (;;) {
        ssize_t n = recv(from, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A new run begins when the direction changes: 3 then 5 bytes from the client with no
            // reply between them make a single run of 8.
            if (wire_.empty() || wire_.back().first != fromClient)
                wire_.emplace_back(fromClient, std::string());
            wire_.back().second.append(buf, static_cast<size_t>(n));
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t k = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (k <= 0) {
                shutdown(from, SHUT_RDWR);
                return;
            }
            off += k;
        }
    }
    // End of input is passed on as a half-close, so the opposite direction can still finish.
    shutdown(to, SHUT_WR);
}

void TcpRelay::Run()
{
    pollfd p = {listenFd_, POLLIN, 0};
    int rc = 0;
    while (!stop_ && (rc = poll(&p, 1, 50)) == 0) {
    }
    if (stop_ || rc < 0)
        return;
    int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(backendPort_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(b, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(b);
        close(c);
        return;
    }
    clientFd_ = c;
    backendFd_ = b;
    // A destructor that ran before the two stores above found -1 and shut nothing down, so the
    // flag is read again after them.
    if (stop_) {
        shutdown(c, SHUT_RDWR);
        shutdown(b, SHUT_RDWR);
    }
    std::thread back([this, b, c] { Pump(b, c, false); });
    Pump(c, b, true);
    back.join();
    clientFd_ = -1;
    backendFd_ = -1;
    close(c);
    close(b);
    done_ = true;
}

bool TcpRelay::WaitClosed(int timeoutMs)
{
    return waitFor([this] { return done_.load(); }, timeoutMs);
}

std::vector<std::pair<bool, std::string>> TcpRelay::Wire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wire_;
}

std::string TcpRelay::WireText()
{
    std::string out;
    for (const auto& [fromClient, bytes] : Wire())
        out += std::string(fromClient ? "C " : "S ") + std::to_string(bytes.size()) + "\n" + bytes;
    return out;
}

} // namespace wexo::test
