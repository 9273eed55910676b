// Packet framing over byte streams: a 4-byte big-endian length (1 to 64 MiB), then the packet.
#include "Common/NetI/NetDriverI.h"

namespace Common {

PacketSenderI::PacketSenderI(const Handle<NetSender>& s, const Handle<NetReceiver>& r) : sender(s), receiver(r) {}

PacketSenderI::PacketSenderI(const Handle<NetSender>& s) : sender(s) {}

PacketSenderI::~PacketSenderI() {}

int PacketSenderI::send(const Stream& packet)
{
    int n = packet.size();
    if (n < 1 || n > kMaxFrame) return -1;
    Handle<NetSender> s = sender;
    if (!s) return -1;
    Stream frame(packet);
    frame.putHead(n);
    return s->send(frame);
}

int PacketSenderI::send(const unsigned char* data, int len)
{
    if (!data || len < 1 || len > kMaxFrame) return -1;
    return send(Stream(data, len));
}

void PacketSenderI::close()
{
    Handle<NetSender> s = sender;
    if (s) s->close();
    sender = 0;
    receiver = 0;
}

bool PacketSenderI::isSendReady()
{
    Handle<NetSender> s = sender;
    return s ? s->isSendReady() : false;
}

bool PacketSenderI::isClosed()
{
    Handle<NetSender> s = sender;
    return s ? s->isClosed() : true;
}

void PacketSenderI::setBufSize(int sendSize, int recvSize)
{
    Handle<NetSender> s = sender;
    if (s) s->setBufSize(sendSize, recvSize);
}

void PacketSenderI::setParams(const std::map<String, String>& params)
{
    Handle<NetSender> s = sender;
    if (s) s->setParams(params);
}

String PacketSenderI::getParam(const String& key)
{
    Handle<NetSender> s = sender;
    return s ? s->getParam(key) : String();
}

String PacketSenderI::protocol()
{
    Handle<NetSender> s = sender;
    return s ? s->protocol() : String();
}

int PacketSenderI::getSocket()
{
    Handle<NetSender> s = sender;
    return s ? s->getSocket() : 0;
}

bool PacketSenderI::getLocal(String& host, int& port)
{
    Handle<NetSender> s = sender;
    return s ? s->getLocal(host, port) : false;
}

bool PacketSenderI::getRemote(String& host, int& port)
{
    Handle<NetSender> s = sender;
    return s ? s->getRemote(host, port) : false;
}

void PacketSenderI::deliver(const unsigned char* p, int n)
{
    Handle<NetReceiver> r = receiver;
    if (r) r->recv(0, 0, p, n); // without an upper receiver the frame is dropped
}

void PacketSenderI::recv(const unsigned char* data, int len)
{
    if (len <= 0) return;
    const unsigned char* p = data;
    size_t n = static_cast<size_t>(len);
    bool buffered = !buf.empty();
    if (buffered) {
        buf.insert(buf.end(), data, data + len);
        p = buf.data();
        n = buf.size();
    }
    for (;;) {
        if (frame_len < 0) {
            if (n < 4) break;
            uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            p += 4;
            n -= 4;
            if (v < 1 || v > static_cast<uint32_t>(kMaxFrame)) {
                buf.clear();
                onConnClose();
                return;
            }
            frame_len = static_cast<int>(v);
        }
        if (n < static_cast<size_t>(frame_len)) break;
        deliver(p, frame_len);
        p += frame_len;
        n -= static_cast<size_t>(frame_len);
        frame_len = -1;
    }
    // Keep the rest (a part of a frame) for the next read.
    if (buffered) {
        buf.erase(buf.begin(), buf.begin() + (p - buf.data()));
    } else {
        buf.assign(p, p + n);
    }
    if (buf.empty() && buf.capacity() > (1u << 20)) std::vector<unsigned char>().swap(buf);
}

void PacketSenderI::onConnReady()
{
    Handle<NetReceiver> r = receiver;
    if (r) r->onConnReady();
}

void PacketSenderI::onSendReady()
{
    Handle<NetReceiver> r = receiver;
    if (r) r->onSendReady();
}

void PacketSenderI::onConnClose()
{
    Handle<NetReceiver> r = receiver;
    if (r) r->onConnClose();
    close();
}

} // namespace Common
