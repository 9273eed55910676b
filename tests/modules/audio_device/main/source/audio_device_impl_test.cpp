// Audio device module: calls before Init, Init once, device-name argument
// check, playout buffer sizes, stereo refusal, the one-second tick and the
// observer reports.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "modules/audio_device/main/source/audio_device_impl.h"
#include "modules/audio_device/main/source/audio_device_utility.h"
#include "modules/audio_device/main/source/audio_device_zez.h"
#include "tests/modules/audio_device/main/source/fake_zez_audio_api.h"
#include "tests/modules/audio_processing/trace_lines.h"

namespace ruvedor {
namespace {

using wexo::test::adm::FakeZezAudio;

// Shared by all tests in this program and never set back, so tests must check time differences and
// not absolute values.
std::atomic<int64_t> g_ms{100000};
int64_t FakeMs() { return g_ms.load(); }

// The media-framework device with error reports and a counted Init.
class ReportingDevice : public AudioDeviceZez {
public:
    ReportingDevice() : AudioDeviceZez(1) {}
    // Counts the call before looking at the result, so failed attempts count too. A negative
    // initResult replaces the base Init, which then does not run.
    int32_t Init() override
    {
        inits++;
        return initResult < 0 ? initResult : AudioDeviceZez::Init();
    }
    // Fills in the names whatever nameResult says, and accepts a null guid. A caller must judge by
    // the return value, not by whether the name was written.
    int32_t PlayoutDeviceName(uint16_t, char name[512], char guid[512]) override
    {
        snprintf(name, 512, "n");
        if (guid)
            snprintf(guid, 512, "g");
        return nameResult;
    }
    // Keeps the size and drops the type. Since lastBufferSize starts at -1, a test can tell a
    // refused call, which never gets here, from one passed on to the device.
    int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType, uint16_t size) override
    {
        lastBufferSize = size;
        return 0;
    }
    // Slots 0 to 3 stand for playout warning, playout error, recording warning and recording
    // error. The Clear methods below reset the same slots, so both groups must keep this
    // numbering.
    bool PlayoutWarning() const override { return conditions[0]; }
    bool PlayoutError() const override { return conditions[1]; }
    bool RecordingWarning() const override { return conditions[2]; }
    bool RecordingError() const override { return conditions[3]; }
    void ClearPlayoutWarning() override { conditions[0] = false; }
    void ClearPlayoutError() override { conditions[1] = false; }
    void ClearRecordingWarning() override { conditions[2] = false; }
    void ClearRecordingError() override { conditions[3] = false; }

    int inits = 0;
    int32_t initResult = 0;
    int32_t nameResult = 0;
    int lastBufferSize = -1;
    bool conditions[4] = {};
};

// Both kinds of report go into one list, so their order relative to each other can be checked. An
// entry is a letter and the enum's number, such as "W1".
struct Observer : AudioDeviceObserver {
    void OnErrorIsReported(const ErrorCode e) override { events.push_back("E" + std::to_string(e)); }
    void OnWarningIsReported(const WarningCode w) override { events.push_back("W" + std::to_string(w)); }
    std::vector<std::string> events;
};

class AdmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake clock must be in place before the module is created: the tick test expects a
        // full 1,000 ms right after SetUp, so the interval has to start on fake time.
        AudioDeviceUtility::SetClockForTest(FakeMs);
        adm = static_cast<AudioDeviceModuleImpl*>(CreateAudioDeviceModule(3, AudioDeviceModule::kZezAudio));
        // The module starts with a count of 0, so this first reference gives 1, and the Release in
        // TearDown must bring it back to 0.
        EXPECT_EQ(1, adm->AddRef());
        // Not deleted by the fixture: after the hand-over on the next line the test keeps just a
        // plain pointer, usable while the module is alive.
        device = new ReportingDevice();
        adm->ReplaceDeviceForTest(device);
    }
    void TearDown() override
    {
        adm->Terminate();
        EXPECT_EQ(0, adm->Release());
        AudioDeviceUtility::SetClockForTest(nullptr);
    }
    FakeZezAudio zez;
    AudioDeviceModuleImpl* adm = nullptr;
    ReportingDevice* device = nullptr;
};

