// wexo:sanitize
// Channel bridging: the connect and disconnect rules, the play-thread slots
// (32 channels per thread, the slot past the table refused), a bridged
// channel deleted while its play thread runs, relayed telephone events
// bounded on a fake clock, and speech from one peer to another through a
// bridging engine on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "system_wrappers/interface/tick_util.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/voice_engine/main/source/voice_pair.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_network.h"

namespace voe_base_bridge_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::VoiceEnd;

class NullWire : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override
    {
        ++rtp;
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::atomic<int> rtp{0};
};

// An engine with `n` channels on external transports.
struct BridgeEngine {
    explicit BridgeEngine(int n)
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        net = VoENetwork::GetInterface(engine);
        dtmf = VoEDtmf::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        wires.resize(size_t(n) + 1);
        for (int i = 1; i <= n; ++i) {
            wires[size_t(i)] = std::make_unique<NullWire>();
            EXPECT_EQ(i, base->CreateChannel());
            EXPECT_EQ(0, net->RegisterExternalTransport(i, *wires[size_t(i)]));
        }
    }
    ~BridgeEngine()
    {
        dtmf->Release();
        net->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    // Sending, receiving and playing, as the channel sees itself.
    std::string state(int id)
    {
        voe::ScopedChannel sc(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        voe::Channel* ch = sc.ChannelPtr();
        if (!ch)
            return "gone";
        return std::string(ch->Sending() ? "S" : "-") + (ch->Receiving() ? "R" : "-") + (ch->Playing() ? "P" : "-");
    }
    bool detecting(int id)
    {
        bool enabled = false;
        TelephoneEventDetectionMethods method = kInBand;
        EXPECT_EQ(0, dtmf->GetTelephoneEventDetectionStatus(id, enabled, method));
        return enabled && method == kOutOfBand;
    }
    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoENetwork* net = nullptr;
    VoEDtmf* dtmf = nullptr;
    std::vector<std::unique_ptr<NullWire>> wires;
};

TEST(VoEBaseBridge, ConnectAndDisconnectRules)
{
    BridgeEngine e(6);
    EXPECT_EQ(-1, e.base->SetMaxChannelsPerThread(0));
    // Telephone events are bridged only with both types above 0.
    ASSERT_EQ(0, e.base->ConnectChannel(1, 2, 0, 0));
    ASSERT_EQ(0, e.base->ConnectChannel(3, 4, 101, 0));
    for (int id : {1, 2, 3, 4}) {
        EXPECT_EQ("SRP", e.state(id)) << id;
        EXPECT_FALSE(e.detecting(id)) << id;
    }
    EXPECT_EQ(-2, e.base->SetMaxChannelsPerThread(4));
    // A channel already connected: refused, nothing changes.
    EXPECT_EQ(-1, e.base->ConnectChannel(5, 2, 0, 0));
    EXPECT_EQ(23336, e.base->LastError());
    EXPECT_EQ("---", e.state(5));
    EXPECT_EQ(-1, e.base->ConnectChannel(9, 5, 0, 0));
    EXPECT_EQ(23002, e.base->LastError());

    // Disconnect looks both up before it changes anything.
    EXPECT_EQ(-1, e.base->DisconnectChannel(1, 9));
    EXPECT_EQ(23002, e.base->LastError());
    EXPECT_EQ(-1, e.base->ConnectChannel(1, 5, 0, 0));
    EXPECT_EQ(23336, e.base->LastError());
    ASSERT_EQ(0, e.base->DisconnectChannel(1, 2));
    EXPECT_EQ("---", e.state(1));
    EXPECT_EQ("---", e.state(2));
    ASSERT_EQ(0, e.base->DisconnectChannel(3, 4));
    EXPECT_EQ(0, e.base->SetMaxChannelsPerThread(4));

    // With events both channels observe each other out of band, until
    // disconnected.
    ASSERT_EQ(0, e.base->ConnectChannel(5, 6, 101, 102));
    EXPECT_TRUE(e.detecting(5));
    EXPECT_TRUE(e.detecting(6));
    unsigned char pt = 0;
    EXPECT_EQ(0, e.dtmf->GetSendTelephoneEventPayloadType(6, pt));
    EXPECT_EQ(102, pt);
    ASSERT_EQ(0, e.base->DisconnectChannel(5, 6));
    EXPECT_FALSE(e.detecting(5));
    EXPECT_FALSE(e.detecting(6));
}

TEST(VoEBaseBridge, PlayThreadSlots)
{
    BridgeEngine e(32);
    rtptest::TraceCollector traces(kTraceStateInfo);
    // 16 pairs whose first channels are 1 to 31 share play thread 0.
    for (int id = 1; id < 32; id += 2)
        ASSERT_EQ(0, e.base->ConnectChannel(id, id + 1, 0, 0)) << id;
    ASSERT_TRUE(traces.waitFor("PlayThreadImpl created:0"));
    // Both directions of every pair run: each channel sends.
    for (int id = 1; id <= 32; ++id)
        ASSERT_TRUE(wexo::test::waitFor([&] { return e.wires[size_t(id)]->rtp > 0; }, 5000)) << id;
    for (int id = 1; id < 32; id += 2)
        ASSERT_EQ(0, e.base->DisconnectChannel(id, id + 1));
    // First channel 32 with the default gets play thread 1.
    ASSERT_EQ(0, e.base->ConnectChannel(32, 31, 0, 0));
    ASSERT_TRUE(traces.waitFor("PlayThreadImpl created:1"));
    ASSERT_EQ(0, e.base->DisconnectChannel(32, 31));
    // One channel per thread: channel 32 would need slot 32, past the
    // table of 32: refused before anything changes.
    ASSERT_EQ(0, e.base->SetMaxChannelsPerThread(1));
    EXPECT_EQ(-1, e.base->ConnectChannel(32, 30, 0, 0));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ("---", e.state(32));
    EXPECT_EQ("---", e.state(30));
    EXPECT_EQ(0, e.base->ConnectChannel(30, 29, 0, 0));
    ASSERT_TRUE(traces.waitFor("PlayThreadImpl created:30"));
    int created = 0;
    for (const std::string& l : traces.lines())
        created += l.find("PlayThreadImpl created:") != std::string::npos;
    EXPECT_EQ(3, created);
}

TEST(VoEBaseBridge, DeletingABridgedChannelWhileItsThreadRuns)
{
    BridgeEngine e(4);
    ASSERT_EQ(0, e.base->ConnectChannel(1, 2, 101, 101));
    ASSERT_EQ(0, e.base->ConnectChannel(3, 4, 0, 0));
    ASSERT_TRUE(wexo::test::waitFor([&] { return e.wires[1]->rtp > 3 && e.wires[3]->rtp > 3; }, 5000));
    // The pair goes with the channel; the other leg stops, its peer goes on.
    ASSERT_EQ(0, e.base->DeleteChannel(2));
    EXPECT_EQ("gone", e.state(2));
    EXPECT_EQ("---", e.state(1));
    EXPECT_FALSE(e.detecting(1));
    const int before = e.wires[3]->rtp;
    ASSERT_TRUE(wexo::test::waitFor([&] { return e.wires[3]->rtp > before + 3; }, 5000));
    // Channel 1 is free again: it connects to a new channel.
    const int fresh = e.base->CreateChannel();
    ASSERT_GT(fresh, 0);
    ASSERT_EQ(0, e.net->RegisterExternalTransport(fresh, *e.wires[2]));
    ASSERT_EQ(0, e.base->ConnectChannel(1, fresh, 0, 0));
    // Terminate with a pair connected.
    EXPECT_EQ(0, e.base->Terminate());
}

// A clock the test moves.
class FakeClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000000;
};

