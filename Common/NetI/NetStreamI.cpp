// Packet streams over the reliable channel (see NetStreamI.h).
#include "Common/NetI/NetStreamI.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <cstdint>

// Carries a caller's packets over a Channel and keeps them until they are acknowledged. sendData
// fills send_queue, the channel pulls from it through __sendWantData, and packets then wait in
// unacked until __sendAckedSize releases them; incoming messages pass through __recvData to the
// receiver with their stream offset. The object's own lock guards the state, but TmpUnlock opens
// it around receiver calls, so those use a local handle and state must be checked again
// afterwards. Channel entries that can call back run inside channelCall, which puts off teardown
// and reset until the channel's code has returned.
#define STREAM_LOG(level, text) COMMON_LOG_AT(level, "Network", text)

namespace Common {

namespace {

const long long kMaxQueued = 67108864; // 64 MiB
// Largest piece handed to the channel as one message: the fragment encoder's limit less the seed
// a first scrambled message carries.
const int kMaxPiece = Channel::DATA_MAX_SIZE - 4;

// __close clears ch->user, so callers test it before they come here.
NetStreamI* self(Channel::Channel* ch)
{
    return static_cast<NetStreamI*>(ch->user);
}

// Most significant byte first, 8 bytes at most: the value 0x0102 in 4 bytes goes out as 00 00 01
// 02.
void putBe(Stream& out, unsigned long long v, int bytes)
{
    unsigned char b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    out.putTail(b, bytes);
}

// Reverses putBe. The caller must have checked that pos + bytes lies within the stream.
unsigned long long getBe(const Stream& in, int pos, int bytes)
{
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | in[pos + i];
    return v;
}

// XORs bytes from..end of s with the keystream.
void scramble(Stream& s, int from, Keystream& ks)
{
    // XOR undoes itself, so both directions use this. The two ends must run the same messages
    // through their keystreams in the same order.
    int n = s.size() - from;
    if (n <= 0)
        return;
    Stream head;
    head.putTail(s, 0, from);
    Stream body;
    // The XOR works on a fresh copy, so the packet kept in unacked for resending retains its clear
    // bytes.
    unsigned char* p = body.getTailBuf(n);
    int got = 0;
    const unsigned char* src = s.getData(got, from);
    for (int i = 0; i < n; ++i)
        p[i] = src[i];
    ks.apply(p, n);
    head.putTail(body);
    s.swap(head);
}

// The message leaves now: the ticks, little-endian, over its four bytes at `at` (a copy, so that
// the sender's bytes stay as they were).
void stampTicks(Stream& s, int at)
{
    // s must hold at least at + 4 bytes. Its size does not change, so byte totals and offsets stay
    // valid.
    const unsigned t = getCurTicks();
    const unsigned char b[4] = {static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
                                static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 24)};
    Stream out;
    out.putTail(s, 0, at);
    out.putTail(b, 4);
    out.putTail(s, at + 4, s.size() - at - 4);
    s.swap(out);
}

} // namespace

// Timestamp mode wins over an offset. Without it, an offset of 0 or more turns on offset mode, and
// a negative one gives a plain stream with neither.
NetStreamI::NetStreamI(NetDriverI* drv, const Handle<StreamReceiver>& r, bool ts, long long offset, bool sec)
    : driver(drv), receiver(r), timestamp(ts), security(sec), offset_mode(!ts && offset >= 0),
      base_offset(!ts && offset >= 0 ? offset : 0), created_ticks(getCurTicks())
{
    // The static callbacks find this object through user, and __close cuts that link.
    channel.user = this;
    channel.timestamp = ts ? 1 : 0;
    channel.reset_ready = &__channel_reset_ready;
    channel.send_want_kbps = &__channel_send_want_kbps;
    channel.send_want_data = &__channel_send_want_data;
    channel.send_acked_size = &__channel_send_acked_size;
    channel.send_pkt = &__channel_send_pkt;
    channel.recv_msg = &__channel_recv_data;
    Channel::channel_set_timeout(&channel, ts ? 10 : 0);
}

