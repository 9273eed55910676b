// Two voice channels on loopback sockets with every thread that enters a
// channel running at once: the capture side feeding frames, the playout side
// taking them, the socket and process threads, and an API thread toggling
// mute, pan, scaling, hold, NetEQ mode, VAD and the packet hook. Built for
// the thread sanitizer (scripts/test-tsan); in the normal build it checks
// that audio keeps flowing through all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tests/voice_engine/main/source/xor_hook.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace voice_threads_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::XorHook;

struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        codec = VoECodec::GetInterface(engine);
        encryption = VoEEncryption::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        id = base->CreateChannel();
        scope = new voe::ScopedChannel(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
        port = wexo::test::freeLoopbackPort(true);
        EXPECT_EQ(0, base->SetLocalReceiver(id, port, port + 1, "127.0.0.1"));
    }
    ~Engine()
    {
        ch->StopSend();
        base->StopReceive(id);
        ch->StopPlayout();
        delete scope;
        encryption->Release();
        codec->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    RecordingAdm adm;
    VoiceEngine* engine;
    VoEBase* base;
    VoECodec* codec;
    VoEEncryption* encryption;
    int id = -1;
    uint16_t port = 0;
    voe::ScopedChannel* scope;
    voe::Channel* ch;
};

uint32_t received(voe::Channel* ch)
{
    RtpRtcp* rtp = nullptr;
    ch->GetRtpRtcp(rtp);
    uint32_t bytes = 0, packets = 0;
    rtp->DataCountersRTP(nullptr, nullptr, &bytes, &packets);
    return packets;
}

TEST(VoiceThreads, SendPlayoutSocketAndApiThreadsTogether)
{
    // Outlive the engines: the socket threads still decrypt with a registered
    // hook after the API thread has ended.
    XorHook hooks[2] = {XorHook(0x3C), XorHook(0x3C)};
    Engine a, b;
    CodecInst g722;
    std::memset(&g722, 0, sizeof g722);
    ASSERT_EQ(0, AudioCodingModule::Codec("G722", g722, 16000));
    Engine* sides[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        Engine& e = *sides[k];
        const Engine& peer = *sides[1 - k];
        ASSERT_EQ(0, e.base->SetSendDestination(e.id, peer.port, "127.0.0.1", -1, peer.port + 1));
        ASSERT_EQ(0, e.codec->SetSendCodec(e.id, g722));
        ASSERT_EQ(0, e.base->StartReceive(e.id));
        ASSERT_EQ(0, e.ch->StartPlayout());
        ASSERT_EQ(0, e.ch->StartSend());
    }

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0}, decoded{0}, toggles{0};
    // Capture side: a 16 kHz tone in 10 ms frames, as fast as it goes with a
    // short pause so the socket thread keeps up.
    std::thread send([&] {
        AudioFrame f;
        f.sample_rate_hz_ = 16000;
        f.num_channels_ = 1;
        f.samples_per_channel_ = 160;
        for (int n = 0; !stop; ++n) {
            for (int i = 0; i < 160; ++i)
                f.data_[i] = static_cast<int16_t>(8000 * std::sin((n * 160 + i) * 0.1));
            for (Engine* e : sides) {
                e->ch->Demultiplex(f);
                if (e->ch->PrepareEncodeAndSend(16000) == 0)
                    e->ch->EncodeAndSend(false, true);
            }
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread playout([&] {
        AudioFrame f;
        while (!stop) {
            for (Engine* e : sides) {
                f.sample_rate_hz_ = 16000;
                if (e->ch->GetAudioFrame(e->id, f) == 0 && f.speech_type_ == AudioFrame::kNormalSpeech)
                    ++decoded;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread api([&] {
        for (int n = 0; !stop; ++n) {
            Engine& e = *sides[n % 2];
            const bool on = (n / 2) % 2 == 0;
            e.ch->SetMute(on && n % 7 == 0);
            e.ch->SetOutputMute(on && n % 5 == 0);
            e.ch->SetOutputVolumePan(on ? 0.5f : 1.0f, 1.0f);
            e.ch->SetChannelInputVolumeScaling(on ? 0.8f : 1.0f);
            e.ch->SetChannelOutputVolumeScaling(on ? 1.5f : 1.0f);
            e.base->SetOnHoldStatus(e.id, on && n % 3 == 0, kHoldPlayOnly);
            e.base->SetNetEQPlayoutMode(e.id, on ? kNetEqStreaming : kNetEqDefault);
            e.codec->SetVADStatus(e.id, on && n % 4 == 0);
            if (n % 8 < 2)
                e.encryption->RegisterExternalEncryption(e.id, hooks[n % 2]);
            else if (n % 8 < 4)
                e.encryption->DeRegisterExternalEncryption(e.id);
            ++toggles;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Until both directions carried packets, decoded audio came out and the
    // API thread went round its toggles many times.
    const bool flowed = wexo::test::waitFor(
        [&] { return received(a.ch) >= 300 && received(b.ch) >= 300 && decoded >= 200 && toggles >= 400; },
        30000);
    stop = true;
    send.join();
    playout.join();
    api.join();
    EXPECT_TRUE(flowed) << "frames " << frames << ", received " << received(a.ch) << "/" << received(b.ch)
                        << ", decoded " << decoded << ", toggles " << toggles;
    for (Engine* e : sides)
        e->encryption->DeRegisterExternalEncryption(e->id);
}

} // namespace

}  // namespace voice_threads_test
