// The network driver's public interfaces: senders, receivers and the driver itself.
//
// A caller names a protocol ("tcp", "tcpp", "udp", ...), gets back a NetSender to send on and
// receives data and state changes through the NetReceiver it supplied. Data arrives on the poll
// thread that owns the socket; onConnReady, onSendReady and onConnClose are queued on that thread
// and delivered with no socket lock held, so a receiver may call back into its sender or the driver.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "Common/Common.h"

namespace Common {

// Traffic class a connection counts under: its family (0, 1) and its kind (2 to 5).
enum NetFlowType { NetFlowIpv4 = 0, NetFlowIpv6 = 1, NetFlowUdp = 2, NetFlowTcp = 3, NetFlowHttp = 4, NetFlowTls = 5 };

// How a TCP connection reaches its peer.
enum ProxyType { ProxyNone = 0, ProxyHttp = 1, ProxyHttpsConnect = 2 };

// TLS flavour.
enum SslType { SslTls = 0, SslGmTls = 1 };

// Live-instance count per class: the counting variants of socket objects, TLS engines and calls
// derive from Countable<Self> and their base class.
template <class T>
class Countable {
public:
    Countable() { _count.fetch_add(1, std::memory_order_relaxed); }
    Countable(const Countable&) { _count.fetch_add(1, std::memory_order_relaxed); }
    ~Countable() { _count.fetch_sub(1, std::memory_order_relaxed); }
    static int count() { return _count.load(); }

private:
    static inline std::atomic<int> _count{0};
};

// Answer of NetSender::bindChannel.
class BindChannel_Result : virtual public Shared {
public:
    virtual void onBindChannel_Result(bool ok, const String& reason, int channel) = 0;
    // The bound channel closed (used by the overlay's senders).
    virtual void onChannelClosed() {}
};

// Sending side of one connection or listen.
class NetSender : virtual public Shared {
public:
    // Default: answers false, "not-implemented", 0 at once.
    virtual void bindChannel(int type, int param, const Handle<BindChannel_Result>& result);
    virtual int send(unsigned flags, int channel, int param, const Stream& data);
    // Queues one message: its size, 0 for an empty one, -1 when refused.
    virtual int send(const Stream& data);
    virtual int send(const unsigned char* data, int len);
    virtual int send(int channel, int param, const Stream& data);
    virtual int send(int channel, int param, const unsigned char* data, int len);
    // Safe to call more than once; the receiver is not told.
    virtual void close() = 0;
    virtual bool isSendReady() = 0;
    virtual bool isClosed() = 0;
    virtual void setBufSize(int sendSize, int recvSize);
    virtual void setParams(const std::map<String, String>& params);
    virtual String getParam(const String& key);
    virtual String protocol() = 0;
    virtual int getSocket() = 0;
    virtual bool getLocal(String& host, int& port) = 0;
    virtual bool getRemote(String& host, int& port);
    ~NetSender() override;
};

// What a caller supplies to receive.
class NetReceiver : virtual public Shared {
public:
    virtual void recv(const unsigned char* data, int len);
    virtual void recv(int channel, int param, const unsigned char* data, int len);
    // A listen offers each accepted connection or new UDP peer; null refuses (closes) it.
    virtual Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender);
    virtual void onConnReady();
    virtual void onSendReady();
    virtual void onConnClose();
    virtual int onTlsVerify(int result);
    virtual String getName();
    ~NetReceiver() override;
};

// The poll thread's view of a socket object.
class NetListener : virtual public Shared {
public:
    virtual void onSend() = 0;
    // True while more data may be waiting.
    virtual bool onReceive() = 0;
    ~NetListener() override;
};

// Result of one host in a batch resolution.
class ResolveResult {
public:
    bool ipv6First = false;
    std::vector<String> ipv4;
    std::vector<String> ipv6;
};

