// A video channel's paths beside what they wrap: receive insertion through
// the receiver with an XOR decryption against the RTP module's
// IncomingPacket on the plain packet (target within 1.1x; the hook's own
// XOR is measured alone, and the receiver without one), and a send
// through the sender with encryption and dump off against the same UDP
// send on loopback called directly (target within 1.1x). Compare on one
// core with --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/vie_receiver.h"
#include "video_engine/vie_sender.h"

namespace {

using namespace ruvedor;

constexpr int kPacket = 1200;
constexpr uint8_t kKey = 0x5A;

class Clock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return ms; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u;
        frac = 0;
    }
    uint32_t ms = 100000;
};

class XorDecryption : public Encryption {
public:
    ~XorDecryption() override {}
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* len) override { flip(in, out, n, len); }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* len, const char*, uint16_t) override
    {
        flip(in, out, n, len);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* len) override { flip(in, out, n, len); }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* len, const char*, uint16_t) override
    {
        flip(in, out, n, len);
    }

private:
    // Eight bytes a step, as a stream cipher's keystream XOR would run.
    static void flip(const unsigned char* in, unsigned char* out, int n, int* len)
    {
        constexpr uint64_t key = 0x0101010101010101ull * kKey;
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, in + i, 8);
            w ^= key;
            std::memcpy(out + i, &w, 8);
        }
        for (; i < n; ++i)
            out[i] = in[i] ^ kKey;
        *len = n;
    }
};

// One receiving channel: module, coding module and receiver; packets carry
// rising sequence numbers and time stamps.
struct ReceiveSide {
    ReceiveSide() : module(1, 0, false, &clock), vcm(VideoCodingModule::Create(1)), receiver(1, 0, module, *vcm)
    {
        VideoCodec codec{};
        codec.codecType = kVideoCodecI420;
        std::strcpy(codec.payloadName, "I420");
        codec.payloadType = 99;
        module.RegisterReceivePayload(codec);
        module.RegisterIncomingDataCallback(&receiver);
        module.SetReceivingStatus(true, true);
        packet.assign(kPacket, 0x33);
        packet[0] = 0x80;
        packet[1] = 99;
        packet[8] = 0x11;
    }
    ~ReceiveSide()
    {
        module.RegisterIncomingDataCallback(nullptr);
        VideoCodingModule::Destroy(vcm);
    }
    // The next packet, XOR-ed with `key`.
    const uint8_t* next(uint8_t key)
    {
        ++seq;
        packet[2] = static_cast<uint8_t>((seq >> 8) ^ key);
        packet[3] = static_cast<uint8_t>(seq ^ key);
        packet[7] = static_cast<uint8_t>((seq * 3) ^ key);
        return packet.data();
    }
    Clock clock;
    ModuleRtpRtcpImpl module;
    VideoCodingModule* vcm;
    ViEReceiver receiver;
    std::vector<uint8_t> packet;
    uint16_t seq = 0;
};

void BM_ReceiverInsertXor(benchmark::State& state)
{
    ReceiveSide side;
    XorDecryption xorHook;
    side.receiver.RegisterExternalDecryption(&xorHook);
    // The header bytes that do not change, on the wire as well.
    for (int i : {0, 1, 4, 5, 6, 8, 9, 10, 11})
        side.packet[static_cast<size_t>(i)] ^= kKey;
    for (int i = 12; i < kPacket; ++i)
        side.packet[static_cast<size_t>(i)] ^= kKey;
    for (auto _ : state)
        side.receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(side.next(kKey)), kPacket, nullptr, 0);
}
BENCHMARK(BM_ReceiverInsertXor);

// The receiver's own share: no decryption registered.
void BM_ReceiverInsertPlain(benchmark::State& state)
{
    ReceiveSide side;
    for (auto _ : state)
        side.receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(side.next(0)), kPacket, nullptr, 0);
}
BENCHMARK(BM_ReceiverInsertPlain);

void BM_ModuleIncomingPacket(benchmark::State& state)
{
    ReceiveSide side;
    for (auto _ : state)
        benchmark::DoNotOptimize(side.module.IncomingPacket(side.next(0), kPacket));
}
BENCHMARK(BM_ModuleIncomingPacket);

// A UDP socket on loopback sending to a bound socket nobody reads.
class UdpSink : public Transport {
public:
    UdpSink()
    {
        rx_ = socket(AF_INET, SOCK_DGRAM, 0);
        tx_ = socket(AF_INET, SOCK_DGRAM, 0);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx_, reinterpret_cast<sockaddr*>(&to_), sizeof(to_));
        socklen_t len = sizeof(to_);
        getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len);
    }
    ~UdpSink() override
    {
        close(rx_);
        close(tx_);
    }
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        return static_cast<int>(sendto(tx_, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to_),
                                       sizeof(to_)));
    }
    int SendRTCPPacket(int, const void* data, int len) override { return SendPacket(0, data, len, 0, 0); }

private:
    int rx_, tx_;
    sockaddr_in to_{};
};

void BM_SenderPlain(benchmark::State& state)
{
    UdpSink udp;
    ViESender sender(1, 0);
    sender.RegisterSendTransport(&udp);
    std::vector<uint8_t> packet(kPacket, 0x44);
    for (auto _ : state)
        benchmark::DoNotOptimize(sender.SendPacket(0, packet.data(), kPacket, 0, 0));
}
BENCHMARK(BM_SenderPlain);

void BM_TransportDirect(benchmark::State& state)
{
    UdpSink udp;
    Transport& transport = udp;
    std::vector<uint8_t> packet(kPacket, 0x44);
    for (auto _ : state)
        benchmark::DoNotOptimize(transport.SendPacket(0, packet.data(), kPacket, 0, 0));
}
BENCHMARK(BM_TransportDirect);

} // namespace

namespace {
// The decryption hook by itself, the part of the first pair's gap that is not the receiver's.
void BM_XorAlone(benchmark::State& state)
{
    XorDecryption x;
    std::vector<uint8_t> in(kPacket, 1), out(1600);
    int len = 0;
    for (auto _ : state) {
        x.decrypt(0, in.data(), out.data(), kPacket, &len, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_XorAlone);
} // namespace