NetStreamI::~NetStreamI()
{
    RecLock g(this);
    __close(false);
    // A teardown that __close put off is finished here, because the channel's storage goes away
    // with this object.
    if (_pendingUninit) {
        _pendingUninit = false;
        Channel::channel_uninit(&channel);
    }
}

void NetStreamI::start()
{
    RecLock g(this);
    if (driver && !closed)
        driver->fileStream(this, true);
}

// Freeing or resetting the channel while its own code is on the stack would pull state from under
// it. __close and setSendReset therefore only raise a flag while the depth is above 0, and the
// outermost call acts on it. For example, a bad header seen in __recvData closes the stream at
// depth 1, and channel_uninit runs after f returns.
template <class F>
void NetStreamI::channelCall(F f)
{
    ++_channelDepth;
    f();
    if (--_channelDepth > 0)
        return;
    // Uninit comes first and cancels a pending reset, which would otherwise touch a channel
    // already torn down.
    if (_pendingUninit) {
        _pendingUninit = false;
        _pendingReset = false;
        Channel::channel_uninit(&channel);
    }
    if (_pendingReset) {
        _pendingReset = false;
        Channel::channel_set_reset(&channel);
    }
}

void NetStreamI::refile()
{
    if (!driver || closed)
        return;
    // Unacknowledged data counts as busy too, even when nothing new is queued.
    bool busy = channel.need_schd || send_queue.count() > 0 || unacked.count() > 0;
    driver->fileStream(this, busy);
}

void NetStreamI::logSet(const String& what)
{
    STREAM_LOG(2, String("content:set stream ") + String(static_cast<long long>(reinterpret_cast<uintptr_t>(this))) +
                      what);
}

// --- public operations ---------------------------------------------------------------------------

void NetStreamI::close()
{
    RecLock g(this);
    __close(false);
}

bool NetStreamI::isDisconnect(int ackTimeout, int dataTimeout)
{
    RecLock g(this);
    return closed || __isDisconnect(ackTimeout, dataTimeout);
}

bool NetStreamI::setKbps(int start, int base, int max)
{
    RecLock g(this);
    logSet(String(" kbps:") + String(start) + "/" + String(base) + "/" + String(max));
    Channel::channel_set_kbps(&channel, start, base, max);
    return !closed;
}

bool NetStreamI::setFragTimeout(int ms)
{
    RecLock g(this);
    logSet(String(" timeout:") + String(ms));
    Channel::channel_set_timeout(&channel, ms);
    return !closed;
}

bool NetStreamI::setFragMtu(int mtu)
{
    RecLock g(this);
    if (mtu > 0)
        logSet(String(" mtu:") + String(mtu));
    Channel::channel_set_mtu(&channel, mtu);
    return !closed;
}

bool NetStreamI::setSendReset()
{
    RecLock g(this);
    if (closed)
        return false;
    // A receiver may call this from a channel callback, and then the reset waits for channelCall.
    if (_channelDepth > 0)
        _pendingReset = true;
    else
        Channel::channel_set_reset(&channel);
    return true;
}

void NetStreamI::queueData(const Stream& data, NetPacketArray& into)
{
    int n = data.size();
    if (n <= kMaxPiece) {
        into.addPacket(new NetPacket(data));
        return;
    }
    // Each piece travels as a message of its own, so the peer gets several onOputData calls at
    // consecutive offsets. A message of 2 * kMaxPiece + 10 bytes makes three packets, and only the
    // first has _msgStart, which keeps the tick stamp out of the later ones.
    for (int off = 0; off < n; off += kMaxPiece) {
        Stream piece;
        piece.putTail(data, off, kMaxPiece);
        auto* p = new NetPacket(piece);
        p->_msgStart = off == 0;
        into.addPacket(p);
    }
}

