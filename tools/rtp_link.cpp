#include "tools/rtp_link.h"

#include "system_wrappers/interface/datagram_receive_time.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace ruvedor;

namespace wexo::tools {

uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void RtpFeed::countWire(const uint8_t* p, int32_t n)
{
    if (n < 12 || !wireSsrc)
        return;
    const uint32_t ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
    const uint8_t pt = p[1] & 0x7f;
    if (ssrc != wireSsrc)
        return;
    for (uint8_t skip : wireSkipPts)
        if (pt == skip)
            return;
    const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    std::lock_guard<std::mutex> lock(wireMutex);
    if (!wireStarted) {
        wireStarted = true;
        wireFirst = wireHighest = seq;
    }
    // Extend around the highest seen; the window of one call is far below 2^15.
    int64_t ext = (wireHighest & ~int64_t{0xffff}) | seq;
    if (ext < wireHighest - 0x8000)
        ext += 0x10000;
    else if (ext > wireHighest + 0x8000)
        ext -= 0x10000;
    if (ext < wireFirst)
        return;
    wireHighest = std::max(wireHighest, ext);
    if (!wireSeen[seq]) {
        wireSeen[seq] = true;
        ++wireArrived;
    }
}

RtpFeed::WireCount RtpFeed::wire() const
{
    std::lock_guard<std::mutex> lock(wireMutex);
    WireCount c;
    if (wireStarted) {
        c.expected = static_cast<uint64_t>(wireHighest - wireFirst + 1);
        c.arrived = wireArrived;
    }
    return c;
}

void RtpFeed::IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t fromPort)
{
    rtpBytes += static_cast<uint64_t>(n);
    countWire(reinterpret_cast<const uint8_t*>(p), n);
    {
        std::lock_guard<std::mutex> lock(m);
        if (capture) {
            UdpDatagram d;
            // Stamped when the kernel took it in, as the receiving module
            // stamps it, not when this thread got to it.
            const int64_t sinceStart = std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count() -
                                       CurrentDatagramAgeUs();
            d.timeUs = static_cast<uint32_t>(std::max<int64_t>(sinceStart, 0));
            d.srcPort = fromPort;
            d.dstPort = port;
            d.data.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
            capture->push_back(std::move(d));
        }
    }
    module->IncomingPacket(reinterpret_cast<const uint8_t*>(p), static_cast<uint16_t>(n));
}

void RtpFeed::IncomingRTCPPacket(const int8_t* p, int32_t n, const char*, uint16_t)
{
    module->IncomingPacket(reinterpret_cast<const uint8_t*>(p), static_cast<uint16_t>(n));
}

bool RtpLink::open(int32_t id, bool audio, int delayMs, int lossPct, int capBps, int queuePackets)
{
    // Free ports are picked before they are bound, so another process may
    // take one in between: a few attempts, each with new ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (openOnce(id, audio, delayMs, lossPct, capBps, queuePackets))
            return true;
        close();
    }
    return false;
}

bool RtpLink::openOnce(int32_t id, bool audio, int delayMs, int lossPct, int capBps, int queuePackets)
{
    uint8_t threads = 1;
    tx = RtpRtcp::CreateRtpRtcp(id, 0, audio);
    rx = RtpRtcp::CreateRtpRtcp(id + 1, 0, audio);
    txNet = UdpTransport::Create(id, threads);
    rxNet = UdpTransport::Create(id + 1, threads);
    if (!tx || !rx || !txNet || !rxNet)
        return false;
    txFeed.module = tx;
    rxFeed.module = rx;
    const uint16_t txRtp = freeLoopbackPort(), txRtcp = freeLoopbackPort(), rxRtp = freeLoopbackPort(),
                   rxRtcp = freeLoopbackPort();
    rxFeed.port = rxRtp;
    if (txNet->InitializeReceiveSockets(&txFeed, txRtp, "127.0.0.1", nullptr, txRtcp) != 0 ||
        rxNet->InitializeReceiveSockets(&rxFeed, rxRtp, "127.0.0.1", nullptr, rxRtcp) != 0 ||
        txNet->InitializeSendSockets("127.0.0.1", rxRtp, rxRtcp) != 0 ||
        rxNet->InitializeSendSockets("127.0.0.1", txRtp, txRtcp) != 0 || txNet->StartReceiving() != 0 ||
        rxNet->StartReceiving() != 0)
        return false;
    // Media one way, reports the other way; both through the limiter.
    txNet->SetLimit(delayMs, 0, lossPct, capBps, 0, queuePackets, 0);
    rxNet->SetLimit(delayMs, 0, lossPct, 0, 0, 1000, 0);
    tx->RegisterSendTransport(txNet);
    rx->RegisterSendTransport(rxNet);
    // Initialising resets the RTCP method: it comes after.
    for (RtpRtcp* m : {tx, rx}) {
        m->InitReceiver();
        m->InitSender();
        m->SetReceivingStatus(true, true);
        m->SetRTCPStatus(kRtcpCompound);
    }
    tx->SetCNAME(audio ? "audio-sender@wexo" : "video-sender@wexo");
    rx->SetCNAME(audio ? "audio-receiver@wexo" : "video-receiver@wexo");
    return true;
}

void RtpLink::setLimit(int capBps, int queuePackets, int lossPct)
{
    // Negative values keep the delay, jitter and reordering.
    if (txNet)
        txNet->SetLimit(-1, -1, lossPct, capBps, -1, queuePackets, 0);
}

void RtpLink::close()
{
    for (UdpTransport* t : {txNet, rxNet})
        if (t) {
            t->StopReceiving();
            UdpTransport::Destroy(t);
        }
    RtpRtcp::DestroyRtpRtcp(tx);
    RtpRtcp::DestroyRtpRtcp(rx);
    txNet = rxNet = nullptr;
    tx = rx = nullptr;
}

VideoCodec RtpLink::registerVideo(VideoCodecType type, const char* name, int8_t payloadType,
                                  uint32_t maxBitrateKbps)
{
    VideoCodec codec{};
    codec.codecType = type;
    snprintf(codec.payloadName, sizeof(codec.payloadName), "%s", name);
    codec.payloadType = payloadType;
    codec.maxBitrateKbps = maxBitrateKbps;
    tx->RegisterSendPayload(codec);
    rx->RegisterReceivePayload(codec);
    return codec;
}

void RtpLink::process()
{
    tx->Process();
    rx->Process();
}

} // namespace wexo::tools
