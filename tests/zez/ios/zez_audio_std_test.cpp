// Platform audio device and its recovery over the virtual voice-processing
// unit with fault injection; then the whole record and playout road from the
// unit through the media framework to the engine's audio device module.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "modules/audio_device/main/source/audio_device_impl.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "tests/modules/audio_device/main/source/audio_transport_fake.h"
#include "tests/zez/zez_test_util.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_audio_std.h"

namespace {

using wexo::platform::AudioSession;
using wexo::platform::VirtualAudioConfig;
using wexo::platform::VoiceProcessingUnit;
using zez::ios::ZezAudioStd;

// Fake time in milliseconds, since a step of 9999 plus 1 reaches the ten-second check. It is not
// put back between tests, so tests rely on steps from the current value and not on absolute times.
std::atomic<int64_t> g_now{1000000};
int64_t fakeNow() { return g_now.load(); }
std::atomic<int> g_pauses{0};
// The length of the pause is ignored; only the number of retries that waited is of interest.
void countPause(int) { g_pauses++; }

// The clock, the pause hook, the session and the virtual unit are process-wide, so SetUp installs
// them and TearDown takes the hooks and faults back out. Tests drive one device object and judge
// it by its state, its return codes and the notifications it posted.
class AudioStdTest : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        wexo::platform::setMonoClock(fakeNow);
        ZezAudioStd::setPauseHook(countPause);
        g_pauses = 0;
        AudioSession::shared().reset(48000);
        VoiceProcessingUnit::faults().clear();
        // With realTime off a render cycle runs only when a test calls stepVirtual, so frame
        // counts are exact.
        config.realTime = false;
        config.framesPerCycle = {1024};
        // The default microphone repeats micValue, which starts at 0, so a test records digital
        // silence until it sets another value.
        config.microphone = [this](int16_t *s, size_t n, int) {
            for (size_t i = 0; i < n; ++i)
                s[i] = micValue;
        };
        VoiceProcessingUnit::useVirtualBackEnd(config);
        observer = wexo::platform::NotificationCenter::defaultCenter().addObserver(
            "", [this](const wexo::platform::Notification &n) {
                // Notes may be appended while another thread reads, so both sides take mu. Name
                // and payload are joined with a bar so that tests can compare one string.
                std::lock_guard<std::mutex> l(mu);
                notes.push_back(n.name + "|" + n.userInfo);
            });
        // Made last, when the fake clock, the virtual back end and the observer are already in
        // place.
        dev = std::make_unique<ZezAudioStd>();
    }
    void TearDown() override
    {
        // The device goes first, while the clock and hook it was built with are still installed.
        // The observer, whose lambda holds this fixture, is removed before the queue is drained.
        dev.reset();
        wexo::platform::NotificationCenter::defaultCenter().removeObserver(observer);
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::setMonoClock(nullptr);
        ZezAudioStd::setPauseHook(nullptr);
        VoiceProcessingUnit::faults().clear();
        ZezTest::TearDown();
    }
    std::vector<std::string> posted(const std::string &prefix)
    {
        // Drained before mu is taken: the observer locks the same non-recursive mutex, so a
        // delivery made during the drain would otherwise deadlock.
        wexo::platform::MainQueue::instance().drain();
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // list is never cleared, so counts include everything since the start of the test.
        for (auto &n : notes)
            if (n.rfind(prefix, 0) == 0)
                out.push_back(n);
        return out;
    }
    // Counts unit creations, which tells a rebuilt unit from one that was merely stopped and
    // started.
    int creates() { return VoiceProcessingUnit::faults().calls("AudioComponentInstanceNew"); }

    // Kept as a member so that a test can change single fields; each test that does so calls
    // useVirtualBackEnd again before it starts a stream.
    VirtualAudioConfig config;
    std::atomic<int16_t> micValue{0};
    std::unique_ptr<ZezAudioStd> dev;
    std::mutex mu;
    std::vector<std::string> notes;
    uint64_t observer = 0;
};

