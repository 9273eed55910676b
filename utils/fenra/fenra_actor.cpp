// The actor thread "actPoll", its receive threads and the calling side of an
// actor (see fenra_actor.h).
#include "utils/fenra/fenra_actor.h"

#include <endian.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// How often a thread waiting on the server looks whether its actor is being
// deleted: well inside the one second a deletion may take.
constexpr int kDeadCheckMs = 100;
// Messages served from one socket per pass, so that a busy socket leaves the
// others their turn.
constexpr int kBatch = 64;

void setLinger(void *socket, int ms)
{
    zmq_setsockopt(socket, ZMQ_LINGER, &ms, sizeof ms);
}

void closeSocket(void *&socket, int lingerMs)
{
    if (!socket)
        return;
    setLinger(socket, lingerMs);
    zmq_close(socket);
    socket = nullptr;
}

// One whole message; false when none could be read (errno tells).
bool readMessage(void *socket, std::vector<std::string> &frames, int flags)
{
    frames.clear();
    for (;;) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, socket, frames.empty() ? flags : 0) < 0) {
            zmq_msg_close(&part);
            if (!frames.empty())
                fenra::forward(socket, nullptr);
            return false;
        }
        frames.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
        const bool more = zmq_msg_more(&part);
        zmq_msg_close(&part);
        if (!more)
            return true;
    }
}

bool sendFrames(void *socket, std::initializer_list<std::string_view> frames)
{
    size_t i = 0;
    for (std::string_view f : frames) {
        const int flags = ++i < frames.size() ? ZMQ_SNDMORE : 0;
        if (zmq_send(socket, f.data(), f.size(), flags) < 0)
            return false;
    }
    return true;
}

bool pollOne(void *socket, int fd, int ms)
{
    zmq_pollitem_t item{socket, fd, ZMQ_POLLIN, 0};
    return zmq_poll(&item, 1, ms) > 0 && (item.revents & ZMQ_POLLIN);
}