bool NetStreamI::sendData(const Stream& data)
{
    if (data.empty())
        return true;
    RecLock g(this);
    // In timestamp mode data is refused until the channel has named a rate through __sendWantKbps.
    if (closed || (timestamp && want_kbps == 0))
        return false;
    // Both queues count together because a reset can move unacked back into send_queue, whose int
    // total must then hold the sum.
    long long queued = static_cast<long long>(send_queue.totalSize()) + unacked.totalSize();
    // The queues count bytes in an int: refuse what would overflow it.
    if (queued > kMaxQueued || queued + data.size() > INT_MAX)
        return false;
    queueData(data, send_queue);
    // The channel gets a chance to pull the data now instead of at the next tick.
    channelCall([&] { Channel::channel_schd(&channel); });
    refile();
    return true;
}

bool NetStreamI::sendData(const unsigned char* data, int len)
{
    if (len <= 0)
        return true;
    return sendData(Stream(data, len));
}

bool NetStreamI::recvPkt(const Stream& packet)
{
    RecLock g(this);
    if (closed)
        return false;
    channelCall([&] { Channel::channel_recv_pkt(&channel, packet); });
    refile();
    return true;
}

bool NetStreamI::recvPkt(const unsigned char* data, int len)
{
    return recvPkt(len > 0 ? Stream(data, len) : Stream());
}

long long NetStreamI::getSendOffset()
{
    RecLock g(this);
    // The offset up to which the peer has acknowledged: base 1000 with 500 sent and 200 of those
    // unacknowledged gives 1300.
    return base_offset + _sendOffset - unacked.totalSize();
}

long long NetStreamI::getRecvOffset()
{
    RecLock g(this);
    return recv_offset;
}

bool NetStreamI::sendCompleted()
{
    RecLock g(this);
    return send_queue.count() == 0 && unacked.count() == 0;
}

void NetStreamI::setParam(const String& key, const String& value)
{
    RecLock g(this);
    if (closed)
        return;
    if (key == "Debug") {
        channel.debug = value == "1";
        logSet(String(" debug:") + value);
    } else if (key == "NeedKx") {
        need_kx = value == "1";
        logSet(String(" needkx:") + value);
    } else if (key == "SendTicksAt") {
        // A number of 0 or more; anything else switches the stamp off.
        const std::string v = value.c_str();
        char* end = nullptr;
        const long at = strtol(v.c_str(), &end, 10);
        // The upper bound keeps the four stamped bytes inside the first piece of a split message.
        // The text "12" gives 12, while "12x" gives -1.
        send_ticks_at = !v.empty() && *end == '\0' && at >= 0 && at <= kMaxPiece - 4 ? static_cast<int>(at) : -1;
        logSet(String(" sendticksat:") + String(send_ticks_at));
    }
}

String NetStreamI::getParam(const String& key)
{
    RecLock g(this);
    if (closed)
        return String();
    Channel::Channel* ch = &channel;
    if (key == "Send.MaxKbps")
        return String(Channel::channel_get_cur_max_kbps(ch));
    if (key == "Send.BaseKbps")
        return String(Channel::channel_get_cur_base_kbps(ch));
    if (key == "Send.SendKbps")
        return String(Channel::channel_get_cur_send_kbps(ch));
    if (key == "Send.DataKbps")
        return String(Channel::channel_get_cur_data_kbps(ch));
    if (key == "Send.DataDelay")
        return String(Channel::channel_get_cur_data_delay(ch));
    // Divides by ten with rounding: 123 gives 12 and 125 gives 13.
    if (key == "Send.Lossrate")
        return String((Channel::channel_get_cur_lossrate(ch) + 5) / 10);
    if (key == "Set.MaxKbps")
        return String(channel.bwctrl.set_max_kbps);
    if (key == "Set.BaseKbps")
        return String(channel.bwctrl.set_base_kbps);
    return String();
}

