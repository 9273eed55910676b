// Socket and poll layer (see net_sock.h).
#include "Common/NetI/net_sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>
#include <unordered_map>

#include "Common/Constants.h"
#include "Common/Util.h"
#include "Common/Net.h"

using Common::String;

#define NET_LOG(level, ...) COMMON_LOGFMT_AT(level, "Network", __VA_ARGS__)

namespace {

std::atomic<bool> g_suspend{false};
std::mutex g_discoveryLock;
String g_discovery4(WEXO_DISCOVERY_IPV4);
String g_discovery6(WEXO_DISCOVERY_IPV6);

struct AddrText {
    char host[64];
    int port;
    explicit AddrText(const net_addr* a)
    {
        host[0] = 0;
        port = 0;
        net_addr2host(a, host, sizeof(host), &port);
    }
};

} // namespace

// One registered descriptor.
struct net_item {
    int fd = -1;
    uint32_t gen = 0;
    int sets = 0;   // 1 read, 2 write, 4 error
    int wanted = 0;
    void* user = nullptr;
    int error = 0;  // 1 while on the error list
    int events = 0; // 1 readable, 2 writable, 4 error
    unsigned error_ticks = 0;
    bool inEvents = false;
    bool registered = false;
};

struct poll_data {
    int capacity = 0;
    std::recursive_mutex lock;
    std::unordered_map<int, net_item*> items;
    std::deque<net_item*> events;
    std::deque<net_item*> errors;
    int epfd = -1;
    int wakefd = -1;
    uint32_t gen = 0;
};

struct net_data {
    poll_data* net = nullptr;
    void* owner = nullptr;
    std::recursive_mutex lock;
    // Pending-read list and free list (head, tail, count).
    net_fd* recv_head = nullptr;
    net_fd* recv_tail = nullptr;
    int recv_count = 0;
    net_fd* free_head = nullptr;
    net_fd* free_tail = nullptr;
    int free_count = 0;
};

// --- lists of records --------------------------------------------------------------------------

namespace {

void listAppend(net_fd*& head, net_fd*& tail, int& count, net_fd* f)
{
    f->inpoll_prev = tail;
    f->inpoll_next = nullptr;
    if (tail) tail->inpoll_next = f;
    else head = f;
    tail = f;
    ++count;
}

void listUnlink(net_fd*& head, net_fd*& tail, int& count, net_fd* f)
{
    if (f->inpoll_prev) f->inpoll_prev->inpoll_next = f->inpoll_next;
    else head = f->inpoll_next;
    if (f->inpoll_next) f->inpoll_next->inpoll_prev = f->inpoll_prev;
    else tail = f->inpoll_prev;
    f->inpoll_prev = f->inpoll_next = nullptr;
    --count;
    COMMON_ASSERT(count >= 0 && ((count == 0) == (head == nullptr)));
}

void recvUnlink(net_data* nd, net_fd* f)
{
    if (!f->in_recv_list) return;
    listUnlink(nd->recv_head, nd->recv_tail, nd->recv_count, f);
    f->in_recv_list = 0;
}

} // namespace

// --- descriptor use ------------------------------------------------------------------------------

