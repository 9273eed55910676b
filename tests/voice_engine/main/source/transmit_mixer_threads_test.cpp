// The capture path on a thread of its own, a playout thread filling the
// members' received-frame rings, and the application thread changing the
// mixer's settings, hooks, conference flags, audio processing and the
// channel table underneath them. Run under ThreadSanitizer by
// scripts/test-tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_volume_control.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace transmit_mixer_threads_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

// Reports the full length as sent, so a channel takes each packet as delivered. The counter is
// atomic because packets go out while other threads run and the test thread reads it at the end.
struct NullTransport : Transport {
    std::atomic<int> packets{0};
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override
    {
        ++packets;
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// Counts the calls and leaves the samples as they are. The count is atomic because Process() is
// called while the capture thread drives the mixer.
struct CountingHook : VoEMediaProcess {
    std::atomic<int> calls{0};
    void Process(int, ProcessingTypes, int16_t[], int, int, int) override { ++calls; }
};

// The cookie must point to a std::atomic<int>; the test hands in the address of dataOutputs when
// it registers this function.
void DataOutput(void* cookie, int, int, const int16_t*, int) { ++*static_cast<std::atomic<int>*>(cookie); }

TEST(TransmitMixerThreads, CaptureAndPlayoutWhileTheApplicationChangesEverything)
{
    RecordingAdm adm;
    VoiceEngine* engine = VoiceEngine::Create();
    auto& impl = *static_cast<VoiceEngineImpl*>(engine);
    VoEBase* base = VoEBase::GetInterface(engine);
    VoENetwork* network = VoENetwork::GetInterface(engine);
    VoEAudioProcessing* ap = VoEAudioProcessing::GetInterface(engine);
    VoEVolumeControl* volume = VoEVolumeControl::GetInterface(engine);
    ASSERT_EQ(0, base->Init(&adm));
    voe::TransmitMixer& mixer = *impl.transmit_mixer();

    NullTransport transports[8];
    // Makes a channel that is already sending. The transport and the codec are in place before
    // StartSend(), so the capture thread does not meet a sending channel without them. Ids share
    // the eight transports by remainder: channel 10 uses transports[2].
    const auto startSender = [&](int rate) {
        const int ch = base->CreateChannel();
        EXPECT_EQ(0, network->RegisterExternalTransport(ch, transports[ch % 8]));
        CodecInst codec;
        EXPECT_EQ(0, AudioCodingModule::Codec("L16", codec, rate));
        {
            // The inner block ends the hold on the channel before StartSend() is called on it.
            voe::ScopedChannel sc(impl.channel_manager(), ch);
            EXPECT_EQ(0, sc.ChannelPtr()->SetSendCodec(codec));
        }
        EXPECT_EQ(0, base->StartSend(ch));
        EXPECT_EQ(0, ap->SetConfStatus(ch, true));
        return ch;
    };
    const int a = startSender(16000);
    const int b = startSender(32000);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, played{0};
    std::thread capture([&] {
        // 960 values are 480 stereo samples, which is 10 ms at 48000 Hz, matching the arguments of
        // PrepareDemux().
        std::vector<int16_t> mic(960);
        // Gives a sawtooth between -1000 and 999: i = 0 gives -1000, i = 1 gives -963, and i = 55
        // wraps to 35 - 1000 = -965.
        for (size_t i = 0; i < mic.size(); ++i)
            mic[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
        uint16_t level = 128;
        while (!stop) {
            mixer.PrepareDemux(mic.data(), 480, 2, 48000, 20, 0, level);
            mixer.DemuxAndMix();
            mixer.EncodeAndSend(-1, true, true);
            // The level read back goes into the next PrepareDemux(), as a device's current
            // microphone level would.
            level = static_cast<uint16_t>(mixer.CaptureLevel());
            (void)mixer.AudioLevel();
            // Counted last, so a higher number means that a whole pass has finished.
            ++blocks;
        }
    });
    // The playout side: pushes received frames into every channel's ring,
    // as the playout path does.
    std::thread playout([&] {
        AudioFrame f;
        f.sample_rate_hz_ = 16000;
        f.samples_per_channel_ = 160;
        for (int i = 0; i < 160; ++i)
            f.data_[i] = static_cast<int16_t>(i % 2 ? -3000 : 3000);
        while (!stop) {
            // Made anew for each pass, so the hold on the channel table ends between walks instead
            // of lasting until stop.
            voe::ScopedChannel sc(impl.channel_manager());
            void* it = nullptr;
            for (voe::Channel* c = sc.GetFirstChannel(it); c; c = sc.GetNextChannel(it)) {
                f.id_ = c->ChannelId();
                c->PushRecvAudioFrame(f);
            }
            ++played;
        }
    });

    CountingHook hook;
    std::atomic<int> dataOutputs{0};
    // The settings below repeat with periods 2, 3, 4 and 5. Their least common multiple is 60, so
    // the 60 rounds go through each combination of phases once.
    for (int i = 0; i < 60; ++i) {
        const int seen = blocks;
        mixer.SetMute(i % 3 == 0);
        mixer.SetInputVolumeScaling(i % 2 ? 1.5f : 1.0f);
        mixer.UpdateMuteMicrophoneTime(i % 4 == 0 ? 20 : 0);
        volume->SetInputMute(i % 5 == 0 ? a : -1, i % 2 == 0);
        volume->SetChannelInputVolumeScaling(b, i % 2 ? 0.5f : 1.0f);
        ap->SetConfStatus(i % 2 ? a : b, i % 3 != 0);
        ap->SetNsStatus(i % 2 == 0, kNsHighSuppression);
        ap->SetEcStatus(i % 3 != 0, i % 2 ? kEcAec : kEcAecm);
        ap->SetAgcStatus(i % 4 != 0, kAgcAdaptiveDigital);
        // Odd rounds register and even rounds remove, so round 0 removes with nothing registered.
        // Round 59 leaves both registered, so hook and dataOutputs must stay alive until the
        // capture thread is joined.
        if (i % 2) {
            mixer.RegisterExternalMediaProcessing(hook);
            mixer.RegisterAPMDataOutput(&dataOutputs, DataOutput);
        } else {
            mixer.DeRegisterExternalMediaProcessing();
            mixer.DeRegisterAPMDataOutput();
        }
        // A channel comes and goes under the walks.
        const int extra = startSender(i % 2 ? 8000 : 16000);
        unsigned int pitch = 0;
        volume->GetSpeechInputPitch(pitch);
        // Waits for two more finished passes. With seen = 10, the pass that makes 11 may have
        // begun before this round, but the one that makes 12 began after the count was read.
        ASSERT_TRUE(wexo::test::waitFor([&] { return blocks > seen + 1; }));
        ASSERT_EQ(0, base->DeleteChannel(extra));
    }
    ASSERT_TRUE(wexo::test::waitFor([&] { return played > 0; }));
    // The threads look at the flag between passes, so each finishes its current pass. Both are
    // joined before Terminate(), which keeps them from using the mixer and the channels during
    // teardown.
    stop = true;
    capture.join();
    playout.join();

    EXPECT_GT(hook.calls.load(), 0);
    EXPECT_GT(dataOutputs.load(), 0);
    EXPECT_GT(transports[a % 8].packets.load(), 0);
    base->Terminate();
    volume->Release();
    ap->Release();
    network->Release();
    base->Release();
    ASSERT_TRUE(VoiceEngine::Delete(engine));
}

} // namespace

}  // namespace transmit_mixer_threads_test