TEST_F(AdmTest, GuardedCallsFailBeforeInitAndInitRunsOnce)
{
    // Marker values: the refused calls below must leave the output arguments alone, so b stays
    // true and u stays 5.
    bool b = true;
    uint32_t u = 5;
    uint16_t s = 5;
    char name[512];
    EXPECT_EQ(-1, adm->PlayoutDevices());
    EXPECT_EQ(-1, adm->StartPlayout());
    EXPECT_EQ(-1, adm->InitRecording());
    EXPECT_FALSE(adm->Playing());
    EXPECT_FALSE(adm->AGC());
    EXPECT_EQ(-1, adm->PlayoutIsAvailable(&b));
    EXPECT_EQ(-1, adm->PlayoutSampleRate(&u));
    EXPECT_EQ(-1, adm->PlayoutDelay(&s));
    EXPECT_EQ(-1, adm->PlayoutDeviceName(0, name, nullptr));
    EXPECT_EQ(-1, adm->StartRawInputFileRecording("/tmp/x"));
    EXPECT_EQ(5u, u);
    EXPECT_TRUE(b);
    // None of the refused calls may start the device on its own.
    EXPECT_EQ(0, device->inits);
    AudioDeviceModule::AudioLayer layer;
    EXPECT_EQ(0, adm->ActiveAudioLayer(&layer));  // not guarded
    EXPECT_EQ(AudioDeviceModule::kZezAudio, layer);

    EXPECT_EQ(0, adm->Init());
    // The repeated Init reports success without reaching the device, so the device's counter stays
    // at 1.
    EXPECT_EQ(0, adm->Init());
    EXPECT_EQ(1, device->inits);
    EXPECT_EQ(2, adm->PlayoutDevices());
    EXPECT_EQ(0, adm->PlayoutSampleRate(&u));
    EXPECT_EQ(16000u, u);
    EXPECT_EQ(-1, adm->SetPlayoutSampleRate(48000));
    EXPECT_EQ(-1, adm->SetLoudspeakerStatus(true));
    EXPECT_TRUE(adm->AGC());
}

TEST_F(AdmTest, FailedDeviceInitAndNegativeResults)
{
    device->initResult = -2;  // any negative result is a failure
    EXPECT_EQ(-1, adm->Init());
    EXPECT_FALSE(adm->Initialized());
    // A failed Init must leave the module able to try again, so the same device is now allowed to
    // succeed.
    device->initResult = 0;
    ASSERT_EQ(0, adm->Init());

    char name[512] = "untouched";
    EXPECT_EQ(-1, adm->PlayoutDeviceName(0, nullptr, nullptr));
    EXPECT_EQ(AudioDeviceModule::kAdmErrArgument, adm->LastError());
    // Negative device results are folded into -1, so the caller never sees -10001 itself.
    device->nameResult = -10001;
    EXPECT_EQ(-1, adm->PlayoutDeviceName(0, name, nullptr));
    device->nameResult = 0;
    EXPECT_EQ(0, adm->PlayoutDeviceName(0, name, nullptr));
    EXPECT_STREQ("n", name);

    uint32_t v = 9;
    EXPECT_EQ(-1, adm->SpeakerVolume(&v));  // the device has no volume
    EXPECT_EQ(9u, v);
    // Starts as true so that the false expected below must have been written by the call, which
    // succeeds even though stereo is unavailable.
    bool b = true;
    EXPECT_EQ(0, adm->StereoPlayoutIsAvailable(&b));
    EXPECT_FALSE(b);
    EXPECT_EQ(-1, adm->SpeakerVolume(nullptr));
}

