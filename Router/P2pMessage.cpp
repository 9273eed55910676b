#include "Router/P2pMessage.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "Common/ValueCodec.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

using namespace wire;

enum {
    Stun_BindingRequest = 0x0001,
    Stun_BindingSuccess = 0x0101,
};

void putHeader(unsigned char* p, int type, int length, const unsigned char tid[12])
{
    put16(p, type);
    put16(p + 2, length);
    put32(p + 4, kStunMagicCookie);
    std::memcpy(p + 8, tid, 12);
}

bool hasCookie(const unsigned char* data, int len) { return len >= 8 && get32(data + 4) == kStunMagicCookie; }

// The id attribute: first pair, second pair, version.
void putIds(unsigned char* p, int firstRouter, int firstClient, int secondRouter, int secondClient)
{
    put16(p, STUN_ATTR_P2P_IDS);
    put16(p + 2, 16);
    put16(p + 4, firstRouter);
    put32(p + 6, static_cast<uint32_t>(firstClient));
    put16(p + 10, secondRouter);
    put32(p + 12, static_cast<uint32_t>(secondClient));
    put32(p + 16, kP2pVersion);
}

} // namespace

void stunBindingRequest(unsigned char out[kStunRequestSize], const unsigned char tid[12])
{
    putHeader(out, Stun_BindingRequest, 0, tid);
}

namespace {

// Each call of the generator costs microseconds whatever the length: ids are cut from a block.
constexpr int kIdBlock = 4080;

std::atomic<unsigned> g_forks{0};

struct IdBlock {
    unsigned char bytes[kIdBlock];
    int used = kIdBlock;
    unsigned forks = 0;
    ~IdBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

} // namespace

bool stunTransactionId(unsigned char tid[12])
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }); });
    thread_local std::unique_ptr<IdBlock> block;
    if (!block)
        block.reset(new IdBlock);
    IdBlock& b = *block;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (b.used + 12 > kIdBlock || b.forks != forks) {
        if (RAND_bytes(b.bytes, kIdBlock) != 1) {
            b.used = kIdBlock;
            std::memset(tid, 0, 12);
            return false;
        }
        b.used = 0;
        b.forks = forks;
    }
    std::memcpy(tid, b.bytes + b.used, 12);
    // What was handed out is not kept.
    std::memset(b.bytes + b.used, 0, 12);
    b.used += 12;
    return true;
}

bool stunReadBindingResponse(const unsigned char* data, int len, const unsigned char tid[12], String& host, int& port)
{
    if (!data || len < 24 || get16(data) != Stun_BindingSuccess) return false;
    if (kStunHeaderSize + get16(data + 2) > len) return false;
    if (get32(data + 4) != kStunMagicCookie || std::memcmp(data + 8, tid, 12) != 0) return false;
    int offset = kStunHeaderSize;
    while (offset + 4 <= len) {
        int type = 0;
        int value = 0;
        char text[kStunTextSize];
        if (stun_decode(data, offset, type, text, value) != 0) return false;
        if (type == STUN_ATTR_MAPPED_ADDRESS || type == STUN_ATTR_XOR_MAPPED_ADDRESS) {
            host = text;
            port = value;
            return true;
        }
    }
    return false;
}

void p2pCheckTransactionId(unsigned char out[12], int pubPort, int prvPort, int peerPubPort, int peerPrvPort)
{
    std::memcpy(out, kP2pCheckPrefix, 4);
    put16(out + 4, pubPort);
    put16(out + 6, prvPort);
    put16(out + 8, peerPubPort);
    put16(out + 10, peerPrvPort);
}

void p2pCheckRequest(unsigned char out[kP2pCheckSize], const unsigned char tid[12], const P2pIds& ids)
{
    putHeader(out, Stun_BindingRequest, 20, tid);
    putIds(out + 20, ids.ownRouter, ids.ownClient, ids.peerRouter, ids.peerClient);
}

P2pCheckKind p2pCheckRead(const unsigned char* data, int len, const P2pIds& ids, const unsigned char tid[12],
                          int& peerVersion)
{
    if (!data || !hasCookie(data, len)) return P2pCheck_Data;
    const int type = get16(data);
    const int msgLen = get16(data + 2);

    if (type == Stun_BindingSuccess) {
        if (len < kStunHeaderSize || std::memcmp(data + 8, tid, 12) != 0) return P2pCheck_Drop;
        if (msgLen > 3 && kStunHeaderSize + msgLen == len && len >= 24) {
            int version = peerVersion;
            int offset = kStunHeaderSize;
            while (offset + 4 <= len) {
                const int at = offset;
                int attr = 0;
                int value = 0;
                char text[kStunTextSize];
                if (stun_decode(data, offset, attr, text, value) != 0) return P2pCheck_Drop;
                if (attr == STUN_ATTR_P2P_IDS && get16(data + at + 2) == 16) version = value;
            }
            peerVersion = version;
        }
        return P2pCheck_Response;
    }

    if (type == Stun_BindingRequest && len >= 12 && std::memcmp(data + 8, kP2pCheckPrefix, 4) == 0) {
        // The answer repeats the whole transaction id.
        if (len < kStunHeaderSize) return P2pCheck_Drop;
        if (msgLen > 3 && kStunHeaderSize + msgLen == len && len >= kP2pCheckSize &&
            get16(data + 20) == STUN_ATTR_P2P_IDS && get16(data + 22) == 16) {
            const unsigned char* v = data + 24;
            if (get16(v) != ids.peerRouter || static_cast<int>(get32(v + 2)) != ids.peerClient ||
                get16(v + 6) != ids.ownRouter || static_cast<int>(get32(v + 8)) != ids.ownClient)
                return P2pCheck_Drop;
            peerVersion = static_cast<int>(get32(v + 12));
        }
        return P2pCheck_Request;
    }
    if (type == Stun_BindingRequest && len >= 12) return P2pCheck_Drop;
    return P2pCheck_Data;
}

int p2pCheckResponse(unsigned char out[kP2pAnswerMaxSize], const unsigned char tid[12], const char* host, int port,
                     int peerVersion, const P2pIds& ids)
{
    putHeader(out, Stun_BindingSuccess, 0, tid);
    put16(out + 20, STUN_ATTR_LIFETIME);
    put16(out + 22, 4);
    put32(out + 24, kP2pLifetime);
    int offset = 28;
    put16(out + 2, offset - kStunHeaderSize);
    stun_encode(out, offset, STUN_ATTR_MAPPED_ADDRESS, host, port);
    stun_encode(out, offset, STUN_ATTR_XOR_MAPPED_ADDRESS, host, port);
    if (peerVersion > 0) {
        putIds(out + offset, ids.ownRouter, ids.ownClient, ids.peerRouter, ids.peerClient);
        offset += 20;
        put16(out + 2, offset - kStunHeaderSize);
    }
    return offset;
}

Stream p2pSyncEncode(const P2pSyncMessage& msg)
{
    OputStreamPtr os = OputStream::create(StreamData);
    os->write(msg.pubHost);
    os->write(msg.pubPort);
    os->write(msg.prvHost);
    os->write(msg.prvPort);
    os->write(msg.ack);
    return os->save();
}

bool p2pSyncDecode(const Stream& data, P2pSyncMessage& msg)
{
    try {
        IputStreamPtr is = IputStream::create(data);
        if (!is || is->type() != StreamData) return false;
        P2pSyncMessage m;
        if (!is->read(m.pubHost) || !is->read(m.pubPort) || !is->read(m.prvHost) || !is->read(m.prvPort) ||
            !is->read(m.ack))
            return false;
        msg = m;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace Common
