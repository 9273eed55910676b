// wexo:sanitize
// A voice channel's packets on the wire: external transport and the
// protection hook both ways, real loopback sockets, the observer codes of
// first packet, timeout and restart, and dead-or-alive.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

bool waitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CodeLog : public VoiceEngineObserver {
public:
    void CallbackOnError(int channel, int errCode) override
    {
        std::lock_guard<std::mutex> l(m);
        codes.emplace_back(channel, errCode);
    }
    int count(int code)
    {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (auto& c : codes)
            n += c.second == code;
        return n;
    }
    std::mutex m;
    std::vector<std::pair<int, int>> codes;
};

// XOR with a key byte; a mode makes it drop (0) or fail (-1).
class XorHook : public Encryption {
public:
    explicit XorHook(uint8_t k) : key(k) {}
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen) override { run(in, out, n, outLen); }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(in, out, n, outLen);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void run(unsigned char* in, unsigned char* out, int n, int* outLen)
    {
        ++calls;
        if (answer != 1) {
            *outLen = answer;
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] = in[i] ^ key;
        *outLen = n;
    }
    uint8_t key;
    std::atomic<int> answer{1};  // 1: XOR, else the length reported
    std::atomic<int> calls{0};
};

// Hands each packet to the peer channel, keeping a copy of the wire bytes.
class Wire : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        const int8_t* p = static_cast<const int8_t*>(data);
        {
            std::lock_guard<std::mutex> l(m);
            rtp.emplace_back(p, p + len);
        }
        if (peer)
            peer->ReceivedRTPPacket(p, len);
        return len;
    }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        const int8_t* p = static_cast<const int8_t*>(data);
        {
            std::lock_guard<std::mutex> l(m);
            rtcp.emplace_back(p, p + len);
        }
        if (peer)
            peer->ReceivedRTCPPacket(p, len);
        return len;
    }
    voe::Channel* peer = nullptr;
    std::mutex m;
    std::vector<std::vector<int8_t>> rtp, rtcp;
};

struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        EXPECT_EQ(0, base->RegisterVoiceEngineObserver(log));
        id = base->CreateChannel();
        scope = new voe::ScopedChannel(impl().channel_manager(), id);
        ch = scope->ChannelPtr();
    }
    ~Engine()
    {
        delete scope;
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    int lastError() { return base->LastError(); }

    // One 20 ms PCMU payload through the channel's RTP/RTCP module.
    int sendPayload(uint32_t ts, int size = 160)
    {
        RtpRtcp* rtp = nullptr;
        ch->GetRtpRtcp(rtp);
        std::vector<uint8_t> payload(static_cast<size_t>(size), 0x55);
        return rtp->SendOutgoingData(kAudioFrameSpeech, 0, ts, payload.data(), static_cast<uint32_t>(size));
    }

    CodeLog log;
    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    int id = -1;
    voe::ScopedChannel* scope = nullptr;
    voe::Channel* ch = nullptr;
};

