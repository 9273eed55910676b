// wexo:sanitize
// VoEVolumeControl against a device double with its own volume range: the
// 0..255 mapping both ways, the microphone's top-of-range rule, refusals and
// their codes, the channel -1 routes to the mixers, and pan on a device
// without stereo playout.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_volume_control.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voe_volume_control_impl.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace voe_volume_control_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

// Speaker and microphone volumes on a device scale of 0..max.
class VolumeAdm : public RecordingAdm {
public:
    uint32_t maxSpeaker = 100, speaker = 0, maxMic = 100, mic = 0;
    bool stereo = true;
    std::set<std::string> failing;
    std::vector<std::string> sets;

    int32_t SetSpeakerVolume(uint32_t v) override { return Set("SetSpeakerVolume", speaker, v); }
    int32_t SpeakerVolume(uint32_t* v) const override { return Get("SpeakerVolume", speaker, v); }
    int32_t MaxSpeakerVolume(uint32_t* v) const override { return Get("MaxSpeakerVolume", maxSpeaker, v); }
    int32_t SetMicrophoneVolume(uint32_t v) override { return Set("SetMicrophoneVolume", mic, v); }
    int32_t MicrophoneVolume(uint32_t* v) const override { return Get("MicrophoneVolume", mic, v); }
    int32_t MaxMicrophoneVolume(uint32_t* v) const override { return Get("MaxMicrophoneVolume", maxMic, v); }
    int32_t StereoPlayoutIsAvailable(bool* available) const override
    {
        *available = stereo;
        return 0;
    }

private:
    int32_t Set(const std::string& name, uint32_t& to, uint32_t v)
    {
        sets.push_back(name + " " + std::to_string(v));
        if (failing.count(name))
            return -1;
        to = v;
        return 0;
    }
    int32_t Get(const std::string& name, uint32_t from, uint32_t* v) const
    {
        if (failing.count(name))
            return -1;
        *v = from;
        return 0;
    }
};

class VoEVolumeControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        volume = VoEVolumeControl::GetInterface(engine);
        ASSERT_EQ(0, base->Init(&adm));
        base->LastError();
    }
    void TearDown() override
    {
        base->Terminate();
        volume->Release();
        base->Release();
        EXPECT_TRUE(VoiceEngine::Delete(engine));
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    voe::Channel* channel(int id)
    {
        voe::ScopedChannel sc(impl().channel_manager(), id);
        return sc.ChannelPtr();
    }

    VolumeAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoEVolumeControl* volume = nullptr;
};

