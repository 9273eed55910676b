// wexo:sanitize
// A voice channel's packets on the wire: external transport and the
// protection hook both ways, real loopback sockets, the observer codes of
// first packet, timeout and restart, and dead-or-alive.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/peer_link.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tests/voice_engine/main/source/xor_hook.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/interface/voe_network.h"
#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace channel_transport_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::XorHook;

using wexo::test::waitFor;

// Codes arrive through the engine's callback while the test thread polls count(), so both sides
// take the mutex. The channel is stored but not matched: count() adds up a code over all channels
// of the engine it is registered with.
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
    // Guards codes. Readers go through count(), which holds the lock for the whole scan.
    std::mutex m;
    std::vector<std::pair<int, int>> codes;
};

// Hands each packet to the peer channel, keeping a copy of the wire bytes.
class Wire : public Transport, public wexo::test::voe::PeerLink {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override { return pass(rtp, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return pass(rtcp, data, len); }
    std::mutex m;
    std::vector<std::vector<int8_t>> rtp, rtcp;

private:
    // Both send paths meet here and are told apart by which vector they pass in: the address of
    // kept, compared with that of rtcp, tells deliver() whether the bytes are RTCP.
    int pass(std::vector<std::vector<int8_t>>& kept, const void* data, int len)
    {
        const int8_t* p = static_cast<const int8_t*>(data);
        {
            // The lock covers the copy alone and is gone before deliver(). Delivery enters the
            // peer channel on the sender's thread, and an answer sent from there could come back
            // to this wire; with m still held, the same thread would lock it twice.
            std::lock_guard<std::mutex> l(m);
            kept.emplace_back(p, p + len);
        }
        deliver(&kept == &rtcp, p, len);
        // Reports the full length as sent, whether or not a peer is linked at the moment.
        return len;
    }
};

// Cuts the wires before the engines go, so that a channel's closing RTCP
// never reaches a peer already deleted. Declare the wires before the
// engines and this after them.
struct Unlink {
    Wire* a;
    // Null when the test links just one direction.
    Wire* b;
    ~Unlink()
    {
        // Locals die in reverse order of declaration, so for "Wire wa, wb; Engine a, b; Unlink
        // unlink" the sequence is unlink, b, a, wb, wa: the links are cut while both engines and
        // both wires still exist.
        a->unlink();
        if (b)
            b->unlink();
    }
};

// One initialised engine with a recording audio device, an error log and a single channel. Tests
// reach past the public interfaces through ch, while lastError() reads the code the failed call
// left in the engine. The object owns everything except ch, which is borrowed from scope.
struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        // EXPECT rather than ASSERT, since the ASSERT macros contain a return statement that a
        // constructor does not accept. A failed Init is therefore recorded and construction
        // carries on.
        EXPECT_EQ(0, base->Init(&adm));
        EXPECT_EQ(0, base->RegisterVoiceEngineObserver(log));
        id = base->CreateChannel();
        // Held by pointer so that the destructor can end the channel's scope at a chosen point,
        // ahead of the engine, instead of at member destruction.
        scope = new voe::ScopedChannel(impl().channel_manager(), id);
        ch = scope->ChannelPtr();
    }
    ~Engine()
    {
        // Order matters: first the hold on the channel, then the interface, then the engine that
        // both came from. The members log and adm are destroyed after this body, so the engine can
        // still call them while it shuts down.
        delete scope;
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    int lastError() { return base->LastError(); }

    // One 20 ms PCMU payload through the channel's RTP/RTCP module.
    int sendPayload(uint32_t ts, int size = 160)
    {
        // Starts as null and is filled in by GetRtpRtcp; the module belongs to the channel and is
        // not freed here.
        RtpRtcp* rtp = nullptr;
        ch->GetRtpRtcp(rtp);
        std::vector<uint8_t> payload(static_cast<size_t>(size), 0x55);
        // Type 0 is PCMU in the RTP audio profile. At 8000 samples a second and one byte per
        // sample, 160 bytes last 20 ms, which is why callers move ts on by 160 for the next
        // packet.
        return rtp->SendOutgoingData(kAudioFrameSpeech, 0, ts, payload.data(), static_cast<uint32_t>(size));
    }

    CodeLog log;
    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    int id = -1;
    voe::ScopedChannel* scope = nullptr;
    // Valid for as long as scope exists.
    voe::Channel* ch = nullptr;
};

