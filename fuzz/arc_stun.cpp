// Any datagram into a STUN association (StunConn::recv) with a pending request or none, from a
// requester whose address text is part of the input, the clock stepping for the retransmissions.
// Checks what comes out: replies carry a dotted IPv4 address and a 16-bit port, answers are the
// 40-byte response to the request's id, nothing else is sent but requests.
// Input: records of [kind byte][2-byte length][bytes]; kind 0 a datagram, 1 a new request,
// 2 a clock step and schd, 3 the requester's address text.
#include "arc/Client/Stun/Stun.h"
#include "tests/support/stub_sender.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Common;

namespace {

int64_t g_now = 1000000;
int64_t fakeNow() { return g_now; }

class Sender : public wexo::test::StubSender {
public:
    using StubSender::send;
    int send(const unsigned char* data, int len) override
    {
        if (len == Stun::kBindRequestSize) {
            if (data[0] != 0 || data[1] != 1 || data[2] != 0 || data[3] != 0) std::abort();
        } else if (len == Stun::kBindResponseSize) {
            if (data[0] != 1 || data[1] != 1 || data[3] != 20 || std::memcmp(data + 8, lastId, 12) != 0) std::abort();
        } else {
            std::abort();
        }
        return len;
    }
    bool getRemote(String& h, int& p) override
    {
        h = remote.c_str();
        p = 50000;
        return true;
    }
    std::string remote = "192.168.1.20";
    unsigned char lastId[12] = {};
};

class Listener : public Stun::StunListener {
public:
    void onBindRequest(const Handle<Stun::StunConn>&) override {}
    void onBindReply(const Handle<Stun::StunConn>&, const String& host, int port) override
    {
        unsigned char a[4];
        if (!Stun::StunConn::parseIpv4(host, a) || port < 0 || port > 65535) std::abort();
    }
    void onRecvData(const Handle<Stun::StunConn>&, Stream&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setTickSource(&fakeNow);
    Handle<Sender> sender = new Sender;
    Handle<Stun::StunConn> conn = new Stun::StunConn(new Listener);
    conn->setSender(sender.get());
    size_t at = 0;
    while (at + 3 <= size) {
        const int kind = data[at] & 3;
        size_t len = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        const uint8_t* p = data + at;
        at += len;
        switch (kind) {
        case 0:
            if (len >= 20) std::memcpy(sender->lastId, p + 8, 12);
            conn->recv(p, static_cast<int>(len));
            break;
        case 1:
            conn->bindRequest();
            break;
        case 2:
            g_now += len * 37;
            conn->schd();
            break;
        default:
            sender->remote.assign(reinterpret_cast<const char*>(p), len);
            break;
        }
    }
    conn->close();
    setTickSource(nullptr);
    return 0;
}
