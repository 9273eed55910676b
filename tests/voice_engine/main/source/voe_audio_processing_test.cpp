// wexo:sanitize
// VoEAudioProcessing against a recording audio-processing double over the
// real module: the mode tables of noise suppression, gain control and echo
// control, the family switches between the two cancellers, the metrics
// preconditions, refusals with their texts, and the channels' receive side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tests/voice_engine/main/source/recording_apm.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace voe_audio_processing_test {

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::voe::Recorder;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::RecordingApm;

// Also keeps the choice of the alternative canceller, which has no getter.
class ChoiceApm : public RecordingApm {
public:
    explicit ChoiceApm(Recorder& rec) : RecordingApm(rec) {}
    void set_echo_cancellation(bool outside) override
    {
        // Noted before the call is passed on, so the double still records it and the real module
        // still gets it.
        lastOutside = outside;
        RecordingApm::set_echo_cancellation(outside);
    }
    // -1 means that no choice was made. The bool is kept as 0 or 1, so a test can tell "set to
    // false" from "not called".
    int lastOutside = -1;
};

// The factory is a plain function with no room for a context argument, so it finds the recorder
// here. It must be set before an engine is created and must outlive that engine.
Recorder* g_recorder = nullptr;
AudioProcessing* MakeChoiceApm(int) { return new ChoiceApm(*g_recorder); }

// A line of that trace level carrying the text.
bool HasLine(const std::vector<std::string>& lines, const std::string& level, const std::string& text)
{
    // Both strings must be in the same line; the level in one line and the text in another do not
    // count.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(level) != std::string::npos && l.find(text) != std::string::npos;
    });
}

// Gives each test an initialised engine whose audio processing is a ChoiceApm writing to rec. The
// members outlive the engine because TearDown() deletes it before they are destroyed.
class VoEAudioProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_recorder = &rec;
        // Must come before VoiceEngine::Create(), or the engine would not get the double and the
        // cast in apm() would be wrong.
        voe::SharedData::SetAudioProcessingFactoryForTesting(MakeChoiceApm);
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        ap = VoEAudioProcessing::GetInterface(engine);
        ASSERT_EQ(0, base->Init(&adm));
        // Reading the error also clears it, as the zeros expected after earlier failures show. The
        // test body thus starts from 0.
        base->LastError();
    }
    void TearDown() override
    {
        base->Terminate();
        ap->Release();
        base->Release();
        EXPECT_TRUE(VoiceEngine::Delete(engine));
        // Takes the factory out again, because g_recorder points to a member of this fixture and a
        // later engine must not reach it.
        voe::SharedData::SetAudioProcessingFactoryForTesting(nullptr);
    }
    // The cast holds only because SetUp() had MakeChoiceApm build the module.
    ChoiceApm& apm() { return *static_cast<ChoiceApm*>(static_cast<VoiceEngineImpl*>(engine)->audio_processing()); }
    // The pointer outlives the ScopedChannel, so it is good only as long as the channel exists.
    // The tests that use it do not delete their channel.
    voe::Channel* channel(int id)
    {
        voe::ScopedChannel sc(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        return sc.ChannelPtr();
    }

    Recorder rec;
    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoEAudioProcessing* ap = nullptr;
};