TEST(ChannelTransport, ExternalTransportWithXorHookBothWays)
{
    Wire wa, wb;
    Engine a, b;
    Unlink unlink{&wa, &wb};
    // Each wire is named after its sender: wa carries what A sends and hands it to B, wb the
    // reverse.
    wa.link(b.ch);
    wb.link(a.ch);
    // XOR undoes itself only with the same key, so both ends get 0x5A: the first header byte 0x80
    // leaves as 0xDA and 0xDA ^ 0x5A is 0x80 again at the receiver.
    XorHook ha(0x5A), hb(0x5A);
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    // A second registration is refused even for the same transport, and the first one stays in
    // force, as the traffic below shows.
    ASSERT_EQ(-1, a.ch->RegisterExternalTransport(wa));
    EXPECT_EQ(23088, a.lastError());
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
    ASSERT_EQ(0, a.ch->RegisterExternalEncryption(ha));
    // The refusal leaves hb unattached, so it can still be given to B two steps on.
    ASSERT_EQ(-1, a.ch->RegisterExternalEncryption(hb));
    EXPECT_EQ(23088, a.lastError());
    ASSERT_EQ(0, b.ch->RegisterExternalEncryption(hb));

    // Sockets refuse while the application transports.
    EXPECT_EQ(-1, a.ch->SetLocalReceiver(12000, 12001, nullptr, nullptr));
    EXPECT_EQ(23029, a.lastError());
    EXPECT_EQ(-1, a.ch->SetLimit(0, 0, 10, 0, 0, 0, 0));
    EXPECT_EQ(23029, a.lastError());
    EXPECT_EQ(-1, a.ch->GetRtpSocket());

    // RTCP off: the wires carry only the packets the test sends.
    for (Engine* e : {&a, &b}) {
        RtpRtcp* rtp = nullptr;
        e->ch->GetRtpRtcp(rtp);
        ASSERT_EQ(0, rtp->SetRTCPStatus(kRtcpOff));
    }
    ASSERT_EQ(0, a.ch->StartSend());
    ASSERT_EQ(0, b.ch->StartSend());
    ASSERT_EQ(0, a.ch->StartReceiving());
    ASSERT_EQ(0, b.ch->StartReceiving());

    // Everything from the module through A's hook, the wire and B's hook to B's receive entry runs
    // within this call, so the logs can be read right after it without waitFor.
    ASSERT_EQ(0, a.sendPayload(0));
    ASSERT_EQ(0, b.sendPayload(0));
    EXPECT_EQ(1, b.log.count(23081));
    EXPECT_EQ(1, a.log.count(23081));
    // Fatal on mismatch because the next checks index the first packet.
    ASSERT_EQ(1u, wa.rtp.size());
    // On the wire: version 2 XOR'ed, not the clear header.
    EXPECT_EQ(static_cast<int8_t>(0x80 ^ 0x5A), wa.rtp[0][0]);
    // 12 bytes of RTP header plus the payload: the hook changes the bytes but not the length.
    EXPECT_EQ(12 + 160, static_cast<int>(wa.rtp[0].size()));

    // 0 bytes: dropped without error; no packet reaches B's module.
    uint32_t ts = 160;
    hb.answer = 0;
    ASSERT_EQ(0, a.sendPayload(ts));
    EXPECT_EQ(0, b.lastError());

    // Negative: 23226 on the 1st and 101st RTP failure only.
    hb.answer = -1;
    // With 150 packets the reports fall on failures 1 and 101; a third would need failure 201. The
    // sum also relies on a code not outliving its read: a lingering 23226 would be counted again
    // on the packets after it.
    int errors = 0;
    for (int i = 0; i < 150; ++i) {
        ts += 160;
        ASSERT_EQ(0, a.sendPayload(ts));
        errors += b.lastError() == 23226;
    }
    EXPECT_EQ(2, errors);
    // On every RTCP failure.
    hb.answer = 1;
    // The RTP answer has just gone back to 1, so from here only the RTCP direction of B's hook
    // fails.
    hb.rtcpAnswer = -1;
    // The shortest well-formed receiver report: version 2 with no report blocks, type 201, length
    // field 1 (32-bit words minus one, so 8 bytes in all), then sender SSRC 1.
    const int8_t rr[8] = {int8_t(0x80), int8_t(201), 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        b.ch->ReceivedRTCPPacket(rr, sizeof rr);
        EXPECT_EQ(23226, b.lastError());
    }

    // The sender's hook failing refuses the packet with 23227.
    hb.rtcpAnswer = 1;
    ha.answer = -1;
    // Calls the channel's transport entry directly, so the refusal is seen as its return value
    // instead of through the RTP module. Any 20 bytes would do, since the hook fails before they
    // could reach the wire.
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
    // The two directions report the same code but differ in their result: receiving swallows the
    // packet with 0, sending returns -1 to the caller.
    EXPECT_EQ(-1, a.ch->SendPacket(a.id, big.data(), 1501, 0, 0));
    EXPECT_EQ(23334, a.lastError());

    // Without the hook the same traffic flows in the clear.
    ASSERT_EQ(0, a.ch->DeRegisterExternalEncryption());
    ASSERT_EQ(0, b.ch->DeRegisterExternalEncryption());
    // Deregistering twice still succeeds; the second call merely leaves 23088 as the last error.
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

// Two channels whose transports hand each packet straight to the other
// channel, both sending at once: each send used to hold its channel's
// callback lock while the other channel's receive took its own, a deadlock
// in the making (ThreadSanitizer reports the inversion at once).
TEST(ChannelTransport, CrossDeliveringTransportsSendAtOnce)
{
    Wire wa, wb;
    Engine a, b;
    Unlink unlink{&wa, &wb};
    wa.link(b.ch);
    wb.link(a.ch);
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
    // Many sends per side, so that the two threads overlap inside each other's channel again and
    // again rather than by luck once.
    constexpr int kSends = 5000;
    std::atomic<int> done{0};
    // Runs on both threads, each with its own engine. The same header (version 2, type 0, sequence
    // 1, timestamp 160, SSRC 7) goes out every time; receiving is not started here and the packets
    // are counted on the wires.
    auto sender = [&](Engine& e) {
        const uint8_t rtp[12] = {0x80, 0, 0, 1, 0, 0, 0, 160, 0, 0, 0, 7};
        for (int i = 0; i < kSends; ++i) e.ch->SendPacket(e.id, rtp, sizeof(rtp), 0, 0);
        ++done;
    };
    std::thread ta(sender, std::ref(a)), tb(sender, std::ref(b));
    // Watches a counter instead of joining at once, because join() on a deadlocked thread would
    // hang the test program with no message.
    if (!waitFor([&] { return done.load() == 2; }, 60000)) {
        ADD_FAILURE() << "the two sends deadlocked";
        // _Exit runs no destructors. Leaving normally would destroy two joinable std::thread
        // objects, which ends in std::terminate, and would tear down engines that the threads are
        // still inside.
        std::_Exit(1);  // the threads never return
    }
    ta.join();
    tb.join();
    // Both senders are joined, so the vectors are read without the wires' mutexes.
    EXPECT_EQ(wa.rtp.size(), size_t{kSends});
    EXPECT_EQ(wb.rtp.size(), size_t{kSends});
}

// Holds a send inside the transport until released; or deregisters its own
// channel's transport from inside the send.
class GateWire : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override
    {
        // Set before anything can block, so that a test seeing it knows the channel has already
        // entered the transport.
        inside = true;
        if (self) self->DeRegisterExternalTransport();
        while (!open) std::this_thread::yield();
        return len;
    }
    // RTCP passes without touching the gate, so a report from the engine can neither set inside
    // nor get stuck.
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::atomic<bool> inside{false}, open{false};
    // When set, SendPacket deregisters through this channel, on the very thread that is sending.
    voe::Channel* self = nullptr;
};