// Works once, and only on a security stream that already has NeedKx set. The peer has to use the
// same two seeds the other way round. Messages whose first byte equals marker travel unscrambled.
bool NetStreamI::setSecurityParam(unsigned sendSeed, unsigned recvSeed, int marker)
{
    RecLock g(this);
    if (closed || !security || !need_kx || send_scramble || recv_scramble)
        return false;
    clear_type = marker;
    send_key.reset(sendSeed);
    recv_key.reset(recvSeed);
    send_scramble = recv_scramble = true;
    return true;
}

// --- tick, disconnect, close ---------------------------------------------------------------------

void NetStreamI::schd()
{
    RecLock g(this);
    if (closed)
        return;
    if (__isDisconnect(30000, 60000)) {
        __close(true);
        return;
    }
    channelCall([&] { Channel::channel_schd(&channel); });
    // A callback during the channel call may have closed the stream.
    if (closed)
        return;
    refile();
    if (timestamp && want_kbps != 0 && receiver && send_queue.count() > 0 && send_queue.getDelay() >= 1000) {
        // A queue older than a second in timestamp mode is stale media: drop it and say so.
        send_queue.clear();
        Handle<StreamReceiver> r = receiver;
        int k = want_kbps;
        TmpUnlock u(this);
        r->onStreamReset(k);
    }
}

bool NetStreamI::__isDisconnect(int ackTimeout, int dataTimeout)
{
    // Limits the wait for the channel's first ready signal; __resetReady sets created_ticks to 0,
    // which ends this test.
    if (created_ticks != 0 && static_cast<int>(getCurTicks() - created_ticks) > ackTimeout)
        return true;
    return Channel::channel_get_cur_ack_delay(&channel) > ackTimeout ||
           Channel::channel_get_cur_data_delay(&channel) > dataTimeout;
}

void NetStreamI::__close(bool notify)
{
    if (closed)
        return;
    // Cleared first, so that callbacks raised by the uninit, or by channel code still running, do
    // nothing.
    channel.user = nullptr;
    if (_channelDepth > 0)
        _pendingUninit = true;
    else
        Channel::channel_uninit(&channel);
    // The handle is kept locally for the notice below, after the member has been let go.
    Handle<StreamReceiver> r = receiver;
    receiver = nullptr;
    if (driver)
        driver->unfileStream(this);
    // Set before the lock opens, so a close from inside the notice returns at once.
    closed = true;
    // An empty packet tells the receiver that the stream ended by itself. close and the destructor
    // pass false and send no notice.
    if (notify && r) {
        TmpUnlock u(this);
        Stream empty;
        r->onSendPkt(empty);
    }
}

// --- channel callbacks ---------------------------------------------------------------------------

void NetStreamI::__channel_reset_ready(Channel::Channel* ch)
{
    if (ch->user)
        self(ch)->__resetReady();
}

void NetStreamI::__channel_send_want_kbps(Channel::Channel* ch, int kbps)
{
    if (ch->user)
        self(ch)->__sendWantKbps(kbps);
}

void NetStreamI::__channel_send_want_data(Channel::Channel* ch, Stream& out)
{
    if (ch->user)
        self(ch)->__sendWantData(out);
}

void NetStreamI::__channel_send_acked_size(Channel::Channel* ch, uint32_t high, uint32_t low)
{
    // Joins the two halves into one 64-bit count: high 1 and low 5 make 4294967301.
    if (ch->user)
        self(ch)->__sendAckedSize(static_cast<long long>((static_cast<uint64_t>(high) << 32) | low));
}

void NetStreamI::__channel_send_pkt(Channel::Channel* ch, Stream& pkt)
{
    if (ch->user)
        self(ch)->__sendPkt(pkt);
}

void NetStreamI::__channel_recv_data(Channel::Channel* ch, Stream& msg)
{
    if (ch->user)
        self(ch)->__recvData(msg);
}