TEST_F(AudioStdTest, StreamStartsAndStopsTable)
{
    auto &s = AudioSession::shared();
    // Output only: playback, no microphone, no voice processing.
    ASSERT_EQ(0, dev->AudioOutputStart("output only", 48000, 1));
    EXPECT_EQ(wexo::platform::kAudioSessionCategoryPlayback, s.category());
    auto st = dev->state();
    // State 3 is reported while the unit runs. The same field reads 0 once the last stream has
    // stopped, and 2 during an interruption.
    EXPECT_EQ(3, st.unitState);
    EXPECT_FALSE(st.aec);
    EXPECT_FALSE(st.agc);
    EXPECT_EQ(1, st.usage);
    // A second output start is refused even though the name and purpose differ from the running
    // one.
    EXPECT_EQ(-11006, dev->AudioOutputStart("VoiceIO", 48000, 1));
    EXPECT_EQ(-11317, dev->AudioSetup());  // streams run
    EXPECT_EQ(-11317, dev->AudioInit());
    // Input while "output only" runs: full restart with the microphone.
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 16000, 1, true, true));
    // One creation for "output only" and one for the restart with the microphone.
    EXPECT_EQ(2, creates());
    EXPECT_EQ(wexo::platform::kAudioSessionCategoryPlayAndRecord, s.category());
    EXPECT_EQ(0x65u, s.options());  // the initial mode mixes with others
    EXPECT_EQ(-11002, dev->AudioInputStart("VoiceIO", 16000, 1, true, true));
    // Stopping the input keeps the output's unit and session.
    ASSERT_EQ(0, dev->AudioInputStop("VoiceIO"));
    EXPECT_EQ(3, dev->state().unitState);
    EXPECT_TRUE(s.isActive());
    // Input joining a running output with the same settings: nothing restarts.
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 16000, 1, true, true));
    EXPECT_EQ(2, creates());
    ASSERT_EQ(0, dev->AudioInputStop("VoiceIO"));
    // The output was started as "output only" but stops under another name, so the names need not
    // match.
    ASSERT_EQ(0, dev->AudioOutputStop("VoiceIO"));
    EXPECT_EQ(0, dev->state().unitState);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(0, dev->state().usage);
    // Stopping twice is an error with its own code for each direction, not a silent success.
    EXPECT_EQ(-11301, dev->AudioOutputStop("VoiceIO"));
    EXPECT_EQ(-11302, dev->AudioInputStop("VoiceIO"));
}

TEST_F(AudioStdTest, ExternalControlTable)
{
    EXPECT_EQ(-11318, dev->AudioInit());  // before AudioSetup
    ASSERT_EQ(0, dev->AudioSetup());
    EXPECT_FALSE(AudioSession::shared().isActive());  // configured, never activated
    // Streams and external control exclude each other: after AudioSetup a stream start gets the
    // same -11317 that AudioSetup gets while streams run.
    EXPECT_EQ(-11317, dev->AudioOutputStart("VoiceIO", 16000, 1));
    // The steps must come in the order AudioSetup, AudioInit, AudioUnitStart; skipping one gives
    // -11318.
    EXPECT_EQ(-11318, dev->AudioUnitStart());
    ASSERT_EQ(0, dev->AudioInit());
    ASSERT_EQ(0, dev->AudioUnitStart());
    // External control has no separate directions: one start sets both flags and one stop clears
    // both.
    EXPECT_TRUE(dev->state().playing && dev->state().recording);
    ASSERT_EQ(0, dev->AudioUnitStop());
    EXPECT_FALSE(dev->state().playing || dev->state().recording);
    ASSERT_EQ(0, dev->AudioDispose());
    EXPECT_EQ(0, dev->state().usage);
    EXPECT_EQ(0, dev->state().unitState);
}

TEST_F(AudioStdTest, FaultsTable)
{
    // The named call fails the given number of times and then works again. AudioUnitInitialize is
    // tried five times: four failures still end in 0, while five give -11315. A refused
    // setPreferredSampleRate is tolerated.
    struct Case {
        const char *op;
        int times;
        int expected;
    } cases[] = {
        {"AudioComponentInstanceNew", 1, -11313}, {"EnableIO", 1, -11308},
        {"SetRenderCallback", 1, -11307},         {"ShouldAllocateBuffer", 1, -11307},
        {"StreamFormat", 1, -11308},              {"AudioUnitInitialize", 5, -11315},
        {"AudioUnitInitialize", 4, 0},            {"AudioOutputUnitStart", 1, -11316},
        {"setActive", 1, -11309},                 {"setPreferredSampleRate", 1, 0},
    };
    for (const Case &c : cases) {
        VoiceProcessingUnit::faults().clear();
        AudioSession::shared().faults().clear();
        g_pauses = 0;
        // The lower-case "set" picks the session's injector. The comparison is case-sensitive, so
        // "SetRenderCallback" still goes to the unit's injector.
        auto &faults = std::string(c.op).rfind("set", 0) == 0 ? AudioSession::shared().faults()
                                                               : VoiceProcessingUnit::faults();
        faults.fail(c.op, c.times, 0x1234);
        EXPECT_EQ(c.expected, dev->AudioOutputStart("VoiceIO", 16000, 1)) << c.op;
        // Both rows pause four times, once between each two of the five attempts; there is no
        // pause after the last one.
        if (std::string(c.op) == "AudioUnitInitialize") {
            EXPECT_EQ(4, g_pauses.load()) << c.times;
        }
        if (c.expected != 0) {
            EXPECT_EQ(0, dev->state().unitState) << c.op;
            EXPECT_TRUE(dev->state().playing) << c.op;  // until the caller stops
        }
        // Needed after failures as well, because the playing flag stays set until this call and
        // would carry over into the next case.
        dev->AudioOutputStop("VoiceIO");
        // A start that broke off halfway must not leave a unit instance behind.
        EXPECT_EQ(0, VoiceProcessingUnit::unitsAlive()) << c.op;
    }
}

