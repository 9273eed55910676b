// VoEHardware over the recording device double: device switches around a
// running capture or playout, the repeated playout index, the audio layer
// before and after Init, names cut to the caller's 128 bytes, and the
// answers of the media-framework device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_hardware.h"

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

// A device whose names are longer than the caller's buffers.
class LongNameAdm : public RecordingAdm {
public:
    int32_t RecordingDeviceName(uint16_t index, char name[512], char guid[512]) override
    {
        if (RecordingAdm::RecordingDeviceName(index, name, guid) != 0)
            return -1;
        std::memset(name, 'n', 300);
        name[300] = '\0';
        std::memset(guid, 'g', 511);
        guid[511] = '\0';
        return 0;
    }
};

struct HwEngine {
    HwEngine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        hw = VoEHardware::GetInterface(engine);
    }
    ~HwEngine()
    {
        base->Terminate();
        hw->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    // The device calls made since the last look, in order.
    std::vector<std::string> calls()
    {
        auto c = adm.calls();
        adm.clear();
        return c;
    }
    LongNameAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoEHardware* hw = nullptr;
};

bool contains(const std::vector<std::string>& calls, const std::string& name)
{
    return std::find(calls.begin(), calls.end(), name) != calls.end();
}

TEST(VoEHardware, LayerBeforeAndAfterInit)
{
    HwEngine e;
    AudioLayers layer = kAudioLinuxPulse;
    EXPECT_EQ(0, e.hw->GetAudioDeviceLayer(layer));
    EXPECT_EQ(kAudioPlatformDefault, layer);
    EXPECT_EQ(0, e.hw->SetAudioDeviceLayer(kAudioLinuxAlsa));
    EXPECT_EQ(0, e.hw->GetAudioDeviceLayer(layer));
    EXPECT_EQ(kAudioLinuxAlsa, layer);
    EXPECT_EQ(0, e.hw->SetAudioDeviceLayer(static_cast<AudioLayers>(7)));
    EXPECT_EQ(0, e.hw->GetAudioDeviceLayer(layer));
    EXPECT_EQ(kAudioPlatformDefault, layer);
    // Before Init the index last set (none: -1) again does nothing.
    EXPECT_EQ(0, e.hw->SetPlayoutDevice(-1));
    int n = 0;
    EXPECT_EQ(-1, e.hw->GetNumOfRecordingDevices(n));
    EXPECT_EQ(23026, e.base->LastError());
    EXPECT_FALSE(e.hw->AGC());

    ASSERT_EQ(0, e.base->Init(&e.adm));
    EXPECT_EQ(-1, e.hw->SetAudioDeviceLayer(kAudioLinuxAlsa));
    EXPECT_EQ(23112, e.base->LastError());
    // The media-framework device's own layer is none of 0-4: the output
    // stays as it was.
    layer = kAudioWindowsCore;
    EXPECT_EQ(0, e.hw->GetAudioDeviceLayer(layer));
    EXPECT_EQ(23309, e.base->LastError());
    EXPECT_EQ(kAudioWindowsCore, layer);
}

TEST(VoEHardware, RecordingSwitchRestartsCapture)
{
    HwEngine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    int n = 0;
    EXPECT_EQ(0, e.hw->GetNumOfRecordingDevices(n));
    EXPECT_EQ(2, n);
    ASSERT_EQ(0, e.adm.InitRecording());
    ASSERT_EQ(0, e.adm.StartRecording());
    ASSERT_TRUE(e.adm.Recording());
    e.calls();

    char current[512] = {};
    for (int index : {1, 1, 0}) {
        ASSERT_EQ(0, e.hw->SetRecordingDevice(index));
        const auto calls = e.calls();
        const auto at = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
        // Stopped, switched, restarted, in that order: the same index as
        // well.
        EXPECT_LT(at("StopRecording"), at("SetRecordingDevice")) << index;
        EXPECT_LT(at("SetRecordingDevice"), at("InitRecording")) << index;
        EXPECT_LT(at("InitRecording"), at("StartRecording")) << index;
        EXPECT_TRUE(contains(calls, "StartRecording")) << index;
        EXPECT_TRUE(e.adm.Recording());
        ASSERT_EQ(0, e.hw->GetCurrentRecordingDevice(current));
        // Index 0 is the default device, which names no id.
        EXPECT_EQ(index ? "mic1" : "", std::string(current));
    }
    // Stopped capture stays stopped.
    ASSERT_EQ(0, e.adm.StopRecording());
    e.calls();
    ASSERT_EQ(0, e.hw->SetRecordingDevice(1));
    const auto calls = e.calls();
    EXPECT_TRUE(contains(calls, "SetRecordingDevice"));
    EXPECT_FALSE(contains(calls, "StartRecording"));
    EXPECT_FALSE(e.adm.Recording());

    // A device that refuses the switch.
    e.adm.fail.insert("SetRecordingDevice");
    EXPECT_EQ(-1, e.hw->SetRecordingDevice(0));
    EXPECT_EQ(23328, e.base->LastError());
}