TEST_F(VoEAudioProcessingTest, NoiseSuppressionModes)
{
    // The mode is an int so that the table can hold values without an enumerator. `reported`
    // differs from the mode asked for where several modes share a level: mode 1 sets kModerate and
    // reads back as kNsModerateSuppression.
    struct Case {
        int mode;
        NoiseSuppression::Level level;
        NsModes reported;
    };
    // Modes 7 and -3 are accepted and end at moderate, the same as mode 1. Row 0 expects very high
    // only because the loop sets that level before each case.
    const Case cases[] = {{0, NoiseSuppression::kVeryHigh, kNsVeryHighSuppression},
                          {1, NoiseSuppression::kModerate, kNsModerateSuppression},
                          {2, NoiseSuppression::kHigh, kNsHighSuppression},
                          {3, NoiseSuppression::kLow, kNsLowSuppression},
                          {4, NoiseSuppression::kModerate, kNsModerateSuppression},
                          {5, NoiseSuppression::kHigh, kNsHighSuppression},
                          {6, NoiseSuppression::kVeryHigh, kNsVeryHighSuppression},
                          {7, NoiseSuppression::kModerate, kNsModerateSuppression},
                          {-3, NoiseSuppression::kModerate, kNsModerateSuppression}};
    const int ch = base->CreateChannel();
    AudioProcessing* rx = channel(ch)->RxAudioProcessing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Mode 0 keeps what was there.
        ASSERT_EQ(0, apm().noise_suppression()->set_level(NoiseSuppression::kVeryHigh));
        // Both sides start from very high, so a moderate, high or low level found afterwards must
        // come from the call under test.
        ASSERT_EQ(0, rx->noise_suppression()->set_level(NoiseSuppression::kVeryHigh));
        ASSERT_EQ(0, ap->SetNsStatus(true, static_cast<NsModes>(c.mode)));
        EXPECT_EQ(c.level, apm().noise_suppression()->level());
        EXPECT_TRUE(apm().noise_suppression()->is_enabled());
        bool enabled = false;
        // kNsUnchanged is in no `reported` cell, so a getter that left the variable alone would
        // fail the check.
        NsModes mode = kNsUnchanged;
        ASSERT_EQ(0, ap->GetNsStatus(enabled, mode));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(c.reported, mode);

        // The receive side has its own module and follows the same table, so each row is checked
        // twice.
        ASSERT_EQ(0, ap->SetRxNsStatus(ch, true, static_cast<NsModes>(c.mode)));
        EXPECT_EQ(c.level, rx->noise_suppression()->level());
        EXPECT_TRUE(channel(ch)->RxNsEnabled());
        ASSERT_EQ(0, ap->GetRxNsStatus(ch, enabled, mode));
        EXPECT_EQ(c.reported, mode);
    }
    ASSERT_EQ(0, ap->SetNsStatus(false));
    EXPECT_FALSE(apm().noise_suppression()->is_enabled());
    ASSERT_EQ(0, ap->SetRxNsStatus(ch, false));
    EXPECT_FALSE(channel(ch)->RxNsEnabled());

    TraceLines lines;
    // Names the calls that the double is to refuse. Assigning a new list replaces the old one, so
    // in the next step set_level succeeds again and the failure moves on to Enable. Both give
    // 23097, and only the trace text tells them apart.
    rec.fail = {"NoiseSuppression::set_level"};
    EXPECT_EQ(-1, ap->SetNsStatus(true, kNsHighSuppression));
    EXPECT_EQ(23097, base->LastError());
    rec.fail = {"NoiseSuppression::Enable"};
    EXPECT_EQ(-1, ap->SetNsStatus(true, kNsHighSuppression));
    // ch + 1 was not created. The 23002 read next replaces the error that the failed Enable left
    // unread.
    EXPECT_EQ(-1, ap->SetRxNsStatus(ch + 1, true));
    EXPECT_EQ(23002, base->LastError());
    const auto seen = lines.drain();
    EXPECT_TRUE(HasLine(seen, "ERROR     ; ", "SetNsStatus() failed to set Ns mode (error=23097)"));
    EXPECT_TRUE(HasLine(seen, "ERROR     ; ", "SetNsStatus() failed to set Ns state (error=23097)"));
    EXPECT_TRUE(HasLine(seen, "ERROR     ; ", "SetRxNsStatus() failed to locate channel (error=23002)"));
}

