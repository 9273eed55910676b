// VoECodec and the channel's codec and jitter-buffer settings: the argument
// checks and their order, the NetEQ and hold mappings, receive payload
// types, the send-channel count and the ARS header extension on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace voe_codec_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

CodecInst codecNamed(const char* name, int freq, int channels = 1)
{
    CodecInst c;
    std::memset(&c, 0, sizeof c);
    EXPECT_EQ(0, AudioCodingModule::Codec(name, c, freq)) << name;
    c.channels = channels;
    return c;
}

// Keeps the RTP packets a channel sends.
class Capture : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        std::lock_guard<std::mutex> l(m);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        rtp.emplace_back(p, p + len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::vector<uint8_t> last()
    {
        std::lock_guard<std::mutex> l(m);
        return rtp.empty() ? std::vector<uint8_t>() : rtp.back();
    }
    std::mutex m;
    std::vector<std::vector<uint8_t>> rtp;
};

struct Engine {
    explicit Engine(bool init = true)
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        codec = VoECodec::GetInterface(engine);
        if (!init)
            return;
        EXPECT_EQ(0, base->Init(&adm));
        id = base->CreateChannel();
        scope = new voe::ScopedChannel(impl().channel_manager(), id);
        ch = scope->ChannelPtr();
    }
    ~Engine()
    {
        delete scope;
        codec->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    AudioCodingModule& acm() { return *ch->GetAudioCodingModule(); }

    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoECodec* codec = nullptr;
    int id = -1;
    voe::ScopedChannel* scope = nullptr;
    voe::Channel* ch = nullptr;
};

TEST(VoECodec, ArgumentChecksInOrder)
{
    Engine e;
    const int bad = e.id + 7;  // no such channel
    CodecInst l16 = codecNamed("L16", 16000);
    CodecInst l16_960 = l16, l16_959 = l16;
    l16_960.pacsize = 960;
    l16_959.pacsize = 959;
    CodecInst cn = codecNamed("CN", 16000), dtmf = codecNamed("telephone-event", 8000), red = codecNamed("RED", 8000);
    std::strcpy(dtmf.plname, "Telephone-Event");  // names compare without case
    CodecInst three = codecNamed("PCMU", 8000, 3);
    CodecInst oddPcmu = codecNamed("PCMU", 8000);
    oddPcmu.pacsize = 123;

    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        int error;  // last error after the call, 0 none
    };
    const std::vector<Case> cases = {
        // Refused before the channel is looked up.
        {"L16 960 samples", [&] { return e.codec->SetSendCodec(bad, l16_960); }, -1, 23005},
        {"L16 959 samples goes on", [&] { return e.codec->SetSendCodec(bad, l16_959); }, -1, 23002},
        {"CN as send codec", [&] { return e.codec->SetSendCodec(bad, cn); }, -1, 23005},
        {"telephone-event as send codec", [&] { return e.codec->SetSendCodec(bad, dtmf); }, -1, 23005},
        {"RED as send codec", [&] { return e.codec->SetSendCodec(bad, red); }, -1, 23005},
        {"three channels", [&] { return e.codec->SetSendCodec(bad, three); }, -1, 23005},
        {"CN type 95", [&] { return e.codec->SetSendCNPayloadType(bad, 95, kFreq16000Hz); }, -1, 23009},
        {"CN type 128", [&] { return e.codec->SetSendCNPayloadType(bad, 128, kFreq32000Hz); }, -1, 23009},
        {"CN 8000 Hz", [&] { return e.codec->SetSendCNPayloadType(bad, 96, kFreq8000Hz); }, -1, 23008},
        {"CN 96 at 16000 Hz goes on", [&] { return e.codec->SetSendCNPayloadType(bad, 96, kFreq16000Hz); }, -1, 23002},
        // On a channel.
        {"L16 959 samples", [&] { return e.codec->SetSendCodec(e.id, l16_959); }, -1, 23005},
        {"L16 320 samples", [&] { return e.codec->SetSendCodec(e.id, l16); }, 0, 0},
        {"PCMU of 123 samples", [&] { return e.codec->SetSendCodec(e.id, oddPcmu); }, -1, 23005},
        {"CN 127 at 32000 Hz", [&] { return e.codec->SetSendCNPayloadType(e.id, 127, kFreq32000Hz); }, 0, 0},
        {"index 255", [&] { CodecInst c; return e.codec->GetCodec(-1, c); }, -1, 23004},
        {"index past the list", [&] { CodecInst c; return e.codec->GetCodec(e.codec->NumOfCodecs(), c); }, -1, 23004},
        {"iSAC target rate", [&] { return e.codec->SetISACInitTargetRate(e.id, 32000); }, -1, 23003},
        {"iSAC max rate", [&] { return e.codec->SetISACMaxRate(bad, 32000); }, -1, 23003},
        {"iSAC payload size", [&] { return e.codec->SetISACMaxPayloadSize(e.id, 400); }, -1, 23003},
        {"VAD on no channel", [&] { return e.codec->SetVADStatus(bad, true); }, -1, 23002},
        {"receive codec on no channel", [&] { CodecInst c; return e.codec->GetRecCodec(bad, c); }, -1, 23002},
        {"decode process off, no channel", [&] { return e.codec->DeregisterDecodeProcess(bad); }, -1, 23002},
        {"no buffer of 0 packets", [&] { return e.base->SetJitterBuffer(e.id, 80, 0); }, -1, 23327},
        {"hold on no channel", [&] { return e.base->SetOnHoldStatus(bad, true, kHoldSendOnly); }, -1, 23002},
        {"observer none stored", [&] { return e.ch->DeRegisterVoiceEngineObserver(); }, 0, 23088},
    };
    for (const Case& c : cases) {
        e.base->LastError();
        EXPECT_EQ(c.result, c.call()) << c.what;
        EXPECT_EQ(c.error, e.base->LastError()) << c.what;
    }
    // The delay of the refused buffer stays set.
    int delay = 0, packets = 0;
    ASSERT_EQ(0, e.base->GetJitterBuffer(e.id, delay, packets));
    EXPECT_EQ(80, delay);

    // Comfort noise may not change while sending.
    ASSERT_EQ(0, e.ch->StartSend());
    EXPECT_EQ(-1, e.codec->SetSendCNPayloadType(e.id, 98, kFreq16000Hz));
    EXPECT_EQ(23038, e.base->LastError());
}