namespace {

constexpr int kIoClosed = 1; // net_close ran
constexpr int kIoCall = 2;   // one call using the descriptor

void closeDescriptor(net_fd* f)
{
    int s = f->sock.exchange(-1);
    if (s < 0) return;
    NET_LOG(4, "content:net_close net_fd:%p close fd:%d", static_cast<void*>(f), s);
    if ((f->kind & (NET_KIND_TCP | NET_KIND_CONNECTED)) == (NET_KIND_TCP | NET_KIND_CONNECTED)) {
        // Bytes of the peer left unread turn the close into a reset, and a reset throws away
        // what we sent last (an answer before the close): take them first, so the close is a FIN.
        char sink[16384];
        for (int i = 0; i < 16 && recv(s, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
        }
    }
    close(s);
}

// Holds the descriptor open for one call. Once net_close ran no new call starts, and the last
// call still running closes the descriptor as it ends.
class SockUse {
public:
    explicit SockUse(net_fd* f) : f_(f)
    {
        int v = f->io.load(std::memory_order_acquire);
        do {
            if (v & kIoClosed) return;
        } while (!f->io.compare_exchange_weak(v, v + kIoCall, std::memory_order_acq_rel, std::memory_order_acquire));
        held_ = true;
    }
    ~SockUse()
    {
        if (held_ && f_->io.fetch_sub(kIoCall, std::memory_order_acq_rel) == kIoClosed + kIoCall) closeDescriptor(f_);
    }
    SockUse(const SockUse&) = delete;
    SockUse& operator=(const SockUse&) = delete;
    explicit operator bool() const { return held_; }

private:
    net_fd* f_;
    bool held_ = false;
};

} // namespace

// --- addresses -----------------------------------------------------------------------------------

int net_host2addr(const char* host, int port, int families, net_addr* out)
{
    if (!out) return -1;
    std::memset(out, 0, sizeof(*out));
    uint16_t nport = htons(static_cast<uint16_t>(port));
    if (!host || !*host) {
        if (families & 1) {
            out->addr_family = AF_INET;
            out->len = sizeof(sockaddr_in);
            out->u.in4.sin_family = AF_INET;
            out->u.in4.sin_port = nport;
            return 0;
        }
        if (families & 2) {
            out->addr_family = AF_INET6;
            out->len = sizeof(sockaddr_in6);
            out->u.in6.sin6_family = AF_INET6;
            out->u.in6.sin6_port = nport;
            return 0;
        }
        return -1;
    }
    unsigned char b[16];
    if ((families & 1) && ipv4_decode(host, b) == 0) {
        out->addr_family = AF_INET;
        out->len = sizeof(sockaddr_in);
        out->u.in4.sin_family = AF_INET;
        out->u.in4.sin_port = nport;
        std::memcpy(&out->u.in4.sin_addr, b, 4);
        return 0;
    }
    if ((families & 2) && ipv6_decode(host, b) == 0) {
        out->addr_family = AF_INET6;
        out->len = sizeof(sockaddr_in6);
        out->u.in6.sin6_family = AF_INET6;
        out->u.in6.sin6_port = nport;
        std::memcpy(&out->u.in6.sin6_addr, b, 16);
        return 0;
    }
    return -1;
}

void net_addr2host(const net_addr* a, char* host, int hostSize, int* port)
{
    if (!a || (a->addr_family != AF_INET && a->addr_family != AF_INET6)) {
        if (port) *port = 0;
        return;
    }
    if (a->addr_family == AF_INET) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&a->u.in4.sin_addr);
        if (host && hostSize > 0) std::snprintf(host, static_cast<size_t>(hostSize), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        if (port) *port = ntohs(a->u.in4.sin_port);
        return;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a->u.in6.sin6_addr);
    if (host && hostSize > 0) {
        if (ipv6_get_ipv4(b, nullptr) == 0) {
            std::snprintf(host, static_cast<size_t>(hostSize), "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
        } else {
            unsigned g[8];
            for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
            std::snprintf(host, static_cast<size_t>(hostSize), "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4],
                          g[5], g[6], g[7]);
        }
    }
    if (port) *port = ntohs(a->u.in6.sin6_port);
}

String net_addr2text(const net_addr* a)
{
    char host[64] = "";
    int port = 0;
    net_addr2host(a, host, sizeof(host), &port);
    return String(host);
}

int net_sockaddr2addr(const sockaddr* sa, net_addr* out)
{
    if (!sa || !out) return -1;
    std::memset(out, 0, sizeof(*out));
    if (sa->sa_family == AF_INET) {
        out->addr_family = AF_INET;
        out->len = sizeof(sockaddr_in);
        std::memcpy(&out->u.in4, sa, sizeof(sockaddr_in));
        return 0;
    }
    if (sa->sa_family == AF_INET6) {
        out->addr_family = AF_INET6;
        out->len = sizeof(sockaddr_in6);
        std::memcpy(&out->u.in6, sa, sizeof(sockaddr_in6));
        return 0;
    }
    return -1;
}

int socket_local_addr(int fd, net_addr* out)
{
    alignas(sockaddr_in6) unsigned char buf[128] = {};
    socklen_t len = sizeof(buf);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(buf), &len) != 0) {
        NET_LOG(1, "content:socket_local_addr getsockname error:%d", errno);
        return -1;
    }
    return net_sockaddr2addr(reinterpret_cast<sockaddr*>(buf), out);
}

int socket_peer_addr(int fd, net_addr* out)
{
    alignas(sockaddr_in6) unsigned char buf[128] = {};
    socklen_t len = sizeof(buf);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(buf), &len) != 0) {
        NET_LOG(1, "content:socket_peer_addr getpeername error:%d", errno);
        return -1;
    }
    return net_sockaddr2addr(reinterpret_cast<sockaddr*>(buf), out);
}

uint32_t net_addr_hashkey(const net_addr* a)
{
    if (a->addr_family == AF_INET) {
        uint32_t w;
        std::memcpy(&w, &a->u.in4.sin_addr, 4);
        return w + 128u * a->u.in4.sin_port;
    }
    COMMON_ASSERT(a->addr_family == AF_INET6);
    uint32_t w[4];
    std::memcpy(w, &a->u.in6.sin6_addr, 16);
    return 128u * a->u.in6.sin6_port + w[0] + w[1] + w[2] + w[3];
}

int net_addr_hashcmp(const net_addr* a, const net_addr* b)
{
    if (a->addr_family != b->addr_family) return -1;
    if (a->addr_family == AF_INET)
        return a->u.in4.sin_port == b->u.in4.sin_port && std::memcmp(&a->u.in4.sin_addr, &b->u.in4.sin_addr, 4) == 0 ? 0 : -1;
    if (a->addr_family == AF_INET6)
        return a->u.in6.sin6_port == b->u.in6.sin6_port &&
                       std::memcmp(&a->u.in6.sin6_addr, &b->u.in6.sin6_addr, 16) == 0
                   ? 0
                   : -1;
    return -1;
}

bool net_ipv4_equal(const net_addr* a, const net_addr* b)
{
    return a->addr_family == AF_INET && b->addr_family == AF_INET &&
           std::memcmp(&a->u.in4.sin_addr, &b->u.in4.sin_addr, 4) == 0;
}

bool net_ipv4_equal(const net_addr* a, uint32_t addr)
{
    return a->addr_family == AF_INET && std::memcmp(&a->u.in4.sin_addr, &addr, 4) == 0;
}

bool net_ipv6_equal(const net_addr* a, const net_addr* b)
{
    return std::memcmp(&a->u.in6.sin6_addr, &b->u.in6.sin6_addr, 16) == 0;
}

int net_addr_port(const net_addr* a)
{
    if (a->addr_family == AF_INET) return ntohs(a->u.in4.sin_port);
    if (a->addr_family == AF_INET6) return ntohs(a->u.in6.sin6_port);
    return 0;
}