TEST_F(VoEAudioProcessingTest, GainControlModes)
{
    // The receive side has a result of its own because mode 5 is accepted for capture and refused
    // there. Mode 2 is refused on both sides.
    struct Case {
        int mode;
        int result, error;  // capture side
        GainControl::Mode moduleMode;
        AgcModes reported;
        int rxResult;
    };
    // Before each case the module is in fixed digital mode.
    const Case cases[] = {
        {0, 0, 0, GainControl::kFixedDigital, kAgcFixedDigital, 0},
        {1, 0, 0, GainControl::kAdaptiveDigital, kAgcAdaptiveDigital, 0},
        {2, -1, 23005, GainControl::kFixedDigital, kAgcFixedDigital, -1},
        {3, 0, 0, GainControl::kAdaptiveDigital, kAgcAdaptiveDigital, 0},
        {4, 0, 0, GainControl::kFixedDigital, kAgcFixedDigital, 0},
        {5, 0, 0, GainControl::kAdaptiveDigital, kAgcAdaptiveDigital, -1},
    };
    const int ch = base->CreateChannel();
    AudioProcessing* rx = channel(ch)->RxAudioProcessing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The common start explains two rows: mode 0 keeps fixed digital, and the refused mode 2
        // leaves it in place. Without the reset, mode 2 would find the adaptive mode left by row
        // 1.
        ASSERT_EQ(0, apm().gain_control()->set_mode(GainControl::kFixedDigital));
        ASSERT_EQ(0, rx->gain_control()->set_mode(GainControl::kFixedDigital));
        EXPECT_EQ(c.result, ap->SetAgcStatus(true, static_cast<AgcModes>(c.mode)));
        EXPECT_EQ(c.error, base->LastError());
        EXPECT_EQ(c.moduleMode, apm().gain_control()->mode());
        bool enabled = false;
        AgcModes mode = kAgcUnchanged;
        ASSERT_EQ(0, ap->GetAgcStatus(enabled, mode));
        EXPECT_EQ(c.reported, mode);

        EXPECT_EQ(c.rxResult, ap->SetRxAgcStatus(ch, true, static_cast<AgcModes>(c.mode)));
        // The capture side's error was read, and so cleared, above; what is found here belongs to
        // the receive call.
        EXPECT_EQ(c.rxResult ? 23005 : 0, base->LastError());
        // After a refusal there is no new mode to read back, so modes 2 and 5 skip these checks.
        if (c.rxResult == 0) {
            EXPECT_EQ(c.moduleMode, rx->gain_control()->mode());
            EXPECT_TRUE(channel(ch)->RxAgcEnabled());
            ASSERT_EQ(0, ap->GetRxAgcStatus(ch, enabled, mode));
            EXPECT_EQ(c.reported, mode);
        }
    }
    // Analog mode (set by other means) reads back as 2 on the capture side
    // and is refused on the receive side, after `enabled` is written.
    ASSERT_EQ(0, apm().gain_control()->set_mode(GainControl::kAdaptiveAnalog));
    bool enabled = false;
    AgcModes mode = kAgcUnchanged;
    ASSERT_EQ(0, ap->GetAgcStatus(enabled, mode));
    EXPECT_EQ(kAgcAdaptiveAnalog, mode);
    ASSERT_EQ(0, rx->gain_control()->set_mode(GainControl::kAdaptiveAnalog));
    // Cleared so that the true found after the refused call proves that it was written first. It
    // is true because mode 4, the last one accepted on the receive side, switched gain control on.
    enabled = false;
    EXPECT_EQ(-1, ap->GetRxAgcStatus(ch, enabled, mode));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(23097, base->LastError());

    // Configuration: applied in order, the first refusal stops it.
    const AgcConfig config = {9, 12, false};
    ASSERT_EQ(0, ap->SetAgcConfig(config));
    AgcConfig back = {};
    ASSERT_EQ(0, ap->GetAgcConfig(back));
    EXPECT_EQ(9, back.targetLeveldBOv);
    EXPECT_EQ(12, back.digitalCompressionGaindB);
    EXPECT_FALSE(back.limiterEnable);
    // The receive side gets values that differ from the capture side's 9, 12 and false, so reading
    // the wrong module, or leaving `back` unwritten, would show.
    ASSERT_EQ(0, ap->SetRxAgcConfig(ch, {4, 7, true}));
    ASSERT_EQ(0, ap->GetRxAgcConfig(ch, back));
    EXPECT_EQ(4, back.targetLeveldBOv);
    EXPECT_EQ(7, back.digitalCompressionGaindB);
    EXPECT_TRUE(back.limiterEnable);
    // The target level is set before the gain and the limiter after it. With the gain refused, {3,
    // 30, true} over {9, 12, false} ends as 3, 12 and false: no rollback, and no further steps.
    rec.fail = {"GainControl::set_compression_gain_db"};
    EXPECT_EQ(-1, ap->SetAgcConfig({3, 30, true}));
    EXPECT_EQ(23097, base->LastError());
    ASSERT_EQ(0, ap->GetAgcConfig(back));
    EXPECT_EQ(3, back.targetLeveldBOv);  // the step before stays
    EXPECT_EQ(12, back.digitalCompressionGaindB);
    EXPECT_FALSE(back.limiterEnable);
}

