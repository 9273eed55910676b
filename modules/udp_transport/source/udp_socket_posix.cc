#include "modules/udp_transport/source/udp_socket_posix.h"

#include "modules/udp_transport/source/udp_socket_manager_wrapper.h"
#include "system_wrappers/interface/condition_variable_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ruvedor {

static_assert(sizeof(SocketAddressIn) == sizeof(sockaddr_in), "IPv4 address layout");
static_assert(sizeof(SocketAddressInVersion6) == sizeof(sockaddr_in6), "IPv6 address layout");
static_assert(offsetof(SocketAddressInVersion6, sin6_addr) == offsetof(sockaddr_in6, sin6_addr),
              "IPv6 address layout");

const uint16_t kAfInet = AF_INET;
const uint16_t kAfInet6 = AF_INET6;

namespace {
// Bytes read for one datagram; larger ones are cut (RTP and RTCP stay well below).
constexpr int kMaxReceiveSize = 2048;
} // namespace

// ---------------------------------------------------------------------------
// UdpSocketWrapper

UdpSocketWrapper::UdpSocketWrapper() : _wantsIncoming(false), _deleteEvent(nullptr) {}

UdpSocketWrapper::~UdpSocketWrapper() {}

bool UdpSocketWrapper::StartReceiving()
{
    _wantsIncoming = true;
    return true;
}

bool UdpSocketWrapper::StartReceiving(uint32_t) { return StartReceiving(); }

bool UdpSocketWrapper::StopReceiving()
{
    _wantsIncoming = false;
    return true;
}

int32_t UdpSocketWrapper::SetPCP(int32_t) { return -1; }

void UdpSocketWrapper::SetEventToNull() { _deleteEvent = nullptr; }

bool UdpSocketWrapper::SetQos(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              const SocketAddress&, int32_t)
{
    return false;
}

UdpSocketWrapper* UdpSocketWrapper::CreateSocket(int32_t id, UdpSocketManager* mgr,
                                                 CallbackObj obj, IncomingSocketCallback cb,
                                                 bool ipV6Enable, bool)
{
    Trace::Add(kTraceMemory, kTraceTransport, id, "UdpSocketWrapper::CreateSocket");
    UdpSocketPosix* s = new UdpSocketPosix(id, mgr, ipV6Enable);
    if (!s->ValidHandle()) {
        Trace::Add(kTraceError, kTraceTransport, id,
                   "UdpSocketWrapper::CreateSocket failed to initialize socket");
        delete s;
        return nullptr;
    }
    if (!s->SetCallback(obj, cb)) {
        Trace::Add(kTraceError, kTraceTransport, id,
                   "UdpSocketWrapper::CreateSocket failed to ser callback");
        delete s;   // never registered: nobody else holds it
        return nullptr;
    }
    return s;
}

// ---------------------------------------------------------------------------
// UdpSocketPosix

UdpSocketPosix::UdpSocketPosix(int32_t id, UdpSocketManager* mgr, bool ipV6Enable)
    : _id(id),
      _error(0),
      _socket(-1),
      _mgr(mgr),
      _obj(nullptr),
      _incomingCb(nullptr),
      _closeCond(ConditionVariableWrapper::CreateConditionVariable()),
      _closeAckCond(ConditionVariableWrapper::CreateConditionVariable()),
      _cs(CriticalSectionWrapper::CreateCriticalSection()),
      _waitForClose(false),
      _closeAcknowledged(false),
      _readyForDeletion(false),
      _ipV6Enabled(ipV6Enable),
      _boundAddress(nullptr),
      _brokenPipeCount(0)
{
    Trace::Add(kTraceMemory, kTraceTransport, id, "UdpSocketPosix::UdpSocketPosix()");
    _socket = CreateDescriptor();
}