void net_addr_set_port(net_addr* a, int port)
{
    uint16_t p = htons(static_cast<uint16_t>(port));
    if (a->addr_family == AF_INET) a->u.in4.sin_port = p;
    else if (a->addr_family == AF_INET6) a->u.in6.sin6_port = p;
}

bool net_addr_is_wildcard(const net_addr* a)
{
    static const unsigned char zero[16] = {};
    if (a->addr_family == AF_INET) return a->u.in4.sin_addr.s_addr == 0;
    if (a->addr_family == AF_INET6) return std::memcmp(&a->u.in6.sin6_addr, zero, 16) == 0;
    return false;
}

// --- plain sockets -----------------------------------------------------------------------------

int socket_errno() { return errno; }

int net_err_state(int err, bool stream, bool sending)
{
    switch (err) {
    case 0:
    case EAGAIN:
    case EINPROGRESS:
        return 2;
    case EINTR:
        return 1;
    case EBADF:
    case EPIPE:
    case ENOTSOCK:
        return 5;
    case ENETDOWN:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ESHUTDOWN:
    case ECONNREFUSED:
    case EHOSTDOWN:
        return 4;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return (!stream && sending) ? 3 : 4;
    case ENOTCONN:
        return (stream && sending) ? 2 : 4;
    default:
        return 6;
    }
}

static bool setNonBlock(int fd)
{
    int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

static void setBufs(int fd, int sendBuf, int recvBuf)
{
    if (sendBuf) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuf, sizeof(sendBuf));
    if (recvBuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof(recvBuf));
}

int socket_open(int type, net_addr* local, bool reuseAddr, bool reusePort, int sendBuf, int recvBuf, bool exact)
{
    int fd = socket(local->addr_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        NET_LOG(0, "content:socket_open socket error:%d", errno);
        return -1;
    }
    // SIGPIPE is suppressed per send (MSG_NOSIGNAL).
    if (!setNonBlock(fd)) {
        NET_LOG(0, "content:socket_open set non-block error:%d", errno);
        close(fd);
        return -1;
    }
    int one = 1;
    if (net_addr_port(local) != 0) {
        if (reuseAddr) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    }
    if (bind(fd, &local->u.sa, local->len) != 0) {
        bool bound = false;
        if (!exact && !net_addr_is_wildcard(local)) {
            // Outgoing sockets fall back to the wildcard of their family.
            if (local->addr_family == AF_INET) std::memset(&local->u.in4.sin_addr, 0, 4);
            else std::memset(&local->u.in6.sin6_addr, 0, 16);
            bound = bind(fd, &local->u.sa, local->len) == 0;
        }
        if (!bound && (exact || net_addr_port(local) != 0)) {
            AddrText t(local);
            NET_LOG(0, "content:socket_open bind error:%d,local:%s:%d", errno, t.host, t.port);
            close(fd);
            return -1;
        }
    }
    setBufs(fd, sendBuf, recvBuf);
    return fd;
}

int socket_tcp_listen(net_addr* addr, bool reuse)
{
    net_addr any;
    if (!addr) {
        net_host2addr(nullptr, 0, 1, &any);
        addr = &any;
    }
    // A listen binds exactly the address asked for; it never falls back to the wildcard.
    int fd = socket(addr->addr_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !setNonBlock(fd)) {
        NET_LOG(0, "content:ssocket_tcp_listen socket error:%d", errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    int one = 1;
    if (reuse && net_addr_port(addr) != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, &addr->u.sa, addr->len) != 0 || listen(fd, 1024) != 0) {
        AddrText t(addr);
        NET_LOG(0, "content:socket_tcp_listen listen error:%d,local:%s:%d", errno, t.host, t.port);
        close(fd);
        return -1;
    }
    return fd;
}

static int connectCommon(int type, net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf,
                         const char* what)
{
    if (!remote) return -1;
    net_addr any;
    if (!local) {
        net_host2addr(nullptr, 0, remote->addr_family == AF_INET6 ? 2 : 1, &any);
        local = &any;
    }
    int fd = socket_open(type, local, reuse, false, sendBuf, recvBuf);
    if (fd < 0) return -1;
    if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // No linger-0: an orderly close lets queued bytes reach the peer.
    }
    if (connect(fd, &remote->u.sa, remote->len) == 0 || errno == EINPROGRESS) {
        // A TCP dial of a dead port may be given that very port as its own (the port lies in the
        // ephemeral range): the simultaneous open then connects the socket to itself, which no
        // peer is. It fails like a refused connect, and lets the port go at once.
        net_addr self;
        if (type != SOCK_STREAM || socket_local_addr(fd, &self) != 0 || net_addr_hashcmp(&self, remote) != 0)
            return fd;
        AddrText t(remote);
        NET_LOG(0, "content:%s connected to itself,remote:%s:%d", what, t.host, t.port);
        // An abort, not an orderly close: no TIME_WAIT is left on the port.
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        close(fd);
        return -1;
    }
    AddrText t(remote);
    NET_LOG(0, "content:%s connect error:%d,remote:%s:%d", what, errno, t.host, t.port);
    close(fd);
    return -1;
}

int socket_tcp_conn(net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf)
{
    return connectCommon(SOCK_STREAM, local, remote, reuse, sendBuf, recvBuf, "socket_tcp_conn");
}

int socket_udp_conn(net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf)
{
    return connectCommon(SOCK_DGRAM, local, remote, reuse, sendBuf, recvBuf, "socket_udp_conn");
}

