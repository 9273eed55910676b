#include "tests/support/actor_server/actor_server.h"

#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>

namespace wexo::test {

namespace {

std::string le32(uint32_t v)
{
    v = htole32(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

uint32_t readLe32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return le32toh(v);
}

bool readAll(void *socket, std::vector<std::string> &frames)
{
    frames.clear();
    for (;;) {
        zmq_msg_t m;
        zmq_msg_init(&m);
        if (zmq_msg_recv(&m, socket, frames.empty() ? ZMQ_DONTWAIT : 0) < 0) {
            zmq_msg_close(&m);
            return false;
        }
        frames.emplace_back(static_cast<const char *>(zmq_msg_data(&m)), zmq_msg_size(&m));
        const bool more = zmq_msg_more(&m);
        zmq_msg_close(&m);
        if (!more)
            return true;
    }
}

void sendAll(void *socket, const std::vector<std::string> &frames)
{
    for (size_t i = 0; i < frames.size(); ++i)
        zmq_send(socket, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
}

bool loopbackHost(const std::string &host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

ActorServer::ActorServer(ActorServerOptions options) : o_(std::move(options))
{
    nextId_ = o_.firstId ? o_.firstId : 1;
    dropRegistrations_ = o_.dropRegistrations;
}

ActorServer::~ActorServer() { stop(); }

std::string ActorServer::tcpEndpoint() const { return "tcp://" + o_.host + ":" + std::to_string(tcpPort_); }

std::string ActorServer::ipcEndpoint() const { return o_.ipcPath.empty() ? "" : "ipc://" + o_.ipcPath; }

std::string ActorServer::busEndpoint(uint16_t port) const
{
    return "tcp://" + (o_.starEndpoints ? std::string("*") : o_.host) + ":" + std::to_string(port);
}

bool ActorServer::start(std::string *why)
{
    auto fail = [&](const std::string &reason) {
        if (why)
            *why = reason;
        stop();
        return false;
    };
    if (!loopbackHost(o_.host))
        return fail("host " + o_.host + " is not a loopback address");
    ctx_ = zmq_ctx_new();
    router_ = zmq_socket(ctx_, ZMQ_ROUTER);
    xsub_ = zmq_socket(ctx_, ZMQ_XSUB);
    xpub_ = zmq_socket(ctx_, ZMQ_XPUB);
    wakeOut_ = zmq_socket(ctx_, ZMQ_PAIR);
    wakeIn_ = zmq_socket(ctx_, ZMQ_PAIR);
    const int zero = 0, one = 1;
    for (void *s : {router_, xsub_, xpub_, wakeOut_, wakeIn_}) {
        zmq_setsockopt(s, ZMQ_LINGER, &zero, sizeof zero);
        zmq_setsockopt(s, ZMQ_SNDHWM, &zero, sizeof zero);
        zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    }
    // Every subscription reaches the observers, not only a topic's first.
    zmq_setsockopt(xpub_, ZMQ_XPUB_VERBOSE, &one, sizeof one);
    char wake[64];
    std::snprintf(wake, sizeof wake, "inproc://actor-server.%p", static_cast<void *>(this));
    if (zmq_bind(wakeOut_, wake) != 0 || zmq_connect(wakeIn_, wake) != 0)
        return fail("wake-up pair");

    auto bindTcp = [&](void *socket, uint16_t wanted, uint16_t &bound) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const uint16_t port = wanted ? wanted : freeLoopbackPort();
            const std::string ep = "tcp://" + o_.host + ":" + std::to_string(port);
            if (zmq_bind(socket, ep.c_str()) == 0) {
                bound = port;
                return true;
            }
            if (wanted)
                return false;
        }
        return false;
    };
    if (!bindTcp(router_, o_.tcpPort, tcpPort_))
        return fail("stream port " + std::to_string(o_.tcpPort) + ": " + zmq_strerror(zmq_errno()));
    if (!o_.ipcPath.empty() && zmq_bind(router_, ipcEndpoint().c_str()) != 0)
        return fail("ipc endpoint " + ipcEndpoint() + ": " + zmq_strerror(zmq_errno()));
    if (!bindTcp(xsub_, o_.busPublishPort, pubPort_) || !bindTcp(xpub_, o_.busSubscribePort, subPort_))
        return fail(std::string("bus ports: ") + zmq_strerror(zmq_errno()));
    // The bus passes everything its publishers send.
    const char all = 1;
    zmq_send(xsub_, &all, 1, 0);

    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (udp_ < 0)
        return fail("UDP socket");
    const int buffer = 4 << 20;
    setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(udp_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    bool bound = false;
    for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(o_.udpPort ? o_.udpPort : freeLoopbackPort(true));
        inet_pton(AF_INET, o_.host.c_str(), &a.sin_addr);
        bound = bind(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (bound)
            udpPort_ = ntohs(a.sin_port);
        else if (o_.udpPort)
            break;
    }
    if (!bound)
        return fail("UDP port " + std::to_string(o_.udpPort));
    thread_ = std::thread([this] { run(); });
    return true;
}

void ActorServer::stop()
{
    stopping_.store(true);
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(lock_);
            zmq_send(wakeIn_, "", 0, ZMQ_DONTWAIT);
        }
        thread_.join();
    }
    for (void **s : {&router_, &xsub_, &xpub_, &wakeIn_, &wakeOut_}) {
        if (*s)
            zmq_close(*s);
        *s = nullptr;
    }
    if (ctx_)
        zmq_ctx_term(ctx_);
    ctx_ = nullptr;
    if (udp_ >= 0)
        close(udp_);
    udp_ = -1;
}

void ActorServer::releaseHellos()
{
    std::lock_guard<std::mutex> g(lock_);
    release_ = true;
    zmq_send(wakeIn_, "", 0, ZMQ_DONTWAIT);
}

void ActorServer::sendStream(const std::string &name, const std::vector<std::string> &frames)
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> message{name};
    message.insert(message.end(), frames.begin(), frames.end());
    outbox_.push_back(std::move(message));
    zmq_send(wakeIn_, "", 0, ZMQ_DONTWAIT);
}

void ActorServer::run()
{
    while (!stopping_.load()) {
        zmq_pollitem_t items[5] = {
            {router_, 0, ZMQ_POLLIN, 0}, {xsub_, 0, ZMQ_POLLIN, 0}, {xpub_, 0, ZMQ_POLLIN, 0},
            {nullptr, udp_, ZMQ_POLLIN, 0}, {wakeOut_, 0, ZMQ_POLLIN, 0}};
        if (zmq_poll(items, 5, 100) < 0)
            continue;
        // Datagrams first: one sent before a stream message is counted before it.
        if (items[3].revents & ZMQ_POLLIN)
            serveUdp();
        if (items[0].revents & ZMQ_POLLIN)
            serveRouter();
        if (items[1].revents & ZMQ_POLLIN)
            serveBus(xsub_, xpub_, false);
        if (items[2].revents & ZMQ_POLLIN)
            serveBus(xpub_, xsub_, true);
        if (items[4].revents & ZMQ_POLLIN)
            serveCommands();
    }
}

void ActorServer::serveCommands()
{
    std::vector<std::string> frames;
    while (readAll(wakeOut_, frames)) {
    }
    std::lock_guard<std::mutex> g(lock_);
    for (auto &m : outbox_)
        sendAll(router_, m);
    outbox_.clear();
    if (release_) {
        release_ = false;
        o_.holdHello = false;
        std::vector<std::string> held;
        held.swap(held_);
        for (size_t i = 0; i + 1 < held.size(); i += 2)
            answerHello(held[i], held[i + 1]);
    }
}

void ActorServer::answerHello(const std::string &name, const std::string &path)
{
    (void)path;
    if (o_.garble)
        garbleStream(name, false);
    sendAll(router_, {name, name, busEndpoint(pubPort_), busEndpoint(subPort_)});
    if (o_.garble)
        garbleStream(name, true);
    const std::string host = o_.starEndpoints ? "*" : o_.host;
    sendAll(router_, {name, o_.udpEndpoint.empty() ? "udp://" + host + ":" + std::to_string(udpPort_) : o_.udpEndpoint});
}

void ActorServer::garbleStream(const std::string &name, bool beforeWelcome2)
{
    if (!beforeWelcome2) {
        sendAll(router_, {name, "half a welcome"});
        sendAll(router_, {name, "a", "b"});
        sendAll(router_, {name, "", "", ""});
        sendAll(router_, {name, "a", "b", "c", "d"});
    } else {
        sendAll(router_, {name, ""});
        sendAll(router_, {name, "a", "b", "c", "d"});
    }
}

void ActorServer::serveRouter()
{
    std::vector<std::string> f;
    for (int i = 0; i < 256 && readAll(router_, f); ++i) {
        std::lock_guard<std::mutex> g(lock_);
        if (f.size() == 3 && f[1].size() == 1 && f[1][0] == '\0') {
            if (o_.record)
                hellos_.push_back({f[0], f[2]});
            if (o_.dropHello)
                continue;
            if (o_.holdHello) {
                held_.push_back(f[0]);
                held_.push_back(f[2]);
                continue;
            }
            answerHello(f[0], f[2]);
            continue;
        }
        if (f.size() != 3)
            continue;
        ++streamCount_;
        if (o_.record)
            stream_.push_back({f[0], f[1], f[2]});
        sendAll(router_, {f[1], f[0], f[2]});
        if (o_.garble) {
            sendAll(router_, {f[1], "one frame"});
            sendAll(router_, {f[1], "a", "b", "c"});
        }
    }
}

void ActorServer::serveBus(void *from, void *to, bool subscriptions)
{
    std::vector<std::string> f;
    for (int i = 0; i < 256 && readAll(from, f); ++i) {
        sendAll(to, f);
        std::lock_guard<std::mutex> g(lock_);
        if (subscriptions) {
            if (o_.record && !f.empty())
                subscriptions_.push_back(f[0]);
            // A subscriber of its own name hears a garbled bus too.
            if (o_.garble && !f.empty() && f[0].size() > 1 && f[0][0] == 1)
                sendAll(xpub_, {f[0].substr(1), std::string(1500, 'x'), std::string(1500, 'y'), ""});
            continue;
        }
        if (o_.record) {
            std::string joined;
            for (size_t k = 0; k < f.size(); ++k)
                joined += (k ? "|" : "") + f[k];
            bus_.push_back(joined);
        }
    }
}

void ActorServer::serveUdp()
{
    uint8_t buf[4096];
    for (;;) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        std::lock_guard<std::mutex> g(lock_);
        onDatagram(buf, size_t(n), &from, len);
    }
}