// The user of a packet stream: it owns the datagram path. The stream calls it with its own lock
// released, so the user may call back into the stream.
class StreamReceiver : virtual public Shared {
public:
    // Fill data with the next bytes to send, which start at the given send offset; leave it
    // empty when there is nothing.
    virtual void onIputData(long long offset, Stream& data) = 0;
    // Received bytes, starting at the given receive offset.
    virtual void onOputData(long long offset, Stream& data) = 0;
    // Send this datagram on the path; an empty one means the stream closed itself.
    virtual void onSendPkt(Stream& packet) = 0;
    // The stream restarted; queued data was dropped.
    virtual void onStreamReset(int kbps);
    // The data rate the stream can now carry.
    virtual void onSendWantKbps(int kbps);
    ~StreamReceiver() override;
};
// A reliable, ordered, rate-controlled byte stream over a datagram path its user carries
// (made by NetDriver::stream).
class NetStream : virtual public Shared {
public:
    virtual void close() = 0;
    virtual bool isDisconnect(int ackTimeout, int dataTimeout) = 0;
    virtual bool setKbps(int start, int base, int max) = 0;
    virtual bool setFragTimeout(int ms) = 0;
    virtual bool setFragMtu(int mtu) = 0;
    virtual bool setSendReset() = 0;
    virtual bool sendData(const Stream& data) = 0;
    virtual bool sendData(const unsigned char* data, int len) = 0;
    virtual bool recvPkt(const Stream& packet) = 0;
    virtual bool recvPkt(const unsigned char* data, int len) = 0;
    virtual long long getSendOffset() = 0;
    virtual long long getRecvOffset() = 0;
    virtual bool sendCompleted() = 0;
    virtual void setParam(const String& key, const String& value) = 0;
    virtual String getParam(const String& key) = 0;
    virtual bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int marker) = 0;
    ~NetStream() override;
};
// The user of a socket-less TLS engine: takes decrypted plaintext and ciphertext for the wire.
class SslReceiver : virtual public Shared {
public:
    // Plaintext of one TLS record (at most 16384 bytes).
    virtual void onOputData(const unsigned char* data, int len) = 0;
    // Ciphertext to send; returns the bytes taken, 0 when nothing fits now, negative on failure.
    virtual int onSendPkt(const unsigned char* data, int len) = 0;
    // The handshake completed; false aborts the connection.
    virtual bool onSslReady();
    // Extern decision on an OpenSSL verification error; true accepts.
    virtual bool onSslVerify(int error);
    ~SslReceiver() override;
};
// A TLS engine that owns no socket (made by NetDriver::createNetSsl).
class NetSsl : virtual public Shared {
public:
    virtual void close() = 0;
    // Encrypts and sends plaintext; length 0 only flushes pending ciphertext. Returns the bytes
    // taken, 0 when not taken now, negative when closed or failed.
    virtual int sendData(const unsigned char* data, int len) = 0;
    // Feeds ciphertext from the peer; 1 ready, 0 handshaking or closed, negative on failure.
    virtual int recvPkt(const unsigned char* data, int len) = 0;
    ~NetSsl() override;
};

// The ticks (getCurTicks) at which the UDP datagram this thread is delivering came in at its
// socket, before the thread got round to reading and handling it; getCurTicks() on a thread
// that delivers none. A receiver that times an arrival reads this.
unsigned int getArrivalTicks();

class NetDriver : virtual public Shared {
public:
    // A driver with maxFds sockets per poll set and `polls` poll threads; null on failure.
    static Handle<NetDriver> create(int maxFds, int polls);
    // Process-wide: parks every poll thread and makes sends drop their sockets while set.
    static void setNetSuspend(bool on);

    virtual void setBackground(bool background) = 0;
    virtual void shutdown() = 0;
    virtual uint64_t watchDogCheck(int limitMs) = 0;
    virtual void setDefaultIpv6(bool on) = 0;
    virtual bool getDefaultIpv6() = 0;
    virtual void setNetworkChanged(bool changed, bool down) = 0;
    virtual Handle<NetSender> listen(const String& protocol, const String& host, int port,
                                     const Handle<NetReceiver>& receiver, bool reuse) = 0;
    virtual Handle<NetSender> connect(const String& protocol, const String& localHost, int localPort,
                                      const String& remoteHost, int remotePort, const Handle<NetReceiver>& receiver,
                                      bool reuse) = 0;
    // A packet stream: timestamp mode, start offset (>= 0 without timestamp: offsets survive
    // restarts), payload scrambling.
    virtual Handle<NetStream> stream(const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
                                     bool security) = 0;
    virtual Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type) = 0;
    // A client's engine that checks the peer's certificate against peerHost; drivers without
    // host checks make the plain one.
    virtual Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                        const String& peerHost)
    {
        (void)peerHost;
        return createNetSsl(receiver, client, type);
    }
    virtual void setConfig(const String& key, const String& value) = 0;
    virtual String getConfig(const String& key) = 0;
    virtual double sendAvgKbps(double* values, int* count) = 0;
    virtual double recvAvgKbps(double* values, int* count) = 0;
    virtual int sendAvgPkts(int* values, int* count) = 0;
    virtual int recvAvgPkts(int* values, int* count) = 0;
    virtual long long totalSendBytes(long long* values, int* count) = 0;
    virtual long long totalRecvBytes(long long* values, int* count) = 0;
    virtual long long totalSendPkts(long long* values, int* count) = 0;
    virtual long long totalRecvPkts(long long* values, int* count) = 0;
    virtual void totalReset() = 0;
    virtual bool resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                              bool& ipv6First, int timeoutMs) = 0;
    virtual bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                              int timeoutMs) = 0;
    ~NetDriver() override;
};

} // namespace Common
