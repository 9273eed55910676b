// In-band DTMF on the send path: queued events replace the microphone
// samples, one tone at a time, and spandsp's receiver finds the digits in the
// PCMU packets the channel sends, at every frame rate the generator makes and
// with the microphone muted.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace channel_dtmf_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

// The PCMU payloads sent, decoded to linear samples.
class Decode : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        if (len > 12 && (p[1] & 0x7F) == 0)
            for (int i = 12; i < len; ++i)
                pcm.push_back(ulaw_to_linear(p[i]));
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::vector<int16_t> pcm;
};

TEST(ChannelDtmf, InbandTonesReplaceTheMicrophone)
{
    struct Case {
        int rate;
        bool muted;
    };
    for (const Case& c : std::vector<Case>{{8000, false}, {16000, false}, {32000, true}}) {
        RecordingAdm adm;
        VoiceEngine* engine = VoiceEngine::Create();
        VoEBase* base = VoEBase::GetInterface(engine);
        ASSERT_EQ(0, base->Init(&adm));
        const int id = base->CreateChannel();
        Decode wire;
        {
            voe::ScopedChannel sc(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
            voe::Channel* ch = sc.ChannelPtr();
            ASSERT_EQ(0, ch->RegisterExternalTransport(wire));
            ASSERT_EQ(0, ch->StartSend());
            ch->SetMute(c.muted);
            // Digits 1, 5 and # of 120 ms; 20 queued would be the most.
            for (uint8_t event : {1, 5, 11})
                ASSERT_EQ(0, ch->SendTelephoneEventInband(event, 120, 10, false));
            AudioFrame f;
            for (int n = 0; n < 120; ++n) {
                f.sample_rate_hz_ = c.rate;
                f.num_channels_ = 1;
                f.samples_per_channel_ = static_cast<uint16_t>(c.rate / 100);
                // A quiet hum the tones must replace.
                for (int i = 0; i < c.rate / 100; ++i)
                    f.data_[i] = static_cast<int16_t>(300 * std::sin((n * c.rate / 100 + i) * 0.05));
                ch->Demultiplex(f);
                ASSERT_EQ(0, ch->PrepareEncodeAndSend(c.rate));
                ch->EncodeAndSend(false, true);
            }
            ch->StopSend();
            ch->DeRegisterExternalTransport();
        }
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        dtmf_rx(rx, wire.pcm.data(), static_cast<int>(wire.pcm.size()));
        char digits[64] = {};
        dtmf_rx_get(rx, digits, 63);
        dtmf_rx_free(rx);
        EXPECT_EQ(std::string("15#"), digits) << c.rate << " Hz";
        base->Release();
        VoiceEngine::Delete(engine);
    }
}

} // namespace

}  // namespace channel_dtmf_test