int UdpSocketPosix::CreateDescriptor()
{
    int fd = socket(_ipV6Enabled ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        _error = errno;
        return -1;
    }
    int nonBlocking = 1;
    if (ioctl(fd, FIONBIO, &nonBlocking) == -1)
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to make socket nonblocking");
    // Sends use MSG_NOSIGNAL in place of SO_NOSIGPIPE, which Linux lacks.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) == -1)
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to set FD_CLOEXEC for socket");
    // The kernel stamps each datagram on its way in: the packet's arrival,
    // however late this socket's thread gets to it.
    int stamp = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof(stamp)) == -1)
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to ask for receive times");
    return fd;
}

UdpSocketPosix::~UdpSocketPosix()
{
    int fd = _socket.exchange(-1);
    if (fd != -1)
        close(fd);
    delete _closeCond;
    delete _closeAckCond;
    delete _cs;
    delete _boundAddress;
}

int32_t UdpSocketPosix::ChangeUniqueId(int32_t id)
{
    _id = id;
    return 0;
}

bool UdpSocketPosix::SetCallback(CallbackObj obj, IncomingSocketCallback cb)
{
    _obj = obj;
    _incomingCb = cb;
    Trace::Add(kTraceDebug, kTraceTransport, _id, "UdpSocketPosix(%p)::SetCallback",
               static_cast<void*>(this));
    if (_mgr && _mgr->AddSocket(this)) {
        Trace::Add(kTraceDebug, kTraceTransport, _id,
                   "UdpSocketPosix(%p)::SetCallback socket added to manager",
                   static_cast<void*>(this));
        return true;
    }
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpSocketPosix(%p)::SetCallback error adding me to mgr",
               static_cast<void*>(this));
    return false;
}

static socklen_t AddressLength(const SocketAddress& a)
{
    return a._sockaddr_in.sin_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool UdpSocketPosix::Bind(const SocketAddress& name)
{
    CriticalSectionScoped lock(_cs);
    if (!_boundAddress)
        _boundAddress = new SocketAddress;
    *_boundAddress = name;
    if (bind(_socket, reinterpret_cast<const sockaddr*>(&name), AddressLength(name)) == 0)
        return true;
    _error = errno;
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocketPosix::Bind() error: %d",
               _error.load());
    return false;
}

bool UdpSocketPosix::SetSockopt(int32_t level, int32_t optname, const int8_t* optval,
                                int32_t optlen)
{
    if (setsockopt(_socket, level, optname, optval, static_cast<socklen_t>(optlen)) == 0)
        return true;
    _error = errno;
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocketPosix::SetSockopt(), error:%d",
               _error.load());
    return false;
}

int32_t UdpSocketPosix::SetTOS(int32_t serviceType)
{
    // IPv6 sockets carry the same byte as their traffic class.
    int r = _ipV6Enabled
                ? setsockopt(_socket, IPPROTO_IPV6, IPV6_TCLASS, &serviceType, sizeof(serviceType))
                : setsockopt(_socket, IPPROTO_IP, IP_TOS, &serviceType, sizeof(serviceType));
    if (r == 0)
        return 0;
    _error = errno;
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocketPosix::SetTOS(), error:%d",
               _error.load());
    return -1;
}

int32_t UdpSocketPosix::SendTo(const int8_t* buf, int32_t len, const SocketAddress& to)
{
    if (!buf || len < 0)
        return -1;
    ssize_t n = sendto(_socket, buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), AddressLength(to));
    if (n >= 0)
        return static_cast<int32_t>(n);
    int err = errno;
    _error = err;
    char ip[UdpTransport::kIpAddressVersion6Length] = "";
    uint32_t ipSize = sizeof(ip);
    uint16_t port = 0;
    UdpTransport::IPAddress(to, ip, ipSize, port);
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocketPosix::SendTo(%s:%d) error: %d", ip,
               port, err);
    if (err == EPIPE)
        ReCreateSocket();
    return -1;
}

bool UdpSocketPosix::ValidHandle() { return _socket != -1; }