// Echo modes from a fresh engine: the canceller chosen, its settings and
// what GetEcStatus reports.
TEST(VoEAudioProcessingEc, ModesFromAFreshEngine)
{
    // `outside` is an int because it is compared with lastOutside, which starts at -1. The rows
    // expect 0 even for the refused mode 9, so set_echo_cancellation() must have been called by
    // then.
    struct Case {
        int mode;
        int result, error;
        bool aec, aecm;
        EchoCancellation::SuppressionLevel level;
        bool sndcard, delayLogging;
        int outside;
        EcModes reported;
    };
    using EC = EchoCancellation;
    // On a new engine the remembered family is the mobile one: mode 0 switches on AECM, and the
    // refused mode 9 still reads back as kEcAecm. Modes 1, 3 and 7 end in the same state. Modes 2,
    // 5, 6 and 8 each change one further thing: the level, the sound card setting, delay logging
    // or the alternative canceller.
    const Case cases[] = {
        {0, 0, 0, false, true, EC::kModerateSuppression, false, false, 0, kEcAecm},
        {1, 0, 0, true, false, EC::kModerateSuppression, false, false, 0, kEcAec},
        {2, 0, 0, true, false, EC::kHighSuppression, false, false, 0, kEcAec},
        {3, 0, 0, true, false, EC::kModerateSuppression, false, false, 0, kEcAec},
        {4, 0, 0, false, true, EC::kModerateSuppression, false, false, 0, kEcAecm},
        {5, 0, 0, true, false, EC::kModerateSuppression, true, false, 0, kEcAec},
        {6, 0, 0, true, false, EC::kModerateSuppression, false, true, 0, kEcAec},
        {7, 0, 0, true, false, EC::kModerateSuppression, false, false, 0, kEcAec},
        {8, 0, 0, true, false, EC::kModerateSuppression, false, false, 1, kEcAec},
        {9, -1, 23005, false, false, EC::kModerateSuppression, false, false, 0, kEcAecm},
    };
    // Each mode gets an engine of its own, because the family chosen in one case would otherwise
    // decide what mode 0 does and what a refused mode reports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Declared before the engine exists and destroyed after it is deleted, since the double
        // writes to it.
        Recorder rec;
        g_recorder = &rec;
        // Set in each pass because the end of the pass before removed it.
        voe::SharedData::SetAudioProcessingFactoryForTesting(MakeChoiceApm);
        RecordingAdm adm;
        VoiceEngine* e = VoiceEngine::Create();
        VoEBase* base = VoEBase::GetInterface(e);
        VoEAudioProcessing* ap = VoEAudioProcessing::GetInterface(e);
        ASSERT_EQ(0, base->Init(&adm));
        base->LastError();
        auto& apm = *static_cast<ChoiceApm*>(static_cast<VoiceEngineImpl*>(e)->audio_processing());
        // A known start, so the high level expected for mode 2 can only come from SetEcStatus().
        ASSERT_EQ(0, apm.echo_cancellation()->set_suppression_level(EC::kModerateSuppression));

        EXPECT_EQ(c.result, ap->SetEcStatus(true, static_cast<EcModes>(c.mode)));
        EXPECT_EQ(c.error, base->LastError());
        EXPECT_EQ(c.aec, apm.echo_cancellation()->is_enabled());
        EXPECT_EQ(c.aecm, apm.echo_control_mobile()->is_enabled());
        EXPECT_EQ(c.level, apm.echo_cancellation()->suppression_level());
        EXPECT_EQ(c.sndcard, apm.echo_cancellation()->is_sndcard_independent_enabled());
        EXPECT_EQ(c.delayLogging, apm.echo_cancellation()->is_delay_logging_enabled());
        // Has no column in the table because it is off in every row, also when the mode is
        // refused.
        EXPECT_FALSE(apm.echo_cancellation()->is_drift_compensation_enabled());
        EXPECT_EQ(c.outside, apm.lastOutside);
        bool enabled = false;
        EcModes mode = kEcUnchanged;
        ASSERT_EQ(0, ap->GetEcStatus(enabled, mode));
        EXPECT_EQ(c.reported, mode);
        // A refused mode switches nothing on, so `enabled` follows the result.
        EXPECT_EQ(c.result == 0, enabled);

        base->Terminate();
        ap->Release();
        base->Release();
        ASSERT_TRUE(VoiceEngine::Delete(e));
        voe::SharedData::SetAudioProcessingFactoryForTesting(nullptr);
    }
}