int socket_accept(int listenFd, int sendBuf, int recvBuf)
{
    int fd = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) break;
        int err = errno;
        int st = net_err_state(err, true, false);
        if (st == 1 && attempt < 4) continue;
        if (st == 2) {
            NET_LOG(3, "content:socket_accept accept return pending %d", err);
            return -2;
        }
        NET_LOG(0, "content:socket_accept accept error:%d", err);
        return -1;
    }
    if (!setNonBlock(fd)) {
        NET_LOG(0, "content:socket_accept set non-block error:%d", errno);
        close(fd);
        return -1;
    }
    setBufs(fd, sendBuf, recvBuf);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// --- readiness set ------------------------------------------------------------------------------

namespace {

uint64_t itemKey(const net_item* it) { return (static_cast<uint64_t>(it->gen) << 32) | static_cast<uint32_t>(it->fd); }

// Brings the epoll registration in line with the item's sets.
void applySets(poll_data* set, net_item* it)
{
    if (it->sets == 0) {
        if (it->registered) {
            epoll_ctl(set->epfd, EPOLL_CTL_DEL, it->fd, nullptr);
            it->registered = false;
        }
        return;
    }
    epoll_event ev{};
    ev.events = ((it->sets & 1) ? EPOLLIN : 0u) | ((it->sets & 2) ? EPOLLOUT : 0u);
    ev.data.u64 = itemKey(it);
    if (it->registered) {
        epoll_ctl(set->epfd, EPOLL_CTL_MOD, it->fd, &ev);
    } else if (epoll_ctl(set->epfd, EPOLL_CTL_ADD, it->fd, &ev) == 0) {
        it->registered = true;
    }
}

void setIn(poll_data* set, net_item* it, int bits)
{
    int add = bits & it->wanted & ~it->sets;
    if (!add) return;
    it->sets |= add;
    applySets(set, it);
}

void setOut(poll_data* set, net_item* it, int bits)
{
    if (!(it->sets & bits)) return;
    it->sets &= ~bits;
    applySets(set, it);
}

net_item* findItem(poll_data* set, int fd)
{
    auto i = set->items.find(fd);
    return i == set->items.end() ? nullptr : i->second;
}

void eraseFrom(std::deque<net_item*>& q, net_item* it)
{
    for (auto i = q.begin(); i != q.end(); ++i) {
        if (*i == it) {
            q.erase(i);
            return;
        }
    }
}

} // namespace