// After deregistering returns the application may free its transport: a
// send still inside it is waited for, but a transport that deregisters
// itself from inside its own send is not kept waiting on itself.
TEST(ChannelTransport, DeregisteringWaitsForTheSendsInFlight)
{
    Engine a;
    const uint8_t rtp[12] = {0x80, 0, 0, 1, 0, 0, 0, 160, 0, 0, 0, 7};
    {
        // The gate lives in an inner block and dies before the engine. That is allowed because the
        // deregistration has returned by the end of the block and the channel no longer refers to
        // it.
        GateWire gate;
        ASSERT_EQ(0, a.ch->RegisterExternalTransport(gate));
        std::thread s([&] { a.ch->SendPacket(a.id, rtp, sizeof(rtp), 0, 0); });
        // Deregistration must not start before the send is inside; if it came first, there would
        // be no send in flight to wait for.
        ASSERT_TRUE(waitFor([&] { return gate.inside.load(); }));
        std::atomic<bool> returned{false};
        std::thread d([&] {
            a.ch->DeRegisterExternalTransport();
            returned = true;
        });
        // A correct channel uses up the full 200 ms here: the absence of a return can only be
        // shown by waiting. The 200 ms are therefore a fixed cost of the test.
        EXPECT_FALSE(waitFor([&] { return returned.load(); }, 200)) << "returned with a send in the transport";
        // Opening the gate lets the send finish, which in turn lets the deregistration return;
        // both threads can then be joined.
        gate.open = true;
        EXPECT_TRUE(waitFor([&] { return returned.load(); }));
        s.join();
        d.join();
    }
    {
        GateWire gate;
        gate.self = a.ch;
        // Opened in advance, so the one thing that could hold this send is its own deregistration.
        gate.open = true;
        ASSERT_EQ(0, a.ch->RegisterExternalTransport(gate));
        std::atomic<bool> sent{false};
        // On a thread of its own so that the test thread stays free to notice a hang and report
        // it.
        std::thread s([&] {
            a.ch->SendPacket(a.id, rtp, sizeof(rtp), 0, 0);
            sent = true;
        });
        if (!waitFor([&] { return sent.load(); })) {
            ADD_FAILURE() << "a transport deregistering itself waits on itself";
            std::_Exit(1);
        }
        s.join();
    }
}

TEST(ChannelTransport, BadPacketsAreDroppedNotFatal)
{
    // Declared before the engine and still registered when the test ends, so it must outlive the
    // engine that holds it.
    Wire w;
    Engine b;
    XorHook h(0x11);
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(w));
    ASSERT_EQ(0, b.ch->StartReceiving());
    // 0x33 is 0011 0011 in binary; the top two bits, the RTP version, are 00. The buffer is as
    // long as the largest length below, so no call reads past its end.
    std::vector<int8_t> junk(70000, int8_t(0x33));  // version 0: never RTP
    // Lengths sit on edges: 11 and 12 around the RTP header size, 1500 and 1501 around the hook's
    // limit, 65507 as the largest UDP payload over IPv4, 65535 and 65536 where a 16-bit length
    // would wrap.
    for (int len : {1, 2, 11, 12, 100, 1500, 1501, 65507, 65535, 65536, 70000}) {
        EXPECT_EQ(0, b.ch->ReceivedRTPPacket(junk.data(), len));
        EXPECT_EQ(0, b.ch->ReceivedRTCPPacket(junk.data(), len));
    }
    EXPECT_EQ(0, b.ch->ReceivedRTPPacket(nullptr, 10));
    // Repeats the drop with the hook in the path. 0x33 ^ 0x11 is 0x22, whose top bits are again
    // 00, so the junk does not turn into RTP by being decrypted.
    ASSERT_EQ(0, b.ch->RegisterExternalEncryption(h));
    for (int len : {1, 12, 1500, 1501, 65507})
        EXPECT_EQ(0, b.ch->ReceivedRTPPacket(junk.data(), len));
    // Not one of these packets counted as the first packet of a stream.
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
    // B listens before A sends, so the first packets are not lost to a socket nobody reads.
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
    // Again version 0 in the first byte, and sized for the largest datagram IPv4 UDP can carry.
    std::vector<char> junk(65507, char(0x33));
    for (size_t len : {size_t(1), size_t(12), size_t(1501), size_t(65507)})
        sendto(s, junk.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);

    uint32_t ts = 0;
    // Paces packets in real time, ms / 20 of them: 100 ms sends 5, 40 ms sends 2. ts is captured
    // by reference and runs on between calls, so the restart continues the old timeline at 5 x 160
    // = 800.
    auto sendFor = [&](int ms) {
        for (int i = 0; i < ms / 20; ++i, ts += 160) {
            a.sendPayload(ts);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    sendFor(100);
    // Packets come in over a socket here, so the code is waited for instead of being read straight
    // after the send.
    ASSERT_TRUE(waitFor([&] { return b.log.count(23081) == 1; }, 2000));
    char ip[64] = {};
    int rtpPort = 0, rtcpPort = 0;
    ASSERT_EQ(0, b.ch->GetSourceInfo(rtpPort, rtcpPort, ip));
    EXPECT_STREQ("127.0.0.1", ip);

    // The sender stops: 23035 within 2 s of a 1 s timeout.
    const auto stop = std::chrono::steady_clock::now();
    // The wait is longer than the 2100 ms bound below on purpose: a late report then fails with
    // its own check instead of looking like one that never came.
    ASSERT_TRUE(waitFor([&] { return b.log.count(23035) >= 1; }, 2500));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(2100));
    // The restart code must not appear until packets flow again.
    EXPECT_EQ(0, b.log.count(23082));
    sendFor(40);
    ASSERT_TRUE(waitFor([&] { return b.log.count(23082) == 1; }, 2000));
    // Resuming after a timeout is reported as a restart alone; the first-packet code is not raised
    // a second time.
    EXPECT_EQ(1, b.log.count(23081));
    ASSERT_EQ(0, a.ch->StopSend());
}

