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

void PacketSenderI::recv(const unsigned char* data, int len)
{
    // The buffer grows with the bytes that arrive, never by the announced length.
    buf.putTail(data, len);
    for (;;) {
        if (frame_len < 0) {
            if (buf.size() < 4) return;
            unsigned char h[4];
            for (int i = 0; i < 4; ++i) h[i] = buf[i];
            long long n = (static_cast<long long>(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
            buf.cutHead(4);
            if (n < 1 || n > kMaxFrame) {
                onConnClose();
                return;
            }
            frame_len = static_cast<int>(n);
        }
        if (buf.size() < frame_len) return;
        Handle<NetReceiver> r = receiver;
        int avail = 0;
        const unsigned char* p = buf.getData(avail, 0);
        if (r) r->recv(0, 0, p, frame_len);
        buf.cutHead(frame_len);
        frame_len = -1;
    }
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