poll_data* net_create(int capacity)
{
    poll_data* set = new (std::nothrow) poll_data;
    if (!set) return nullptr;
    set->capacity = capacity;
    set->items.reserve(static_cast<size_t>(capacity) * 2);
    set->epfd = epoll_create1(EPOLL_CLOEXEC);
    set->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (set->epfd < 0 || set->wakefd < 0) {
        if (set->epfd >= 0) close(set->epfd);
        if (set->wakefd >= 0) close(set->wakefd);
        delete set;
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = ~0ull;
    epoll_ctl(set->epfd, EPOLL_CTL_ADD, set->wakefd, &ev);
    return set;
}

void net_destroy(poll_data* set)
{
    if (!set) return;
    COMMON_ASSERT(set->items.empty() && set->events.empty() && set->errors.empty());
    for (auto& kv : set->items) delete kv.second;
    close(set->epfd);
    close(set->wakefd);
    delete set;
}

int net_item_count(poll_data* set)
{
    std::lock_guard<std::recursive_mutex> g(set->lock);
    return static_cast<int>(set->items.size());
}

int net_ctrl(poll_data* set, int op, int fd, net_event* ev)
{
    std::lock_guard<std::recursive_mutex> g(set->lock);
    if (op == 0) {
        if (static_cast<int>(set->items.size()) >= set->capacity || set->items.count(fd)) return -1;
        net_item* it = new (std::nothrow) net_item;
        if (!it) return -1;
        it->fd = fd;
        it->gen = ++set->gen;
        it->wanted = ev ? ev->events : 1;
        it->user = ev ? ev->userdata : nullptr;
        set->items[fd] = it;
        NET_LOG(4, "content:net_ctrl add %d", fd);
        setIn(set, it, 7);
        if ((it->wanted & it->sets) != it->wanted) {
            // The descriptor cannot be polled (closed or not a socket).
            set->items.erase(fd);
            delete it;
            return -1;
        }
        return 0;
    }
    if (op == 1) {
        net_item* it = findItem(set, fd);
        if (!it) return 0;
        set->items.erase(fd);
        if (it->inEvents) eraseFrom(set->events, it);
        if (it->error) eraseFrom(set->errors, it);
        NET_LOG(4, "content:net_ctrl del %d", fd);
        it->sets = 0;
        applySets(set, it);
        delete it;
        return 0;
    }
    return -1;
}

void net_send_error(poll_data* set, int fd)
{
    std::lock_guard<std::recursive_mutex> g(set->lock);
    net_item* it = findItem(set, fd);
    if (it && !it->error) setIn(set, it, 2);
}

void net_recv_error(poll_data* set, int fd)
{
    std::lock_guard<std::recursive_mutex> g(set->lock);
    net_item* it = findItem(set, fd);
    if (!it || it->error) return;
    it->error = 1;
    it->error_ticks = Common::getCurTicks();
    set->errors.push_back(it);
    setOut(set, it, 7);
}

int net_wait(poll_data* set, net_event* events, int n, int timeoutMs)
{
    if (n <= 0 || !set) return -1;
    std::unique_lock<std::recursive_mutex> g(set->lock);
    for (;;) {
        int count = 0;
        while (count < n && !set->events.empty()) {
            net_item* it = set->events.front();
            set->events.pop_front();
            it->inEvents = false;
            events[count].events = it->events;
            events[count].userdata = it->user;
            if (it->events & 2) setOut(set, it, 2); // write interest fires once
            it->events = 0;
            ++count;
        }
        if (count) return count;
        unsigned now = Common::getCurTicks();
        while (!set->errors.empty() && now - set->errors.front()->error_ticks >= 100) {
            net_item* it = set->errors.front();
            set->errors.pop_front();
            it->error = 0;
            setIn(set, it, 1 | 4);
        }
        epoll_event evs[64];
        g.unlock();
        int r = epoll_wait(set->epfd, evs, 64, timeoutMs);
        g.lock();
        if (r == 0 || (r < 0 && errno == EINTR)) return 0;
        if (r < 0) {
            // A failing wait must not spin: it takes its time-out first.
            if (timeoutMs > 0) usleep(static_cast<useconds_t>(timeoutMs) * 1000);
            return r;
        }
        bool appended = false;
        for (int i = 0; i < r; ++i) {
            if (evs[i].data.u64 == ~0ull) {
                uint64_t v;
                while (read(set->wakefd, &v, sizeof(v)) > 0) {
                }
                continue;
            }
            net_item* it = findItem(set, static_cast<int>(evs[i].data.u64 & 0xFFFFFFFFu));
            if (!it || it->gen != static_cast<uint32_t>(evs[i].data.u64 >> 32)) continue;
            int bits = 0;
            if ((evs[i].events & EPOLLIN) && (it->sets & 1)) bits |= 1;
            if ((evs[i].events & EPOLLOUT) && (it->sets & 2)) bits |= 2;
            if ((evs[i].events & (EPOLLERR | EPOLLHUP)) && (it->sets & 4)) bits |= 4;
            if (!bits) continue;
            it->events |= bits;
            if (!it->inEvents) {
                it->inEvents = true;
                set->events.push_back(it);
                appended = true;
            }
        }
        if (!appended) return 0;
        timeoutMs = 0;
    }
}

// --- poll objects and records ----------------------------------------------------------------------

net_data* net_poll_create(int capacity, void* owner)
{
    poll_data* set = net_create(capacity);
    if (!set) return nullptr;
    net_data* nd = new (std::nothrow) net_data;
    if (!nd) {
        net_destroy(set);
        return nullptr;
    }
    nd->net = set;
    nd->owner = owner;
    return nd;
}

void net_poll_destroy(net_data* nd)
{
    if (!nd) return;
    while (net_fd* f = nd->free_head) {
        listUnlink(nd->free_head, nd->free_tail, nd->free_count, f);
        delete f;
    }
    net_destroy(nd->net);
    delete nd;
}

poll_data* net_poll_set(net_data* nd) { return nd ? nd->net : nullptr; }

void net_wake(net_data* nd)
{
    if (!nd) return;
    uint64_t one = 1;
    ssize_t r = write(nd->net->wakefd, &one, sizeof(one));
    (void)r;
}

void net_set_discovery_addrs(const char* ipv4, const char* ipv6)
{
    std::lock_guard<std::mutex> g(g_discoveryLock);
    if (ipv4 && *ipv4) g_discovery4 = ipv4;
    if (ipv6 && *ipv6) g_discovery6 = ipv6;
}

String net_discovery_ipv4()
{
    std::lock_guard<std::mutex> g(g_discoveryLock);
    return g_discovery4;
}

String net_discovery_ipv6()
{
    std::lock_guard<std::mutex> g(g_discoveryLock);
    return g_discovery6;
}

static int localTowards(const String& host, int family, net_addr* out)
{
    net_addr remote;
    if (net_host2addr(host.c_str(), 80, family, &remote) != 0) return -1;
    int fd = socket_udp_conn(nullptr, &remote, false, 0, 0);
    if (fd < 0) return -1;
    int r = socket_local_addr(fd, out);
    close(fd);
    return r;
}

int net_local_ip4addr(net_data* nd, net_addr* out)
{
    if (!nd) return -1;
    return localTowards(net_discovery_ipv4(), 1, out);
}

int net_local_ip6addr(net_data* nd, net_addr* out)
{
    if (!nd) return -1;
    if (localTowards(net_discovery_ipv6(), 2, out) == 0) return 0;
    return localTowards("fe80::1", 2, out);
}

static net_fd* newRecord(net_data* nd, int sock, unsigned kind)
{
    net_fd* f = new net_fd;
    f->owner = nd->owner;
    f->net_data = nd;
    f->create_ticks = Common::getCurTicks();
    f->sock = sock;
    f->kind = kind;
    return f;
}

net_fd* net_tcp_listen(net_data* nd, net_addr* addr, bool reuse)
{
    int s = socket_tcp_listen(addr, reuse);
    if (s < 0) {
        NET_LOG(0, "content:net_tcp_listen net_fd:%p listen error", static_cast<void*>(nullptr));
        return nullptr;
    }
    net_fd* f = newRecord(nd, s, NET_KIND_TCP | NET_KIND_LISTEN);
    socket_local_addr(s, &f->local);
    NET_LOG(4, "content:net_tcp_listen net_fd:%p listen fd:%d", static_cast<void*>(f), s);
    return f;
}

net_fd* net_tcp_conn(net_data* nd, net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf)
{
    int s = socket_tcp_conn(local, remote, reuse, sendBuf, recvBuf);
    if (s < 0) {
        NET_LOG(0, "content:net_tcp_conn net_fd:%p conn error", static_cast<void*>(nullptr));
        return nullptr;
    }
    net_fd* f = newRecord(nd, s, NET_KIND_TCP | NET_KIND_CONNECTED);
    f->remote = *remote;
    f->from = *remote;
    socket_local_addr(s, &f->local);
    NET_LOG(4, "content:net_tcp_conn net_fd:%p conn fd:%d", static_cast<void*>(f), s);
    return f;
}

net_fd* net_tcp_accept(net_fd* listen, int sendBuf, int recvBuf)
{
    int s;
    {
        SockUse use(listen);
        s = socket_accept(use ? listen->sock.load() : -1, sendBuf, recvBuf);
    }
    if (s == -2) {
        NET_LOG(3, "content:net_tcp_accept net_fd:%p accept exception", static_cast<void*>(listen));
        return nullptr;
    }
    if (s < 0) {
        NET_LOG(0, "content:net_tcp_accept net_fd:%p accept error", static_cast<void*>(listen));
        return nullptr;
    }
    net_fd* f = newRecord(listen->net_data, s, NET_KIND_TCP | NET_KIND_CONNECTED);
    socket_peer_addr(s, &f->remote);
    f->from = f->remote;
    socket_local_addr(s, &f->local);
    NET_LOG(4, "content:net_tcp_accept net_fd:%p accept fd:%d", static_cast<void*>(f), s);
    return f;
}

net_fd* net_udp_open(net_data* nd, net_addr* addr, bool reuse, int sendBuf, int recvBuf, bool exact)
{
    int s = socket_open(SOCK_DGRAM, addr, reuse, reuse, sendBuf, recvBuf, exact);
    if (s < 0) {
        NET_LOG(0, "content:net_udp_open net_fd:%p open error", static_cast<void*>(nullptr));
        return nullptr;
    }
    // Each datagram gets its arrival time from the kernel: the reading thread may come late.
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
    net_fd* f = newRecord(nd, s, NET_KIND_UDP);
    f->remote.addr_family = f->from.addr_family = addr->addr_family;
    f->remote.len = f->from.len = addr->len;
    f->remote.u.sa.sa_family = f->from.u.sa.sa_family = addr->addr_family;
    socket_local_addr(s, &f->local);
    NET_LOG(4, "content:net_udp_open net_fd:%p open fd:%d", static_cast<void*>(f), s);
    return f;
}

int net_buf_size(net_fd* fd, int sendBuf, int recvBuf)
{
    if (!fd) return -1;
    SockUse use(fd);
    int s = use ? fd->sock.load() : -1;
    if (s < 0) return -1;
    int r = 0;
    if (sendBuf && setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuf, sizeof(sendBuf)) != 0) r = -1;
    if (recvBuf && setsockopt(s, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof(recvBuf)) != 0) r = -1;
    return r;
}