TEST_F(VoEAudioProcessingTest, SwitchingBetweenTheCancellers)
{
    TraceLines lines;
    ASSERT_EQ(0, ap->SetEcStatus(true, kEcAec));
    // The mobile one replaces the full one, with a warning.
    EXPECT_EQ(0, ap->SetEcStatus(true, kEcAecm));
    // The switch succeeds with 0 and still leaves an error behind, so a caller must not take a set
    // LastError() as a failed call.
    EXPECT_EQ(23097, base->LastError());
    EXPECT_FALSE(apm().echo_cancellation()->is_enabled());
    EXPECT_TRUE(apm().echo_control_mobile()->is_enabled());
    bool enabled = false;
    EcModes mode = kEcUnchanged;
    ASSERT_EQ(0, ap->GetEcStatus(enabled, mode));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(kEcAecm, mode);
    // And back; mode 0 then stays with the full one.
    EXPECT_EQ(0, ap->SetEcStatus(true, kEcConference));
    EXPECT_EQ(23097, base->LastError());
    // kEcConference belongs to the full canceller, so the mobile one has to be off before the full
    // one runs.
    EXPECT_FALSE(apm().echo_control_mobile()->is_enabled());
    EXPECT_EQ(0, ap->SetEcStatus(false, kEcUnchanged));
    EXPECT_FALSE(apm().echo_cancellation()->is_enabled());
    // kEcConference had raised the level to high. Switching off with kEcUnchanged still goes
    // through the level step, which sets moderate for modes other than conference.
    EXPECT_EQ(EchoCancellation::kModerateSuppression, apm().echo_cancellation()->suppression_level());
    ASSERT_EQ(0, ap->GetEcStatus(enabled, mode));
    EXPECT_FALSE(enabled);
    // The family is remembered while the canceller is off, so the mode is still kEcAec although
    // `enabled` is false.
    EXPECT_EQ(kEcAec, mode);
    // Switching off needs no warning.
    EXPECT_EQ(0, base->LastError());
    const auto seen = lines.drain();
    EXPECT_TRUE(HasLine(seen, "WARNING   ; ", "SetEcStatus() disable AEC before enabling AECM (error=23097)"));
    EXPECT_TRUE(HasLine(seen, "WARNING   ; ", "SetEcStatus() disable AECM before enabling AEC (error=23097)"));
}