void NetStreamI::__resetReady()
{
    if (closed)
        return;
    created_ticks = 0;
    // Nothing has moved yet, so this is the first ready signal and there is no state to rewind.
    if (_sendOffset == 0 && recv_offset == 0 && !send_started && !recv_started && !send_scramble && !recv_scramble) {
        want_kbps = 0;
        Handle<StreamReceiver> r = receiver;
        if (r) {
            TmpUnlock u(this);
            r->onStreamReset(0);
        }
        return;
    }
    STREAM_LOG(1, String("content:NetStreamI::__resetReady after start, _sendOffset:") + String(_sendOffset) +
                      ", unacked size:" + String(unacked.totalSize()));
    // Together with the subtraction below this gives the acknowledged offset: base 1000, 500 sent
    // and 200 unacknowledged become 1500 and then 1300.
    base_offset += _sendOffset;
    _sendOffset = 0;
    recv_offset = 0;
    send_started = recv_started = false;
    // Seeds set through setSecurityParam stay in use and both keystreams restart. Otherwise the
    // flags drop, and the next message carries a new seed.
    if (security && need_kx) {
        send_key.restart();
        recv_key.restart();
        send_scramble = recv_scramble = true;
    } else {
        send_scramble = recv_scramble = false;
    }
    if (offset_mode) {
        // Resume at the last acknowledged offset: the unacknowledged bytes go out again.
        base_offset -= unacked.totalSize();
        // Must follow the subtraction, because it empties unacked. The receiver is not told;
        // send_started is false again, so the next message announces the new base_offset to the
        // peer.
        send_queue.insertPackets(unacked);
        return;
    }
    // Without offsets there is no point to resume from, so queued data is dropped and the receiver
    // is told to start over.
    base_offset = 0;
    send_queue.clear();
    unacked.clear();
    want_kbps = 0;
    Handle<StreamReceiver> r = receiver;
    if (r) {
        TmpUnlock u(this);
        r->onStreamReset(0);
    }
}

void NetStreamI::__sendWantKbps(int kbps)
{
    if (closed || !timestamp || kbps == want_kbps)
        return;
    int prev = want_kbps;
    want_kbps = kbps;
    Handle<StreamReceiver> r = receiver;
    if (!r)
        return;
    TmpUnlock u(this);
    // The first rate after 0 arrives as a reset, since sendData was refusing until now. Going from
    // 0 to 500 calls onStreamReset(500), and from 500 to 300 calls onSendWantKbps(300).
    if (prev == 0)
        r->onStreamReset(kbps);
    else
        r->onSendWantKbps(kbps);
}

void NetStreamI::__sendWantData(Stream& out)
{
    if (closed)
        return;
    if (offset_mode && !send_started) {
        // The first message of a run carries only the offset it starts at.
        send_started = true;
        putBe(out, static_cast<unsigned long long>(base_offset), 8);
        return;
    }
    NetPacket* p = send_queue.getPacket(true);
    // With an empty queue the receiver is asked for the data that belongs at this offset. If it
    // gives none, out is left as it came.
    if (!p) {
        Handle<StreamReceiver> r = receiver;
        if (!r)
            return;
        Stream data;
        long long offset = base_offset + _sendOffset;
        {
            TmpUnlock u(this);
            r->onIputData(offset, data);
        }
        if (closed || data.empty())
            return;
        NetPacketArray pieces;
        queueData(data, pieces);
        p = pieces.getPacket(true);
        // The remaining pieces go in front, because sendData may have queued other packets while
        // the lock was open and these bytes belong to the offset just asked for.
        send_queue.insertPackets(pieces);
    }
    send_started = true;
    if (send_ticks_at >= 0 && p->_msgStart && p->_data.size() >= send_ticks_at + 4)
        stampTicks(p->_data, send_ticks_at);
    // Ownership passes to unacked, and commitSize deletes the packet once it is acknowledged.
    unacked.addPacket(p);
    _sendOffset += p->_data.size();
    const Stream& data = p->_data;
    // Without NeedKx every message is scrambled. With it, scrambling waits for setSecurityParam
    // and skips messages that start with the marker byte.
    if (security && (!need_kx || (send_scramble && data[0] != static_cast<unsigned char>(clear_type)))) {
        out.clear();
        // The first byte stays clear so that the receiver can compare it with its marker before
        // unscrambling.
        out.putTail(data, 0, 1);
        // The first scrambled message of a run carries its seed after that byte, so 10 bytes of
        // data go out as 14. This is the room kMaxPiece leaves.
        if (!send_scramble) {
            send_scramble = true;
            unsigned seed = getRand(0xFFFFFFFFu);
            send_key.reset(seed);
            putBe(out, seed, 4);
        }
        int from = out.size();
        out.putTail(data, 1, -1);
        scramble(out, from, send_key);
    } else {
        out = data;
    }
}

