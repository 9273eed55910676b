// Call data layer (see CallData.h).
#include "Common/CommonI/CallData.h"

#include <bzlib.h>

#include <vector>

namespace Common {

namespace {

void putBE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t getBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// First step of the output buffer while decompressing; it doubles up to the announced length.
constexpr size_t kUnzipStep = 64 * 1024;

} // namespace

bool zipCallData(Stream& payload)
{
    int len = 0;
    const unsigned char* in = payload.getData(len, 0);
    int capacity = static_cast<int>(static_cast<long long>(len) * 3 / 4);
    if (capacity <= 4)
        return false;
    std::vector<unsigned char> out(capacity);
    putBE32(out.data(), static_cast<uint32_t>(len));
    bz_stream bz{};
    if (BZ2_bzCompressInit(&bz, 1, 0, 0) != BZ_OK)
        return false;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    bz.avail_in = static_cast<unsigned>(len);
    bz.next_out = reinterpret_cast<char*>(out.data() + 4);
    bz.avail_out = static_cast<unsigned>(capacity - 4);
    int rc = BZ2_bzCompress(&bz, BZ_FINISH);
    unsigned left = bz.avail_out;
    unsigned inLeft = bz.avail_in;
    BZ2_bzCompressEnd(&bz);
    if (rc != BZ_STREAM_END || inLeft != 0 || left == 0)
        return false;
    payload = Stream(out.data(), capacity - static_cast<int>(left));
    return true;
}

int unzipCallData(Stream& payload)
{
    int len = 0;
    const unsigned char* in = payload.getData(len, 0);
    if (len < 4)
        return -1;
    uint32_t total = getBE32(in);
    if (total == 0 || total > static_cast<uint32_t>(kMaxCallMessage))
        return -1;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return -2;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + 4));
    bz.avail_in = static_cast<unsigned>(len - 4);
    std::vector<unsigned char> out;
    size_t produced = 0;
    int rc = BZ_OK;
    // One byte of room beyond the announced length shows a stream that expands too far.
    while (rc == BZ_OK) {
        size_t want = std::min<size_t>(size_t(total) + 1, std::max(kUnzipStep, out.size() * 2));
        if (produced == out.size()) {
            if (out.size() >= size_t(total) + 1)
                break;
            out.resize(want);
        }
        bz.next_out = reinterpret_cast<char*>(out.data() + produced);
        bz.avail_out = static_cast<unsigned>(out.size() - produced);
        unsigned before = bz.avail_out;
        unsigned inBefore = bz.avail_in;
        rc = BZ2_bzDecompress(&bz);
        produced += before - bz.avail_out;
        if (rc == BZ_OK && before == bz.avail_out && inBefore == bz.avail_in)
            break; // no progress: truncated input
    }
    unsigned inLeft = bz.avail_in;
    BZ2_bzDecompressEnd(&bz);
    if (rc != BZ_STREAM_END || inLeft != 0 || produced != total)
        return -2;
    payload = Stream(out.data(), static_cast<int>(produced));
    return 0;
}

ConnectionData::ConnectionData() {}

String ConnectionData::siteReason(const char* name, int number) { return String::formatString("/%s:%d", name, number); }

bool ConnectionData::__sendCallData(int type, Stream& payload)
{
    int oldSize = payload.size();
    if (_zipThreshold > 0 && oldSize > _zipThreshold && __zipData(payload)) {
        int newSize = payload.size();
        UTIL_LOG_DBG("Common", "content:compress call data size:" + String(newSize) + "/" + String(oldSize) +
                                   " ratio:" + String(100 - static_cast<int>(static_cast<long long>(newSize) * 100 / oldSize)) +
                                   "% conn:" + getConnectInfo());
        type |= DataZipped;
    }
    return __sendFullData(type, payload);
}

bool ConnectionData::__sendFullData(int type, Stream& payload)
{
    int size = payload.size();
    if (size <= _maxDataSize) {
        Stream message = payload;
        message.putHead(static_cast<unsigned char>(type));
        return __sendOrStoreData(message);
    }
    Stream whole = payload;
    whole.putHead(size);
    int remain = size + 4;
    int pos = 0;
    bool first = true;
    while (remain > 0) {
        int len;
        if (remain >= 2 * _maxDataSize)
            len = _maxDataSize;
        else if (remain > _maxDataSize)
            len = remain / 2;
        else
            len = remain;
        Stream frag;
        int got = frag.putTail(whole, pos, len);
        if (got != len)
            COMMON_ASSERT(frag.size() == len);
        frag.putHead(static_cast<unsigned char>(first ? (type | DataFirstFrag) : DataFrag));
        if (!__sendOrStoreData(frag))
            return false;
        first = false;
        pos += len;
        remain -= len;
    }
    return true;
}

bool ConnectionData::__sendOrStoreData(Stream& message)
{
    if (_security == 3) {
        if (__carrierReady() && _netSsl) {
            int n = 0;
            const unsigned char* p = message.getData(n, 0);
            return _netSsl->sendData(p, n) == n;
        }
    } else if (_security == 2) {
        if (_kxState == -1)
            return false;
        if (_kxState == 3)
            return __onSendFragData(message);
    } else {
        return __onSendFragData(message);
    }
    if (_pendingData.totalSize() > kMaxCallMessage)
        return false;
    _pendingData.addPacket(new NetPacket(message));
    return true;
}