void UdpSocketPosix::HasIncoming()
{
    // One datagram per ready socket and wait: the next wait returns at once
    // while more are queued, and a datagram that arrives alone costs no
    // second read that only finds the queue empty.
    int8_t buf[kMaxReceiveSize];
    sockaddr_storage from;
    socklen_t fromLen = _ipV6Enabled ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memset(&from, 0, sizeof(from));
    iovec iov{buf, sizeof(buf)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = fromLen;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(_socket, &msg, 0);
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return;
        _error = err;
        if (err == EPIPE)
            ReCreateSocket();
        return;
    }
    if (n == 0)
        return;
    fromLen = msg.msg_namelen;
    int64_t receivedNs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec t;
            std::memcpy(&t, CMSG_DATA(c), sizeof(t));
            receivedNs = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
    }
    IncomingSocketCallback cb = _incomingCb.load();
    if (_wantsIncoming && cb) {
        SocketAddress address;
        std::memset(&address, 0, sizeof(address));
        std::memcpy(&address, &from, fromLen < sizeof(address) ? fromLen : sizeof(address));
        const ScopedDatagramReceiveTime received(receivedNs);
        cb(_obj.load(), buf, static_cast<int32_t>(n), &address);
    }
}

void UdpSocketPosix::ReCreateSocket()
{
    CriticalSectionScoped lock(_cs);
    if (_brokenPipeCount <= 2) {
        ++_brokenPipeCount;
        return;
    }
    _brokenPipeCount = 0;
    int oldFd = _socket.load();
    if (oldFd == -1)
        return;
    Trace::Add(kTraceWarning, kTraceTransport, _id, "  ReCreateSocket");
    std::fputs("\n********************\nReCreateSocket\n********************", stdout);
    std::fflush(stdout);
    int fd = CreateDescriptor();
    if (fd == -1)
        return;
    // The new socket takes over the old descriptor number, so the socket
    // manager keeps receiving on it without registering it again.
    if (dup2(fd, oldFd) == -1) {
        _error = errno;
        close(fd);
        return;
    }
    close(fd);
    fcntl(oldFd, F_SETFD, FD_CLOEXEC);
    if (!_boundAddress)
        return;
    // The replaced socket keeps its address until the socket thread's current
    // wait lets go of it (at most one 10 ms round): try again until then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (bind(oldFd, reinterpret_cast<const sockaddr*>(_boundAddress),
                 AddressLength(*_boundAddress)) == 0)
            return;
        _error = errno;
        if (_error != EADDRINUSE)
            break;
        timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    Trace::Add(kTraceError, kTraceTransport, _id, "UdpSocketPosix::Bind() error: %d",
               _error.load());
}

void UdpSocketPosix::CloseBlocking()
{
    _cs->Enter();
    _waitForClose = true;
    _wantsIncoming = false;
    _cs->Leave();
    // Taken without this socket's lock: the manager takes its list lock
    // first and this socket's lock under it.
    Trace::Add(kTraceDebug, kTraceTransport, _id, "calling UdpSocketManager::RemoveSocket()...");
    if (!_mgr || !_mgr->RemoveSocket(this)) {
        // Not registered: nobody else will delete it.
        delete this;
        return;
    }
    _cs->Enter();
    while (!_readyForDeletion)
        _closeCond->SleepCS(*_cs);
    _closeAcknowledged = true;
    _closeAckCond->Wake();
    _cs->Leave();
}

void UdpSocketPosix::ReadyForDeletion()
{
    _cs->Enter();
    if (!_waitForClose) {
        _cs->Leave();
        return;
    }
    int fd = _socket.exchange(-1);
    if (fd != -1)
        close(fd);
    _readyForDeletion = true;
    _closeCond->Wake();
    while (!_closeAcknowledged)
        _closeAckCond->SleepCS(*_cs);
    _cs->Leave();
}

} // namespace ruvedor
