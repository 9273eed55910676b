// The voice channel's media paths against the modules they stand on.
//  - Send: one 10 ms frame through the channel (Demultiplex,
//    PrepareEncodeAndSend, EncodeAndSend into an external transport that
//    drops the packet) against the coding module's Add10MsData + Process
//    into a callback alone. PCMU and Opus.
//  - Receive: one 20 ms packet through the channel (ReceivedRTPPacket, then
//    two GetAudioFrame) against an RTP/RTCP module feeding a coding module
//    and two PlayoutData10Ms alone; the channel with its far-end gain
//    control (on by default) and without it.
// Target: the channel within 1.3x of the bare modules.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;

const char* const kCodecs[] = {"PCMU", "opus"};

CodecInst codecOf(int which)
{
    CodecInst c;
    std::memset(&c, 0, sizeof c);
    AudioCodingModule::Codec(kCodecs[which], c, which == 0 ? 8000 : 16000);
    return c;
}

void fillFrame(AudioFrame& f, int rate, int n)
{
    f.sample_rate_hz_ = rate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = static_cast<uint16_t>(rate / 100);
    for (int i = 0; i < rate / 100; ++i)
        f.data_[i] = static_cast<int16_t>(6000 * std::sin((n * rate / 100 + i) * 0.07));
}

class Drop : public Transport, public AudioPacketizationCallback {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int32_t SendData(FrameType, uint8_t, uint32_t, const uint8_t* payload, uint16_t size,
                     const RTPFragmentationHeader*) override
    {
        benchmark::DoNotOptimize(payload[size ? size - 1 : 0]);
        return 0;
    }
};

// An engine with one channel on an external transport.
struct Engine {
    explicit Engine(Transport& t)
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        codec = VoECodec::GetInterface(engine);
        base->Init();
        id = base->CreateChannel();
        scope = new voe::ScopedChannel(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
        ch->RegisterExternalTransport(t);
    }
    ~Engine()
    {
        ch->StopSend();
        ch->StopPlayout();
        ch->StopReceiving();
        ch->DeRegisterExternalTransport();
        delete scope;
        codec->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngine* engine;
    VoEBase* base;
    VoECodec* codec;
    int id;
    voe::ScopedChannel* scope;
    voe::Channel* ch;
};

void BM_ChannelSend10ms(benchmark::State& state)
{
    Drop drop;
    Engine e(drop);
    const CodecInst c = codecOf(static_cast<int>(state.range(0)));
    e.codec->SetSendCodec(e.id, c);
    e.ch->StartSend();
    AudioFrame f;
    int n = 0;
    for (auto _ : state) {
        fillFrame(f, c.plfreq, n++);
        e.ch->Demultiplex(f);
        e.ch->PrepareEncodeAndSend(c.plfreq);
        e.ch->EncodeAndSend(false, true);
    }
    state.SetLabel(c.plname);
}
BENCHMARK(BM_ChannelSend10ms)->Arg(0)->Arg(1);

void BM_CodingModuleSend10ms(benchmark::State& state)
{
    Drop drop;
    AudioCodingModule* acm = AudioCodingModule::Create(1);
    acm->InitializeSender();
    const CodecInst c = codecOf(static_cast<int>(state.range(0)));
    acm->RegisterSendCodec(c);
    acm->RegisterTransportCallback(&drop);
    AudioFrame f;
    int n = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        fillFrame(f, c.plfreq, n++);
        f.timeStamp_ = ts;
        ts += f.samples_per_channel_;
        acm->Add10MsData(f);
        acm->Process();
    }
    AudioCodingModule::Destroy(acm);
    state.SetLabel(c.plname);
}
BENCHMARK(BM_CodingModuleSend10ms)->Arg(0)->Arg(1);

// 20 ms RTP packets of the codec, made once by a coding module; the bench
// renumbers them as it goes round.
struct Packets : AudioPacketizationCallback {
    explicit Packets(const CodecInst& c)
    {
        AudioCodingModule* acm = AudioCodingModule::Create(2);
        acm->InitializeSender();
        acm->RegisterSendCodec(c);
        acm->RegisterTransportCallback(this);
        AudioFrame f;
        for (int n = 0; n < 100; ++n) {
            fillFrame(f, c.plfreq, n);
            acm->Add10MsData(f);
            acm->Process();
        }
        AudioCodingModule::Destroy(acm);
    }
    int32_t SendData(FrameType, uint8_t pt, uint32_t, const uint8_t* payload, uint16_t size,
                     const RTPFragmentationHeader*) override
    {
        std::vector<uint8_t> p(12 + size);
        p[0] = 0x80;
        p[1] = pt;
        p[8] = 0x12;
        p[11] = 0x34;
        std::memcpy(p.data() + 12, payload, size);
        list.push_back(std::move(p));
        return 0;
    }
    std::vector<uint8_t>& next(uint16_t seq, uint32_t ts)
    {
        std::vector<uint8_t>& p = list[seq % list.size()];
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        return p;
    }
    std::vector<std::vector<uint8_t>> list;
};

uint32_t rtpStep(const CodecInst& c) { return std::strcmp(c.plname, "opus") == 0 ? 960 : 160; }

void BM_ChannelReceive20ms(benchmark::State& state)
{
    Drop drop;
    Engine e(drop);
    const CodecInst c = codecOf(static_cast<int>(state.range(0)));
    Packets packets(c);
    const bool agc = state.range(1) != 0;
    e.ch->RxAudioProcessing()->gain_control()->Enable(agc);
    e.ch->StartReceiving();
    e.ch->StartPlayout();
    AudioFrame out;
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& p = packets.next(seq++, ts);
        ts += rtpStep(c);
        e.ch->ReceivedRTPPacket(reinterpret_cast<const int8_t*>(p.data()), static_cast<int32_t>(p.size()));
        for (int k = 0; k < 2; ++k) {
            out.sample_rate_hz_ = c.plfreq;
            e.ch->GetAudioFrame(e.id, out);
        }
    }
    state.SetLabel(std::string(c.plname) + (agc ? ", far-end AGC" : ""));
}
BENCHMARK(BM_ChannelReceive20ms)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0});

struct ToCodingModule : RtpData {
    int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const RuveDorRTPHeader* h) override
    {
        return acm->IncomingPacket(payload, size, *h);
    }
    AudioCodingModule* acm = nullptr;
};

void BM_ModulesReceive20ms(benchmark::State& state)
{
    const CodecInst c = codecOf(static_cast<int>(state.range(0)));
    Packets packets(c);
    ToCodingModule sink;
    sink.acm = AudioCodingModule::Create(3);
    sink.acm->InitializeReceiver();
    sink.acm->RegisterReceiveCodec(c);
    RtpRtcp* rtp = RtpRtcp::CreateRtpRtcp(3, 0, true);
    rtp->InitReceiver();
    rtp->RegisterIncomingDataCallback(&sink);
    rtp->RegisterReceivePayload(c);
    rtp->SetReceivingStatus(true, true);
    AudioFrame out;
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& p = packets.next(seq++, ts);
        ts += rtpStep(c);
        rtp->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
        for (int k = 0; k < 2; ++k)
            sink.acm->PlayoutData10Ms(c.plfreq, out);
    }
    rtp->RegisterIncomingDataCallback(nullptr);
    RtpRtcp::DestroyRtpRtcp(rtp);
    AudioCodingModule::Destroy(sink.acm);
    state.SetLabel(c.plname);
}
BENCHMARK(BM_ModulesReceive20ms)->Arg(0)->Arg(1);

} // namespace