TEST(VoECodec, BeforeInit)
{
    Engine e(false);
    CodecInst pcmu = codecNamed("PCMU", 8000);
    EXPECT_EQ(-1, e.codec->SetSendCodec(0, pcmu));
    EXPECT_EQ(23026, e.base->LastError());
    EXPECT_EQ(-1, e.codec->SetSendCNPayloadType(0, 95, kFreq16000Hz));
    EXPECT_EQ(23026, e.base->LastError());
    EXPECT_EQ(-1, e.base->SetNetEQPlayoutMode(0, kNetEqFax));
    EXPECT_EQ(23026, e.base->LastError());
    // The codec list needs no engine.
    CodecInst c;
    EXPECT_EQ(0, e.codec->GetCodec(0, c));
}

TEST(VoECodec, NetEqModesMapOntoTheCodingModule)
{
    Engine e;
    struct Case {
        int mode;
        int stored;  // the coding module's playout mode
        int readBack;
    };
    for (const Case& c : std::vector<Case>{{1, 2, 1}, {2, 1, 2}, {0, 0, 0}, {3, 0, 0}, {-1, 0, 0}}) {
        ASSERT_EQ(0, e.base->SetNetEQPlayoutMode(e.id, static_cast<NetEqModes>(c.mode))) << c.mode;
        EXPECT_EQ(c.stored, static_cast<int>(e.acm().PlayoutMode())) << c.mode;
        NetEqModes back = static_cast<NetEqModes>(7);
        ASSERT_EQ(0, e.base->GetNetEQPlayoutMode(e.id, back));
        EXPECT_EQ(c.readBack, static_cast<int>(back)) << c.mode;
    }
    for (int mode : {2, 1, 0, 9}) {
        ASSERT_EQ(0, e.base->SetNetEQBGNMode(e.id, static_cast<NetEqBgnModes>(mode))) << mode;
        ACMBackgroundNoiseMode stored;
        ASSERT_EQ(0, e.acm().BackgroundNoiseMode(stored));
        EXPECT_EQ(mode == 9 ? 0 : mode, static_cast<int>(stored));
        NetEqBgnModes back = static_cast<NetEqBgnModes>(7);
        ASSERT_EQ(0, e.base->GetNetEQBGNMode(e.id, back));
        EXPECT_EQ(mode == 9 ? 0 : mode, static_cast<int>(back));
    }
    ASSERT_EQ(0, e.base->SetJitterBuffer(e.id, 60, 12));
    int delay = 0, packets = 0;
    ASSERT_EQ(0, e.base->GetJitterBuffer(e.id, delay, packets));
    EXPECT_EQ(60, delay);
    EXPECT_EQ(12, packets);
}