TEST(VoEBaseBridge, RelayedEventDurationsOnAFakeClock)
{
    struct Case {
        int startMs;  // -1: no start seen
        int endMs;
        int event;
        int endEvent;
        int wantMs;
    };
    const Case cases[] = {
        {0, 50, 5, 5, 100},          // shorter than 100 ms
        {0, 250, 5, 5, 250},         // as it was
        {0, 70000, 5, 5, 60000},     // longer than 60 s
        {-1, 300, 5, 5, 100},        // end without a start
        {0, 300, 5, 7, 100},         // end of another event
    };
    for (const Case& c : cases) {
        BridgeEngine e(1);
        rtptest::TraceCollector traces(kTraceInfo);
        voe::ScopedChannel sc(static_cast<VoiceEngineImpl*>(e.engine)->channel_manager(), 1);
        voe::Channel* ch = sc.ChannelPtr();
        FakeClock clock;
        ch->SetTelephoneEventClock(&clock);
        ASSERT_EQ(0, ch->StartSend());
        if (c.startMs >= 0) {
            clock.ms += c.startMs;
            ch->OnReceivedTelephoneEventOutOfBand(9, c.event, false);
            ch->OnReceivedTelephoneEventOutOfBand(9, c.event, false);  // a repeat changes nothing
        }
        clock.ms += c.endMs - std::max(c.startMs, 0);
        ch->OnReceivedTelephoneEventOutOfBand(9, c.endEvent, true);
        // The RTP/RTCP module starts the event with the next audio frame and
        // reports its length.
        AudioFrame f;
        f.sample_rate_hz_ = 8000;
        f.samples_per_channel_ = 80;
        f.num_channels_ = 1;
        for (int i = 0; i < 4; ++i) {
            ch->Demultiplex(f);
            ch->PrepareEncodeAndSend(8000);
            ch->EncodeAndSend(true, true);
        }
        const std::string want = "event=" + std::to_string(c.endEvent) + ", lengthMs=" + std::to_string(c.wantMs) +
                                 ", volume=10";
        EXPECT_TRUE(traces.waitFor(want, 2000)) << want;
        ch->StopSend();
        ch->SetTelephoneEventClock(nullptr);
    }
}