// Refuses one module call per case and checks that SetEcStatus() stops there with the text of that
// step.
TEST_F(VoEAudioProcessingTest, EchoStepsFailingInTurn)
{
    struct Case {
        const char* failing;
        EcModes mode;
        const char* text;
    };
    // Two calls appear twice because the mode decides the value passed, and with it the text:
    // set_suppression_level reports "high" under kEcConference and "moderate" under kEcAec, and
    // enable_aes reports "on" under kEcAes and "off" under kEcAec.
    const Case cases[] = {
        {"EchoCancellation::Enable", kEcAec, "SetEcStatus() failed to set AEC state"},
        {"EchoCancellation::enable_drift_compensation", kEcAec, "SetEcStatus() failed to disable drift compensation"},
        {"EchoCancellation::set_suppression_level", kEcConference, "SetEcStatus() failed to set aggressiveness to high"},
        {"EchoCancellation::set_suppression_level", kEcAec, "SetEcStatus() failed to set aggressiveness to moderate"},
        {"EchoCancellation::enable_sndcard_independent", kEcAec, "SetEcStatus() failed to set sndcard independent"},
        {"EchoCancellation::enable_aes", kEcAes, "SetEcStatus() failed to set on aes"},
        {"EchoCancellation::enable_aes", kEcAec, "SetEcStatus() failed to set off aes"},
    };
    TraceLines lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Replaces the name from the case before, so the earlier steps succeed and the call gets
        // as far as the one named here.
        rec.fail = {c.failing};
        EXPECT_EQ(-1, ap->SetEcStatus(true, c.mode));
        EXPECT_EQ(23097, base->LastError());
        EXPECT_TRUE(HasLine(lines.drain(), "ERROR     ; ", std::string(c.text) + " (error=23097)"));
    }
    // A failed step leaves the choice of family where it was.
    rec.fail.clear();
    bool enabled = true;
    EcModes mode = kEcUnchanged;
    ASSERT_EQ(0, ap->GetEcStatus(enabled, mode));
    // The seven failed requests were all for the full canceller, yet the mode is still the mobile
    // one that a new engine starts with.
    EXPECT_EQ(kEcAecm, mode);
}