TEST_F(AudioStdTest, CategoryRefusalRetriesWithMixing)
{
    dev->AudioSessionSetMode(3);
    AudioSession::shared().faults().fail("setCategory", 1, 0x2a);
    ASSERT_EQ(0, dev->AudioOutputStart("VoiceIO", 16000, 1));
    EXPECT_EQ(0x65u, AudioSession::shared().options());
    EXPECT_EQ(wexo::platform::kAudioSessionModeVideoChat, AudioSession::shared().mode());
    // 2147483651 is 0x80000003: the mode 3 set above with the top bit added. The device's own
    // state still reports plain 3.
    EXPECT_EQ((std::vector<std::string>{"ZezAudioSessionMode|2147483651"}), posted("ZezAudioSessionMode"));
    EXPECT_EQ(3, dev->state().mode);
    dev->AudioOutputStop("VoiceIO");
    // Refused with mixing too: -11310.
    AudioSession::shared().faults().fail("setCategory", 2, 0x2a);
    // Two injected failures use up both the first attempt and the retry with mixing.
    EXPECT_EQ(-11310, dev->AudioOutputStart("VoiceIO", 16000, 1));
    dev->AudioOutputStop("VoiceIO");
}

TEST_F(AudioStdTest, StartCheckAfterTenSeconds)
{
    config.callbacksStall = true;
    // The stall setting has to be installed before the start, as the check looks for callbacks
    // that never arrive.
    VoiceProcessingUnit::useVirtualBackEnd(config);
    ASSERT_EQ(0, dev->AudioOutputStart("VoiceIO", 16000, 1));
    g_now += 9999;
    dev->pollTimers();
    EXPECT_TRUE(posted("ZezAudioErrorOccurred").empty());
    g_now += 1;
    // The first poll lands exactly on 10,000 ms and reports; the second shows that the report is
    // made once per start.
    dev->pollTimers();
    dev->pollTimers();
    EXPECT_EQ((std::vector<std::string>{"ZezAudioErrorOccurred|{\"AudioError\":\"audio: can't start\"}"}),
              posted("ZezAudioErrorOccurred"));
    dev->AudioOutputStop("VoiceIO");

    // Stopped within the 10 s: no report.
    ASSERT_EQ(0, dev->AudioOutputStart("VoiceIO", 16000, 1));
    g_now += 5000;
    dev->AudioOutputStop("VoiceIO");
    // Now 11,000 ms after the start, past the limit, but the stop in between cancelled the check.
    // The expected count of 1 is the earlier report.
    g_now += 6000;
    dev->pollTimers();
    EXPECT_EQ(1u, posted("ZezAudioErrorOccurred").size());
}