void NetStreamI::__sendAckedSize(long long n)
{
    if (closed)
        return;
    // n counts channel bytes since the run began, including the 4-byte seed and the 8-byte offset,
    // which are not user data and must come off first.
    if (security && !need_kx)
        n -= 4;
    if (offset_mode)
        n -= 8;
    // With both heads in use, 500 sent, 300 still in unacked and n = 412, the user bytes
    // acknowledged are 400. That leaves 100 outstanding, so 200 are committed. An acknowledgement
    // of the heads alone gives no positive c.
    long long c = unacked.totalSize() - (_sendOffset - n);
    if (c > 0)
        unacked.commitSize(static_cast<int>(c));
}

void NetStreamI::__sendPkt(Stream& pkt)
{
    if (closed)
        return;
    Handle<StreamReceiver> r = receiver;
    if (!r)
        return;
    TmpUnlock u(this);
    r->onSendPkt(pkt);
}

void NetStreamI::__recvData(Stream& msg)
{
    if (closed)
        return;
    // Counterpart of the offset message in __sendWantData, which sets the position for what
    // follows.
    if (offset_mode && !recv_started) {
        if (msg.size() < 8) {
            STREAM_LOG(1, "content:invalid stream offset");
            __close(true);
            return;
        }
        recv_started = true;
        recv_offset = static_cast<long long>(getBe(msg, 0, 8));
        msg.cutHead(8);
    }
    recv_started = true;
    if (msg.empty())
        return;
    // This condition must match the one in __sendWantData, or the two ends would disagree on which
    // messages are scrambled.
    if (security && (!need_kx || (recv_scramble && msg[0] != static_cast<unsigned char>(clear_type)))) {
        if (!recv_scramble) {
            // The first byte, then the seed; a one-byte message comes as exactly these five bytes.
            if (msg.size() < 5) {
                STREAM_LOG(1, "content:invalid stream security head");
                __close(true);
                return;
            }
            recv_scramble = true;
            recv_key.reset(static_cast<unsigned>(getBe(msg, 1, 4)));
            Stream rest;
            rest.putTail(msg, 0, 1);
            // Skips the seed in bytes 1 to 4, so the 14 bytes received become the 10 that were
            // sent.
            rest.putTail(msg, 5, -1);
            msg.swap(rest);
        }
        scramble(msg, 1, recv_key);
    }
    // Offsets count the user's bytes: a seed counted here would shift every later offset away
    // from the sender's.
    long long offset = recv_offset;
    // Advanced before the lock opens, so getRecvOffset called from inside the upcall already
    // includes this message, while the upcall itself is given the message's start.
    recv_offset += msg.size();
    Handle<StreamReceiver> r = receiver;
    if (!r)
        return;
    TmpUnlock u(this);
    r->onOputData(offset, msg);
}

} // namespace Common