TEST(VoECodec, HoldModes)
{
    Engine e;
    struct Step {
        bool enable;
        int mode;
        bool enabled;  // read back
        int readMode;  // -1: left as it was
        bool input;
    };
    const std::vector<Step> steps = {
        {true, 1, true, 1, true},   // sending held
        {true, 2, true, 0, true},   // and playing: both
        {false, 1, true, 2, false}, // playing only
        {true, 5, true, 2, false},  // unknown mode: nothing changes
        {false, 0, false, -1, false},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(0, e.base->SetOnHoldStatus(e.id, s.enable, static_cast<OnHoldModes>(s.mode)));
        bool enabled = !s.enabled;
        OnHoldModes mode = static_cast<OnHoldModes>(9);
        ASSERT_EQ(0, e.base->GetOnHoldStatus(e.id, enabled, mode));
        EXPECT_EQ(s.enabled, enabled) << s.enable << " " << s.mode;
        EXPECT_EQ(s.readMode == -1 ? 9 : s.readMode, static_cast<int>(mode)) << s.enable << " " << s.mode;
        EXPECT_EQ(s.input, e.ch->InputIsOnHold());
    }
}

TEST(VoECodec, ReceivePayloadTypes)
{
    Engine e;
    CodecInst g722 = codecNamed("G722", 16000);
    g722.pltype = 119;
    ASSERT_EQ(0, e.codec->SetRecPayloadType(e.id, g722));
    CodecInst asked = g722;
    asked.pltype = 0;
    ASSERT_EQ(0, e.codec->GetRecPayloadType(e.id, asked));
    EXPECT_EQ(119, asked.pltype);
    // A type taken by another codec is freed and given to this one.
    CodecInst pcma = codecNamed("PCMA", 8000);
    pcma.pltype = 119;
    ASSERT_EQ(0, e.codec->SetRecPayloadType(e.id, pcma));
    ASSERT_EQ(0, e.codec->GetRecPayloadType(e.id, asked = pcma));
    EXPECT_EQ(119, asked.pltype);
    // -1 removes it.
    pcma.pltype = -1;
    ASSERT_EQ(0, e.codec->SetRecPayloadType(e.id, pcma));
    EXPECT_EQ(-1, e.codec->GetRecPayloadType(e.id, asked = pcma));
    EXPECT_EQ(23326, e.base->LastError());

    // Not while receiving, and playing is told first.
    Capture wire;
    const std::vector<std::pair<std::function<int()>, int>> states = {
        {[&] { return e.ch->StartPlayout(); }, 23020},
        {[&] { return e.ch->StopPlayout() | e.ch->RegisterExternalTransport(wire) | e.ch->StartReceiving(); },
         23012},
        {[&] { return e.ch->StartPlayout(); }, 23020},
    };
    for (auto& [enter, code] : states) {
        ASSERT_EQ(0, enter());
        EXPECT_EQ(-1, e.codec->SetRecPayloadType(e.id, g722));
        EXPECT_EQ(code, e.base->LastError());
    }
}

