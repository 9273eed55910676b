// The STUN association and its listening receiver (see Stun.h).
#include "arc/Client/Stun/Stun.h"

#include <cstdio>
#include <cstring>

#include "Router/P2pMessage.h"

namespace Stun {

using namespace Common;

namespace {

constexpr unsigned kTypeRequest = 0x0001;
// The response type is the request type with 0x0100 set. The attribute codes below are a separate
// number space, so 0x0001 is a request as a message type and a mapped address as an attribute.
constexpr unsigned kTypeResponse = 0x0101;
constexpr unsigned kAttrMapped = 0x0001;
constexpr unsigned kAttrXorMapped = 0x0020;
constexpr unsigned kAttrLifetime = 0x000D;

unsigned get16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

uint32_t get32(const unsigned char* p)
{
    // The casts come before the shifts because a byte promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

// "%d.%d.%d.%d" of four bytes without the print engine, which was most of a response's reading.
String dottedQuad(const unsigned char* a)
{
    char text[16];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = a[i];
        if (v >= 100)
            text[n++] = static_cast<char>('0' + v / 100);
        // Tests the value, not the digit, so an inner zero stays: 105 gives '1', '0', '5', while 7
        // gives only '7'.
        if (v >= 10)
            text[n++] = static_cast<char>('0' + v / 10 % 10);
        text[n++] = static_cast<char>('0' + v % 10);
        text[n++] = i < 3 ? '.' : '\0';
    }
    // n also counted the terminator, hence the - 1.
    return String(text, n - 1);
}

} // namespace

NetSender* StunConn::open() const
{
    return _closed.load(std::memory_order_acquire) ? nullptr : _senderPtr.load(std::memory_order_acquire);
}

void StunConn::setSender(const Handle<NetSender>& sender)
{
    bool unset = false;
    // A null handle returns before the exchange and so does not use up the single assignment. Of
    // several concurrent callers one wins.
    if (!sender || !_senderSet.compare_exchange_strong(unset, true))
        return;
    // The handle is stored before the pointer is released: a thread that gets the pointer from
    // open() finds a socket already kept alive by _sender.
    _sender = sender;
    _senderPtr.store(sender.get(), std::memory_order_release);
}

void StunConn::tidBytes(unsigned char out[12]) const
{
    for (int i = 0; i < 3; ++i)
        put32(out + 4 * i, _tid[i].load(std::memory_order_relaxed));
}

// Rebuilds the request from the stored words, so a repeat carries the same id and an answer to any
// earlier transmission still matches.
void StunConn::sendRequest(NetSender* sender)
{
    unsigned char tid[12], out[kBindRequestSize];
    tidBytes(tid);
    stunBindingRequest(out, tid);
    sender->send(out, kBindRequestSize);
}

void StunConn::bindRequest()
{
    NetSender* sender = open();
    if (!sender)
        return;
    unsigned char tid[12];
    if (!stunTransactionId(tid)) {
        // Without a new id the old request is dropped too, so schd() has nothing to repeat.
        _retries.store(0, std::memory_order_relaxed);
        return;
    }
    for (int i = 0; i < 3; ++i)
        _tid[i].store(get32(tid + 4 * i), std::memory_order_relaxed);
    _retries.store(1, std::memory_order_relaxed);
    _sendTicks.store(getCurTicks(), std::memory_order_relaxed);
    unsigned char out[kBindRequestSize];
    stunBindingRequest(out, tid);
    sender->send(out, kBindRequestSize);
}

void StunConn::schd()
{
    NetSender* sender = open();
    if (!sender)
        return;
    const unsigned retries = _retries.load(std::memory_order_relaxed);
    if (retries < 1 || retries > 3)
        return;
    const unsigned now = getCurTicks();
    // The wait grows with the count and runs from the last transmission: 500, then 1000, then 1500
    // ms, which is 500, 1500 and 3000 ms after the first. The unsigned difference stays right when
    // the tick counter wraps. A count of 4 means given up.
    if (now - _sendTicks.load(std::memory_order_relaxed) < retries * 500)
        return;
    // A datagram of the far end may have ended the request meanwhile.
    unsigned expected = retries;
    // The exchange fails if recv() has set the count to 0 since the load; a plain store would
    // revive a finished request.
    if (!_retries.compare_exchange_strong(expected, retries + 1, std::memory_order_relaxed))
        return;
    _sendTicks.store(now, std::memory_order_relaxed);
    sendRequest(sender);
}

bool StunConn::sendData(const Stream& data)
{
    NetSender* sender = open();
    return sender && sender->send(data) > 0;
}

void StunConn::close()
{
    // The flag is set before the socket closes, so new operations already see null from open(),
    // and only the first caller closes. _sender is not cleared: a thread that fetched the pointer
    // earlier may still be using it.
    if (_closed.exchange(true, std::memory_order_acq_rel))
        return;
    if (NetSender* sender = _senderPtr.load(std::memory_order_acquire))
        sender->close();
}

bool StunConn::getRemote(String& host, int& port)
{
    NetSender* sender = open();
    return sender && sender->getRemote(host, port);
}

bool StunConn::parseIpv4(const String& host, unsigned char out[4])
{
    int v[4] = {-1, -1, -1, -1};
    int used = -1;
    const char* text = host.c_str();
    if (std::sscanf(text, "%d.%d.%d.%d%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 || used < 0 ||
        text[used] != '\0')
        return false;
    for (int i = 0; i < 4; ++i) {
        if (v[i] < 0 || v[i] > 255)
            return false;
        out[i] = static_cast<unsigned char>(v[i]);
    }
    return true;
}

void StunConn::writeBindResponse(unsigned char out[kBindResponseSize], const unsigned char tid[12],
                                 const unsigned char address[4], int port)
{
    put16(out, kTypeResponse);
    // The length field leaves out the 20-byte header: 12 bytes of address attribute and 8 of
    // lifetime make 20.
    put16(out + 2, kBindResponseSize - 20);
    put32(out + 4, kStunMagicCookie);
    std::memcpy(out + 8, tid, 12);
    put16(out + 20, kAttrXorMapped);
    put16(out + 22, 8);
    out[24] = 0;
    out[25] = 1;
    put16(out + 26, static_cast<unsigned>(port) & 0xFFFF);
    std::memcpy(out + 28, address, 4);
    put16(out + 32, kAttrLifetime);
    put16(out + 34, 4);
    put32(out + 36, kBindLifetime);
}

namespace {

// The address bytes (plain, most significant first) and port of the first 0x0020 or 0x0001 of
// length 8 and family 1 among a success response's attributes, or null.
const unsigned char* findBindAddress(const unsigned char* data, int len, int& port)
{
    // Lengths round up to 4 as in every STUN message: a SOFTWARE text of 5 bytes has 3 of padding.
    for (int at = 20; at + 4 <= len;) {
        const unsigned type = get16(data + at);
        const int vlen = static_cast<int>(get16(data + at + 2));
        // The bounds test precedes the read of the family byte. The value starts at at + 4: a zero
        // byte, the family, two bytes of port, four of address.
        if ((type == kAttrXorMapped || type == kAttrMapped) && vlen == 8 && at + 12 <= len && data[at + 5] == 1) {
            port = static_cast<int>(get16(data + at + 6));
            // Points into the datagram, so it is valid only as long as data is.
            return data + at + 8;
        }
        // A length of 5 advances 4 + 8 = 12 bytes. Even a length of 0 advances 4, so the loop ends
        // on any input.
        at += 4 + ((vlen + 3) & ~3);
    }
    return nullptr;
}

} // namespace

bool StunConn::readBindAddress(const unsigned char* data, int len, String& host, int& port)
{
    const unsigned char* address = findBindAddress(data, len, port);
    if (address)
        host = dottedQuad(address);
    return address != nullptr;
}

bool StunConn::isPendingId(const unsigned char* tid) const
{
    for (int i = 0; i < 3; ++i)
        if (get32(tid + 4 * i) != _tid[i].load(std::memory_order_relaxed))
            return false;
    return true;
}

void StunConn::recv(const unsigned char* data, int len)
{
    NetSender* sender = open();
    if (!data || len < 0 || !sender)
        return;
    // Any datagram, even an empty one or plain data, stops the repeats. The id words stay, so an
    // answer arriving after other data is still recognised below.
    _retries.store(0, std::memory_order_relaxed);
    StunListener* listener = _listener.get();
    // Holds a reference for the whole call, since a listener may drop the owner's last handle from
    // inside a callback.
    Handle<StunConn> self(this);
    // The length test comes first, so the cookie and type are read only from a full header. Type 0
    // stands for data.
    const unsigned type = len >= 20 && get32(data + 4) == kStunMagicCookie ? get16(data) : 0;
    if (type == kTypeResponse) {
        int port = 0;
        // A response with a foreign id or without a usable address is swallowed, never passed on
        // as data.
        const unsigned char* address = len > 20 && isPendingId(data + 8) ? findBindAddress(data, len, port) : nullptr;
        if (address && listener)
            listener->onBindReply(self, dottedQuad(address), port);
        return;
    }
    if (type == kTypeRequest) {
        String host;
        int port = 0;
        unsigned char address[4];
        // Without an IPv4 remote address the request is neither answered nor reported.
        if (!sender->getRemote(host, port) || !parseIpv4(host, address))
            return;
        unsigned char out[kBindResponseSize];
        writeBindResponse(out, data + 8, address, port);
        // The answer leaves before the callback, so a listener that closes the association there
        // does not suppress it.
        sender->send(out, kBindResponseSize);
        if (listener)
            listener->onBindRequest(self);
        return;
    }
    if (!listener)
        return;
    // Messages with the cookie but another type also end up here as data.
    Stream s(data, len);
    listener->onRecvData(self, s);
}

Handle<NetReceiver> StunListen::recvConnection(const Handle<NetSender>& sender)
{
    Handle<StunListener> listener = _listener;
    if (!listener || !sender)
        return Handle<NetReceiver>();
    Handle<StunConn> conn = new StunConn(listener);
    // The socket is set before the receiver is returned, because recv() discards datagrams while
    // there is none.
    conn->setSender(sender);
    return conn;
}

} // namespace Stun