TEST_F(AudioStdTest, FifteenSecondsOfSilenceAndTheDetectorEnd)
{
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 48000, 1, true, true));
    for (int i = 0; i < 703; ++i)  // 719,872 frames: just short of 15 s at 48 kHz
        ASSERT_TRUE(VoiceProcessingUnit::stepVirtual());
    EXPECT_TRUE(posted("ZezAudioErrorOccurred").empty());
    // Cycle 704 brings the total to 720,896 frames, past 15 x 48,000 = 720,000. The fake clock
    // stands still here, so the silence is measured in frames, not in time.
    VoiceProcessingUnit::stepVirtual();
    EXPECT_EQ((std::vector<std::string>{"ZezAudioErrorOccurred|{\"AudioError\":\"audio: data muted\"}"}),
              posted("ZezAudioErrorOccurred"));
    // -2 marks a detection that ended with a report; -1 below marks one that ended because sound
    // was heard.
    EXPECT_EQ(-2, dev->state().muteDetectCount);
    dev->AudioInputStop("VoiceIO");

    // One non-zero sample ends the detection until the next unit start.
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 48000, 1, true, true));
    micValue = 1;
    VoiceProcessingUnit::stepVirtual();
    micValue = 0;
    // 800 cycles are 819,200 frames, more than enough for a second report if the detector were
    // still counting.
    for (int i = 0; i < 800; ++i)
        VoiceProcessingUnit::stepVirtual();
    EXPECT_EQ(-1, dev->state().muteDetectCount);
    EXPECT_EQ(1u, posted("ZezAudioErrorOccurred").size());
    dev->AudioInputStop("VoiceIO");
}

TEST_F(AudioStdTest, RecordGapAndInterruptionBecomeQualityEvents)
{
    Zez_KelvraIntialize();
    const int sub = Zez_KelvraRegister();
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 16000, 1, true, true));
    // The clock has to move before the first step, so that the first callback is the late one.
    g_now += 16000;  // first record callback 16 s after the start
    ASSERT_TRUE(VoiceProcessingUnit::stepVirtual());
    AudioSession::shared().beginInterruption();
    const std::string data = Zez_GetKelvraData(99, 2, sub);
    EXPECT_NE(std::string::npos, data.find("\"event_code\":\"E156\",\"timestamp\"")) << data;
    EXPECT_NE(std::string::npos, data.find("\"event_code\":\"E100\",\"extend_info\":2")) << data;
    Zez_KelvraDeregister(sub);
    Zez_KelvraTerminate();
}

TEST_F(AudioStdTest, InterruptionResumeAndRouteChanges)
{
    auto &s = AudioSession::shared();
    ASSERT_EQ(0, dev->AudioInputStart("VoiceIO", 16000, 1, true, true));
    ASSERT_EQ(0, dev->AudioOutputStart("VoiceIO", 16000, 1));
    // Both streams asked for 16000, but the unit follows the rate of the session, which SetUp
    // reset to 48000.
    EXPECT_EQ(48000, dev->state().sampleRate);

    // Began, then ended with should-resume: state-2 path.
    s.beginInterruption();
    EXPECT_EQ(2, dev->state().unitState);
    EXPECT_TRUE(dev->state().interrupted);
    // A route change while interrupted never restarts the unit.
    s.changeRoute(16000, 2);
    EXPECT_EQ(2, dev->state().unitState);
    EXPECT_EQ(48000, dev->state().sampleRate);
    // The route returns to 48 kHz before the interruption ends, so that the resume needs no change
    // of rate.
    s.changeRoute(48000, 1);
    s.endInterruption(true);
    EXPECT_EQ(3, dev->state().unitState);
    EXPECT_FALSE(dev->state().interrupted);
    EXPECT_EQ(1u, posted("ZezAudioInterrupted").size());
    EXPECT_EQ(1u, posted("ZezAudioDidResume").size());
    const int unitsBefore = creates();

    // Ended without the option: the app's activation resumes.
    s.beginInterruption();
    s.endInterruption(false);
    EXPECT_EQ(2, dev->state().unitState);
    s.applicationDidBecomeActive();
    EXPECT_EQ(3, dev->state().unitState);
    EXPECT_EQ(2u, posted("ZezAudioDidResume").size());
    // Both ways of resuming restart the existing unit instead of creating a new one.
    EXPECT_EQ(unitsBefore, creates());

    // 48 -> 16 kHz headset: restart at 16 kHz; same rate: nothing.
    s.changeRoute(16000, 1);
    EXPECT_EQ(16000, dev->state().sampleRate);
    EXPECT_EQ(3, dev->state().unitState);
    // Every restart has to initialize the unit again, so an unchanged count proves that neither
    // route change below caused one. The second has a new rate and is ignored for its reason
    // alone.
    const int inits = VoiceProcessingUnit::faults().calls("AudioUnitInitialize");
    s.changeRoute(16000, 1);
    s.changeRoute(8000, 4);  // Override: not considered
    EXPECT_EQ(inits, VoiceProcessingUnit::faults().calls("AudioUnitInitialize"));

    // Media services reset: rebuilt from scratch.
    s.resetMediaServices();
    EXPECT_EQ(3, dev->state().unitState);
    // One creation covers the 16 kHz restart and the reset together, so the change of rate kept
    // the old unit.
    EXPECT_EQ(unitsBefore + 1, creates());

    // A resume that fails leaves the streams set for the next try.
    s.beginInterruption();
    s.faults().fail("setActive", 2, 0x99);
    s.endInterruption(true);
    EXPECT_NE(3, dev->state().unitState);
    // These flags tell the later activation what to bring back; if the failed resume cleared them,
    // nothing would restart.
    EXPECT_TRUE(dev->state().playing && dev->state().recording);
    s.applicationDidBecomeActive();
    EXPECT_EQ(3, dev->state().unitState);
}