TEST(VoECodec, SendCodecsAndStereoProcessing)
{
    Engine e;
    CodecInst stereo = codecNamed("G722", 16000, 2);
    ASSERT_EQ(0, e.codec->SetSendCodec(e.id, stereo));
    CodecInst got;
    ASSERT_EQ(0, e.codec->GetSendCodec(e.id, got));
    EXPECT_STREQ("G722", got.plname);
    EXPECT_EQ(2, got.channels);
    AudioProcessing* apm = e.impl().audio_processing();
    ASSERT_NE(nullptr, apm);
    EXPECT_EQ(2, apm->num_output_channels());
    // A mono codec later leaves the processing in stereo.
    ASSERT_EQ(0, e.codec->SetSendCodec(e.id, codecNamed("PCMU", 8000)));
    EXPECT_EQ(2, apm->num_output_channels());
    ASSERT_EQ(0, e.codec->GetSendCodec(e.id, got));
    EXPECT_STREQ("PCMU", got.plname);

    // VAD: modes outside 1..3 act as 0; DTX follows.
    bool on = false, dtxOff = false;
    VadModes mode = kVadAggressiveHigh;
    ASSERT_EQ(0, e.codec->SetVADStatus(e.id, true, static_cast<VadModes>(7), false));
    ASSERT_EQ(0, e.codec->GetVADStatus(e.id, on, mode, dtxOff));
    EXPECT_TRUE(on);
    EXPECT_EQ(kVadConventional, mode);
    EXPECT_FALSE(dtxOff);
    ASSERT_EQ(0, e.codec->SetVADStatus(e.id, true, kVadAggressiveHigh, true));
    ASSERT_EQ(0, e.codec->GetVADStatus(e.id, on, mode, dtxOff));
    EXPECT_EQ(kVadAggressiveHigh, mode);
    EXPECT_TRUE(dtxOff);

    // The decoder packing formats are kept for the SDP even when refused.
    e.codec->SetAMRDecFormat(e.id, AMROctetAlligned);
    e.codec->SetAMRWbDecFormat(e.id, AMRFileStorage);
    EXPECT_EQ(AMROctetAlligned, e.ch->AMRDecFormat());
    EXPECT_EQ(AMRFileStorage, e.ch->AMRWbDecFormat());
}

TEST(VoECodec, ArsHeaderExtensionRegistrations)
{
    Engine e;
    ASSERT_EQ(0, e.codec->SetSendCodec(e.id, codecNamed("opus", 16000)));
    RtpRtcp* rtp = nullptr;
    ASSERT_EQ(0, e.ch->GetRtpRtcp(rtp));
    // The module takes one id per type: a second id is refused while the
    // type is registered; a probe that succeeds is taken back.
    auto sendRegistered = [&] {
        if (rtp->RegisterSendRtpHeaderExtension(kRtpExtensionAudioArs, 7) != 0)
            return true;
        rtp->DeregisterSendRtpHeaderExtension(kRtpExtensionAudioArs);
        return false;
    };
    uint8_t id = 0;
    auto receiveRegistered = [&] { return rtp->GetReceiveRtpHeaderExtension(kRtpExtensionAudioArs, id) == 1; };

    // The codec alone: the extensions stay as they were.
    ASSERT_EQ(0, e.codec->SetAudioArs(e.id, true, true));
    EXPECT_FALSE(sendRegistered());
    EXPECT_FALSE(receiveRegistered());
    ASSERT_EQ(0, e.codec->SetAudioArs(e.id, true));
    EXPECT_TRUE(sendRegistered());
    EXPECT_TRUE(receiveRegistered());
    EXPECT_EQ(6, id);
    // Off: only the send side goes.
    ASSERT_EQ(0, e.codec->SetAudioArs(e.id, false));
    EXPECT_FALSE(sendRegistered());
    EXPECT_TRUE(receiveRegistered());
    // PCMU has no rate switching: -1, no last error.
    ASSERT_EQ(0, e.codec->SetSendCodec(e.id, codecNamed("PCMU", 8000)));
    e.base->LastError();
    EXPECT_EQ(-1, e.codec->SetAudioArs(e.id, true));
    EXPECT_EQ(0, e.base->LastError());
}

} // namespace

}  // namespace voe_codec_test
