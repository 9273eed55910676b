// The test actor server: the server side of the actor protocol, in process
// (tests, benchmarks) or as build/tools/wexo-actor-server.
//
//   stream   ROUTER on tcp://HOST:PORT (and ipc://PATH): a hello [0x00][path]
//            gets welcome 1 [name][bus publish endpoint][bus subscribe
//            endpoint] and welcome 2 [UDP endpoint], the endpoints written
//            with '*' for the host; data [peer][payload] goes to the peer as
//            [sender][payload]. An actor's name is its socket identity.
//   bus      XSUB (actors publish) and XPUB (actors subscribe), joined.
//   UDP      registration [u32 0][u8 n][name] answered [u32 0][u32 id][name];
//            data [u32 0][u8 n][peer][payload] or [u32 peer id][payload]
//            relayed as [u32 sender id][payload], a receiver told the
//            sender's binding [u32 own id][u32 id][name] first and the sender
//            told the peer's; an inquiry [u32 own id][u32 id][payload]
//            answered with that id's binding and the datagram again;
//            keep-alives [u32 own id] noted. All numbers little-endian.
//
// Faults on request: hellos dropped or held, the first N registrations
// dropped, and garbage of every frame kind sent around the real frames.
// One thread serves everything; the observers may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wexo::test {

struct ActorServerOptions {
    std::string host = "127.0.0.1";   // of the stream, the bus and UDP (loopback only)
    uint16_t tcpPort = 0;              // 0: a free port
    uint16_t udpPort = 0;
    uint16_t busPublishPort = 0;       // where actors publish (XSUB)
    uint16_t busSubscribePort = 0;     // where actors subscribe (XPUB)
    std::string ipcPath;               // the stream also on ipc://PATH when set
    bool starEndpoints = true;         // "tcp://*:PORT" in the welcomes, else the host
    bool dropHello = false;
    bool holdHello = false;            // answered once releaseHellos() is called
    int dropRegistrations = 0;         // the first N registrations go unanswered
    bool garble = false;
    bool record = true;                // keep every frame for the observers
    std::string udpEndpoint;           // sent in welcome 2 instead of "udp://*:PORT"
    uint32_t firstId = 1;
    std::map<std::string, uint32_t> ids;   // fixed UDP ids by name
};

class ActorServer {
public:
    explicit ActorServer(ActorServerOptions options = {});
    ~ActorServer();
    ActorServer(const ActorServer &) = delete;
    ActorServer &operator=(const ActorServer &) = delete;

    // Binds and starts serving; false (with the reason) when a socket cannot be bound.
    bool start(std::string *why = nullptr);
    void stop();

    std::string tcpEndpoint() const;   // "tcp://HOST:PORT"
    std::string ipcEndpoint() const;   // "ipc://PATH" or ""
    uint16_t udpPort() const { return udpPort_; }
    uint16_t busPublishPort() const { return pubPort_; }
    uint16_t busSubscribePort() const { return subPort_; }
    void releaseHellos();

    struct Hello {
        std::string name, path;
    };
    struct StreamMessage {
        std::string from, to, payload;
    };
    struct Datagram {
        std::string from;    // the registered name of its address, or ""
        std::string bytes;
    };
    std::vector<Hello> hellos() const;
    std::vector<StreamMessage> streamMessages() const;
    std::vector<Datagram> datagrams() const;
    std::vector<std::string> subscriptions() const;   // as the bus saw them: [1|0][topic]
    std::vector<std::string> busMessages() const;     // the frames joined with '|'
    size_t streamCount() const;
    size_t datagramCount() const;
    size_t keepAlives(const std::string &name) const;
    size_t inquiries(const std::string &name) const;
    uint32_t idOf(const std::string &name) const;     // 0 while not registered
    // Raw bytes to a registered actor's UDP address from the server's socket.
    bool sendDatagram(const std::string &name, const std::string &bytes);
    // A raw stream message [frames...] to the actor of that identity.
    void sendStream(const std::string &name, const std::vector<std::string> &frames);

private:
    struct Peer {
        uint32_t id = 0;
        std::string name;
        std::vector<uint8_t> addr;   // sockaddr bytes
        std::set<uint32_t> told;     // ids whose binding this peer has had
    };

    void run();
    void serveRouter();
    void serveBus(void *from, void *to, bool subscriptions);
    void serveUdp();
    void serveCommands();
    void answerHello(const std::string &name, const std::string &path);
    void onDatagram(const uint8_t *data, size_t len, const void *from, unsigned fromLen);
    void relay(Peer &sender, Peer &receiver, const uint8_t *payload, size_t len);
    void tell(Peer &receiver, const Peer &about);
    void toPeer(const Peer &p, const std::string &bytes);
    void garbleDatagrams(const Peer &p);
    void garbleStream(const std::string &name, bool beforeWelcome2);
    std::string busEndpoint(uint16_t port) const;
    Peer *byAddress(const void *addr, unsigned len);
    Peer *byName(const std::string &name);
    Peer *byId(uint32_t id);

    ActorServerOptions o_;
    void *ctx_ = nullptr;
    void *router_ = nullptr;
    void *xsub_ = nullptr;
    void *xpub_ = nullptr;
    void *wakeIn_ = nullptr;    // commands' wake-up, written by callers
    void *wakeOut_ = nullptr;
    int udp_ = -1;
    uint16_t tcpPort_ = 0, udpPort_ = 0, pubPort_ = 0, subPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;   // everything below
    std::vector<Hello> hellos_;
    std::vector<std::string> held_;
    std::vector<StreamMessage> stream_;
    std::vector<Datagram> datagrams_;
    std::vector<std::string> subscriptions_;
    std::vector<std::string> bus_;
    size_t streamCount_ = 0, datagramCount_ = 0;
    std::map<std::string, size_t> keepAlives_, inquiries_;
    std::deque<Peer> peers_;
    uint32_t nextId_ = 1;
    int dropRegistrations_ = 0;
    bool release_ = false;
    std::vector<std::vector<std::string>> outbox_;   // stream frames queued by callers
};

} // namespace wexo::test