// ---- the whole road: unit -> framework -> engine device module ----

class AudioRoadTest : public AudioStdTest {
protected:
    void SetUp() override
    {
        AudioStdTest::SetUp();
        dev.reset();  // the facade makes its own
        // The engine's device module reaches the framework through this table, so it is set before
        // any module is created.
        ruvedor::SetZezAudioApi(static_cast<const ruvedor::ZezAudioApi *>(zez::engineAudioApi()));
        zez::ios::ZezFactories f;
        f.audioDeviceNew = Zez_AudioDeviceNew;
        zez::ios::Zez::setFactories(f);
        zez::ios::Zez::resetForTest();
    }
    void TearDown() override
    {
        // Cleared before the base class takes down the clock and the faults. The base class resets
        // dev again, which does nothing on an empty pointer.
        ruvedor::SetZezAudioApi(nullptr);
        AudioStdTest::TearDown();
    }
};

TEST_F(AudioRoadTest, RampReachesTheEngineBitExactAndPlayoutIsExact)
{
    struct Case {
        int rate;
        std::vector<int> frames;
    } cases[] = {{8000, {1024}}, {16000, {441}}, {44100, {341}}, {48000, {1024}}, {48000, {479, 1, 1024, 341}}};
    // The cycle sizes mostly do not divide into the engine's 10 ms blocks, for example 441 frames
    // against 160 at 16 kHz, so the buffering between the two is put to work.
    for (const Case &c : cases) {
        AudioSession::shared().reset(c.rate);
        uint32_t next = 0;
        std::vector<int16_t> spoken;
        config.framesPerCycle = c.frames;
        // The ramp wraps at 16 bits: sample 2521 is 32773, stored as -32763. As 13 is odd, a value
        // returns only after 65,536 samples, so a lost or repeated block shows at once. These
        // lambdas refer to locals of this pass, so the streams must stop before it ends.
        config.microphone = [&](int16_t *s, size_t n, int) {
            for (size_t i = 0; i < n; ++i)
                s[i] = static_cast<int16_t>(next++ * 13);
        };
        config.speaker = [&](const void *s, size_t n, int, bool) {
            auto *p = static_cast<const int16_t *>(s);
            spoken.insert(spoken.end(), p, p + n);
        };
        VoiceProcessingUnit::useVirtualBackEnd(config);

        ASSERT_EQ(0, Zez_AudioInitialize(nullptr));
        wexo::test::adm::FakeTransport transport;
        auto *adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);
        adm->AddRef();
        adm->RegisterAudioCallback(&transport);
        ASSERT_EQ(0, adm->Init());
        adm->InitRecording();
        adm->InitPlayout();
        ASSERT_EQ(0, adm->StartRecording());
        ASSERT_EQ(0, adm->StartPlayout());
        // The app's part: the requests become device starts.
        ASSERT_EQ(0, Zez_AudioInputStart("VoiceIO", 16000, 1, 1, 1));
        ASSERT_EQ(0, Zez_AudioOutputStart("VoiceIO", 16000, 1));
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(VoiceProcessingUnit::stepVirtual());

        const size_t block = static_cast<size_t>(c.rate / 100);
        ASSERT_GT(transport.recorded.size(), 10 * block) << c.rate;
        // The engine gets whole blocks only. At 16 kHz, 60 cycles of 441 are 26,460 frames, at
        // most 165 blocks of 160, and the remaining 60 frames stay behind.
        EXPECT_EQ(0u, transport.recorded.size() % block);
        for (size_t i = 0; i < transport.recorded.size(); ++i)
            ASSERT_EQ(static_cast<int16_t>(i * 13), transport.recorded[i]) << c.rate << " at " << i;
        for (const auto &b : transport.blocks) {
            // The app asked for 16000, yet blocks arrive at the session's rate. A conversion on
            // the way would break the bit-exact comparison.
            ASSERT_EQ(c.rate, static_cast<int>(b.rate));
            ASSERT_GE(b.delay, 60u);
        }
        ASSERT_GT(spoken.size(), 10 * block);
        // The expected playout ramp begins at 1, so even a single zero of padding in front fails
        // at index 0.
        for (size_t i = 0; i < spoken.size(); ++i)
            ASSERT_EQ(static_cast<int16_t>(i + 1), spoken[i]) << c.rate << " at " << i;

        // Taken down from the engine outwards: its streams, the app's streams, the module, then
        // the framework. The transport outlives the module that calls it.
        adm->StopRecording();
        adm->StopPlayout();
        Zez_AudioInputStop("VoiceIO");
        Zez_AudioOutputStop("VoiceIO");
        adm->Terminate();
        adm->Release();
        Zez_AudioTerminate();
    }
}

} // namespace