TEST(VoEHardware, PlayoutSwitchAndRepeatedIndex)
{
    HwEngine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    ASSERT_EQ(0, e.adm.InitPlayout());
    ASSERT_EQ(0, e.adm.StartPlayout());
    e.calls();
    ASSERT_EQ(0, e.hw->SetPlayoutDevice(1));
    auto calls = e.calls();
    EXPECT_TRUE(contains(calls, "StopPlayout"));
    EXPECT_TRUE(contains(calls, "SetPlayoutDevice"));
    EXPECT_TRUE(contains(calls, "StartPlayout"));
    EXPECT_TRUE(e.adm.Playing());
    e.calls();
    // The same index again touches nothing.
    ASSERT_EQ(0, e.hw->SetPlayoutDevice(1));
    for (const std::string& call : e.calls())
        ADD_FAILURE() << call;
    e.adm.fail.insert("SetPlayoutDevice");
    EXPECT_EQ(-1, e.hw->SetPlayoutDevice(0));
    EXPECT_EQ(23090, e.base->LastError());
}

TEST(VoEHardware, NamesAndDeviceAnswers)
{
    HwEngine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    // Guard bytes after the 128 the caller owns.
    char name[160], guid[160];
    std::memset(name, 'x', sizeof name);
    std::memset(guid, 'x', sizeof guid);
    ASSERT_EQ(0, e.hw->GetRecordingDeviceName(0, name, guid));
    EXPECT_EQ(std::string(127, 'n'), std::string(name));
    EXPECT_EQ(std::string(127, 'g'), std::string(guid));
    EXPECT_EQ('x', name[128]);
    EXPECT_EQ('x', guid[128]);
    EXPECT_EQ(0, e.hw->GetRecordingDeviceName(1, name, nullptr));
    EXPECT_EQ(-1, e.hw->GetRecordingDeviceName(0, nullptr, guid));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(-1, e.hw->GetPlayoutDeviceName(5, name, guid));
    EXPECT_EQ(23213, e.base->LastError());
    ASSERT_EQ(0, e.hw->GetPlayoutDeviceName(1, name, guid));
    EXPECT_EQ("name of spk1", std::string(name));
    EXPECT_EQ("spk1", std::string(guid));

    bool available = false;
    EXPECT_EQ(0, e.hw->GetRecordingDeviceStatus(available));
    EXPECT_TRUE(available);
    e.adm.fail.insert("PlayoutIsAvailable");
    EXPECT_EQ(-1, e.hw->GetPlayoutDeviceStatus(available));
    EXPECT_EQ(23301, e.base->LastError());

    int load = -1;
    EXPECT_EQ(0, e.hw->GetCPULoad(load));
    EXPECT_EQ(0, load);
    EXPECT_EQ(-1, e.hw->GetSystemCPULoad(load));
    EXPECT_EQ(23003, e.base->LastError());
    EXPECT_EQ(-1, e.hw->AudioDeviceControl(1, 2, 3));
    EXPECT_EQ(23003, e.base->LastError());
    EXPECT_EQ(-1, e.hw->ResetAudioDevice());
    EXPECT_EQ(23090, e.base->LastError());
    bool loud = false;
    EXPECT_EQ(-1, e.hw->SetLoudspeakerStatus(true));
    EXPECT_EQ(23061, e.base->LastError());
    EXPECT_EQ(-1, e.hw->GetLoudspeakerStatus(loud));
    EXPECT_EQ(23061, e.base->LastError());

    EXPECT_TRUE(e.hw->AGC());
    EXPECT_EQ(0, e.hw->SetAGC(false));
    EXPECT_TRUE(e.hw->AGC());
    EXPECT_FALSE(e.hw->BuiltInAECIsEnabled());
    EXPECT_EQ(0, e.hw->EnableBuiltInAEC(true));
    EXPECT_TRUE(e.hw->BuiltInAECIsEnabled());
    struct Observer : VoEHardwareObserver {
        void AudioDeviceInterruption(bool) override {}
    } observer;
    EXPECT_EQ(0, e.hw->RegisterObserver(observer));
    EXPECT_EQ(0, e.hw->DeregisterObserver());
}

} // namespace