TEST_F(VoEAudioProcessingTest, MetricsNeedTheFullCanceller)
{
    int erl = 0, erle = 0, rerl = 0, anlp = 0, median = 0, deviation = 0;
    // The canceller is still off, so there are no figures to give and both getters refuse with the
    // same error.
    EXPECT_EQ(-1, ap->GetEchoMetrics(erl, erle, rerl, anlp));
    EXPECT_EQ(23097, base->LastError());
    EXPECT_EQ(-1, ap->GetEcDelayMetrics(median, deviation));
    EXPECT_EQ(23097, base->LastError());

    ASSERT_EQ(0, ap->SetEcStatus(true, kEcAec));
    // Switches metrics and delay logging together, and GetEcMetricsStatus() expects the two to
    // agree.
    ASSERT_EQ(0, ap->SetEcMetricsStatus(true));
    bool enabled = false;
    ASSERT_EQ(0, ap->GetEcMetricsStatus(enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(0, ap->GetEchoMetrics(erl, erle, rerl, anlp));

    // Metrics and delay logging set apart by other means.
    ASSERT_EQ(0, apm().echo_cancellation()->enable_delay_logging(false));
    // With metrics on and delay logging off, one bool cannot describe both, so the getter fails
    // instead of picking one.
    EXPECT_EQ(-1, ap->GetEcMetricsStatus(enabled));
    EXPECT_EQ(23097, base->LastError());
    rec.fail = {"EchoCancellation::enable_delay_logging"};
    EXPECT_EQ(-1, ap->SetEcMetricsStatus(false));
    EXPECT_EQ(23097, base->LastError());
    rec.fail = {"EchoCancellation::GetMetrics"};
    EXPECT_EQ(-1, ap->GetEchoMetrics(erl, erle, rerl, anlp));
    // -1 with no stored error: the 23097 from the step before was cleared when it was read, so a 0
    // here shows that GetEchoMetrics() added none. A caller has to go by the return value.
    EXPECT_EQ(0, base->LastError());  // traced only
}

TEST_F(VoEAudioProcessingTest, MobileCancellerTypingAndPassThroughs)
{
    ASSERT_EQ(0, ap->SetAecmMode(kAecmLoudEarpiece, false));
    // Both variables start with the opposite of what is expected, so an untouched one would be
    // noticed.
    AecmModes mode = kAecmSpeakerphone;
    bool cng = true;
    ASSERT_EQ(0, ap->GetAecmMode(mode, cng));
    EXPECT_EQ(kAecmLoudEarpiece, mode);
    EXPECT_FALSE(cng);
    // A value outside the enumerators is not refused; it ends as kAecmQuietEarpieceOrHeadset, and
    // comfort noise is still set as asked.
    ASSERT_EQ(0, ap->SetAecmMode(static_cast<AecmModes>(7), true));
    ASSERT_EQ(0, ap->GetAecmMode(mode, cng));
    EXPECT_EQ(kAecmQuietEarpieceOrHeadset, mode);
    EXPECT_TRUE(cng);

    ASSERT_EQ(0, ap->SetTypingDetectionStatus(true));
    EXPECT_TRUE(apm().voice_detection()->is_enabled());
    // Typing detection works through the module's voice detection, and switching it on also sets
    // the likelihood to very low.
    EXPECT_EQ(VoiceDetection::kVeryLowLikelihood, apm().voice_detection()->likelihood());
    bool enabled = false;
    ASSERT_EQ(0, ap->GetTypingDetectionStatus(enabled));
    EXPECT_TRUE(enabled);

    ap->SetDelayOffsetMs(37);
    EXPECT_EQ(37, ap->DelayOffsetMs());
    EXPECT_EQ(0, ap->SetEcInitSuppMode(2));
    // The module refuses the call and the result is still 0, so a caller cannot learn of this
    // failure from the return value.
    rec.fail = {"EchoCancellation::set_self_cancellation_mode"};
    EXPECT_EQ(0, ap->SetEcSelfCancellationMode(1));  // the result is not looked at
    const auto calls = rec.calls();
    // No getter is used for the initial suppression mode, so the recorded call is the evidence
    // that the request reached the module.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "EchoCancellation::set_init_supp_mode"));

    // Voice activity and conference flag per channel.
    const int ch = base->CreateChannel();
    EXPECT_EQ(0, ap->VoiceActivityIndicator(ch));
    EXPECT_EQ(-1, ap->VoiceActivityIndicator(ch + 5));
    EXPECT_EQ(23002, base->LastError());
    ASSERT_EQ(0, ap->SetConfStatus(ch, true));
    ASSERT_EQ(0, ap->GetConfStatus(ch, enabled));
    EXPECT_TRUE(enabled);
    // Local to the test, so it has to be deregistered before it goes out of scope.
    struct Vad : VoERxVadCallback {
        void OnRxVad(int, int) override {}
    } vad;
    EXPECT_EQ(0, ap->RegisterRxVadObserver(ch, vad));
    // A channel takes one observer at a time. A second registration is refused even with the same
    // object, and the first one stays.
    EXPECT_EQ(-1, ap->RegisterRxVadObserver(ch, vad));
    EXPECT_EQ(23088, base->LastError());
    EXPECT_EQ(0, ap->DeRegisterRxVadObserver(ch));
    // With no observer left the call still returns 0, but it sets 23088 as the last error, which
    // the next line reads.
    EXPECT_EQ(0, ap->DeRegisterRxVadObserver(ch));
    EXPECT_EQ(23088, base->LastError());
}

TEST(VoEAudioProcessingInit, RefusedBeforeInit)
{
    // Init() is left out on purpose: the calls below must be refused with -1 and must not need a
    // module to do so.
    VoiceEngine* e = VoiceEngine::Create();
    VoEAudioProcessing* ap = VoEAudioProcessing::GetInterface(e);
    VoEBase* base = VoEBase::GetInterface(e);
    bool enabled = false;
    NsModes ns = kNsUnchanged;
    EcModes ec = kEcUnchanged;
    EXPECT_EQ(-1, ap->SetNsStatus(true));
    EXPECT_EQ(23026, base->LastError());
    EXPECT_EQ(-1, ap->GetNsStatus(enabled, ns));
    EXPECT_EQ(-1, ap->SetEcStatus(true, kEcAec));
    EXPECT_EQ(-1, ap->GetEcStatus(enabled, ec));
    // Channel 0 does not exist either, but the error is 23026 and not 23002, so the check for
    // Init() comes before the channel lookup.
    EXPECT_EQ(-1, ap->SetRxNsStatus(0, true));
    EXPECT_EQ(23026, base->LastError());
    // Without a module there is nothing to switch.
    EXPECT_EQ(-1, ap->SetExtApmStatus(true));
    // GetConfStatus() reports the missing channel instead of the missing Init(), so unlike
    // SetRxNsStatus() it goes by the channel lookup.
    EXPECT_EQ(-1, ap->GetConfStatus(0, enabled));
    EXPECT_EQ(23002, base->LastError());
    base->Release();
    ap->Release();
    ASSERT_TRUE(VoiceEngine::Delete(e));
}

} // namespace

}  // namespace voe_audio_processing_test