TEST(ChannelTransport, ExternalTransportWithXorHookBothWays)
{
    Engine a, b;
    Wire wa, wb;
    wa.peer = b.ch;
    wb.peer = a.ch;
    XorHook ha(0x5A), hb(0x5A);
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    ASSERT_EQ(-1, a.ch->RegisterExternalTransport(wa));
    EXPECT_EQ(23088, a.lastError());
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
    ASSERT_EQ(0, a.ch->RegisterExternalEncryption(ha));
    ASSERT_EQ(-1, a.ch->RegisterExternalEncryption(hb));
    EXPECT_EQ(23088, a.lastError());
    ASSERT_EQ(0, b.ch->RegisterExternalEncryption(hb));

    // Sockets refuse while the application transports.
    EXPECT_EQ(-1, a.ch->SetLocalReceiver(12000, 12001, nullptr, nullptr));
    EXPECT_EQ(23029, a.lastError());
    EXPECT_EQ(-1, a.ch->SetLimit(0, 0, 10, 0, 0, 0, 0));
    EXPECT_EQ(23029, a.lastError());
    EXPECT_EQ(-1, a.ch->GetRtpSocket());

    ASSERT_EQ(0, a.ch->StartSend());
    ASSERT_EQ(0, b.ch->StartSend());
    ASSERT_EQ(0, a.ch->StartReceiving());
    ASSERT_EQ(0, b.ch->StartReceiving());

    ASSERT_EQ(0, a.sendPayload(0));
    ASSERT_EQ(0, b.sendPayload(0));
    EXPECT_EQ(1, b.log.count(23081));
    EXPECT_EQ(1, a.log.count(23081));
    ASSERT_EQ(1u, wa.rtp.size());
    // On the wire: version 2 XOR'ed, not the clear header.
    EXPECT_EQ(static_cast<int8_t>(0x80 ^ 0x5A), wa.rtp[0][0]);
    EXPECT_EQ(12 + 160, static_cast<int>(wa.rtp[0].size()));

    // 0 bytes: dropped without error; no packet reaches B's module.
    uint32_t ts = 160;
    hb.answer = 0;
    ASSERT_EQ(0, a.sendPayload(ts));
    EXPECT_EQ(0, b.lastError());

    // Negative: 23226 on the 1st and 101st RTP failure only.
    hb.answer = -1;
    int errors = 0;
    for (int i = 0; i < 150; ++i) {
        ts += 160;
        ASSERT_EQ(0, a.sendPayload(ts));
        errors += b.lastError() == 23226;
    }
    EXPECT_EQ(2, errors);
    // On every RTCP failure.
    const int8_t rr[8] = {int8_t(0x80), int8_t(201), 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        b.ch->ReceivedRTCPPacket(rr, sizeof rr);
        EXPECT_EQ(23226, b.lastError());
    }

    // The sender's hook failing refuses the packet with 23227.
    hb.answer = 1;
    ha.answer = -1;
    EXPECT_EQ(-1, a.ch->SendPacket(a.id, wa.rtp[0].data(), 20, 0, 0));
    EXPECT_EQ(23227, a.lastError());
    ha.answer = 1;

    // Above 1500 bytes the hook is never called: dropped with 23334.
    const int before = hb.calls;
    std::vector<int8_t> big(1501, 0);
    big[0] = int8_t(0x80);
    EXPECT_EQ(0, b.ch->ReceivedRTPPacket(big.data(), static_cast<int32_t>(big.size())));
    EXPECT_EQ(23334, b.lastError());
    EXPECT_EQ(before, hb.calls.load());
    EXPECT_EQ(-1, a.ch->SendPacket(a.id, big.data(), 1501, 0, 0));
    EXPECT_EQ(23334, a.lastError());

    // Without the hook the same traffic flows in the clear.
    ASSERT_EQ(0, a.ch->DeRegisterExternalEncryption());
    ASSERT_EQ(0, b.ch->DeRegisterExternalEncryption());
    ASSERT_EQ(0, a.ch->DeRegisterExternalEncryption());
    EXPECT_EQ(23088, a.lastError());
    ts += 160;
    ASSERT_EQ(0, a.sendPayload(ts));
    EXPECT_EQ(int8_t(0x80), wa.rtp.back()[0]);

    ASSERT_EQ(0, a.ch->StopSend());
    ASSERT_EQ(0, b.ch->StopSend());
    ASSERT_EQ(0, a.ch->DeRegisterExternalTransport());
    ASSERT_EQ(0, b.ch->DeRegisterExternalTransport());
}

TEST(ChannelTransport, BadPacketsAreDroppedNotFatal)
{
    Engine b;
    Wire w;
    XorHook h(0x11);
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(w));
    ASSERT_EQ(0, b.ch->StartReceiving());
    std::vector<int8_t> junk(70000, int8_t(0x33));  // version 0: never RTP
    for (int len : {1, 2, 11, 12, 100, 1500, 1501, 65507, 65535, 65536, 70000}) {
        EXPECT_EQ(0, b.ch->ReceivedRTPPacket(junk.data(), len));
        EXPECT_EQ(0, b.ch->ReceivedRTCPPacket(junk.data(), len));
    }
    EXPECT_EQ(0, b.ch->ReceivedRTPPacket(nullptr, 10));
    ASSERT_EQ(0, b.ch->RegisterExternalEncryption(h));
    for (int len : {1, 12, 1500, 1501, 65507})
        EXPECT_EQ(0, b.ch->ReceivedRTPPacket(junk.data(), len));
    EXPECT_EQ(0, b.log.count(23081));
}

TEST(ChannelTransport, RealSocketsFirstPacketTimeoutAndRestart)
{
    Engine a, b;
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, b.base->SetLocalReceiver(b.id, port));
    // The sender needs its own local port: without one it would bind the
    // destination's port, which B holds on this host.
    ASSERT_EQ(0, a.base->SetLocalReceiver(a.id, wexo::test::freeLoopbackPort(true)));
    ASSERT_EQ(0, b.ch->SetPacketTimeoutNotification(true, 1, 0));
    bool on = false;
    int secs = 0;
    ASSERT_EQ(0, b.ch->GetPacketTimeoutNotification(on, secs));
    EXPECT_TRUE(on);
    EXPECT_EQ(1, secs);
    ASSERT_EQ(0, b.base->StartReceive(b.id));
    ASSERT_EQ(0, a.base->SetSendDestination(a.id, port, "127.0.0.1"));
    ASSERT_EQ(0, a.ch->StartSend());

    // Junk of every size at the socket first: nothing is reported.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> junk(65507, char(0x33));
    for (size_t len : {size_t(1), size_t(12), size_t(1501), size_t(65507)})
        sendto(s, junk.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);

    uint32_t ts = 0;
    auto sendFor = [&](int ms) {
        for (int i = 0; i < ms / 20; ++i, ts += 160) {
            a.sendPayload(ts);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    sendFor(100);
    ASSERT_TRUE(waitFor([&] { return b.log.count(23081) == 1; }, 2000));
    char ip[64] = {};
    int rtpPort = 0, rtcpPort = 0;
    ASSERT_EQ(0, b.ch->GetSourceInfo(rtpPort, rtcpPort, ip));
    EXPECT_STREQ("127.0.0.1", ip);

    // The sender stops: 23035 within 2 s of a 1 s timeout.
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return b.log.count(23035) >= 1; }, 2500));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(2100));
    EXPECT_EQ(0, b.log.count(23082));
    sendFor(40);
    ASSERT_TRUE(waitFor([&] { return b.log.count(23082) == 1; }, 2000));
    EXPECT_EQ(1, b.log.count(23081));
    ASSERT_EQ(0, a.ch->StopSend());
}