bool net_set_userdata(net_fd* fd, Common::NetListener* listener)
{
    net_data* nd = fd->net_data;
    std::lock_guard<std::recursive_mutex> g(nd->lock);
    if (fd->deleted) {
        NET_LOG(0, "content:net_set_userdata net_fd:%p closed ", static_cast<void*>(fd));
        return false;
    }
    fd->userdata = listener;
    net_event ev;
    ev.events = fd->kind == (NET_KIND_TCP | NET_KIND_CONNECTED) ? 7 : 1;
    ev.userdata = fd;
    if (net_ctrl(nd->net, 0, fd->sock, &ev) != 0) {
        NET_LOG(0, "content:net_set_userdata net_fd:%p fd:%d add error:%d", static_cast<void*>(fd), fd->sock.load(), errno);
        fd->deleted = 1;
        fd->userdata = nullptr;
        return false;
    }
    NET_LOG(4, "content:net_set_userdata net_fd:%p fd:%d userdata:%p", static_cast<void*>(fd), fd->sock.load(),
            static_cast<void*>(listener));
    return true;
}

void net_get_userdata(net_fd* fd, Common::Handle<Common::NetListener>& out)
{
    std::lock_guard<std::recursive_mutex> g(fd->net_data->lock);
    Common::NetListener* l = fd->userdata;
    // An object whose last reference is already gone is being destroyed: leave it alone.
    if (l && static_cast<Common::Shared*>(l)->__tryIncRefCnt()) {
        out = l;
        static_cast<Common::Shared*>(l)->__decRefCnt();
    } else {
        out = 0;
    }
}

void net_close(net_fd* fd)
{
    if (!fd) return;
    net_data* nd = fd->net_data;
    std::lock_guard<std::recursive_mutex> g(nd->lock);
    if (fd->in_free_list) return;
    NET_LOG(4, "content:net_close net_fd:%p close", static_cast<void*>(fd));
    if (!fd->deleted) {
        NET_LOG(4, "content:net_close net_fd:%p del fd:%d", static_cast<void*>(fd), fd->sock.load());
        fd->deleted = 1;
        net_ctrl(nd->net, 1, fd->sock, nullptr);
    }
    // A call still inside send, receive or accept closes the descriptor when it ends.
    if (fd->io.fetch_or(kIoClosed, std::memory_order_acq_rel) == 0) closeDescriptor(fd);
    recvUnlink(nd, fd);
    fd->userdata = nullptr;
    fd->close_ticks = Common::getCurTicks();
    fd->in_free_list = 1;
    listAppend(nd->free_head, nd->free_tail, nd->free_count, fd);
}

