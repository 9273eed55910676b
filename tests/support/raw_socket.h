// A plain UDP socket for tests that need a port of their own on a loopback host.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace wexo::test {

// A plain UDP socket bound to ip (port 0 = any free one).
class RawSocket {
public:
    // The family follows the text of ip: a colon makes it IPv6, anything else IPv4. Nothing is
    // thrown on failure, so a test checks ok() before it relies on port().
    explicit RawSocket(const char* ip, uint16_t port = 0)
    {
        bool v6 = std::strchr(ip, ':') != nullptr;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage a{};
        socklen_t len = addr(ip, port, a);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0;
        sockaddr_storage bound{};
        socklen_t blen = sizeof(bound);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
        // The port lies at the same offset in the IPv4 and IPv6 address structures, so one cast
        // reads both. This is how a port chosen for 0 becomes known.
        port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    ~RawSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    bool sendTo(const char* ip, uint16_t port, const std::string& data)
    {
        sockaddr_storage a{};
        socklen_t len = addr(ip, port, a);
        // True when the whole datagram was taken by the system; that says nothing of its arrival.
        // The target must be of the family the socket was made with.
        return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), len) ==
               static_cast<ssize_t>(data.size());
    }
    // Fills a for the family of ip and returns that family's structure size, which bind and sendto
    // need instead of the size of the storage.
    static socklen_t addr(const char* ip, uint16_t port, sockaddr_storage& a)
    {
        std::memset(&a, 0, sizeof(a));
        if (std::strchr(ip, ':')) {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_port = htons(port);
            inet_pton(AF_INET6, ip, &s->sin6_addr);
            return sizeof(sockaddr_in6);
        }
        auto* s = reinterpret_cast<sockaddr_in*>(&a);
        s->sin_family = AF_INET;
        s->sin_port = htons(port);
        inet_pton(AF_INET, ip, &s->sin_addr);
        return sizeof(sockaddr_in);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

} // namespace wexo::test