class AliveLog : public VoEConnectionObserver {
public:
    void OnPeriodicDeadOrAlive(int, bool alive) override { (alive ? alives : deads)++; }
    std::atomic<int> alives{0}, deads{0};
};

TEST(ChannelTransport, DeadOrAliveCounts)
{
    Engine b;
    Wire w;
    AliveLog obs;
    int dead = -5, alive = -5;
    EXPECT_EQ(-1, b.ch->GetDeadOrAliveCounters(dead, alive));
    EXPECT_EQ(-5, dead);
    ASSERT_EQ(0, b.ch->RegisterDeadOrAliveObserver(obs));
    EXPECT_EQ(-1, b.ch->RegisterDeadOrAliveObserver(obs));
    EXPECT_EQ(23088, b.lastError());
    ASSERT_EQ(0, b.ch->SetPeriodicDeadOrAliveStatus(true, 5));
    bool on = false;
    int secs = 0;
    ASSERT_EQ(0, b.ch->GetPeriodicDeadOrAliveStatus(on, secs));
    EXPECT_TRUE(on);
    EXPECT_EQ(5, secs);

    // Driven directly: dead, RTCP-only (alive while not playing), alive.
    b.ch->OnPeriodicDeadOrAlive(0, kRtpDead);
    b.ch->OnPeriodicDeadOrAlive(0, kRtpNoRtp);
    b.ch->OnPeriodicDeadOrAlive(0, kRtpAlive);
    ASSERT_EQ(0, b.ch->GetDeadOrAliveCounters(dead, alive));
    EXPECT_EQ(1, dead);
    EXPECT_EQ(2, alive);
    EXPECT_EQ(1, obs.deads.load());
    EXPECT_EQ(2, obs.alives.load());

    // Off keeps the sample time for the next enable.
    ASSERT_EQ(0, b.ch->SetPeriodicDeadOrAliveStatus(false, 9));
    ASSERT_EQ(0, b.ch->GetPeriodicDeadOrAliveStatus(on, secs));
    EXPECT_FALSE(on);
    EXPECT_EQ(5, secs);
    EXPECT_EQ(-1, b.ch->GetDeadOrAliveCounters(dead, alive));
    ASSERT_EQ(0, b.ch->DeRegisterDeadOrAliveObserver());
    ASSERT_EQ(0, b.ch->DeRegisterDeadOrAliveObserver());
    EXPECT_EQ(23088, b.lastError());
    b.ch->OnPeriodicDeadOrAlive(0, kRtpDead);
    EXPECT_EQ(1, obs.deads.load());
}

TEST(ChannelTransport, SocketSettings)
{
    Engine a;
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, a.base->SetLocalReceiver(a.id, port));
    EXPECT_EQ(-1, a.ch->EnableIPv6());
    EXPECT_EQ(23088, a.lastError());
    Wire w;
    EXPECT_EQ(-1, a.ch->RegisterExternalTransport(w));
    EXPECT_EQ(23105, a.lastError());
    EXPECT_GE(a.ch->GetRtpSocket(), 0);
    EXPECT_EQ(0, a.ch->SetSendTOS(46, -1, true));
    int dscp = 0, prio = 0;
    bool sso = false;
    ASSERT_EQ(0, a.ch->GetSendTOS(dscp, prio, sso));
    EXPECT_EQ(46, dscp);
    EXPECT_EQ(-1, a.ch->SetSendTOS(64, -1, true));
    EXPECT_EQ(23231, a.lastError());
    ASSERT_EQ(0, a.ch->SetSourceFilter(port + 10, port + 11, "127.0.0.1"));
    int fr = 0, fc = 0;
    char ip[64] = {};
    ASSERT_EQ(0, a.ch->GetSourceFilter(fr, fc, ip));
    EXPECT_EQ(port + 10, fr);
    EXPECT_STREQ("127.0.0.1", ip);
    EXPECT_EQ(0, a.ch->SetLimit(40, 20, 5, 0, 0, 100, 0));
}

} // namespace