net_fd* net_wait_fd(net_data* nd, int timeoutMs)
{
    std::unique_lock<std::recursive_mutex> g(nd->lock);
    while (net_fd* h = nd->recv_head) {
        if (h->readable) {
            timeoutMs = 0;
            break;
        }
        recvUnlink(nd, h);
    }
    unsigned now = Common::getCurTicks();
    while (nd->free_head && now - nd->free_head->close_ticks >= 15000) {
        net_fd* f = nd->free_head;
        listUnlink(nd->free_head, nd->free_tail, nd->free_count, f);
        NET_LOG(4, "content:net_wait_fd net_fd:%p free", static_cast<void*>(f));
        delete f;
    }
    g.unlock();
    net_event ev;
    int r = net_wait(nd->net, &ev, 1, timeoutMs);
    g.lock();
    if (r > 0) {
        net_fd* f = static_cast<net_fd*>(ev.userdata);
        if (f && !f->deleted) {
            if (ev.events & (1 | 4)) {
                f->readable = 1;
                if (!f->in_recv_list) {
                    f->in_recv_list = 1;
                    listAppend(nd->recv_head, nd->recv_tail, nd->recv_count, f);
                }
            }
            f->writable = (ev.events & 2) ? 1 : 0;
            f->received = 0;
            return f;
        }
    }
    if (!nd->recv_head) return nullptr;
    net_fd* f = nd->recv_head;
    if (nd->recv_count > 1) {
        listUnlink(nd->recv_head, nd->recv_tail, nd->recv_count, f);
        listAppend(nd->recv_head, nd->recv_tail, nd->recv_count, f);
    }
    // A record whose reading was owed: the owner reads it again now.
    f->writable = 0;
    return f;
}

// --- sending and receiving ------------------------------------------------------------------------

namespace {

// Removes a failed record from polling; the descriptor stays open until net_close so that its
// number cannot be reused under a sender on another thread.
int dropRecord(net_fd* fd, const char* delFmt)
{
    std::lock_guard<std::recursive_mutex> g(fd->net_data->lock);
    if (!fd->deleted) {
        fd->deleted = 1;
        NET_LOG(3, delFmt, static_cast<void*>(fd));
        net_ctrl(fd->net_data->net, 1, fd->sock, nullptr);
    }
    return -1;
}

int tcpSendError(net_fd* fd, int attempt)
{
    int err = errno;
    int st = net_err_state(err, true, true);
    if (st == 1 && attempt < 4) return 0;
    if (st == 1 || st == 2) {
        net_send_error(fd->net_data->net, fd->sock);
        return -1;
    }
    AddrText l(&fd->local), r(&fd->remote);
    NET_LOG(3, "content:net_tcp_send_error,closed:%d,%s:%d<->%s:%d,this[%08x]", err, l.host, l.port, r.host, r.port,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd)));
    // A peer that answered and then reset: its answer is still readable. Dropping the record
    // now would lose it, so the reader takes it and closes on the error behind it.
    int unread = 0;
    if (ioctl(fd->sock, FIONREAD, &unread) == 0 && unread > 0) return -1;
    return dropRecord(fd, "content:net_tcp_send_error net_fd:%p send error del");
}

int tcpRecvError(net_fd* fd, int attempt, int result)
{
    int err = result == 0 ? 0 : errno;
    int st = result == 0 ? 4 : net_err_state(err, true, false);
    AddrText l(&fd->local), r(&fd->remote);
    if (st == 1) {
        if (attempt < 4) return 0;
        NET_LOG(1, "content:net_tcp_recv_error,closed:%d,state:%d,%s:%d<->%s:%d,this[%08x]", err, 1, l.host, l.port,
                r.host, r.port, static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd)));
        fd->received = 0;
        net_recv_error(fd->net_data->net, fd->sock);
        return -1;
    }
    if (st == 2) {
        if (fd->received) fd->received = 0;
        else net_recv_error(fd->net_data->net, fd->sock);
        return -1;
    }
    NET_LOG(3, "content:net_tcp_recv_error,closed:%d,state:%d,%s:%d<->%s:%d,this[%08x]", err, st, l.host, l.port, r.host,
            r.port, static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd)));
    return dropRecord(fd, "content:net_tcp_recv_error net_fd:%p recv error del");
}

int udpSendError(net_fd* fd, const net_addr* to, int attempt)
{
    int err = errno;
    int st = net_err_state(err, false, true);
    AddrText l(&fd->local), r(to);
    unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd));
    if (st == 1 && attempt < 4) return 0;
    if (st == 4 || st == 5) {
        NET_LOG(3, "content:net_udp_send_error closed:%d,%s:%d<->%s:%d,this[%08x]", err, l.host, l.port, r.host, r.port,
                self);
        return dropRecord(fd, "content:net_udp_send_error net_fd:%p udp send error del");
    }
    if (st != 1) NET_LOG(3, "content:net_udp_send_error:%d,%s:%d<->%s:%d,this[%08x]", err, l.host, l.port, r.host, r.port, self);
    net_send_error(fd->net_data->net, fd->sock);
    if (st == 3) {
        fd->unreachable = 1;
        return -2;
    }
    return -1;
}

