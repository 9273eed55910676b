// Socket and poll layer: plain records and free functions that own every socket descriptor of
// the network driver. A poll object (net_data) belongs to one poll thread, which alone calls
// net_wait_fd; socket objects on any thread register, send, receive and close through it.
//
// Readiness uses epoll with the observable rules of a select loop: one record per wait, write
// interest that fires once, reading suspended for 100 ms after an error, records with more to
// read served in turn, and closed records freed 15 s after net_close by the poll thread.
// A descriptor is closed only when no thread is inside a call on it: net_close marks the record
// and the last call still running closes it on its way out, so its number is never reused under
// a reader or a writer.
// Lock order: a poll object's descriptor lock before its readiness set's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Common/Common.h"

namespace Common {
class NetListener;
}

// A socket address as kept in memory (zero-filled before use). Port and address inside are in
// network byte order; functions taking or giving a port as int use host order.
struct net_addr {
    uint16_t addr_family; // AF_INET or AF_INET6
    uint16_t len;         // 16 for IPv4, 28 for IPv6; 0 marks an unused entry
    union {
        sockaddr sa;
        sockaddr_in in4;
        sockaddr_in6 in6;
        unsigned char raw[28];
    } u;
};

struct net_data;
struct poll_data;

// Socket kinds (bits).
enum { NET_KIND_TCP = 1, NET_KIND_UDP = 2, NET_KIND_LISTEN = 4, NET_KIND_CONNECTED = 8 };

// One socket.
struct net_fd {
    net_fd* inpoll_prev = nullptr; // links in the pending-read or free list of its net_data
    net_fd* inpoll_next = nullptr;
    Common::NetListener* userdata = nullptr; // not counted
    int in_recv_list = 0;
    void* owner = nullptr;       // the owner given to net_poll_create (the poll thread)
    ::net_data* net_data = nullptr;
    unsigned create_ticks = 0;
    unsigned close_ticks = 0;
    std::atomic<int> sock{-1};
    unsigned kind = 0;
    std::atomic<int> deleted{0};
    std::atomic<int> readable{0};
    std::atomic<int> writable{0};
    std::atomic<int> received{0};
    std::atomic<int> unreachable{0};
    int in_free_list = 0;
    net_addr remote{};
    net_addr local{};
    net_addr from{};
    std::atomic<int> io{0}; // 2 per call using the descriptor, plus 1 once net_close ran
    // UDP: microseconds the datagram last read had waited in the socket (the kernel's receive
    // stamp to the read), 0 without a stamp.
    long long recv_wait_us = 0;
};

// What net_wait hands out.
struct net_event {
    int events; // 1 readable, 2 writable, 4 error
    void* userdata;
};

// --- addresses ------------------------------------------------------------------------------
int net_host2addr(const char* host, int port, int families, net_addr* out);
void net_addr2host(const net_addr* addr, char* host, int hostSize, int* port);
Common::String net_addr2text(const net_addr* addr); // "host" text only
int net_sockaddr2addr(const sockaddr* sa, net_addr* out);
int socket_local_addr(int fd, net_addr* out);
int socket_peer_addr(int fd, net_addr* out);
uint32_t net_addr_hashkey(const net_addr* a);
int net_addr_hashcmp(const net_addr* a, const net_addr* b);
bool net_ipv4_equal(const net_addr* a, const net_addr* b);
bool net_ipv4_equal(const net_addr* a, uint32_t addr);
bool net_ipv6_equal(const net_addr* a, const net_addr* b);
int net_addr_port(const net_addr* a);
void net_addr_set_port(net_addr* a, int port);
bool net_addr_is_wildcard(const net_addr* a);

// --- plain sockets (non-blocking, never raising SIGPIPE) -------------------------------------
// exact: fail instead of falling back to the wildcard when the address cannot be bound (listens).
int socket_open(int type, net_addr* local, bool reuseAddr, bool reusePort, int sendBuf, int recvBuf,
                bool exact = false);
int socket_tcp_listen(net_addr* addr, bool reuse);
int socket_tcp_conn(net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf);
int socket_udp_conn(net_addr* local, const net_addr* remote, bool reuse, int sendBuf, int recvBuf);
int socket_accept(int listenFd, int sendBuf, int recvBuf);
int socket_errno();
int net_err_state(int err, bool stream, bool sending);

// --- poll objects and records ----------------------------------------------------------------
net_data* net_poll_create(int capacity, void* owner);
void net_poll_destroy(net_data* nd);
int net_local_ip4addr(net_data* nd, net_addr* out);
int net_local_ip6addr(net_data* nd, net_addr* out);
net_fd* net_tcp_listen(net_data* nd, net_addr* addr, bool reuse);
net_fd* net_tcp_conn(net_data* nd, net_addr* local, const net_addr* remote, bool reuse, int sendBuf,
                     int recvBuf);
net_fd* net_tcp_accept(net_fd* listen, int sendBuf, int recvBuf);
net_fd* net_udp_open(net_data* nd, net_addr* addr, bool reuse, int sendBuf, int recvBuf, bool exact = false);
int net_buf_size(net_fd* fd, int sendBuf, int recvBuf);
bool net_set_userdata(net_fd* fd, Common::NetListener* listener);
void net_get_userdata(net_fd* fd, Common::Handle<Common::NetListener>& out);
void net_close(net_fd* fd);
net_fd* net_wait_fd(net_data* nd, int timeoutMs);
// Wakes a poll thread blocked in net_wait_fd (its queued callbacks then run at once).
void net_wake(net_data* nd);
int net_recv(net_fd* fd, void* buf, int size);
int net_send(net_fd* fd, const void* data, int len);
int net_udp_recvfrom(net_fd* fd, void* buf, int size);
// The bytes sent, -1 on failure, -2 when the destination said it is unreachable. Safe beside
// other senders on the same record and beside its close (the descriptor outlives the call).
int net_udp_sendto(net_fd* fd, const net_addr* to, const void* data, int len);
void net_fd_local_addr(net_fd* fd);
// The socket's own address now (0), or -1 once the record is closed.
int net_sock_local_addr(net_fd* fd, net_addr* out);
void net_suspend_error(net_fd* fd);

// Process-wide suspend flag (NetDriver::setNetSuspend).
void net_set_suspend(bool on);
bool net_get_suspend();

// The public addresses towards which local-address discovery "connects" (nothing is sent).
void net_set_discovery_addrs(const char* ipv4, const char* ipv6);
Common::String net_discovery_ipv4();
Common::String net_discovery_ipv6();

// --- readiness set (used by the functions above) ---------------------------------------------
poll_data* net_create(int capacity);
void net_destroy(poll_data* set);
int net_ctrl(poll_data* set, int op, int fd, net_event* ev);
int net_wait(poll_data* set, net_event* events, int n, int timeoutMs);
void net_send_error(poll_data* set, int fd);
void net_recv_error(poll_data* set, int fd);
// Items currently registered (tests and the registration limit).
int net_item_count(poll_data* set);
poll_data* net_poll_set(net_data* nd);