namespace {

// Microphone and speaker threads run while the engine starts and stops its
// streams and a secondary input comes and goes (meant for ThreadSanitizer).
TEST_F(AudioRoadTest, ThreadsWhileStreamsStartAndStop)
{
    // Back to the real clock, because the threads here run in real time and the fake one would
    // stand still.
    wexo::platform::setMonoClock(nullptr);
    AudioSession::shared().reset(16000);
    // The unit now runs its cycles by itself, so nothing in this test calls stepVirtual.
    config.realTime = true;
    config.framesPerCycle = {80, 173};
    config.speaker = nullptr;
    VoiceProcessingUnit::useVirtualBackEnd(config);
    ASSERT_EQ(0, Zez_AudioInitialize(nullptr));
    wexo::test::adm::FakeTransport transport;
    auto *adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);
    adm->AddRef();
    adm->RegisterAudioCallback(&transport);
    ASSERT_EQ(0, adm->Init());
    // The device streams start once and run through all rounds; only the engine's side is started
    // and stopped in the loop.
    ASSERT_EQ(0, Zez_AudioInputStart("VoiceIO", 16000, 1, 1, 1));
    ASSERT_EQ(0, Zez_AudioOutputStart("VoiceIO", 16000, 1));

    std::atomic<bool> stop{false};
    std::thread second([&] {
        // 441 stereo frames are 10 ms at 44.1 kHz. Sent about every 2 ms, they arrive faster than
        // real time and keep the secondary input under pressure.
        std::vector<int16_t> stereo(2 * 441, 100);
        int n = 0;
        while (!stop) {
            if (++n % 7 == 0)
                Zez_OnAudioInput("second", 44100, 2, nullptr, 0, nullptr, 0, 0, 0);  // gone
            else
                Zez_OnAudioInput("second", 44100, 2, reinterpret_cast<unsigned char *>(stereo.data()),
                                 static_cast<int>(stereo.size() * 2), nullptr, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 8; ++round) {
        adm->InitRecording();
        adm->InitPlayout();
        adm->StartRecording();
        adm->StartPlayout();
        // Read in a lambda so that the lock is released before waitFor, whose condition takes the
        // same mutex.
        const size_t before = [&] {
            std::lock_guard<std::mutex> l(transport.mu);
            return transport.blocks.size();
        }();
        // At least three new blocks must arrive in each round, which shows that recording really
        // came back after the last stop.
        EXPECT_TRUE(wexo::test::waitFor([&] {
            std::lock_guard<std::mutex> l(transport.mu);
            return transport.blocks.size() > before + 2 && transport.playRequests > 0;
        }, 5000));
        char id[512];
        // The answers are not looked at; the calls are made only to run beside the audio threads.
        adm->GetCurrentRecordingDevice(id);
        adm->GetCurrentPlayoutDevice(id);
        adm->StopRecording();
        // Playout stops in odd rounds only, so each odd round starts it while it is still running
        // and each even round starts it from rest.
        if (round % 2)
            adm->StopPlayout();
    }
    stop = true;
    // Joined before anything is torn down: the thread uses locals by reference and must not
    // deliver input after Zez_AudioTerminate.
    second.join();
    adm->StopRecording();
    adm->StopPlayout();
    Zez_AudioInputStop("VoiceIO");
    Zez_AudioOutputStop("VoiceIO");
    adm->Terminate();
    adm->Release();
    Zez_AudioTerminate();
}

} // namespace