std::string u32le(uint32_t v)
{
    v = htole32(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

} // namespace

// ---------------------------------------------------------------------------
// fenra_t: the base and its receive threads.

int fenra_t::subscribe(const char *) { return -2; }
int fenra_t::unsubscribe(const char *) { return -2; }
int fenra_t::boardcast(const char *, const void *, uint32_t) { return -2; }

fenra_t::fenra_t()
{
    static std::atomic<uint32_t> serials{0};
    serial_ = serials.fetch_add(1) + 1;
}

fenra_t::~fenra_t() = default;

std::string fenra_t::inproc(const char *kind) const
{
    char address[96];
    std::snprintf(address, sizeof address, "inproc://fenra.%s%p.%u", kind, static_cast<const void *>(this), serial_);
    return address;
}

void *fenra_t::startReceiving(const char *prefix)
{
    void *push = fenra::create_socket(context, ZMQ_PUSH);
    if (!push || zmq_bind(push, inproc("recv.").c_str()) != 0) {
        closeSocket(push, 0);
        markDead();
        return nullptr;
    }
    uint32_t started = 0;
    for (; started < receiveThreadCount; ++started) {
        ReceiveSlot &slot = slots_[started];
        slot.self = this;
        slot.index = int(started);
        std::snprintf(slot.name, sizeof slot.name, "%s%u", prefix, started);
        receiveThreads[started] = fenra_thread_start(&fenra_t::incomingThread, &slot, slot.name);
        if (!receiveThreads[started])
            break;
    }
    for (uint32_t i = 0; i < started; ++i)
        connected_.acquire();
    // Attaches every thread's pipe now, so that the first messages are dealt
    // out in turn and every thread gets its stop message.
    int events = 0;
    size_t len = sizeof events;
    zmq_getsockopt(push, ZMQ_EVENTS, &events, &len);
    if (started < receiveThreadCount || connectFailed_.load()) {
        markDead();
        stopReceiving(push, nullptr);
        return nullptr;
    }
    return push;
}

void fenra_t::stopReceiving(void *push, zmq_msg_t *)
{
    for (uint32_t i = 0; i < receiveThreadCount; ++i)
        if (receiveThreads[i])
            zmq_send(push, "", 0, ZMQ_DONTWAIT);
    // The push socket stays open until the threads are gone: closed first, it
    // could take their stop messages with it.
    for (uint32_t i = 0; i < receiveThreadCount; ++i)
        receiveThreads[i] = fenra_thread_join(receiveThreads[i]);
    closeSocket(push, 0);
}

void *fenra_t::incomingThread(void *arg)
{
    auto *slot = static_cast<ReceiveSlot *>(arg);
    fenra_t *self = slot->self;
    pthread_setname_np(pthread_self(), slot->name);
    void *pull = fenra::create_socket(self->context, ZMQ_PULL);
    const bool ok = pull && zmq_connect(pull, self->inproc("recv.").c_str()) == 0;
    if (!ok)
        self->connectFailed_.store(true);
    self->connected_.release();
    if (!ok) {
        closeSocket(pull, 0);
        return nullptr;
    }
    bool stop = false;
    while (!stop && self->usable()) {
        if (!pollOne(pull, 0, 1000))
            continue;
        for (int i = 0; i < kBatch && self->usable(); ++i) {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            if (zmq_msg_recv(&msg, pull, ZMQ_DONTWAIT) < 0) {
                zmq_msg_close(&msg);
                break;
            }
            if (zmq_msg_size(&msg) == 0 && !zmq_msg_more(&msg)) {
                zmq_msg_close(&msg);
                stop = true;
                break;
            }
            self->incomingData(pull, &msg);
            zmq_msg_close(&msg);
        }
    }
    closeSocket(pull, 0);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Actor: the calling side.

namespace fenra {

Actor::Actor(void *user, const char *name, int threads, fenra_callback_t onStream, fenra_callback_t onDatagram,
             fenra_callback_t onBus)
    : user_(user),
      onStream_(onStream),
      onBus_(onBus),
      onDatagram_(onDatagram),
      ownName_(name ? name : ""),
      lock_(fenra_mutex_new(FENRA_MUTEX_RECURSIVE))
{
    receiveThreadCount = uint32_t(threads);
}

Actor::~Actor() { fenra_mutex_term(lock_); }

std::string Actor::ownName() const { return ownName_; }

uint32_t Actor::peerId(std::string_view name)
{
    Lock guard(lock_);
    drainBindings();
    auto it = nameToId_.find(name);
    return it == nameToId_.end() ? 0 : it->second;
}

bool Actor::start(const char *endpoint, const char *path)
{
    const int timeout = 500;
    apiControl_ = lock_ ? create_socket(context, ZMQ_PAIR) : nullptr;
    bool ok = apiControl_ && zmq_setsockopt(apiControl_, ZMQ_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
              zmq_bind(apiControl_, inproc("").c_str()) == 0;
    if (ok) {
        thread_ = fenra_thread_start(&Actor::threadEntry, this, "actPoll");
        ok = thread_ != nullptr;
    }
    if (ok) {
        // The actor side must be connected before anything is sent to it.
        controlConnected_.acquire();
        ok = controlOk_.load() && sendFrames(apiControl_, {endpoint, path});
    }
    if (ok)
        return true;
    markDead();
    thread_ = fenra_thread_join(thread_);
    closeSocket(apiControl_, 0);
    return false;
}

void Actor::stop()
{
    markDead();
    {
        Lock guard(lock_);
        if (apiControl_)
            zmq_send(apiControl_, "", 0, ZMQ_DONTWAIT);
    }
    thread_ = fenra_thread_join(thread_);
    closeSocket(apiControl_, 0);
}

int Actor::queueCommand(uint8_t command, std::string_view first, const void *data, size_t length, bool withData)
{
    Lock guard(lock_);
    const int state = running.load(std::memory_order_acquire) ? 0 : 1;
    const std::string_view cmd(reinterpret_cast<const char *>(&command), 1);
    const bool ok = withData ? sendFrames(apiControl_, {cmd, first, {static_cast<const char *>(data), length}})
                             : sendFrames(apiControl_, {cmd, first});
    return ok ? state : -3;
}

int Actor::subscribe(const char *topic) { return queueCommand(2, topic ? topic : "", nullptr, 0, false); }

int Actor::unsubscribe(const char *topic) { return queueCommand(3, topic ? topic : "", nullptr, 0, false); }

int Actor::boardcast(const char *topic, const void *data, uint32_t length)
{
    return queueCommand(1, topic ? topic : "", data, data ? length : 0, true);
}

void Actor::drainBindings()
{
    std::vector<std::string> frames;
    while (pendingBindings_.load() > 0) {
        if (!readMessage(apiControl_, frames, 0))
            return;
        pendingBindings_.fetch_sub(1);
        if (frames.size() != 2 || frames[1].size() != 4)
            continue;
        uint32_t id;
        std::memcpy(&id, frames[1].data(), 4);
        nameToId_[frames[0]] = id;
    }
}

int Actor::route(bool stream, const char *peer, const void *data, uint32_t length)
{
    const std::string_view name = peerBytes(peer);
    if (name.size() > kMaxName)
        return -2;
    if (stream)
        return queueCommand(0, name, data, data ? length : 0, true);
    if (!onDatagram_ || !running.load(std::memory_order_acquire))
        return -2;
    Lock guard(lock_);
    // Under the lock: actPoll closes the socket under it too.
    const int fd = udp_.load();
    if (fd < 0)
        return -2;
    drainBindings();
    if (name == ownName_)
        return -2;
    std::string datagram;
    auto known = nameToId_.find(name);
    if (known != nameToId_.end() && known->second != 0) {
        datagram = u32le(known->second);
    } else {
        datagram = u32le(0);
        datagram.push_back(char(uint8_t(name.size())));
        datagram.append(name);
    }
    if (datagram.size() + length > kMaxDatagram)
        return -2;
    datagram.append(static_cast<const char *>(data), length);
    sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&serverUdp_.addr),
           serverUdp_.len);
    keepAliveDeadline_.store(fenra_time() + kKeepAliveMs);
    return 0;
}

void Actor::onUDP(const char *peer, const void *data, uint32_t length)
{
    if (onDatagram_)
        onDatagram_(user_, peer, data, length);
}

void Actor::onTCP(const char *peer, const void *data, uint32_t length)
{
    if (onStream_)
        onStream_(user_, peer, data, length);
}

void Actor::incomingData(void *socket, zmq_msg_t *first)
{
    const char kind = zmq_msg_size(first) > 0 ? static_cast<const char *>(zmq_msg_data(first))[0] : 0;
    std::vector<std::string> rest;
    if (zmq_msg_more(first))
        readMessage(socket, rest, 0);
    if (rest.size() != 2)
        return;
    const std::string &peer = rest[0];
    const std::string &payload = rest[1];
    const void *data = payload.empty() ? nullptr : payload.data();
    const uint32_t size = uint32_t(payload.size());
    switch (kind) {
    case '0': onTCP(peer.c_str(), data, size); break;
    case '2': onUDP(peer.c_str(), data, size); break;
    case '1':
        if (onBus_)
            onBus_(user_, peer.c_str(), data, size);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Actor: the actor thread.

void *Actor::threadEntry(void *self)
{
    pthread_setname_np(pthread_self(), "actPoll");
    static_cast<Actor *>(self)->thread();
    return nullptr;
}

bool Actor::awaitMessage(void *socket, int sliceMs)
{
    while (usable()) {
        if (pollOne(socket, 0, sliceMs))
            return true;
    }
    return false;
}

bool Actor::readStart(std::string &endpoint, std::string &path)
{
    std::vector<std::string> frames;
    if (!awaitMessage(actorControl_, kDeadCheckMs) || !readMessage(actorControl_, frames, ZMQ_DONTWAIT) ||
        frames.size() != 2)
        return false;
    endpoint = trimmed(frames[0]);
    path = trimmed(frames[1]);
    return true;
}

bool Actor::connectBus(const std::string &pubEndpoint, const std::string &subEndpoint)
{
    busPub_ = create_socket(context, ZMQ_PUB);
    busSub_ = create_socket(context, ZMQ_SUB);
    if (!busPub_ || !busSub_)
        return false;
    setLinger(busPub_, 500);
    setLinger(busSub_, 500);
    return zmq_connect(busPub_, pubEndpoint.c_str()) == 0 &&
           zmq_setsockopt(busSub_, ZMQ_SUBSCRIBE, ownName_.data(), ownName_.size()) == 0 &&
           zmq_connect(busSub_, subEndpoint.c_str()) == 0;
}

bool Actor::registerUdp(const std::string &udpEndpoint)
{
    if (!serverUdp_.resolve(udpEndpoint.c_str()))
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unblock_socket(fd, 0);
    const std::string request = u32le(0) + char(uint8_t(ownName_.size())) + ownName_;
    std::vector<uint8_t> reply(ownName_.size() + 9);
    while (usable()) {
        sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&serverUdp_.addr),
               serverUdp_.len);
        for (int waited = 0; waited < 500 && usable(); waited += kDeadCheckMs) {
            if (!pollOne(nullptr, fd, kDeadCheckMs))
                continue;
            for (;;) {
                sockaddr_storage from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                           &fromLen);
                if (n < 0)
                    break;
                // Only the server's own address may answer.
                if (!serverUdp_.same(reinterpret_cast<sockaddr *>(&from), fromLen) ||
                    size_t(n) != ownName_.size() + 8 || std::memcmp(reply.data() + 8, ownName_.data(), ownName_.size()) != 0)
                    continue;
                uint32_t id;
                std::memcpy(&id, reply.data() + 4, 4);
                ownUdpId_.store(le32toh(id));
                keepAliveDeadline_.store(fenra_time() + kKeepAliveMs);
                udp_.store(fd);
                return true;
            }
        }
    }
    close(fd);
    return false;
}

uint64_t Actor::pollTimeout() const
{
    if (udp_.load() < 0)
        return kKeepAliveMs;
    const uint64_t now = fenra_time(), deadline = keepAliveDeadline_.load();
    // Woken at the deadline itself, not up to a whole period after it.
    return now > deadline ? 0 : std::min(kKeepAliveMs, deadline - now + 1);
}

void Actor::sendUdp(const void *data, size_t length)
{
    sendto(udp_.load(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&serverUdp_.addr),
           serverUdp_.len);
}

void Actor::keepAlive()
{
    if (udp_.load() < 0)
        return;
    const uint64_t now = fenra_time();
    if (now <= keepAliveDeadline_.load())
        return;
    const std::string ping = u32le(ownUdpId_.load());
    sendUdp(ping.data(), ping.size());   // refused (a full buffer): the next one goes in 17 s
    keepAliveDeadline_.store(now + kKeepAliveMs);
}

bool Actor::serveControl()
{
    for (int i = 0; i < kBatch; ++i) {
        zmq_msg_t cmd;
        zmq_msg_init(&cmd);
        if (zmq_msg_recv(&cmd, actorControl_, ZMQ_DONTWAIT) < 0) {
            zmq_msg_close(&cmd);
            return errno == EAGAIN;
        }
        const bool more = zmq_msg_more(&cmd);
        const size_t size = zmq_msg_size(&cmd);
        const uint8_t command = size > 0 ? static_cast<const uint8_t *>(zmq_msg_data(&cmd))[0] : 0xFF;
        zmq_msg_close(&cmd);
        if (size != 1 || !more) {   // the stop signal: one empty frame
            forward(actorControl_, nullptr);
            return false;
        }
        switch (command) {
        case 0:
            if (!forward(actorControl_, stream_))
                return false;
            break;
        case 1:
            if (!forward(actorControl_, busPub_))
                return false;
            break;
        case 2:
        case 3: {
            std::vector<std::string> topic;
            if (!readMessage(actorControl_, topic, 0))
                return false;
            if (busSub_ && !topic.empty() &&
                zmq_setsockopt(busSub_, command == 2 ? ZMQ_SUBSCRIBE : ZMQ_UNSUBSCRIBE, topic[0].data(),
                               topic[0].size()) != 0)
                return false;
            break;
        }
        default: forward(actorControl_, nullptr); break;
        }
    }
    return true;
}

void Actor::serveStream(void *push)
{
    std::vector<std::string> frames;
    for (int i = 0; i < kBatch && usable(); ++i) {
        if (!readMessage(stream_, frames, ZMQ_DONTWAIT))
            return;
        // The server's data messages are [peer][payload]; any other shape is dropped.
        if (frames.size() != 2 || !onStream_)
            continue;
        sendFrames(push, {"0", frames[0], frames[1]});
    }
}

void Actor::serveBus(void *push)
{
    for (int i = 0; i < kBatch && usable(); ++i) {
        std::vector<std::string> frames;
        if (!readMessage(busSub_, frames, ZMQ_DONTWAIT))
            return;
        if (!onBus_)
            continue;
        std::string payload;
        for (size_t f = 1; f < frames.size() && payload.size() < kMaxBusPayload; ++f)
            payload.append(frames[f], 0, kMaxBusPayload - payload.size());
        sendFrames(push, {"1", frames[0], payload});
    }
}

bool Actor::serveUdp(void *push)
{
    const int fd = udp_.load();
    uint8_t buf[kMaxDatagram];
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 5)
            return true;   // nothing more waiting (or a runt): until the next poll
        if (!serverUdp_.same(reinterpret_cast<sockaddr *>(&from), fromLen))
            return true;
        const ServerDatagram d = classifyDatagram(ownUdpId_.load(), buf, size_t(n));
        if (d.kind == ServerDatagram::kBinding) {
            idToName_[d.id] = std::string(d.name);
            const std::string_view id(reinterpret_cast<const char *>(&d.id), 4);
            if (sendFrames(actorControl_, {d.name, id}))
                pendingBindings_.fetch_add(1);
            continue;
        }
        if (d.kind != ServerDatagram::kFromPeer)
            continue;
        auto known = idToName_.find(d.id);
        if (known != idToName_.end()) {
            if (onDatagram_)
                sendFrames(push, {"2", known->second, d.payload});
            continue;
        }
        // A sender without a name yet: ask the server, deliver nothing.
        std::string inquiry = u32le(ownUdpId_.load());
        inquiry.append(reinterpret_cast<const char *>(buf), size_t(n));
        const ssize_t sent = sendto(fd, inquiry.data(), inquiry.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr *>(&serverUdp_.addr), serverUdp_.len);
        if (sent == ssize_t(inquiry.size()))
            continue;
        // A full send buffer drops the inquiry (a flood of unknown ids must not
        // end the actor); any other failure ends it.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
            continue;
        return false;
    }
}

