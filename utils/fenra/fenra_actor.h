// The actor behind a fenra_t handle: it connects to an actor server and
// exchanges messages with named peers over a ZeroMQ stream (DEALER towards
// the server's ROUTER), an optional publish/subscribe bus through the server
// and a plain UDP path whose datagrams the server relays by numeric ids.
//
// Threads: the callers (any number), "actPoll" (owns every network socket)
// and the receive threads "actRcv0".. (call the user's callbacks). Callers
// reach actPoll through an in-process PAIR; actPoll hands received messages
// to the receive threads through an in-process PUSH/PULL pair. The API-side
// PAIR and the name -> id map are used under the actor's recursive lock; the
// pending-binding count, the liveness mark, the running flag and the
// keep-alive deadline are atomics shared by both sides.
//
// Nothing on the stream is authenticated: an actor server belongs on ipc or
// a trusted network.
#pragma once

#include "utils/fenra/fenra.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <semaphore>
#include <string>
#include <string_view>

struct zmq_msg_t;

namespace fenra {

constexpr int kMaxReceiveThreads = 128;
constexpr size_t kMaxDatagram = 2000;       // sent, header included, and read
constexpr size_t kMaxName = 255;             // a name's length travels in one byte
constexpr size_t kMaxBusPayload = 2000;      // bus frames joined into one payload
constexpr uint64_t kKeepAliveMs = 17000;

// An IPv4 (or IPv6) socket address.
struct NetAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;

    // From "scheme://host:port": host "*" is the any-address, otherwise the
    // first IPv4 address the host resolves to. false (errno EINVAL, or ENOMEM
    // when the look-up ran out of memory) when a part is missing or the host
    // does not resolve.
    bool resolve(const char *endpoint);
    // "udp://" dotted IPv4 address ":" port.
    std::string to_str() const;
    bool same(const sockaddr *a, socklen_t alen) const;
};

// The host and port texts of "scheme://host:port": host from after the first
// "://" to the last ':', the port after it (1 to 5 decimal digits, at most
// 65535). false when either is missing or empty.
bool splitEndpoint(std::string_view endpoint, std::string &host, uint16_t &port);
// The key of the shared context: the text after "://" up to the last ':'
// (the whole rest when there is no ':').
std::string hostKey(std::string_view endpoint);
// What a '*' in the server's endpoints stands for: "127.0.0.1" for an
// "ipc://" endpoint, the host of a "tcp://" one, else empty.
std::string starHost(std::string_view endpoint);
// endpoint with its first '*' replaced by host.
std::string replaceStar(std::string endpoint, const std::string &host);
// text less backspace, tab, line feed, carriage return and blanks at both ends.
std::string trimmed(std::string_view text);
// The bytes of a peer argument: its text, 5 raw bytes when the first byte is
// NUL, empty for null.
std::string_view peerBytes(const char *peer);

// What a datagram from the server's UDP address is, for an actor of ownId.
struct ServerDatagram {
    enum Kind { kStop, kBinding, kIgnored, kFromPeer } kind = kStop;
    uint32_t id = 0;         // the peer's id (binding) or the sender's (from a peer)
    std::string_view name;   // binding: the peer's name
    std::string_view payload;
};
// Shorter than 5 bytes: kStop (reading ends until the next poll). First u32
// the own id: a binding when at least 9 bytes, naming another id and a name
// of at most 255 bytes, else kIgnored. Otherwise data from the sender id.
ServerDatagram classifyDatagram(uint32_t ownId, const uint8_t *data, size_t len);

// A socket of the given type with both high-water marks 0 and a 500 ms send
// time-out (options that fail are left as they are); null when none can be made.
void *create_socket(void *context, int type);
// The context shared by actors of the endpoint's host, made with ioThreads
// I/O threads and at most 22000 sockets; null when it cannot be made so.
void *alloc_ctx(const char *endpoint, int ioThreads);
// Gives back a context from alloc_ctx; the last user terminates it.
void release_ctx(void *context);
// Receive buffer at least size (1 MiB for size <= 0) and send buffer at least
// 1 MiB, never lowered; non-blocking. Non-zero when the last settings fail.
int unblock_socket(int fd, int size);
// Moves the rest of the message being read from `from` to `to` with the same
// more-flags, or drops it when `to` is null. false when a frame fails.
bool forward(void *from, void *to);

} // namespace fenra

// The base of every actor handle.
struct fenra_t {
    fenra_t();
    fenra_t(const fenra_t &) = delete;
    fenra_t &operator=(const fenra_t &) = delete;