// A speech-like source: two formant-ish tones under a syllable envelope.
int16_t speech(long n)
{
    const double t = double(n) / 8000;
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4 * t);
    return static_cast<int16_t>(env * (5000 * std::sin(2 * M_PI * 310 * t) + 3000 * std::sin(2 * M_PI * 1130 * t + 1) +
                                       1500 * std::sin(2 * M_PI * 2270 * t)));
}

TEST(VoEBaseBridge, SpeechFromPeerToPeerThroughTheBridge)
{
    VoiceEnd peer1, peer2;
    RecordingAdm adm;
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    ASSERT_EQ(0, base->Init(&adm));
    const int b1 = base->CreateChannel(), b2 = base->CreateChannel();
    int bridgePorts[2] = {-1, -1};
    {
        voe::ChannelManager& cm = static_cast<VoiceEngineImpl*>(engine)->channel_manager();
        voe::ScopedChannel s1(cm, b1), s2(cm, b2);
        for (int k = 0; k < 2; ++k) {
            voe::Channel* ch = (k ? s2 : s1).ChannelPtr();
            for (int attempt = 0; attempt < 20 && bridgePorts[k] < 0; ++attempt) {
                const uint16_t port = wexo::test::freeLoopbackPort(true);
                if (port < 65535 && ch->SetLocalReceiver(port, uint16_t(port + 1), "127.0.0.1", nullptr) == 0)
                    bridgePorts[k] = port;
            }
        }
    }
    ASSERT_GT(bridgePorts[0], 0);
    ASSERT_GT(bridgePorts[1], 0);
    const int p1 = wexo::test::voe::bindLoopback(peer1), p2 = wexo::test::voe::bindLoopback(peer2);
    ASSERT_GT(p1, 0);
    ASSERT_GT(p2, 0);
    // peer 1 -> bridge channel 1; bridge channel 2 -> peer 2 (and back).
    ASSERT_EQ(0, peer1.ch->SetSendDestination(uint16_t(bridgePorts[0]), "127.0.0.1", -1, uint16_t(bridgePorts[0] + 1)));
    ASSERT_EQ(0, base->SetSendDestination(b1, p1, "127.0.0.1", -1, p1 + 1));
    ASSERT_EQ(0, base->SetSendDestination(b2, p2, "127.0.0.1", -1, p2 + 1));
    ASSERT_EQ(0, peer2.ch->SetSendDestination(uint16_t(bridgePorts[1]), "127.0.0.1", -1, uint16_t(bridgePorts[1] + 1)));
    ASSERT_EQ(0, peer1.base->StartSend(peer1.id));
    ASSERT_EQ(0, peer2.base->StartReceive(peer2.id));
    ASSERT_EQ(0, peer2.ch->StartPlayout());
    ASSERT_EQ(0, peer2.ch->SetMinimumPlayoutDelay(100));
    ASSERT_EQ(0, base->ConnectChannel(b1, b2, 0, 0));

    // 3 s of speech from peer 1, paced at 10 ms on the monotonic clock as a
    // device would be; peer 2's playout kept.
    std::vector<double> sent, heard;
    long n = 0;
    auto next = std::chrono::steady_clock::now();
    for (int block = 0; block < 300; ++block) {
        ruvedor::AudioFrame f;
        f.sample_rate_hz_ = 8000;
        f.samples_per_channel_ = 80;
        f.num_channels_ = 1;
        for (int i = 0; i < 80; ++i, ++n) {
            f.data_[i] = speech(n);
            sent.push_back(f.data_[i]);
        }
        ASSERT_EQ(0, peer1.ch->Demultiplex(f));
        ASSERT_EQ(0, peer1.ch->PrepareEncodeAndSend(8000));
        peer1.ch->EncodeAndSend(true, true);
        ruvedor::AudioFrame out;
        out.sample_rate_hz_ = 8000;
        if (peer2.ch->GetAudioFrame(-1, out) == 0)
            for (int i = 0; i < out.samples_per_channel_; ++i)
                heard.push_back(out.data_[i]);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    ASSERT_EQ(0, base->DisconnectChannel(b1, b2));
    // Normalised correlation with what was sent, at the best delay (two
    // jitter buffers and the play thread), for each 100 ms of the last 2 s
    // heard. The jitter buffers stretch or conceal a little time now and
    // then when the threads are late on a loaded machine, which spoils the
    // windows it falls in: the median window speaks for the call.
    ASSERT_GE(heard.size(), size_t(24000));
    const size_t len = 800;
    std::vector<double> windows;
    for (size_t w = 1; w <= 20; ++w) {
        const size_t at = heard.size() - w * len;
        double best = 0;
        for (size_t lag = 0; lag < 8000 && lag <= at; ++lag) {
            const size_t start = at - lag;
            double xy = 0, xx = 0, yy = 0;
            for (size_t i = 0; i < len; ++i) {
                xy += sent[start + i] * heard[at + i];
                xx += sent[start + i] * sent[start + i];
                yy += heard[at + i] * heard[at + i];
            }
            best = std::max(best, xy / std::sqrt(xx * yy + 1e-9));
        }
        windows.push_back(best);
    }
    std::sort(windows.begin(), windows.end());
    const double median = (windows[9] + windows[10]) / 2;
    RecordProperty("median_correlation", std::to_string(median));
    RecordProperty("lowest_correlation", std::to_string(windows.front()));
    EXPECT_GE(median, 0.8);
    peer1.base->StopSend(peer1.id);
    peer2.ch->StopPlayout();
    base->Release();
    VoiceEngine::Delete(engine);
}

} // namespace

}  // namespace voe_base_bridge_test