class AliveLog : public VoEConnectionObserver {
public:
    // Picks one of the two counters by the flag and increments it; they are atomic because the
    // callback need not run on the test's thread.
    void OnPeriodicDeadOrAlive(int, bool alive) override { (alive ? alives : deads)++; }
    std::atomic<int> alives{0}, deads{0};
};

TEST(ChannelTransport, DeadOrAliveCounts)
{
    Wire w;
    Engine b;
    AliveLog obs;
    // Starts at a value no counter can take, so the check after the refused call shows that the
    // output was left alone.
    int dead = -5, alive = -5;
    EXPECT_EQ(-1, b.ch->GetDeadOrAliveCounters(dead, alive));
    EXPECT_EQ(-5, dead);
    ASSERT_EQ(0, b.ch->RegisterDeadOrAliveObserver(obs));
    EXPECT_EQ(-1, b.ch->RegisterDeadOrAliveObserver(obs));
    EXPECT_EQ(23088, b.lastError());
    // The 5 s period also keeps the engine's own reports out of the way: the direct calls below
    // are done long before a first periodic one could add to the counts.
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
    // With the observer gone the event is still accepted, but the observer's count stays at 1.
    b.ch->OnPeriodicDeadOrAlive(0, kRtpDead);
    EXPECT_EQ(1, obs.deads.load());
}