    // Bus commands: 0 queued for the running actor, 1 queued before its main
    // loop, -3 not handed over; the base has no bus (-2).
    virtual int subscribe(const char *topic);
    virtual int unsubscribe(const char *topic);
    virtual int boardcast(const char *topic, const void *data, uint32_t length);
    virtual int route(bool stream, const char *peer, const void *data, uint32_t length) = 0;
    virtual void onUDP(const char *peer, const void *data, uint32_t length) = 0;
    virtual void onTCP(const char *peer, const void *data, uint32_t length) = 0;
    // One message handed over by actPoll, its first frame already read.
    virtual void incomingData(void *socket, zmq_msg_t *first) = 0;
    virtual ~fenra_t();

    std::atomic<uint32_t> mark{FENRA_ALIVE};
    fenra_thread_t *receiveThreads[fenra::kMaxReceiveThreads] = {};
    uint32_t receiveThreadCount = 0;
    void *context = nullptr;
    std::atomic<bool> running{false};

    bool usable() const { return mark.load(std::memory_order_acquire) == FENRA_ALIVE; }
    void markDead() { mark.store(FENRA_DEAD, std::memory_order_release); }
    // "inproc://fenra.<kind><address>.<n>": the actor's address and a number
    // of its own, since a context frees the name of a closed socket only
    // later and a new actor may get the old one's address.
    std::string inproc(const char *kind) const;

protected:
    // A PUSH socket serving receiveThreadCount threads named prefix + number,
    // each connected before this returns; null (the actor marked dead) on failure.
    void *startReceiving(const char *prefix);
    // Called with the running flag clear: one stop message per thread, then
    // closes the push socket and joins the threads.
    void stopReceiving(void *push, zmq_msg_t *msg);

private:
    struct ReceiveSlot {
        fenra_t *self;
        int index;
        char name[16];
    };
    static void *incomingThread(void *slot);
    ReceiveSlot slots_[fenra::kMaxReceiveThreads] = {};
    std::counting_semaphore<fenra::kMaxReceiveThreads> connected_{0};
    std::atomic<bool> connectFailed_{false};
    uint32_t serial_;
};

namespace fenra {

class Actor : public fenra_t {
public:
    Actor(void *user, const char *name, int threads, fenra_callback_t onStream, fenra_callback_t onDatagram,
          fenra_callback_t onBus);
    ~Actor() override;

    // The control socket, the actor thread and the hand-over of endpoint and
    // path; false (the actor marked dead, its thread joined) on failure.
    bool start(const char *endpoint, const char *path);
    // Marks the actor dead, stops and joins its thread, closes the API side.
    void stop();

    int subscribe(const char *topic) override;
    int unsubscribe(const char *topic) override;
    int boardcast(const char *topic, const void *data, uint32_t length) override;
    int route(bool stream, const char *peer, const void *data, uint32_t length) override;
    void onUDP(const char *peer, const void *data, uint32_t length) override;
    void onTCP(const char *peer, const void *data, uint32_t length) override;
    void incomingData(void *socket, zmq_msg_t *first) override;

    // Test views.
    std::string ownName() const;   // valid once the actor runs
    uint32_t ownUdpId() const { return ownUdpId_.load(); }
    bool hasUdpPath() const { return udp_.load() >= 0; }
    // The id the API side has for a peer (bindings read so far), 0 when none.
    uint32_t peerId(std::string_view name);

private:
    static void *threadEntry(void *self);
    void thread();
    bool readStart(std::string &endpoint, std::string &path);
    bool awaitMessage(void *socket, int sliceMs);
    bool connectBus(const std::string &pubEndpoint, const std::string &subEndpoint);
    bool registerUdp(const std::string &udpEndpoint);
    void mainLoop(void *push);
    bool serveControl();
    void serveStream(void *push);
    void serveBus(void *push);
    bool serveUdp(void *push);
    void keepAlive();
    int queueCommand(uint8_t command, std::string_view first, const void *data, size_t length, bool withData);
    void drainBindings();
    void sendUdp(const void *data, size_t length);
    uint64_t pollTimeout() const;

    void *user_;
    void *apiControl_ = nullptr;
    void *actorControl_ = nullptr;
    void *stream_ = nullptr;
    void *busPub_ = nullptr;
    void *busSub_ = nullptr;
    std::atomic<int> udp_{-1};
    fenra_callback_t onStream_, onBus_, onDatagram_;
    fenra_thread_t *thread_ = nullptr;
    NetAddress serverUdp_;
    std::map<std::string, uint32_t, std::less<>> nameToId_;   // API side, under lock_
    std::map<uint32_t, std::string> idToName_;               // actPoll
    std::atomic<int32_t> pendingBindings_{0};
    std::string ownName_;   // written by actPoll before the running flag is set
    std::atomic<uint32_t> ownUdpId_{0};
    fenra_mutex_t *lock_;
    std::atomic<uint64_t> keepAliveDeadline_{0};
    std::binary_semaphore controlConnected_{0};
    std::atomic<bool> controlOk_{false};
};

} // namespace fenra
