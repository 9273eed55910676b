// The STUN bind exchange of the media session's peer-to-peer attempt: one UDP association
// (StunConn) that asks the far end under which address it sees the socket, answers the same
// question, and passes every other datagram on as data; and the receiver of a listening socket
// (StunListen) that makes an association for every new remote address.
//
// Wire form: the 20-byte binding request (type 0x0001, length 0, the magic cookie, a transaction
// id from OpenSSL's generator, which no off-path sender can guess to forge the answer) and the
// 40-byte success response (type 0x0101, length 20, the request's id,
// attribute 0x0020 with the requester's IPv4 port and address, then 0x000D with 31536000). The
// system's peers write and read the address under 0x0020 plain, where RFC 5389 masks it with the
// cookie: against an RFC server the mapped address reads masked. No authentication and no error
// responses.
//
// Threads: recv runs on the network driver's receive threads; bindRequest, schd and close on the
// owner's threads under the owner's mutex. The fields are atomics or handles set once, so no lock
// of its own; the listener is called with no lock of the association held.
#pragma once

#include <atomic>
#include <cstdint>

#include "Common/Common.h"
#include "Common/Net.h"

namespace Stun {

class StunConn;

constexpr int kBindRequestSize = 20;
constexpr int kBindResponseSize = 40;
constexpr uint32_t kBindLifetime = 31536000;

// What an association reports to its owner.
class StunListener : virtual public Common::Shared {
public:
    // The far end asked for its address (and was answered).
    virtual void onBindRequest(const Common::Handle<StunConn>& conn) = 0;
    // The far end answered this side's request: the address it sees this socket under.
    virtual void onBindReply(const Common::Handle<StunConn>& conn, const Common::String& host, int port) = 0;
    // Any datagram that is no binding message.
    virtual void onRecvData(const Common::Handle<StunConn>& conn, Common::Stream& data) = 0;
    ~StunListener() override {}
};

class StunConn : public Common::NetReceiver {
public:
    explicit StunConn(const Common::Handle<StunListener>& listener) : _listener(listener) {}

    // The socket, given once by whoever opened it (until then every operation does nothing; a
    // later call changes nothing, so the receive threads use it without a copy of the handle).
    void setSender(const Common::Handle<Common::NetSender>& sender);
    Common::Handle<Common::NetSender> sender() const { return _sender; }

    // Sends a new request (a fresh transaction id), replacing a pending one.
    void bindRequest();
    // Sends the pending request again 500, 1500 and 3000 ms after the first, then gives it up.
    void schd();
    bool sendData(const Common::Stream& data);
    // Closes the socket; afterwards every operation does nothing.
    void close();
    bool isClosed() const { return _closed.load(std::memory_order_acquire); }
    // The remote address of the socket; false when it has none.
    bool getRemote(Common::String& host, int& port);

    using Common::NetReceiver::recv;
    void recv(const unsigned char* data, int len) override;

    // Transmissions of the pending request (0: none pending).
    unsigned retries() const { return _retries.load(std::memory_order_relaxed); }

    // The 40-byte response to a request with tid, for a requester at the IPv4 address a.b.c.d
    // (most significant first) and port.
    static void writeBindResponse(unsigned char out[kBindResponseSize], const unsigned char tid[12],
                                  const unsigned char address[4], int port);
    // The mapped address of a success response's attributes (from byte 20 to len): the first
    // 0x0020 or 0x0001 of length 8 and family 1, read plain. False when there is none.
    static bool readBindAddress(const unsigned char* data, int len, Common::String& host, int& port);
    // Four decimal numbers 0..255 with dots and nothing else.
    static bool parseIpv4(const Common::String& host, unsigned char out[4]);

private:
    // The socket while open, else null; _sender keeps it alive as long as the association.
    Common::NetSender* open() const;
    void sendRequest(Common::NetSender* sender);
    void tidBytes(unsigned char out[12]) const;
    // Whether the 12 bytes are the pending request's transaction id.
    bool isPendingId(const unsigned char* tid) const;

    // Never changed after construction: used without a copy.
    const Common::Handle<StunListener> _listener;
    Common::Handle<Common::NetSender> _sender;
    std::atomic<Common::NetSender*> _senderPtr{nullptr};
    std::atomic<bool> _senderSet{false};
    std::atomic<bool> _closed{false};
    std::atomic<unsigned> _retries{0};
    std::atomic<unsigned> _sendTicks{0};
    std::atomic<uint32_t> _tid[3] = {};
};

// Receiver of a listening UDP socket: an association for every new remote address.
class StunListen : public Common::NetReceiver {
public:
    explicit StunListen(const Common::Handle<StunListener>& listener) : _listener(listener) {}
    Common::Handle<Common::NetReceiver> recvConnection(const Common::Handle<Common::NetSender>& sender) override;
    // Drops the listener: later connections are refused.
    void drop() { _listener = Common::Handle<StunListener>(); }

private:
    Common::Handle<StunListener> _listener;
};

} // namespace Stun