ActorServer::Peer *ActorServer::byAddress(const void *addr, unsigned len)
{
    for (auto &p : peers_)
        if (p.addr.size() == len && std::memcmp(p.addr.data(), addr, len) == 0)
            return &p;
    return nullptr;
}

ActorServer::Peer *ActorServer::byName(const std::string &name)
{
    for (auto &p : peers_)
        if (p.name == name)
            return &p;
    return nullptr;
}

ActorServer::Peer *ActorServer::byId(uint32_t id)
{
    for (auto &p : peers_)
        if (p.id == id)
            return &p;
    return nullptr;
}

void ActorServer::toPeer(const Peer &p, const std::string &bytes)
{
    sendto(udp_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(p.addr.data()),
           socklen_t(p.addr.size()));
}

void ActorServer::tell(Peer &receiver, const Peer &about)
{
    if (receiver.told.insert(about.id).second)
        toPeer(receiver, le32(receiver.id) + le32(about.id) + about.name);
}

void ActorServer::relay(Peer &sender, Peer &receiver, const uint8_t *payload, size_t len)
{
    tell(sender, receiver);
    tell(receiver, sender);
    toPeer(receiver, le32(sender.id) + std::string(reinterpret_cast<const char *>(payload), len));
}

void ActorServer::garbleDatagrams(const Peer &p)
{
    const std::string own = le32(p.id);
    toPeer(p, "xy");
    toPeer(p, own);
    toPeer(p, own + own + p.name);                                  // a binding of itself
    toPeer(p, own + le32(5));                                       // a binding without a name
    toPeer(p, own + le32(0x7FFFFFF0) + std::string(300, 'n'));      // a name too long
    toPeer(p, le32(0xFFFFFFF0) + "from nobody");                    // an unknown sender
    toPeer(p, le32(0xFFFFFFF1) + std::string(2100, 'z'));           // longer than a datagram may be
    // From another address: dropped by the actor.
    const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (other >= 0) {
        const std::string bytes = le32(0xFFFFFFF2) + "from elsewhere";
        sendto(other, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(p.addr.data()),
               socklen_t(p.addr.size()));
        close(other);
    }
}