bool ConnectionData::__flushPendingData()
{
    while (NetPacket* p = _pendingData.getPacket(true)) {
        bool ok = __onSendFragData(p->_data);
        delete p;
        if (!ok)
            return false;
    }
    return true;
}

bool ConnectionData::__unzipData(Stream& payload)
{
    int len = 0;
    if (payload.size() >= 4) {
        payload.readStart(0);
        unsigned int v = 0;
        payload.read(v);
        len = static_cast<int>(v);
    }
    int rc = unzipCallData(payload);
    if (rc == -1) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::unzipData invalid length:" + String(len) + ":" + getConnectInfo());
        return false;
    }
    if (rc != 0) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::unzipData invalid stream:" + getConnectInfo());
        return false;
    }
    return true;
}

void ConnectionData::__recvNetData(Stream& message)
{
    if (_security != 3) {
        __recvFragData(message);
        return;
    }
    if (message.empty() || message[0] != DataKeyTls) {
        UTIL_LOG_WRN("Common", "content:ConnectionI::__recvNetData non DataKeyTls: " +
                                   String(message.empty() ? 0 : int(message[0])));
        __close(siteReason("__recvNetData", 1));
        return;
    }
    Handle<NetSsl> ssl = _netSsl;
    int n = 0;
    const unsigned char* p = message.getData(n, 0);
    if (!ssl || ssl->recvPkt(p + 1, n - 1) < 0) {
        UTIL_LOG_ERR("Common", "content:ConnectionI::__recvNetData invalid ssl data, length: " + String(n - 1));
        __close(siteReason("__recvNetData", 2));
        return;
    }
    if (!__carrierReady())
        return;
    // Messages held during the handshake leave now; a message the engine takes in part stays
    // at the front of the store for the next round.
    while (NetPacket* head = _pendingData.getPacket(false)) {
        int len = 0;
        const unsigned char* data = head->_data.getData(len, 0);
        int sent = ssl->sendData(data, len);
        if (sent < 0) {
            UTIL_LOG_ERR("Common", "content:ConnectionI failed to send ssl data: " + String(sent));
            __close(siteReason("__recvNetData", 3));
            return;
        }
        _pendingData.commitSize(sent);
        if (sent < len)
            break;
    }
}

void ConnectionData::__recvFragData(Stream& message)
{
    if (message.empty()) {
        UTIL_LOG_IFO("Common", "content:ConnectionI::__recvFragData data empty:" + getConnectInfo());
        __close(siteReason("__recvFragData", 1));
        return;
    }
    int type = message[0];
    message.cutHead(1);
    int n = _fragBuffer.size();
    if ((type & 0x0F) == DataFrag) {
        if (n >= 1 && static_cast<long long>(n) + message.size() <= _fragTotal) {
            _fragBuffer.putTail(message);
            if (_fragBuffer.size() >= _fragTotal) {
                Stream whole;
                whole.swap(_fragBuffer);
                __recvCallData(_fragType & 0x1F, whole);
            }
            return;
        }
        UTIL_LOG_IFO("Common", "content:ConnectionI::__recvFragData data too big:" + getConnectInfo());
        __close(siteReason("__recvFragData", 2));
        return;
    }
    if (n != 0) {
        _fragBuffer.clear();
        UTIL_LOG_IFO("Common", "content:ConnectionI::__recvFragData frag not completed:" + getConnectInfo());
    }
    if (!(type & DataFirstFrag)) {
        __recvCallData(type & 0x1F, message);
        return;
    }
    _fragType = static_cast<unsigned char>(type);
    if (message.size() < 4) {
        UTIL_LOG_IFO("Common", "content:ConnectionI::__recvFragData data too small:" + getConnectInfo());
        __close(siteReason("__recvFragData", 3));
        return;
    }
    unsigned char head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = message[i];
    uint32_t total = getBE32(head);
    message.cutHead(4);
    if (total >= 1 && total <= static_cast<uint32_t>(kMaxCallMessage) &&
        static_cast<uint32_t>(message.size()) < total) {
        _fragTotal = static_cast<int>(total);
        _fragBuffer = message;
        return;
    }
    UTIL_LOG_IFO("Common", "content:ConnectionI::__recvFragData invalid length:" + getConnectInfo());
    __close(siteReason("__recvFragData", 4));
}

bool ConnectionData::__checkFragAlive()
{
    if (_fragCheckTicks == 0)
        return false;
    unsigned int now = getCurTicks();
    unsigned int elapsed = now - _fragCheckTicks;
    if (elapsed < 10)
        return true;
    int size = _fragBuffer.size();
    bool result;
    if (size < _fragCheckSize) {
        UTIL_LOGFMT_WRN("Common", "content:ConnectionI::__checkFragAlive %d %d data:%s", size, _fragCheckSize,
                        getConnectInfo().c_str());
        result = true;
    } else {
        unsigned int grown = static_cast<unsigned int>(size - _fragCheckSize);
        result = ((grown * 8u / elapsed) / 16u) > 374u;
    }
    _fragCheckSize = size;
    _fragCheckTicks = now;
    return result;
}

} // namespace Common
