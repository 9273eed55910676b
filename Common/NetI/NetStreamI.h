// Packet stream: a reliable, ordered, rate-controlled byte stream carried by one reliable channel
// over a datagram path that the stream's user owns (recvPkt in, onSendPkt out). Adds send and
// receive queues with byte offsets, restarts that survive channel resets (offset mode),
// optional payload scrambling and the disconnect test; the driver ticks it from two lists.
//
// Threads: the stream's RecMutex guards every field and every channel call. The user is called
// with the lock released. A close or send reset asked while a channel call is under way (from a
// callback, or from another thread while the lock is released) takes effect when that call has
// returned, so no channel frame ever holds packets that were freed under it.
#pragma once

#include "Channel/Channel.h"
#include "Common/Constants.h"
#include "Common/NetI/NetDriverI.h"
#include "Common/NetI/NetPacket.h"

namespace Common {

class NetStreamI : public NetStream, public NetStreamSchd, public RecMutex {
public:
    // driver may be null (a stream ticked by its owner through schd).
    NetStreamI(NetDriverI* driver, const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
               bool security);
    ~NetStreamI() override;
    // Puts the stream on the driver's busy list.
    void start();

    // NetStream
    void close() override;
    bool isDisconnect(int ackTimeout, int dataTimeout) override;
    bool setKbps(int start, int base, int max) override;
    bool setFragTimeout(int ms) override;
    bool setFragMtu(int mtu) override;
    bool setSendReset() override;
    bool sendData(const Stream& data) override;
    bool sendData(const unsigned char* data, int len) override;
    bool recvPkt(const Stream& packet) override;
    bool recvPkt(const unsigned char* data, int len) override;
    long long getSendOffset() override;
    long long getRecvOffset() override;
    bool sendCompleted() override;
    void setParam(const String& key, const String& value) override;
    String getParam(const String& key) override;
    bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int marker) override;

    // The driver's tick.
    void schd() override;

    Handle<NetDriverI> driver;
    Handle<StreamReceiver> receiver;
    bool closed = false;
    bool timestamp;
    bool security;
    bool offset_mode;
    bool need_kx = false;
    Channel::Channel channel;
    long long base_offset;
    long long _sendOffset = 0;
    long long recv_offset = 0;
    bool send_started = false, recv_started = false;
    bool send_scramble = false, recv_scramble = false;
    int clear_type = 0;
    NetPacketArray send_queue;
    NetPacketArray unacked;
    int want_kbps = 0;
    int send_ticks_at = -1; // "SendTicksAt": where each message gets the ticks it left at
    Keystream send_key, recv_key;
    unsigned created_ticks;

private:
    static void __channel_reset_ready(Channel::Channel* ch);
    static void __channel_send_want_kbps(Channel::Channel* ch, int kbps);
    static void __channel_send_want_data(Channel::Channel* ch, Stream& out);
    static void __channel_send_acked_size(Channel::Channel* ch, uint32_t high, uint32_t low);
    static void __channel_send_pkt(Channel::Channel* ch, Stream& pkt);
    static void __channel_recv_data(Channel::Channel* ch, Stream& msg);

    void __resetReady();
    void __sendWantKbps(int kbps);
    void __sendWantData(Stream& out);
    void __sendAckedSize(long long n);
    void __sendPkt(Stream& pkt);
    void __recvData(Stream& msg);
    bool __isDisconnect(int ackTimeout, int dataTimeout);
    void __close(bool notify);
    // Queues data in pieces the fragment encoder takes whole.
    void queueData(const Stream& data, NetPacketArray& into);
    void refile();
    void logSet(const String& what);
    template <class F>
    void channelCall(F f);

    int _channelDepth = 0;     // channel calls under way
    bool _pendingReset = false; // a send reset asked during one
    bool _pendingUninit = false; // a close made during one
};

} // namespace Common