void ActorServer::onDatagram(const uint8_t *data, size_t len, const void *from, unsigned fromLen)
{
    Peer *sender = byAddress(from, fromLen);
    ++datagramCount_;
    if (o_.record)
        datagrams_.push_back({sender ? sender->name : "", std::string(reinterpret_cast<const char *>(data), len)});
    if (len < 4)
        return;
    const uint32_t first = readLe32(data);
    if (len == 4) {
        if (sender && first == sender->id)
            ++keepAlives_[sender->name];
        return;
    }
    if (first == 0) {
        const size_t n = data[4];
        if (5 + n > len)
            return;
        const std::string name(reinterpret_cast<const char *>(data + 5), n);
        if (5 + n == len) {   // a registration
            if (dropRegistrations_ > 0) {
                --dropRegistrations_;
                return;
            }
            Peer *p = byName(name);
            if (!p) {
                peers_.emplace_back();
                p = &peers_.back();
                p->name = name;
                auto fixed = o_.ids.find(name);
                if (fixed != o_.ids.end()) {
                    p->id = fixed->second;
                } else {
                    while (byId(nextId_) || nextId_ == 0)
                        ++nextId_;
                    p->id = nextId_++;
                }
            }
            p->addr.assign(static_cast<const uint8_t *>(from), static_cast<const uint8_t *>(from) + fromLen);
            toPeer(*p, le32(0) + le32(p->id) + p->name);
            if (o_.garble)
                garbleDatagrams(*p);
            return;
        }
        Peer *receiver = byName(name);
        if (sender && receiver && receiver != sender)
            relay(*sender, *receiver, data + 5 + n, len - 5 - n);
        return;
    }
    if (!sender)
        return;
    if (first == sender->id) {   // an inquiry about the id that follows
        ++inquiries_[sender->name];
        if (len < 8)
            return;
        Peer *about = byId(readLe32(data + 4));
        if (!about)
            return;
        sender->told.erase(about->id);
        tell(*sender, *about);
        toPeer(*sender, std::string(reinterpret_cast<const char *>(data + 4), len - 4));
        return;
    }
    Peer *receiver = byId(first);
    if (receiver && receiver != sender)
        relay(*sender, *receiver, data + 4, len - 4);
}