TEST(VoEVolumeScale, BothWaysOnSeveralRanges)
{
    using V = VoEVolumeControlImpl;
    struct Case {
        uint32_t max, volume, device;
    };
    const Case cases[] = {{100, 0, 0},     {100, 128, 50},    {100, 255, 100},  {100, 1, 0},
                          {255, 128, 128}, {65535, 255, 65535}, {65535, 1, 257}, {1, 127, 0},
                          {1, 128, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.device, V::ToDevice(c.volume, c.max)) << c.max << " " << c.volume;
        // Back to the interface: the same volume where the step allows it.
        if (c.max >= 255) {
            EXPECT_EQ(c.volume, V::FromDevice(c.device, c.max));
        }
    }
    EXPECT_EQ(128u, V::FromDevice(50, 100));
    EXPECT_EQ(0u, V::FromDevice(7, 0));
    // Large device ranges do not overflow.
    EXPECT_EQ(0xFFFFFFFFu, V::ToDevice(255, 0xFFFFFFFFu));
    EXPECT_EQ(255u, V::FromDevice(0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST_F(VoEVolumeControlTest, SpeakerOnADeviceOfHundredSteps)
{
    struct Case {
        unsigned int volume;
        int result, error;
        uint32_t device;
        unsigned int readBack;
    };
    const Case cases[] = {{0, 0, 0, 0, 0}, {128, 0, 0, 50, 128}, {255, 0, 0, 100, 255}, {256, -1, 23005, 100, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(c.result, volume->SetSpeakerVolume(c.volume));
        EXPECT_EQ(c.error, base->LastError());
        EXPECT_EQ(c.device, adm.speaker);
        unsigned int back = 999;
        ASSERT_EQ(0, volume->GetSpeakerVolume(back));
        EXPECT_EQ(c.readBack, back);
    }
    unsigned int max = 0;
    ASSERT_EQ(0, volume->MaxSpeakerVolume(max));
    EXPECT_EQ(100u, max);
    adm.maxSpeaker = 0;
    unsigned int back = 999;
    ASSERT_EQ(0, volume->GetSpeakerVolume(back));
    EXPECT_EQ(0u, back);
}

TEST_F(VoEVolumeControlTest, MicrophoneTopOfRange)
{
    ASSERT_EQ(0, volume->SetMicVolume(128));
    EXPECT_EQ(50u, adm.mic);
    unsigned int back = 0;
    ASSERT_EQ(0, volume->GetMicVolume(back));
    EXPECT_EQ(128u, back);

    // 255 on a device already at (or boosted beyond) its top sets nothing.
    adm.mic = 120;
    adm.sets.clear();
    ASSERT_EQ(0, volume->SetMicVolume(255));
    EXPECT_TRUE(adm.sets.empty());
    EXPECT_EQ(120u, adm.mic);
    ASSERT_EQ(0, volume->GetMicVolume(back));
    EXPECT_EQ(255u, back);
    adm.mic = 99;
    ASSERT_EQ(0, volume->SetMicVolume(255));
    EXPECT_EQ(std::vector<std::string>{"SetMicrophoneVolume 100"}, adm.sets);

    // A maximum of 0: every device volume is at the top.
    adm.maxMic = 0;
    adm.mic = 0;
    ASSERT_EQ(0, volume->GetMicVolume(back));
    EXPECT_EQ(255u, back);
}

TEST_F(VoEVolumeControlTest, DeviceFailuresAndTheirCodes)
{
    struct Case {
        const char* failing;
        int (*call)(VoEVolumeControl*);
        int error;
    };
    const Case cases[] = {
        {"MaxSpeakerVolume", [](VoEVolumeControl* v) { return v->SetSpeakerVolume(10); }, 23203},
        {"SetSpeakerVolume", [](VoEVolumeControl* v) { return v->SetSpeakerVolume(10); }, 23203},
        {"SpeakerVolume", [](VoEVolumeControl* v) { unsigned x; return v->GetSpeakerVolume(x); }, 23206},
        {"MaxSpeakerVolume", [](VoEVolumeControl* v) { unsigned x; return v->GetSpeakerVolume(x); }, 23206},
        {"MaxSpeakerVolume", [](VoEVolumeControl* v) { unsigned x; return v->MaxSpeakerVolume(x); }, 23206},
        {"MaxMicrophoneVolume", [](VoEVolumeControl* v) { return v->SetMicVolume(10); }, 23202},
        {"MicrophoneVolume", [](VoEVolumeControl* v) { return v->SetMicVolume(255); }, 23206},
        {"SetMicrophoneVolume", [](VoEVolumeControl* v) { return v->SetMicVolume(10); }, 23202},
        {"MicrophoneVolume", [](VoEVolumeControl* v) { unsigned x; return v->GetMicVolume(x); }, 23206},
        {"MaxMicrophoneVolume", [](VoEVolumeControl* v) { unsigned x; return v->GetMicVolume(x); }, 23206},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        adm.failing = {c.failing};
        EXPECT_EQ(-1, c.call(volume));
        EXPECT_EQ(c.error, base->LastError());
    }
    adm.failing.clear();
    adm.fail = {"SetSpeakerMute", "SpeakerMute", "SetMicrophoneMute", "MicrophoneMute"};
    bool on = false;
    EXPECT_EQ(-1, volume->SetSystemOutputMute(true));
    EXPECT_EQ(23206, base->LastError());
    EXPECT_EQ(-1, volume->GetSystemOutputMute(on));
    EXPECT_EQ(23206, base->LastError());
    EXPECT_EQ(-1, volume->SetSystemInputMute(true));
    EXPECT_EQ(23206, base->LastError());
    EXPECT_EQ(-1, volume->GetSystemInputMute(on));
    EXPECT_EQ(23206, base->LastError());
}

// Channel -1 acts on the mixers, another id on that channel only.
TEST_F(VoEVolumeControlTest, AllChannelsOrOne)
{
    const int ch = base->CreateChannel();
    bool muted = false;
    ASSERT_EQ(0, volume->SetInputMute(-1, true));
    EXPECT_TRUE(impl().transmit_mixer()->Mute());
    EXPECT_FALSE(channel(ch)->Mute());
    ASSERT_EQ(0, volume->SetInputMute(ch, true));
    ASSERT_EQ(0, volume->GetInputMute(ch, muted));
    EXPECT_TRUE(muted);
    ASSERT_EQ(0, volume->SetOutputMute(-1, true));
    EXPECT_TRUE(impl().output_mixer()->Mute());
    ASSERT_EQ(0, volume->GetOutputMute(ch, muted));
    EXPECT_FALSE(muted);

    ASSERT_EQ(0, volume->SetChannelInputVolumeScaling(-1, 10.0f));
    float scaling = 0;
    ASSERT_EQ(0, volume->GetChannelInputVolumeScaling(-1, scaling));
    EXPECT_EQ(10.0f, scaling);
    ASSERT_EQ(0, volume->SetChannelOutputVolumeScaling(ch, 0.0f));
    ASSERT_EQ(0, volume->GetChannelOutputVolumeScaling(ch, scaling));
    EXPECT_EQ(0.0f, scaling);
    for (float bad : {10.01f, -0.01f, std::nanf("")}) {
        EXPECT_EQ(-1, volume->SetChannelInputVolumeScaling(-1, bad));
        EXPECT_EQ(23005, base->LastError());
        EXPECT_EQ(-1, volume->SetChannelOutputVolumeScaling(ch, bad));
        EXPECT_EQ(23005, base->LastError());
    }

    ASSERT_EQ(0, volume->SetOutputVolumePan(ch, 0.5f, 1.0f));
    float left = 0, right = 0;
    ASSERT_EQ(0, volume->GetOutputVolumePan(ch, left, right));
    EXPECT_EQ(0.5f, left);
    EXPECT_EQ(1.0f, right);
    EXPECT_EQ(-1, volume->SetOutputVolumePan(-1, 1.1f, 0.5f));
    EXPECT_EQ(23005, base->LastError());

    unsigned int level = 99;
    ASSERT_EQ(0, volume->GetSpeechOutputLevel(ch, level));
    EXPECT_EQ(0u, level);
    ASSERT_EQ(0, volume->GetSpeechInputLevel(level));
    EXPECT_EQ(0u, level);
    // No sending Opus channel: no pitch.
    EXPECT_EQ(-1, volume->GetSpeechInputPitch(level));

    struct Missing {
        const char* text;
        int (*call)(VoEVolumeControl*, int);
    };
    const Missing missing[] = {
        {"SetInputMute() failed to locate channel", [](VoEVolumeControl* v, int c) { return v->SetInputMute(c, true); }},
        {"SetOutputMute() failed to locate channel", [](VoEVolumeControl* v, int c) { return v->SetOutputMute(c, true); }},
        {"SetOutputVolumePan() failed to locate channel",
         [](VoEVolumeControl* v, int c) { return v->SetOutputVolumePan(c, 1, 1); }},
        {"GetSpeechOutputLevel() failed to locate channel",
         [](VoEVolumeControl* v, int c) { unsigned x; return v->GetSpeechOutputLevel(c, x); }},
        {"SetChannelInputVolumeScaling() failed to locate channel",
         [](VoEVolumeControl* v, int c) { return v->SetChannelInputVolumeScaling(c, 1); }},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(-1, m.call(volume, ch + 7));
        EXPECT_EQ(23002, base->LastError());
    }
}

TEST_F(VoEVolumeControlTest, PanNeedsStereoPlayoutBeforeAnythingElse)
{
    adm.stereo = false;
    float left = 0, right = 0;
    EXPECT_EQ(-1, volume->SetOutputVolumePan(-1, 0.5f, 1.0f));
    EXPECT_EQ(23040, base->LastError());
    EXPECT_EQ(-1, volume->SetOutputVolumePan(-1, 7.0f, 1.0f));  // before the range test
    EXPECT_EQ(23040, base->LastError());
    EXPECT_EQ(-1, volume->SetOutputVolumePan(12345, 0.5f, 1.0f));  // and before the channel
    EXPECT_EQ(23040, base->LastError());
    EXPECT_EQ(-1, volume->GetOutputVolumePan(-1, left, right));
    EXPECT_EQ(23040, base->LastError());
}

TEST(VoEVolumeControlInit, OnlyHowlSuppressionBeforeInit)
{
    VoiceEngine* e = VoiceEngine::Create();
    VoEVolumeControl* volume = VoEVolumeControl::GetInterface(e);
    VoEBase* base = VoEBase::GetInterface(e);
    unsigned int v = 0;
    bool on = false;
    EXPECT_EQ(0, volume->SetHowlSuppress(true));
    EXPECT_EQ(-1, volume->SetSpeakerVolume(10));
    EXPECT_EQ(23026, base->LastError());
    EXPECT_EQ(-1, volume->GetMicVolume(v));
    EXPECT_EQ(23026, base->LastError());
    EXPECT_EQ(-1, volume->SetInputMute(-1, true));
    EXPECT_EQ(23026, base->LastError());
    EXPECT_EQ(-1, volume->GetOutputMute(-1, on));
    EXPECT_EQ(23026, base->LastError());
    base->Release();
    volume->Release();
    ASSERT_TRUE(VoiceEngine::Delete(e));
}

} // namespace

}  // namespace voe_volume_control_test
