// Stream connection message layout and scrambling (see StreamFrame.h).
#include "Common/CommonI/StreamFrame.h"

#include <string>

namespace Common {

namespace {
void scrambleFrom(Stream& s, int from, Keystream& ks)
{
    int n = 0;
    const unsigned char* src = s.getData(n, 0);
    if (n <= from)
        return;
    // Streams share their bytes: scramble a private copy.
    std::string buf(reinterpret_cast<const char*>(src), static_cast<size_t>(n));
    ks.apply(reinterpret_cast<unsigned char*>(&buf[0]) + from, n - from);
    s = Stream(buf.data(), n);
}
} // namespace

bool StreamFrameCodec::encodeFrame(Stream& frame, int security, uint32_t seed)
{
    if (frame.empty())
        return false;
    int type = frame[0];
    if (security == 2 && !_sendOn && type != 5) {
        UTIL_LOG_IFO("Common", "content:StreamConnectionI::__onSendFragData send non DataKeyExchange data before key "
                               "exchange is done");
        return false;
    }
    bool scramble = security == 1 || (security == 2 && _sendOn && type != _clearType);
    if (scramble) {
        int from = 1;
        if (!_sendOn) {
            _send.reset(seed);
            _sendOn = true;
            Stream body = frame;
            body.cutHead(1);
            Stream out;
            out.putTail(static_cast<unsigned char>(type));
            out.putTail(static_cast<int>(seed));
            out.putTail(body);
            frame = out;
            from = 5;
        }
        scrambleFrom(frame, from, _send);
    }
    if (type == 0xFF)
        COMMON_ASSERT(frame[0] != 0xFF);
    frame.putHead(static_cast<unsigned char>(0xFF));
    frame.putHead(static_cast<unsigned char>(0xFF));
    return true;
}

StreamFrameCodec::RecvKind StreamFrameCodec::decodeMessage(const Stream& message, int security, Stream& out)
{
    int size = message.size();
    if (size == 0)
        return RecvIgnore;
    int n = 0;
    if (isMarked(message.getData(n, 0), size)) {
        Stream frame = message;
        frame.cutHead(2);
        int type = frame[0];
        if (security == 0 || security >= 3) {
            out = frame;
            return RecvFrame;
        }
        if (security == 2 && !_recvOn && type != 5) {
            UTIL_LOG_IFO("Common", "content:StreamConnectionI::__onRecvData recv non DataKeyExchange data before key "
                                   "exchange is done");
            return RecvBeforeKx;
        }
        if (security == 2 && ((!_recvOn && type == 5) || type == _clearType)) {
            out = frame;
            return RecvFrame;
        }
        if (!_recvOn) {
            if (frame.size() <= 4)
                return RecvTooSmall;
            unsigned char b[4];
            for (int i = 0; i < 4; ++i)
                b[i] = frame[1 + i];
            uint32_t seed = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            _recv.reset(seed);
            _recvOn = true;
            Stream body = frame;
            body.cutHead(5);
            body.putHead(static_cast<unsigned char>(type));
            frame = body;
        }
        scrambleFrom(frame, 1, _recv);
        out = frame;
        return RecvFrame;
    }
    out = message;
    decodeOob(out);
    return RecvOob;
}

bool StreamFrameCodec::isMarked(const unsigned char* data, int len)
{
    return len > 2 && data[0] == 0xFF && data[1] == 0xFF && data[2] != 0xFF;
}

void StreamFrameCodec::decodeOob(Stream& data)
{
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF)
        data.cutHead(1);
}

Stream StreamFrameCodec::encodePacket(const Stream& packet)
{
    Stream out = packet;
    if (!packet.empty() && (packet[0] == 0xFE || packet[0] == 0xFF))
        out.putHead(static_cast<unsigned char>(0xFE));
    out.putHead(static_cast<unsigned char>(0xFF));
    out.putHead(static_cast<unsigned char>(0xFF));
    return out;
}

bool StreamFrameCodec::decodeDatagram(const Stream& datagram, Stream& out)
{
    int n = 0;
    const unsigned char* p = datagram.getData(n, 0);
    out = datagram;
    if (!isMarked(p, datagram.size())) {
        decodeOob(out);
        return false;
    }
    out.cutHead(p[2] == 0xFE ? 3 : 2);
    return true;
}

Stream StreamFrameCodec::encodeOob(const Stream& data)
{
    Stream out = data;
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFF)
        out.putHead(static_cast<unsigned char>(0xFF));
    return out;
}

bool StreamFrameCodec::setSecurityParam(int security, uint32_t sendSeed, uint32_t recvSeed, int clearType)
{
    if (security != 2 || _sendOn || _recvOn)
        return false;
    _send.reset(sendSeed);
    _recv.reset(recvSeed);
    _clearType = clearType;
    _sendOn = _recvOn = true;
    return true;
}

} // namespace Common