bool ActorServer::sendDatagram(const std::string &name, const std::string &bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    Peer *p = byName(name);
    if (!p)
        return false;
    toPeer(*p, bytes);
    return true;
}

std::vector<ActorServer::Hello> ActorServer::hellos() const
{
    std::lock_guard<std::mutex> g(lock_);
    return hellos_;
}

std::vector<ActorServer::StreamMessage> ActorServer::streamMessages() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stream_;
}

std::vector<ActorServer::Datagram> ActorServer::datagrams() const
{
    std::lock_guard<std::mutex> g(lock_);
    return datagrams_;
}

std::vector<std::string> ActorServer::subscriptions() const
{
    std::lock_guard<std::mutex> g(lock_);
    return subscriptions_;
}

std::vector<std::string> ActorServer::busMessages() const
{
    std::lock_guard<std::mutex> g(lock_);
    return bus_;
}

size_t ActorServer::streamCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return streamCount_;
}

size_t ActorServer::datagramCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return datagramCount_;
}

size_t ActorServer::keepAlives(const std::string &name) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = keepAlives_.find(name);
    return it == keepAlives_.end() ? 0 : it->second;
}

size_t ActorServer::inquiries(const std::string &name) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = inquiries_.find(name);
    return it == inquiries_.end() ? 0 : it->second;
}

uint32_t ActorServer::idOf(const std::string &name) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto &p : peers_)
        if (p.name == name)
            return p.id;
    return 0;
}

} // namespace wexo::test