TEST_F(AdmTest, PlayoutBufferSizesAndStereoRefusal)
{
    wexo::test::apm::TraceLines trace(kTraceError);
    ASSERT_EQ(0, adm->Init());
    // The fixed size has an inclusive range of 10 to 250, tested on both sides of each end. The
    // adaptive type is not held to it: 900 passes.
    struct Case {
        AudioDeviceModule::BufferType type;
        uint16_t size;
        int result;
    } cases[] = {{AudioDeviceModule::kFixedBufferSize, 9, -1},   {AudioDeviceModule::kFixedBufferSize, 10, 0},
                 {AudioDeviceModule::kFixedBufferSize, 250, 0},  {AudioDeviceModule::kFixedBufferSize, 251, -1},
                 {AudioDeviceModule::kAdaptiveBufferSize, 900, 0}};
    for (const Case& c : cases) {
        // Reset for each row, so a refused size shows as -1 and not as the size of the row before.
        device->lastBufferSize = -1;
        EXPECT_EQ(c.result, adm->SetPlayoutBuffer(c.type, c.size)) << c.size;
        EXPECT_EQ(c.result == 0 ? c.size : -1, device->lastBufferSize) << c.size;
    }
    EXPECT_EQ(-1, adm->SetStereoPlayout(true));
    EXPECT_EQ(-1, adm->SetStereoRecording(true));
    EXPECT_EQ(0, adm->SetStereoPlayout(false));
    // Once playout is initialized, the stereo and buffer calls fail for another reason. The size
    // 20 is within range, yet refused, and must not add to the out-of-range messages counted
    // below.
    ASSERT_EQ(0, adm->InitPlayout());
    EXPECT_EQ(-1, adm->SetStereoPlayout(true));
    EXPECT_EQ(-1, adm->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 20));
    EXPECT_EQ(-1, adm->SetRecordingChannel(AudioDeviceModule::kChannelLeft));  // mono input

    auto lines = trace.drain();
    // The two messages belong to sizes 9 and 251.
    EXPECT_EQ(2u, trace.count(lines, "size parameter is out of range"));
    EXPECT_EQ(1u, trace.count(lines, "stereo playout is not supported"));
    EXPECT_EQ(1u, trace.count(lines, "unable to set stereo mode while playing side is initialized"));
}

TEST_F(AdmTest, OneSecondTickReportsDeviceConditionsInOrder)
{
    EXPECT_EQ(1000, adm->TimeUntilNextProcess());
    // 400 ms into the interval leave 600. The next step makes 1,100 ms, so the result turns
    // negative and shows how late the tick is.
    g_ms += 400;
    EXPECT_EQ(600, adm->TimeUntilNextProcess());
    g_ms += 700;
    EXPECT_EQ(-100, adm->TimeUntilNextProcess());
    EXPECT_EQ(0, adm->Process());
    // Process restarts the interval from the current time: a tick that is 100 ms late is followed
    // by a full 1,000 ms, not 900.
    EXPECT_EQ(1000, adm->TimeUntilNextProcess());

    Observer obs;
    for (bool& c : device->conditions)
        c = true;
    // The clock is not moved from here on, so Process handles device conditions on each call, even
    // when no second has passed.
    adm->Process();  // no observer: cleared anyway
    for (bool c : device->conditions)
        EXPECT_FALSE(c);
    adm->RegisterEventObserver(&obs);
    for (bool& c : device->conditions)
        c = true;
    adm->Process();
    // The pair with number 1 comes before the pair with number 0, and within each pair the warning
    // comes before the error.
    EXPECT_EQ((std::vector<std::string>{"W1", "E1", "W0", "E0"}), obs.events);
    // The conditions were cleared as they were reported, so a second call adds nothing.
    adm->Process();
    EXPECT_EQ(4u, obs.events.size());
    // The observer lives on this test's stack while the module lives until TearDown, so its
    // pointer has to be withdrawn first.
    adm->RegisterEventObserver(nullptr);
}

} // namespace
} // namespace ruvedor