int udpRecvError(net_fd* fd, int attempt)
{
    int err = errno;
    int st = net_err_state(err, false, false);
    AddrText l(&fd->local), r(&fd->from);
    unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd));
    if (st == 1 && attempt < 4) return 0;
    if (st == 2) {
        if (fd->received) {
            fd->received = 0;
            return -1;
        }
        NET_LOG(3, "content:net_udp_recv_error:%d,state:%d,%s:%d<->%s:%d,this[%08x]", err, 2, l.host, l.port, r.host,
                r.port, self);
        net_recv_error(fd->net_data->net, fd->sock);
        return -1;
    }
    if (st == 4 || st == 5) {
        NET_LOG(3, "content:net_udp_recv_error closed:%d,state:%d,%s:%d<->%s:%d,this[%08x]", err, st, l.host, l.port,
                r.host, r.port, self);
        return dropRecord(fd, "content:net_udp_recv_error net_fd:%p udp recv error del");
    }
    NET_LOG(1, "content:net_udp_recv_error:%d,state:%d,%s:%d<->%s:%d,this[%08x]", err, st, l.host, l.port, r.host,
            r.port, self);
    fd->received = 0;
    net_recv_error(fd->net_data->net, fd->sock);
    return -1;
}

} // namespace

void net_set_suspend(bool on) { g_suspend = on; }
bool net_get_suspend() { return g_suspend; }

void net_suspend_error(net_fd* fd)
{
    AddrText l(&fd->local), r(&fd->remote);
    NET_LOG(3, "content:net_suspend_error,%s:%d<->%s:%d,this[%08x]", l.host, l.port, r.host, r.port,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(fd)));
    dropRecord(fd, "content:net_suspend_error net_fd:%p suspend del");
}

static int sendCommon(net_fd* fd, const net_addr* to, const void* data, int len)
{
    if (!fd || fd->deleted || len <= 0) return -1;
    if (g_suspend) {
        net_suspend_error(fd);
        return -1;
    }
    fd->unreachable = 0;
    bool udp = fd->kind & NET_KIND_UDP;
    SockUse use(fd);
    if (!use) return -1;
    for (int attempt = 0;; ++attempt) {
        int s = fd->sock;
        if (s < 0) return -1;
        ssize_t r = udp ? sendto(s, data, static_cast<size_t>(len), MSG_NOSIGNAL, &to->u.sa, to->len)
                        : send(s, data, static_cast<size_t>(len), MSG_NOSIGNAL);
        if (r > 0) return static_cast<int>(r);
        int h = udp ? udpSendError(fd, to, attempt) : tcpSendError(fd, attempt);
        if (h != 0) return h == -2 ? -2 : -1;
    }
}

int net_send(net_fd* fd, const void* data, int len)
{
    return sendCommon(fd, fd ? &fd->remote : nullptr, data, len);
}

int net_udp_sendto(net_fd* fd, const net_addr* to, const void* data, int len)
{
    if (!fd || !(fd->kind & NET_KIND_UDP) || !to) return -1;
    return sendCommon(fd, to, data, len);
}

int net_recv(net_fd* fd, void* buf, int size)
{
    if (!fd || !(fd->kind & NET_KIND_CONNECTED) || fd->deleted || size <= 0) return -1;
    SockUse use(fd);
    if (!use) return -1;
    for (int attempt = 0;; ++attempt) {
        int s = fd->sock;
        if (s < 0) return -1;
        ssize_t r = recv(s, buf, static_cast<size_t>(size), 0);
        if (r > 0) {
            fd->received = 1;
            return static_cast<int>(r);
        }
        if (tcpRecvError(fd, attempt, static_cast<int>(r)) != 0) return -1;
    }
}

int net_udp_recvfrom(net_fd* fd, void* buf, int size)
{
    if (!fd || !(fd->kind & NET_KIND_UDP) || fd->deleted || size <= 0) return -1;
    SockUse use(fd);
    if (!use) return -1;
    for (int attempt = 0;; ++attempt) {
        int s = fd->sock;
        if (s < 0) return -1;
        iovec iov{buf, static_cast<size_t>(size)};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_name = &fd->from.u.sa;
        m.msg_namelen = sizeof(fd->from.u);
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t r = recvmsg(s, &m, 0);
        if (r >= 0) {
            fd->from.addr_family = fd->from.u.sa.sa_family;
            fd->from.len = static_cast<uint16_t>(m.msg_namelen);
            fd->recv_wait_us = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec at, now;
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                clock_gettime(CLOCK_REALTIME, &now);
                const long long us = (now.tv_sec - at.tv_sec) * 1000000LL + (now.tv_nsec - at.tv_nsec) / 1000;
                // The stamp is on the wall clock: a step of that clock is no wait.
                fd->recv_wait_us = us > 0 && us < 60000000LL ? us : 0;
            }
            fd->received = 1;
            return static_cast<int>(r);
        }
        if (udpRecvError(fd, attempt) != 0) return -1;
    }
}

int net_sock_local_addr(net_fd* fd, net_addr* out)
{
    if (!fd) return -1;
    SockUse use(fd);
    int s = use ? fd->sock.load() : -1;
    return s < 0 ? -1 : socket_local_addr(s, out);
}

void net_fd_local_addr(net_fd* fd)
{
    if (net_sock_local_addr(fd, &fd->local) != 0) return;
    if (!net_addr_is_wildcard(&fd->local)) return;
    int port = net_addr_port(&fd->local);
    net_addr found;
    if (fd->local.addr_family == AF_INET6) {
        if (net_local_ip6addr(fd->net_data, &found) != 0) net_host2addr("::1", 0, 2, &found);
    } else {
        if (net_local_ip4addr(fd->net_data, &found) != 0) net_host2addr("127.0.0.1", 0, 1, &found);
    }
    fd->local = found;
    net_addr_set_port(&fd->local, port);
}
