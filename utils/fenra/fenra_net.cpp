// Endpoint texts, addresses, shared messaging contexts and socket helpers of
// the actor layer.
#include "utils/fenra/fenra_actor.h"

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <netdb.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace fenra {

bool splitEndpoint(std::string_view endpoint, std::string &host, uint16_t &port)
{
    const size_t scheme = endpoint.find("://");
    if (scheme == std::string_view::npos)
        return false;
    const std::string_view rest = endpoint.substr(scheme + 3);
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > 65535)
        return false;
    host.assign(rest.substr(0, colon));
    port = uint16_t(value);
    return true;
}

std::string hostKey(std::string_view endpoint)
{
    const size_t scheme = endpoint.find("://");
    std::string_view rest = scheme == std::string_view::npos ? endpoint : endpoint.substr(scheme + 3);
    const size_t colon = rest.rfind(':');
    return std::string(colon == std::string_view::npos ? rest : rest.substr(0, colon));
}

std::string starHost(std::string_view endpoint)
{
    if (endpoint.starts_with("ipc://"))
        return "127.0.0.1";
    if (endpoint.starts_with("tcp://"))
        return hostKey(endpoint);
    return {};
}

std::string replaceStar(std::string endpoint, const std::string &host)
{
    const size_t star = endpoint.find('*');
    if (star != std::string::npos)
        endpoint.replace(star, 1, host);
    return endpoint;
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view kBlank = "\b\t\n\r ";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlank);
    return std::string(text.substr(first, last - first + 1));
}

std::string_view peerBytes(const char *peer)
{
    if (!peer)
        return {};
    if (peer[0] == '\0')
        return std::string_view(peer, 5);
    return std::string_view(peer);
}

bool NetAddress::resolve(const char *endpoint)
{
    std::string host;
    uint16_t port = 0;
    if (!endpoint || !splitEndpoint(endpoint, host, port)) {
        errno = EINVAL;
        return false;
    }
    sockaddr_in in{};
    if (host == "*") {
        in.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (r != 0 || !found) {
            errno = r == EAI_MEMORY ? ENOMEM : EINVAL;
            if (found)
                freeaddrinfo(found);
            return false;
        }
        std::memcpy(&in, found->ai_addr, sizeof in);
        freeaddrinfo(found);
    }
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memset(&addr, 0, sizeof addr);
    std::memcpy(&addr, &in, sizeof in);
    len = sizeof in;
    return true;
}

std::string NetAddress::to_str() const
{
    const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return "udp://" + std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

bool NetAddress::same(const sockaddr *a, socklen_t alen) const
{
    if (alen != len || a->sa_family != addr.ss_family)
        return false;
    if (a->sa_family == AF_INET) {
        const auto *x = reinterpret_cast<const sockaddr_in *>(a);
        const auto *y = reinterpret_cast<const sockaddr_in *>(&addr);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    return std::memcmp(a, &addr, len) == 0;
}

ServerDatagram classifyDatagram(uint32_t ownId, const uint8_t *data, size_t len)
{
    ServerDatagram d;
    if (len < 5)
        return d;
    uint32_t first;
    std::memcpy(&first, data, 4);   // little-endian on the wire, as on this host
    first = le32toh(first);
    if (first == ownId) {
        d.kind = ServerDatagram::kIgnored;
        if (len < 9)
            return d;
        uint32_t peer;
        std::memcpy(&peer, data + 4, 4);
        peer = le32toh(peer);
        if (peer == ownId || len - 8 > kMaxName)
            return d;
        d.kind = ServerDatagram::kBinding;
        d.id = peer;
        d.name = std::string_view(reinterpret_cast<const char *>(data + 8), len - 8);
        return d;
    }
    d.kind = ServerDatagram::kFromPeer;
    d.id = first;
    d.payload = std::string_view(reinterpret_cast<const char *>(data + 4), len - 4);
    return d;
}

void *create_socket(void *context, int type)
{
    void *s = zmq_socket(context, type);
    if (!s)
        return nullptr;
    const int zero = 0, timeout = 500;
    zmq_setsockopt(s, ZMQ_SNDHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_SNDTIMEO, &timeout, sizeof timeout);
    return s;
}

namespace {

struct SharedContext {
    void *context;
    int count;
};

// Made on first use and kept to the end of the process: actors may still be
// deleted by static destructors of their owners.
struct ContextTable {
    std::recursive_mutex lock;
    std::map<std::string, SharedContext> byHost;
};

ContextTable &contexts()
{
    static ContextTable *table = new ContextTable;
    return *table;
}

} // namespace

void *alloc_ctx(const char *endpoint, int ioThreads)
{
    ContextTable &t = contexts();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    const std::string key = hostKey(endpoint ? endpoint : "");
    auto it = t.byHost.find(key);
    if (it != t.byHost.end() && it->second.count > 0) {
        ++it->second.count;
        return it->second.context;
    }
    void *ctx = zmq_ctx_new();
    if (!ctx)
        return nullptr;
    if (zmq_ctx_set(ctx, ZMQ_IO_THREADS, ioThreads) != 0 || zmq_ctx_set(ctx, ZMQ_MAX_SOCKETS, 22000) != 0 ||
        zmq_ctx_get(ctx, ZMQ_IO_THREADS) != ioThreads) {
        zmq_ctx_term(ctx);
        return nullptr;
    }
    t.byHost[key] = SharedContext{ctx, 1};
    return ctx;
}

void release_ctx(void *context)
{
    if (!context)
        return;
    ContextTable &t = contexts();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    for (auto it = t.byHost.begin(); it != t.byHost.end(); ++it) {
        if (it->second.context != context)
            continue;
        if (--it->second.count <= 0) {
            t.byHost.erase(it);
            zmq_ctx_term(context);
        }
        return;
    }
    zmq_ctx_term(context);
}

int unblock_socket(int fd, int size)
{
    const int want = size > 0 ? size : 1 << 20;
    int have = 0;
    socklen_t len = sizeof have;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &have, &len) == 0 && have < want)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    const int send = 1 << 20;
    len = sizeof have;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &have, &len) == 0 && have < send)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
    // Broken-pipe signals: Linux has no socket option for them; the actor's
    // sends pass MSG_NOSIGNAL instead.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return 1;
    return 0;
}

bool forward(void *from, void *to)
{
    int more = 0;
    size_t len = sizeof more;
    if (zmq_getsockopt(from, ZMQ_RCVMORE, &more, &len) != 0)
        return false;
    while (more) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, from, 0) < 0) {
            zmq_msg_close(&part);
            return false;
        }
        more = zmq_msg_more(&part);
        bool ok = true;
        if (to)
            ok = zmq_msg_send(&part, to, more ? ZMQ_SNDMORE : 0) >= 0;
        zmq_msg_close(&part);
        if (!ok) {
            forward(from, nullptr);
            return false;
        }
    }
    return true;
}

} // namespace fenra