void Actor::mainLoop(void *push)
{
    while (usable()) {
        zmq_pollitem_t items[4];
        int count = 0;
        items[count++] = {actorControl_, 0, ZMQ_POLLIN, 0};
        items[count++] = {stream_, 0, ZMQ_POLLIN, 0};
        const int busIndex = busSub_ ? count : -1;
        if (busSub_)
            items[count++] = {busSub_, 0, ZMQ_POLLIN, 0};
        const int udpIndex = udp_.load() >= 0 ? count : -1;
        if (udpIndex >= 0)
            items[count++] = {nullptr, udp_.load(), ZMQ_POLLIN, 0};
        if (zmq_poll(items, count, long(pollTimeout())) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Before serving: whatever this pass sends, the keep-alive it owed has gone first.
        keepAlive();
        if ((items[0].revents & ZMQ_POLLIN) && !serveControl())
            return;
        if (!usable())
            return;
        if (items[1].revents & ZMQ_POLLIN)
            serveStream(push);
        if (busIndex >= 0 && usable() && (items[busIndex].revents & ZMQ_POLLIN))
            serveBus(push);
        if (udpIndex >= 0 && usable() && (items[udpIndex].revents & ZMQ_POLLIN) && !serveUdp(push))
            return;
    }
}

void Actor::thread()
{
    actorControl_ = create_socket(context, ZMQ_PAIR);
    const bool connected = actorControl_ && zmq_connect(actorControl_, inproc("").c_str()) == 0;
    controlOk_.store(connected);
    controlConnected_.release();

    void *push = nullptr;
    std::string endpoint, path;
    std::vector<std::string> frames;
    bool ok = connected && readStart(endpoint, path);
    if (ok) {
        stream_ = create_socket(context, ZMQ_DEALER);
        ok = stream_ != nullptr;
    }
    if (ok) {
        setLinger(stream_, 500);
        if (!ownName_.empty())
            zmq_setsockopt(stream_, ZMQ_ROUTING_ID, ownName_.data(), ownName_.size());
        const char hello = 0;
        ok = zmq_connect(stream_, endpoint.c_str()) == 0 && sendFrames(stream_, {{&hello, 1}, path});
    }
    // Welcome 1: [assigned name][bus publish endpoint][bus subscribe endpoint];
    // anything else is dropped while waiting.
    while (ok) {
        ok = awaitMessage(stream_, kDeadCheckMs) && readMessage(stream_, frames, ZMQ_DONTWAIT);
        if (ok && frames.size() == 3 && !frames[0].empty() && frames[0].size() <= kMaxName && !frames[1].empty() &&
            !frames[2].empty())
            break;
        ok = ok || usable();
    }
    std::string host;
    if (ok) {
        ownName_ = frames[0];
        host = starHost(endpoint);
        if (onBus_)
            ok = connectBus(replaceStar(frames[1], host), replaceStar(frames[2], host));
    }
    // Welcome 2: [UDP endpoint].
    while (ok) {
        ok = awaitMessage(stream_, kDeadCheckMs) && readMessage(stream_, frames, ZMQ_DONTWAIT);
        if (ok && frames.size() == 1 && !frames[0].empty())
            break;
        ok = ok || usable();
    }
    if (ok && onDatagram_)
        ok = registerUdp(replaceStar(frames[0], host));
    if (ok) {
        push = startReceiving("actRcv");
        ok = push != nullptr;
    }
    if (ok) {
        // Running before the UDP path is announced: a datagram sent from the
        // announcement on is taken, not refused.
        running.store(true, std::memory_order_release);
        if (onDatagram_)
            onDatagram_(user_, ownName_.c_str(), nullptr, 0);
        mainLoop(push);
    }

    running.store(false, std::memory_order_release);
    markDead();
    if (push)
        stopReceiving(push, nullptr);
    {
        Lock guard(lock_);
        const int fd = udp_.exchange(-1);
        if (fd >= 0)
            close(fd);
    }
    closeSocket(actorControl_, 0);
    closeSocket(stream_, 500);
    closeSocket(busPub_, 500);
    closeSocket(busSub_, 500);
}

} // namespace fenra