TEST(ChannelTransport, SocketSettings)
{
    Engine a;
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    // Must come first: with local sockets set up, the channel refuses both IPv6 (23088) and an
    // external transport (23105). This is the reverse of the external transport test, where the
    // transport makes the sockets refuse.
    ASSERT_EQ(0, a.base->SetLocalReceiver(a.id, port));
    EXPECT_EQ(-1, a.ch->EnableIPv6());
    EXPECT_EQ(23088, a.lastError());
    Wire w;
    EXPECT_EQ(-1, a.ch->RegisterExternalTransport(w));
    EXPECT_EQ(23105, a.lastError());
    EXPECT_GE(a.ch->GetRtpSocket(), 0);
    // A DSCP is a six-bit field, 0 to 63, so 46 is taken and 64 below is the first value refused.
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

namespace {

// 10 ms of a 700 Hz tone at the rate, from sample index n on.
void toneFrame(AudioFrame& f, int rate, long n)
{
    f.sample_rate_hz_ = rate;
    // A hundredth of a second of samples: 480 at 48000 Hz, 160 at 16000 Hz.
    f.samples_per_channel_ = static_cast<uint16_t>(rate / 100);
    f.num_channels_ = 1;
    // Adding n to the index keeps the phase running from frame to frame. Restarting at 0 each time
    // would put a jump at frame borders whenever a frame holds no whole number of periods.
    for (int i = 0; i < rate / 100; ++i)
        f.data_[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 700.0 * double(n + i) / rate));
}

// SNR in dB of x against the best-fitting 700 Hz sine.
double toneSnr(const std::vector<double>& x, int rate)
{
    // Correlating with a sine and a cosine finds amplitude and phase together, so neither the
    // delay nor the gain of the path counts as noise. x must not be empty, since the sums are
    // divided by its size.
    double ss = 0, sc = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        ss += x[i] * std::sin(2 * M_PI * 700.0 * double(i) / rate);
        sc += x[i] * std::cos(2 * M_PI * 700.0 * double(i) / rate);
    }
    // The mean of sin squared is one half, hence the factor 2: a pure 8000 sin gives ss = 8000 x N
    // / 2 and so a = 8000, b = 0. This is exact when x spans whole periods.
    const double a = 2 * ss / double(x.size()), b = 2 * sc / double(x.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double fit = a * std::sin(2 * M_PI * 700.0 * double(i) / rate) +
                           b * std::cos(2 * M_PI * 700.0 * double(i) / rate);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    // The small constant keeps a perfect match from dividing by zero.
    return 10 * std::log10(sig / (err + 1e-9));
}

// A sends with the codec through wa to B, which receives through wb and plays.
void sendsTo(Engine& a, Engine& b, Wire& wa, Wire& wb, const char* name, int freq, CodecInst& codec)
{
    // ASSERT failures here return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well. wb is registered but not linked: a test that wants
    // B's packets to reach A links it itself.
    wa.link(b.ch);
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
    // Fills codec from the name and rate; the caller gets it back and compares its pltype with the
    // packets on the wire.
    ASSERT_EQ(0, AudioCodingModule::Codec(name, codec, freq));
    ASSERT_EQ(0, a.ch->SetSendCodec(codec));
    ASSERT_EQ(0, a.ch->StartSend());
    ASSERT_EQ(0, b.ch->StartReceiving());
    ASSERT_EQ(0, b.ch->StartPlayout());
}

struct CodecCase {
    const char* name;
    int freq;
    // Each step is 20 ms at the codec's RTP clock, which need not be its sampling rate: G722
    // samples at 16000 Hz but counts at 8000 (160), opus counts at 48000 (960), AMR-WB at 16000
    // (320).
    int rtpStep;    // RTP timestamp step per packet
    double minSnr;  // dB of the tone after the round trip
};

class ChannelMedia : public ::testing::TestWithParam<CodecCase> {};

// A sends a tone every 10 ms through an external transport into B, which
// plays it out: payload type, sequence and timestamp steps on the wire, and
// the tone on B's playout frames.
TEST_P(ChannelMedia, ToneCrossesTwoEngines)
{
    const CodecCase c = GetParam();
    Wire wa, wb;
    Engine a, b;
    Unlink unlink{&wa, &wb};
    wb.link(a.ch);
    CodecInst codec;
    ASSERT_NO_FATAL_FAILURE(sendsTo(a, b, wa, wb, c.name, c.freq, codec));

    const int rate = 48000;
    AudioFrame in, out;
    std::vector<double> played;
    // 150 ticks of 10 ms make 1.5 s. The first 50 are left out while the stream starts up; the
    // other 100 give 48000 samples, exactly one second and 700 whole periods for the sine fit.
    for (int tick = 0; tick < 150; ++tick) {
        toneFrame(in, rate, long(tick) * rate / 100);
        ASSERT_EQ(0, a.ch->Demultiplex(in));
        ASSERT_EQ(0, a.ch->PrepareEncodeAndSend(rate));
        // Zero or more is enough, because a packet holds 20 ms and a tick brings 10: some calls
        // just collect samples.
        ASSERT_GE(a.ch->EncodeAndSend(true, true), 0);
        // An input as well as an output: it tells GetAudioFrame which rate to deliver, so it is
        // set again before each pull.
        out.sample_rate_hz_ = rate;
        ASSERT_EQ(0, b.ch->GetAudioFrame(b.id, out));
        ASSERT_EQ(rate / 100, out.samples_per_channel_);
        // Samples are interleaved, so stepping by num_channels_ takes the first channel whether
        // the frame is mono or stereo.
        if (tick >= 50)
            for (int i = 0; i < out.samples_per_channel_; ++i)
                played.push_back(out.data_[i * out.num_channels_]);
    }
    EXPECT_GE(toneSnr(played, rate), c.minSnr) << c.name << " packets " << wa.rtp.size();

    std::vector<std::vector<int8_t>> sent;
    {
        std::lock_guard<std::mutex> l(wa.m);
        sent = wa.rtp;
    }
    // Keeps the loop below from passing on an empty or nearly empty capture.
    ASSERT_GT(sent.size(), 10u);
    for (size_t i = 1; i < sent.size(); ++i) {
        const auto& p = sent[i];
        const auto& q = sent[i - 1];
        // The mask removes the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(codec.pltype, p[1] & 0x7F);
        // Big-endian, built from signed bytes: without the uint8_t cast a byte such as 0xFF would
        // widen to -1 and fill the upper bits. The uint16_t in the comparison below lets 65535 be
        // followed by 0.
        const uint16_t seq = uint16_t((uint8_t(p[2]) << 8) | uint8_t(p[3]));
        const uint16_t seq0 = uint16_t((uint8_t(q[2]) << 8) | uint8_t(q[3]));
        EXPECT_EQ(uint16_t(seq0 + 1), seq);
        auto ts = [](const std::vector<int8_t>& v) {
            return (uint32_t(uint8_t(v[4])) << 24) | (uint32_t(uint8_t(v[5])) << 16) |
                   (uint32_t(uint8_t(v[6])) << 8) | uint8_t(v[7]);
        };
        // Unsigned 32-bit subtraction, so the step is right even when the timestamp wraps between
        // two packets.
        EXPECT_EQ(uint32_t(c.rtpStep), ts(p) - ts(q));
    }

    // Output mute silences what B plays, not what A sends.
    ASSERT_EQ(0, b.ch->SetOutputMute(true));
    toneFrame(in, rate, 0);
    a.ch->Demultiplex(in);
    a.ch->PrepareEncodeAndSend(rate);
    a.ch->EncodeAndSend(true, true);
    out.sample_rate_hz_ = rate;
    ASSERT_EQ(0, b.ch->GetAudioFrame(b.id, out));
    for (int i = 0; i < out.samples_per_channel_; ++i)
        ASSERT_EQ(0, out.data_[i]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChannelMedia,
                         ::testing::Values(CodecCase{"PCMU", 8000, 160, 25}, CodecCase{"PCMA", 8000, 160, 25},
                                           CodecCase{"G722", 16000, 160, 20}, CodecCase{"AMR-WB", 16000, 320, 10},
                                           CodecCase{"opus", 16000, 960, 15}),
                         [](const auto& i) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so "AMR-WB" becomes AMRWB.
                             std::string n = i.param.name;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST(ChannelMediaTables, RedundancyDecisionAndLossSmoothing)
{
    // Rows stand in pairs on either side of an edge. With N 0, 59 gives 100 and 60 gives 200,
    // while 34 gives 0 and 35 gives 100. L and F are not added: 34 with 34 still gives 0, and
    // either one reaching the edge is enough. N lowers edges: with N 1, 30 already gives 100, and
    // with N 2, 50 gives 200.
    struct {
        int L, F, N, R;
    } redundancy[] = {
        {40, 0, 0, 100}, {59, 0, 0, 100}, {60, 0, 0, 200}, {0, 60, 1, 200}, {50, 0, 2, 200}, {49, 0, 2, 100},
        {34, 34, 0, 0},  {34, 35, 0, 100}, {29, 0, 1, 0},  {30, 0, 1, 100}, {34, 0, 2, 0},
    };
    for (const auto& r : redundancy)
        EXPECT_EQ(r.R, voe::Channel::RedundancyLevel(r.L, r.F, r.N)) << r.L << " " << r.F << " " << r.N;

    // current and next are percentages, fraction is on a scale of 0 to 255: 51 / 2.55 = 20, the
    // figure used in the third row. The last row shows that halving rounds down, 7 to 3.
    struct {
        int current, fraction, next;
    } smoothing[] = {
        {40, 0, 20},    // a report of 0 halves
        {10, 128, 50},  // higher: replaces at once (128 / 2.55 = 50.19)
        {50, 51, 41},   // lower: 0.3 x 20 + 0.7 x 50
        {7, 0, 3},
    };
    for (const auto& s : smoothing)
        EXPECT_EQ(s.next, voe::Channel::SmoothedLoss(s.current, s.fraction));
}

TEST(ChannelMediaTables, PanScalingHoldAndTheRing)
{
    Engine b;
    float l = 0, r = 0;
    ASSERT_EQ(0, b.ch->GetOutputVolumePan(l, r));
    EXPECT_EQ(1.0f, l);
    EXPECT_EQ(1.0f, r);
    ASSERT_EQ(0, b.ch->SetOutputVolumePan(1.0f, 0.5f));
    ASSERT_EQ(0, b.ch->StartPlayout());
    AudioFrame out;
    // Nothing received: NetEQ plays silence; the frame still comes out stereo.
    out.sample_rate_hz_ = 16000;
    ASSERT_EQ(0, b.ch->GetAudioFrame(b.id, out));
    EXPECT_EQ(2, out.num_channels_);

    // The ring: 15 pushes fill it, the 16th is dropped; five empty reads
    // clear ready.
    for (int i = 0; i < 15; ++i) {
        // The pull above was already the first push, so these 15 bring the total to 16, and the
        // drain below still finds 15.
        out.sample_rate_hz_ = 16000;
        b.ch->GetAudioFrame(b.id, out);
    }
    EXPECT_TRUE(b.ch->RingReady());
    int taken = 0;
    while (b.ch->GetRecvAudioFrame())
        ++taken;
    EXPECT_EQ(15, taken);
    for (int i = 0; i < 3; ++i)  // the loop's last call was the first empty read
        EXPECT_FALSE(b.ch->GetRecvAudioFrame());
    // Four empty reads so far, the one that ended the loop and three more; ready holds until the
    // fifth.
    EXPECT_TRUE(b.ch->RingReady());
    EXPECT_FALSE(b.ch->GetRecvAudioFrame());
    EXPECT_FALSE(b.ch->RingReady());
}

} // namespace

namespace {

TEST(VoENetworkArguments, TableOfRefusals)
{
    RecordingAdm adm;
    VoiceEngine* e = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(e);
    VoENetwork* net = VoENetwork::GetInterface(e);
    VoEEncryption* enc = VoEEncryption::GetInterface(e);
    bool on = false;
    int st = 0, dscp = 0;
    // GQoS and SRTP answer "not supported" even before Init.
    EXPECT_EQ(-1, net->SetSendGQoS(1, true, 1));
    EXPECT_EQ(23003, base->LastError());
    EXPECT_EQ(-1, net->GetSendGQoS(1, on, st, dscp));
    EXPECT_EQ(23003, base->LastError());
    // Channel 77 was never created, yet the answer is 23003: the refusal comes ahead of any
    // channel lookup.
    EXPECT_EQ(-1, enc->EnableSRTPSend(77, kCipherNull, 0, kAuthNull, 0, 0, kNoProtection, nullptr));
    EXPECT_EQ(23003, base->LastError());
    // Unlike the calls above, this one is supported, so before Init it gets 23026 instead.
    EXPECT_EQ(-1, net->SetLimit(1, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(23026, base->LastError());

    ASSERT_EQ(0, base->Init(&adm));
    const int ch = base->CreateChannel();
    // Longer than any length passed with it, so even the refused 808 lies within the buffer.
    std::vector<uint8_t> pkt(900, 0);
    pkt[0] = 0x80;
    // Without an external transport the receive entries refuse.
    EXPECT_EQ(-1, net->ReceivedRTPPacket(ch, pkt.data(), 12));
    EXPECT_EQ(23088, base->LastError());
    EXPECT_EQ(-1, net->ReceivedRTCPPacket(ch, pkt.data(), 4));
    EXPECT_EQ(23088, base->LastError());

    // The calls are stored as lambdas and run one by one in the loop, so that LastError can be
    // read directly after each. Limits show up as pairs with other checks: RTP lengths 11 and 808
    // are refused here, 12 and 807 accepted further down; a timeout of 0 is refused when enabling
    // but fine when disabling.
    struct {
        std::function<int()> call;
        int code;  // 0: succeeds
    } rows[] = {
        {[&] { return net->ReceivedRTPPacket(ch, pkt.data(), 11); }, 23032},
        {[&] { return net->ReceivedRTPPacket(ch, pkt.data(), 808); }, 23032},
        {[&] { return net->ReceivedRTPPacket(ch, nullptr, 100); }, 23005},
        {[&] { return net->ReceivedRTPPacket(99, pkt.data(), 100); }, 23002},
        {[&] { return net->ReceivedRTCPPacket(ch, pkt.data(), 3); }, 23032},
        {[&] { return net->SetSendTOS(ch, 64); }, 23005},
        {[&] { return net->SetSendTOS(ch, 63, 0); }, 23005},
        {[&] { return net->SetPacketTimeoutNotification(ch, true, 151); }, 23005},
        {[&] { return net->SetPacketTimeoutNotification(ch, true, 0); }, 23005},
        {[&] { return net->SetPacketTimeoutNotification(ch, false, 0); }, 0},
        {[&] { return net->SetPeriodicDeadOrAliveStatus(ch, true, 151); }, 23005},
        {[&] { return net->SetSourceFilter(ch, 65536); }, 23006},
        {[&] { return net->SetSourceFilter(ch, 0, -1); }, 23006},
        {[&] { return net->GetSourceInfo(ch, st, st, nullptr); }, 23005},
        {[&] { return net->SendUDPPacket(ch, nullptr, 10, st); }, 23005},
        {[&] { return net->SendUDPPacket(ch, pkt.data(), 0, st); }, 23032},
        {[&] { return net->SetLimit(99, 0, 0, 0, 0, 0, 0, 0); }, 23002},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(rows[i].code ? -1 : 0, rows[i].call()) << "row " << i;
        // The row with code 0 follows rows that failed with 23005, so it also shows that an
        // earlier code does not linger.
        EXPECT_EQ(rows[i].code, base->LastError()) << "row " << i;
    }

    // With an external transport: 12 and 807 bytes reach the channel; the
    // socket settings refuse with 23029.
    Wire w;
    ASSERT_EQ(0, net->RegisterExternalTransport(ch, w));
    EXPECT_EQ(0, net->ReceivedRTPPacket(ch, pkt.data(), 12));
    EXPECT_EQ(0, net->ReceivedRTPPacket(ch, pkt.data(), 807));
    EXPECT_EQ(0, net->ReceivedRTCPPacket(ch, pkt.data(), 4));
    char ip[64];
    EXPECT_EQ(-1, net->GetSourceInfo(ch, st, st, ip));
    EXPECT_EQ(23029, base->LastError());
    EXPECT_EQ(-1, net->EnableIPv6(ch));
    EXPECT_EQ(23029, base->LastError());
    EXPECT_EQ(-1, net->SetSendTOS(ch, 10));
    EXPECT_EQ(23029, base->LastError());
    EXPECT_EQ(-1, net->SetLimit(ch, 40, 20, 5, 0, 0, 100, 0));
    EXPECT_EQ(23029, base->LastError());
    ASSERT_EQ(0, net->DeRegisterExternalTransport(ch));
    // The same limits that were refused a moment ago are accepted once the external transport is
    // gone.
    EXPECT_EQ(0, net->SetLimit(ch, 40, 20, 5, 0, 0, 100, 0));

    XorHook h(1);
    ASSERT_EQ(0, enc->RegisterExternalEncryption(ch, h));
    EXPECT_EQ(-1, enc->RegisterExternalEncryption(ch, h));
    EXPECT_EQ(23088, base->LastError());
    ASSERT_EQ(0, enc->DeRegisterExternalEncryption(ch));
    EXPECT_EQ(0, enc->DeRegisterExternalEncryption(ch));
    EXPECT_EQ(23088, base->LastError());

    EXPECT_EQ(0, net->GetLocalIP(ip, false));
    EXPECT_EQ(-1, net->GetLocalIP(nullptr, false));
    EXPECT_EQ(23005, base->LastError());

    // Every interface fetched above is released before the engine is deleted.
    enc->Release();
    net->Release();
    base->Release();
    EXPECT_TRUE(VoiceEngine::Delete(e));
}

// GetLocalIP's text is an address of this host: a UDP socket binds to it,
// and the socket's own address (getsockname) reads the same text; the same
// for the interface walk's IPv6 address when the host has one.
TEST(VoENetworkArguments, LocalAddressIsTheSocketsOwn)
{
    RecordingAdm adm;
    VoiceEngine* e = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(e);
    VoENetwork* net = VoENetwork::GetInterface(e);
    char ip[64] = {};
    EXPECT_EQ(-1, net->GetLocalIP(ip, false));
    EXPECT_EQ(23026, base->LastError());
    ASSERT_EQ(0, base->Init(&adm));
    ASSERT_EQ(0, net->GetLocalIP(ip, false));
    // This text means that no address other than loopback was found, so there is nothing to
    // compare.
    if (std::string(ip) == "0.0.0.0")
        GTEST_SKIP() << "no interface up but loopback";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(1, inet_pton(AF_INET, ip, &a.sin_addr)) << ip;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // The port is left at 0, so the system picks a free one; a bind failure then points at the
    // address, since bind accepts only addresses of this host.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << ip << ": " << std::strerror(errno);
    sockaddr_in own{};
    socklen_t n = sizeof own;
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n));
    char text[INET_ADDRSTRLEN] = {};
    // Turning the binary address back into text gives the standard spelling, so the comparison
    // also covers the format of GetLocalIP's answer.
    ASSERT_NE(nullptr, inet_ntop(AF_INET, &own.sin_addr, text, sizeof text));
    EXPECT_STREQ(text, ip);
    ::close(fd);
    char ip6[64] = {};
    // A host without an IPv6 address is no failure; the block is skipped.
    if (net->GetLocalIP(ip6, true) == 0) {
        // Full spelling, 8 groups of 4 hex digits and 7 colons: 32 + 7 = 39. inet_ntop would
        // shorten zeros, so this text is checked by length and bind, not by comparing strings.
        EXPECT_EQ(39u, std::strlen(ip6));
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        ASSERT_EQ(1, inet_pton(AF_INET6, ip6, &a6.sin6_addr)) << ip6;
        const int fd6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
        ASSERT_GE(fd6, 0);
        EXPECT_EQ(0, ::bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6)) << ip6 << ": " << std::strerror(errno);
        ::close(fd6);
    }
    net->Release();
    base->Release();
    EXPECT_TRUE(VoiceEngine::Delete(e));
}

} // namespace

namespace {

struct ClockCase {
    const char* name;
    int freq;
    // Counted at the RTP clock rather than at freq: 40 ms is 320 at G722's 8000 Hz and 1920 at
    // opus's 48000 Hz.
    uint32_t plus40ms;  // what 40 ms of device delay adds
};

class PlayoutTiming : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PlayoutTiming, DeviceDelayAtTheRtpClockAndTheDelayEstimate)
{
    const ClockCase c = GetParam();
    Wire wa, wb;
    Engine a, b;
    // wb was never linked, so there is only one link to cut.
    Unlink unlink{&wa, nullptr};
    // Set before any frame is pulled, so that playout sees the 40 ms from the start.
    b.adm.playoutDelayMs = 40;
    CodecInst codec;
    ASSERT_NO_FATAL_FAILURE(sendsTo(a, b, wa, wb, c.name, c.freq, codec));
    AudioFrame in, out;
    for (int tick = 0; tick < 20; ++tick) {
        toneFrame(in, 16000, long(tick) * 160);
        a.ch->Demultiplex(in);
        a.ch->PrepareEncodeAndSend(16000);
        a.ch->EncodeAndSend(true, true);
        out.sample_rate_hz_ = 16000;
        ASSERT_EQ(0, b.ch->GetAudioFrame(b.id, out));
    }
    uint32_t neteq = 0, heard = 0;
    // Both timestamps are read with no pull in between, so their difference is the device delay
    // alone.
    ASSERT_EQ(0, b.ch->GetAudioCodingModule()->PlayoutTimestamp(neteq));
    ASSERT_EQ(0, b.ch->GetPlayoutTimestamp(heard));
    EXPECT_EQ(c.plus40ms, heard - neteq);

    // Without the device's delay there is no playout timestamp.
    b.adm.fail.insert("PlayoutDelay");
    EXPECT_EQ(-1, b.ch->GetPlayoutTimestamp(heard));
    EXPECT_EQ(23233, b.lastError());
}

INSTANTIATE_TEST_SUITE_P(Clocks, PlayoutTiming,
                         ::testing::Values(ClockCase{"G722", 16000, 320}, ClockCase{"opus", 16000, 1920}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PlayoutTimingTable, PacketDelayAverageAndInterval)
{
    // Still registered at the end of the test, so it is declared ahead of the engine and outlives
    // it.
    Wire w;
    Engine b;
    // No receive codec yet: the coding module's receive rate is the clock.
    const uint32_t k = static_cast<uint32_t>(b.ch->GetAudioCodingModule()->ReceiveFrequency() / 1000);
    ASSERT_GE(k, 8u);
    int est = 0;
    // The estimate is the average delay, kept in tenths of a millisecond and rounded, plus the
    // packet interval, which starts at 20 ms: 0 + 20.
    ASSERT_EQ(0, b.ch->UpdatePacketDelay(6000 * k, 1));  // 6000 ms ahead: counts 0
    ASSERT_EQ(0, b.ch->GetDelayEstimate(est));
    EXPECT_EQ(20, est);
    // The first real delay is taken whole: 1000 tenths, so 100 + 20. Filtered from 0 it would give
    // only 125 tenths. Sequence 7 does not follow 1, so the interval stays at 20.
    ASSERT_EQ(0, b.ch->UpdatePacketDelay(100 * k, 7));  // 100 ms late
    ASSERT_EQ(0, b.ch->GetDelayEstimate(est));
    EXPECT_EQ(120, est);
    // Sequence 9 after 7 again leaves the interval alone, and the average stays put: (7 x 1000 +
    // 1000 + 4) / 8 = 1000. It prepares for number 10, the first direct successor, which sets the
    // interval to 130 - 100 = 30.
    ASSERT_EQ(0, b.ch->UpdatePacketDelay(100 * k, 9));
    ASSERT_EQ(0, b.ch->GetDelayEstimate(est));
    EXPECT_EQ(120, est);
    // average (7 x 1000 + 1300 + 4) / 8 = 1038, interval 30: 104 + 30
    ASSERT_EQ(0, b.ch->UpdatePacketDelay(130 * k, 10));
    ASSERT_EQ(0, b.ch->GetDelayEstimate(est));
    EXPECT_EQ(134, est);
    // average (7 x 1038 + 2000 + 4) / 8 = 1158, 70 ms keeps 30: 116 + 30
    ASSERT_EQ(0, b.ch->UpdatePacketDelay(200 * k, 11));
    ASSERT_EQ(0, b.ch->GetDelayEstimate(est));
    EXPECT_EQ(146, est);

    // Tests both sides of the range: -1 and 1001 are refused, 1000 is still accepted.
    EXPECT_EQ(-1, b.ch->SetMinimumPlayoutDelay(1001));
    EXPECT_EQ(23005, b.lastError());
    EXPECT_EQ(-1, b.ch->SetMinimumPlayoutDelay(-1));
    EXPECT_EQ(23005, b.lastError());
    EXPECT_EQ(0, b.ch->SetMinimumPlayoutDelay(1000));
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(w));
    ASSERT_EQ(0, b.ch->StartSend());
    // The starting timestamp cannot be changed while the channel is sending; after StopSend the
    // same call succeeds.
    EXPECT_EQ(-1, b.ch->SetInitTimestamp(5));
    EXPECT_EQ(23038, b.lastError());
    ASSERT_EQ(0, b.ch->StopSend());
    EXPECT_EQ(0, b.ch->SetInitTimestamp(5));
}

} // namespace

}  // namespace channel_transport_test
