// Lip sync on a fake clock: scripted voice delays and a recording coding
// module, then the voice engine's own sync interface on the voice side.
#include <gtest/gtest.h>

#include <memory>

#include "modules/video_coding/main/interface/video_coding.h"
#include "platform/clock/mono_clock.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/video_engine/vie_module_doubles.h"
#include "tests/voice_engine/main/source/voice_pair.h"
#include "video_engine/vie_sync_module.h"
#include "voice_engine/main/interface/voe_video_sync.h"

namespace {

using namespace ruvedor;
using namespace wexo::test::vie;
using wexo::test::apm::TraceLines;

// Scripted delay estimates; with `real` the other calls go to a voice engine.
class ScriptedVoiceSync : public VoEVideoSync {
public:
    explicit ScriptedVoiceSync(VoEVideoSync* real = nullptr) : real_(real) {}
    ~ScriptedVoiceSync() override {}
    // Does not release real_: whoever obtained that interface still has to.
    int Release() override { return 0; }
    int GetPlayoutBufferSize(int& ms) override { return real_ ? real_->GetPlayoutBufferSize(ms) : -1; }
    int SetMinimumPlayoutDelay(int channel, int ms) override
    {
        // Recorded before the call goes on, so the list also holds delays that the real engine
        // refuses.
        voiceDelays.push_back(ms);
        return real_ ? real_->SetMinimumPlayoutDelay(channel, ms) : 0;
    }
    int GetDelayEstimate(int, int& ms) override
    {
        // Scripted even when real_ is set, so a test with a real voice engine still controls the
        // audio reading.
        ms = audioDelay;
        return estimateResult;
    }
    int SetInitTimestamp(int, unsigned int) override { return -1; }
    int SetInitSequenceNumber(int, short) override { return -1; }
    int GetPlayoutTimestamp(int, unsigned int&) override { return -1; }
    int GetRtpRtcp(int channel, RtpRtcp*& module) override
    {
        if (real_)
            return real_->GetRtpRtcp(channel, module);
        module = voiceModule;
        return voiceModule ? 0 : -1;
    }
    int audioDelay = 0;
    int estimateResult = 0;
    RtpRtcp* voiceModule = nullptr;
    std::vector<int> voiceDelays;

private:
    VoEVideoSync* real_;
};

struct SyncFixture {
    SyncFixture()
    {
        // The fake clock has to be in place before the sync module is made, so that the module's
        // timing starts from it.
        clock.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        sync = std::make_unique<ViESyncModule>(5, *vcmModule, videoRtp);
        // Without a module GetRtpRtcp returns -1, and SetVoiceChannel would then fail.
        voice.voiceModule = &voiceRtp;
    }
    ~SyncFixture()
    {
        // The module goes first, while the fake clock and the objects it was given still exist.
        sync.reset();
        wexo::platform::setMonoClock(nullptr);
    }
    // Passes with the same readings; the coding module's minimum delays.
    std::vector<int> run(int video, int audio, int network, int passes)
    {
        vcm.delay = video;
        voice.audioDelay = audio;
        sync->SetNetworkDelay(network);
        // Only the recordings are cleared. The sync module keeps its delays from earlier calls, so
        // a second run continues where the first one stopped.
        vcm.minimumPlayoutDelays.clear();
        voice.voiceDelays.clear();
        for (int i = 0; i < passes; ++i) {
            // One full process interval, so each pass falls due exactly on time.
            clock.advanceMs(1000);
            EXPECT_EQ(0, sync->Process());
        }
        return vcm.minimumPlayoutDelays;
    }
    wexo::test::FakeClock clock{7000};
    rtptest::FakeRtpClock rtpClock;
    CallLog log;
    RecordingRtpRtcp videoRtp{"video", log, &rtpClock};
    ModuleRtpRtcpImpl voiceRtp{9, 0, true, &rtpClock};
    VcmRecord vcm;
    // Built on vcm, so vcm must be declared before it and be destroyed after it.
    std::unique_ptr<VideoCodingModule> vcmModule = NewRecordingVcm(vcm);
    ScriptedVoiceSync voice;
    std::unique_ptr<ViESyncModule> sync;
};

TEST(ViESyncModule, SteadyReadingsMoveTheDelaysInSteps)
{
    // 100/100/120: diff 120, audio raised by 60 a pass up to 1500.
    {
        SyncFixture f;
        ASSERT_EQ(0, f.sync->SetVoiceChannel(3, &f.voice));
        EXPECT_EQ(std::vector<int>(27, 100), f.run(100, 100, 120, 27));
        std::vector<int> audio;
        // 60, 120 and so on reach 1500 at pass 25; passes 26 and 27 set 1500 again, so a delay is
        // recorded even when it no longer changes.
        for (int i = 1; i <= 27; ++i)
            audio.push_back(std::min(60 * i, 1500));
        EXPECT_EQ(audio, f.voice.voiceDelays);
    }
    // 50/300/0: diff -250, the video target climbs by 80 to 300.
    {
        SyncFixture f;
        ASSERT_EQ(0, f.sync->SetVoiceChannel(3, &f.voice));
        // The difference is 50 - 300 + 0 = -250. The last step is only 60, from 240 to 300, where
        // video meets the audio delay.
        EXPECT_EQ((std::vector<int>{80, 160, 240, 300, 300}), f.run(50, 300, 0, 5));
        EXPECT_EQ(std::vector<int>(5, 0), f.voice.voiceDelays);
        // Audio later by far more than the cap: the target stops at 1500.
        const auto capped = f.run(50, 3000, 0, 20);
        EXPECT_EQ(1500, capped.back());
        // The target starts from the 300 left by the previous run: 300 + 14 * 80 = 1420 at index
        // 13, and the next step lands on 1500.
        EXPECT_EQ(1420, capped[13]);
        EXPECT_EQ(1500, capped[14]);
        // Then video ahead again: video delay comes off by 80 a pass before audio gets any.
        EXPECT_EQ((std::vector<int>{1420, 1340}), f.run(50, 40, 0, 2));
        // Audio is still set on each pass, but to 0 as long as video has extra delay to give back.
        EXPECT_EQ((std::vector<int>{0, 0}), f.voice.voiceDelays);
    }
}

TEST(ViESyncModule, AudioDelayIsUndoneBeforeVideoIsDelayed)
{
    struct Case {
        int audio;        // with video 100 and network 0
        // From 100 ms of extra audio delay, audio 150 gives a difference of -50 and half of it
        // comes off: 75. Audio 300 gives -200, where half would be 100, but the step stops at 80:
        // 20.
        int expected;     // extra audio delay after the pass
    } cases[] = {{150, 75}, {300, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        SyncFixture f;
        ASSERT_EQ(0, f.sync->SetVoiceChannel(3, &f.voice));
        f.run(100, 100, 120, 1);   // +60
        f.run(100, 100, 80, 1);    // +40: 100
        ASSERT_EQ(std::vector<int>{100}, f.voice.voiceDelays);
        // Video stays at its own 100 ms in both cases, as the extra audio delay is not used up
        // yet.
        EXPECT_EQ(std::vector<int>{100}, f.run(100, c.audio, 0, 1));
        EXPECT_EQ(std::vector<int>{c.expected}, f.voice.voiceDelays);
    }
}

TEST(ViESyncModule, PassesThatChangeNothing)
{
    struct Case {
        const char* name;
        int audio;
        int estimateResult;
        bool voiceChannel;
        const char* line;
    } cases[] = {
        {"audio 39 ms", 39, 0, true, "A/V Sync: Audio delay < 40, skipping."},
        {"estimate fails", 100, -1, true, "Process: VE_GetDelayEstimate error for voice_channel 3"},
        {"no voice channel", 100, 0, false, "Video delay (JB + decoder) is 70 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the fixture, so it also catches what the setup traces.
        TraceLines trace(kTraceAll);
        SyncFixture f;
        if (c.voiceChannel) {
            ASSERT_EQ(0, f.sync->SetVoiceChannel(3, &f.voice));
        }
        // Set after SetVoiceChannel, so only the passes see the failing estimate.
        f.voice.estimateResult = c.estimateResult;
        EXPECT_TRUE(f.run(70, c.audio, 120, 2).empty());
        EXPECT_TRUE(f.voice.voiceDelays.empty());
        const auto lines = trace.drain();
        // Two passes, so the line that explains the skip appears once for each.
        EXPECT_EQ(2u, TraceLines::count(lines, c.line));
        EXPECT_EQ(0u, TraceLines::count(lines, "Sync video delay"));
    }
}

TEST(ViESyncModule, VoiceChannelVersionAndTiming)
{
    SyncFixture f;
    EXPECT_EQ(-1, f.sync->VoiceChannel());
    // Channel -1 with a null interface means detach and succeeds; a real channel number with a
    // null interface is an error.
    EXPECT_EQ(0, f.sync->SetVoiceChannel(-1, nullptr));
    EXPECT_EQ(-1, f.sync->SetVoiceChannel(3, nullptr));
    EXPECT_EQ(-1, f.sync->VoiceChannel());
    ASSERT_EQ(0, f.sync->SetVoiceChannel(3, &f.voice));
    EXPECT_EQ(3, f.sync->VoiceChannel());
    f.voice.voiceModule = nullptr;   // a channel the voice engine does not know
    EXPECT_EQ(-1, f.sync->SetVoiceChannel(4, &f.voice));
    // The failed call also drops channel 3, which was set before.
    EXPECT_EQ(-1, f.sync->VoiceChannel());

    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    // The text has 19 characters and needs 20 bytes with its terminator, so 19 is one too few and
    // the buffer must stay untouched.
    uint32_t remaining = 19, position = 4;
    EXPECT_EQ(-1, f.sync->Version(buffer, remaining, position));
    EXPECT_EQ(std::string(32, 'x'), std::string(buffer, 32));
    EXPECT_EQ(-1, f.sync->Version(nullptr, remaining, position));
    remaining = 20;
    EXPECT_EQ(0, f.sync->Version(buffer, remaining, position));
    EXPECT_STREQ("ViESyncModule 1.1.0", buffer);
    EXPECT_EQ(0u, remaining);
    // The position moves by the 20 bytes written, from 4 to 24, while the text itself stands at
    // the start of the buffer.
    EXPECT_EQ(24u, position);

    EXPECT_EQ(1000, f.sync->TimeUntilNextProcess());
    f.clock.advanceMs(600);
    EXPECT_EQ(400, f.sync->TimeUntilNextProcess());
    f.sync->Process();
    // Process restarts the interval even when it is called 400 ms early.
    EXPECT_EQ(1000, f.sync->TimeUntilNextProcess());
    EXPECT_EQ(0, f.sync->ChangeUniqueId(9));
}

// The voice side through the voice engine's own sync interface: it links
// the RTP modules, and it refuses a minimum delay above 1000 ms, which the
// pass traces while the video side goes on.
TEST(ViESyncModule, RealVoiceEngineOnTheVoiceSide)
{
    TraceLines trace(kTraceAll);
    wexo::test::voe::VoiceEnd voiceEnd;
    VoEVideoSync* real = VoEVideoSync::GetInterface(voiceEnd.engine);
    ASSERT_NE(nullptr, real);
    {
        SyncFixture f;
        ScriptedVoiceSync voice(real);
        // No such channel exists in the voice engine, so its GetRtpRtcp fails and the channel is
        // not linked.
        EXPECT_EQ(-1, f.sync->SetVoiceChannel(voiceEnd.id + 50, &voice));
        ASSERT_EQ(0, f.sync->SetVoiceChannel(voiceEnd.id, &voice));
        EXPECT_EQ(voiceEnd.id, f.sync->VoiceChannel());
        voice.audioDelay = 100;
        f.vcm.delay = 100;
        f.sync->SetNetworkDelay(120);
        for (int i = 0; i < 18; ++i) {
            f.clock.advanceMs(1000);
            f.sync->Process();
        }
        // 18 passes of 60 ms. The target keeps growing after a refusal: 960 at pass 16 is the last
        // accepted value, then come 1020 and 1080.
        EXPECT_EQ(1080, voice.voiceDelays.back());
        EXPECT_EQ(std::vector<int>(18, 100), f.vcm.minimumPlayoutDelays);
        // 1020 and 1080 were refused.
        EXPECT_EQ(2u, TraceLines::count(trace.drain(), "Error setting voice delay"));
        // voice is declared after f and so destroyed before it; detaching keeps the sync module
        // from holding a pointer to it.
        EXPECT_EQ(0, f.sync->SetVoiceChannel(-1, nullptr));
    }
    // Released only after the block, because voice forwards to it until then.
    real->Release();
}

} // namespace
