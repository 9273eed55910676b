// The audio coding module end to end: every catalogue codec sent through one
// module and played out by another over a perfect link on a fake clock. After
// start-up the output equals the payloads decoded directly, sample for
// sample; its SNR against the input is that of the codec alone.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/amr/amr_interface.h"
#include "modules/audio_coding/codecs/amrwb/amrwb_interface.h"
#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/g729/g729_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"
#include "tests/modules/audio_coding/main/source/acm_test_link.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;
using namespace wexo::test::acm;

namespace {

struct Modules {
    FakeClock clock{100000};
    AudioCodingModule* tx;
    AudioCodingModule* rx;
    Link link;
    explicit Modules(double loss = 0)
        : tx((clock.makeCurrent(), AudioCodingModule::Create(1, nullptr, nullptr, 0, FakeClock::currentNowMs))),
          rx(AudioCodingModule::Create(2, nullptr, nullptr, 0, FakeClock::currentNowMs)), link(rx, loss)
    {
        tx->RegisterTransportCallback(&link);
    }
    ~Modules()
    {
        AudioCodingModule::Destroy(tx);
        AudioCodingModule::Destroy(rx);
    }
    // Runs `input` (mono at `fs`) through; returns the playout at `fs`.
    std::vector<int16_t> run(const std::vector<int16_t>& input, int fs, int extraTicks = 30)
    {
        std::vector<int16_t> out;
        const int n = fs / 100;
        uint32_t ts = 5000;
        const size_t ticks = input.size() / static_cast<size_t>(n) + static_cast<size_t>(extraTicks);
        for (size_t t = 0; t < ticks; ++t) {
            AudioFrame f;
            f.sample_rate_hz_ = fs;
            f.samples_per_channel_ = static_cast<uint16_t>(n);
            f.num_channels_ = 1;
            f.timeStamp_ = ts;
            for (int i = 0; i < n; ++i) {
                const size_t k = t * static_cast<size_t>(n) + static_cast<size_t>(i);
                f.data_[i] = k < input.size() ? input[k] : 0;
            }
            EXPECT_GE(tx->Add10MsData(f), 0);
            EXPECT_GE(tx->Process(), 0);
            ts += static_cast<uint32_t>(n);
            clock.advanceMs(10);
            AudioFrame o;
            EXPECT_EQ(rx->PlayoutData10Ms(fs, o), 0);
            EXPECT_EQ(o.samples_per_channel_, n);
            out.insert(out.end(), o.data_, o.data_ + n);
        }
        return out;
    }
};

CodecInst Inst(const char* name, int fs, int pacsize, int rate, int pt)
{
    CodecInst c;
    EXPECT_EQ(AudioCodingModule::Codec(name, c, fs), 0) << name;
    c.pacsize = pacsize;
    c.rate = rate;
    c.pltype = pt;
    return c;
}

// The sent payloads decoded without NetEQ.
std::vector<int16_t> directDecode(const CodecInst& c, const std::vector<Sent>& sent)
{
    std::vector<int16_t> out;
    std::vector<int16_t> buf(5760);
    int16_t type;
    const std::string name = c.plname;
    RuveDorAmrDecInst* amr = nullptr;
    RuveDorAmrWbDecInst* amrwb = nullptr;
    RuveDorG722DecInst* g722 = nullptr;
    RuveDorG729ABDecInst* g729 = nullptr;
    RuveDorAACDecInst* aac = nullptr;
    OpusDecoder* opus = nullptr;
    int err;
    if (name == "AMR") RuveDorAmr_CreateDec(&amr), RuveDorAmr_DecoderInit(amr), RuveDorAmr_DecodeBitmode(amr, 1);
    if (name == "AMR-WB") RuveDorAmrWb_CreateDec(&amrwb), RuveDorAmrWb_DecoderInit(amrwb);
    if (name == "G722") RuveDorG722_CreateDecoder(&g722), RuveDorG722_DecoderInit(g722);
    if (name == "G729AB") RuveDorG729AB_CreateDecoder(&g729);
    if (name == "opus") opus = opus_decoder_create(16000, 1, &err);
    if (name == "AAC") {
        RuveDorAAC_CreateDecoder(&aac, false);
        const int sfi = c.plfreq == 16000 ? 8 : c.plfreq == 32000 ? 5 : 3;
        const uint8_t asc[2] = {static_cast<uint8_t>(16 | (sfi >> 1)), static_cast<uint8_t>(((sfi & 1) << 7) | 8)};
        RuveDorAAC_DecoderSetConfig(aac, asc, 2);
        RuveDorAAC_DecoderInit(aac);
    }
    for (const auto& s : sent) {
        if (s.payload.empty()) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(s.payload.data());
        const auto len = static_cast<int16_t>(s.payload.size());
        int n = 0;
        if (name == "L16") n = RuveDorPcm16b_DecodeW16(nullptr, p, len, buf.data(), &type);
        else if (name == "PCMU") n = RuveDorG711_DecodeU(nullptr, reinterpret_cast<const int16_t*>(p), len, buf.data(), &type);
        else if (name == "PCMA") n = RuveDorG711_DecodeA(nullptr, reinterpret_cast<const int16_t*>(p), len, buf.data(), &type);
        else if (name == "AMR") n = RuveDorAmr_Decode(amr, p, len, buf.data(), &type);
        else if (name == "AMR-WB") n = RuveDorAmrWb_Decode(amrwb, p, len, buf.data(), &type);
        else if (name == "G722") n = RuveDorG722_Decode(g722, p, len, buf.data(), &type);
        else if (name == "G729AB") n = RuveDorG729AB_Decode(g729, p, len, buf.data(), &type);
        else if (name == "opus") n = opus_decode(opus, p, len, buf.data(), 1920, 0);
        else if (name == "AAC") n = RuveDorAAC_Decode(aac, p, len, buf.data(), &type);
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    if (amr) RuveDorAmr_FreeDec(amr);
    if (amrwb) RuveDorAmrWb_FreeDec(amrwb);
    if (g722) RuveDorG722_FreeDecoder(g722);
    if (g729) RuveDorG729AB_FreeDecoder(g729);
    if (opus) opus_decoder_destroy(opus);
    RuveDorAAC_FreeDecoder(aac);
    return out;
}

// Lag of `b` against `a` (b[i + lag] == a[i]) with the longest exact run.
int bestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t count, int maxLag)
{
    int best = -1;
    size_t bestRun = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        size_t run = 0;
        for (size_t i = from; i < from + count && i + static_cast<size_t>(lag) < b.size() && i < a.size(); ++i)
            run += a[i] == b[i + static_cast<size_t>(lag)];
        if (run > bestRun) {
            bestRun = run;
            best = lag;
        }
    }
    return best;
}

struct E2ECase {
    const char* name;
    int fs, pacsize, rate, pt;
    double minSnr;  // against the input; 0: compared with the codec alone
    // From here on, for one second, the playout equals the direct decode (playout starts
    // with the first packet; the buffer reaches its optimal level by a pre-emptive
    // expand before 0.8 s).
    double startUpS = 1.0;
};

TEST(AudioCodingModule, EveryCodecEndToEndOverAPerfectLink)
{
    const E2ECase cases[] = {
        {"L16", 8000, 160, 128000, 117, 90},  {"L16", 16000, 320, 256000, 118, 90},
        {"L16", 32000, 640, 512000, 119, 90}, {"PCMU", 8000, 160, 64000, 0, 33},
        {"PCMA", 8000, 160, 64000, 8, 33},    {"AMR", 8000, 160, 12200, 103, 0},
        {"AMR-WB", 16000, 320, 23850, 104, 0}, {"G722", 16000, 320, 64000, 9, 0},
        {"G729AB", 8000, 160, 8000, 18, 0},   {"opus", 16000, 320, 32000, 116, 0},
        // 1024-sample packets leave the sender on the 10 ms tick that completes them;
        // the buffer settles on that jitter within two seconds (64 ms packets the slowest).
        {"AAC", 16000, 1024, 16000, 112, 0, 2.0}, {"AAC", 32000, 1024, 32000, 111, 0, 2.0},
        {"AAC", 48000, 1024, 48000, 113, 0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.fs));
        Modules m;
        const CodecInst inst = Inst(c.name, c.fs, c.pacsize, c.rate, c.pt);
        ASSERT_EQ(m.tx->RegisterSendCodec(inst), 0);
        ASSERT_EQ(m.rx->RegisterReceiveCodec(inst), 0);
        std::vector<int16_t> input;
        while (input.size() < static_cast<size_t>((c.startUpS + 1.5) * c.fs))
            input.insert(input.end(), speech(c.fs).begin(), speech(c.fs).end());
        const auto out = m.run(input, c.fs);
        const auto direct = directDecode(inst, m.link.sent);
        ASSERT_GT(direct.size(), input.size() / 2);
        // After start-up the playout is the direct decode, shifted by the buffer delay.
        const size_t from = static_cast<size_t>(c.startUpS * c.fs);
        const size_t count = static_cast<size_t>(c.fs);
        const int lag = bestLag(direct, out, from, count, c.fs / 2);
        ASSERT_GE(lag, 0);
        size_t same = 0;
        for (size_t i = from; i < from + count; ++i) same += direct[i] == out[i + static_cast<size_t>(lag)];
        EXPECT_EQ(same, count) << "lag " << lag;
        // SNR over the same stretch, against the input at the codec's own delay.
        const std::vector<int16_t> ref(input.begin() + static_cast<long>(from),
                                       input.begin() + static_cast<long>(std::min(input.size(), from + count)));
        const std::vector<int16_t> played(out.begin() + static_cast<long>(from) + lag, out.end());
        const std::vector<int16_t> alone(direct.begin() + static_cast<long>(from), direct.end());
        const double snr = snrDb(ref, played, 400);
        if (c.minSnr > 0) {
            EXPECT_GE(snr, c.minSnr);
        } else {
            EXPECT_GE(snr, snrDb(ref, alone, 400) - 0.5);
        }
    }
}

} // namespace

namespace {

AudioFrame Frame(int fs, uint32_t ts, int16_t value = 0, int channels = 1)
{
    AudioFrame f;
    f.sample_rate_hz_ = fs;
    f.samples_per_channel_ = static_cast<uint16_t>(fs / 100);
    f.num_channels_ = static_cast<uint8_t>(channels);
    f.timeStamp_ = ts;
    for (int i = 0; i < f.samples_per_channel_ * channels; ++i) f.data_[i] = value;
    return f;
}

TEST(AudioCodingModule, SendCodecRegistration)
{
    Modules m;
    struct Case {
        CodecInst codec;
        int expected;
    } cases[] = {
        {Inst("telephone-event", 8000, 240, 0, 101), -1},
        {Inst("red", 8000, 0, 0, 128), -1},
        {Inst("red", 8000, 0, 0, 120), 0},
        {Inst("CN", 8000, 240, 0, 13), 0},
        {Inst("PCMU", 8000, 160, 64000, 0), 0},
        {Inst("AMR", 8000, 160, 7400, 103), 0},
        {Inst("AMR", 8000, 160, 7000, 103), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(m.tx->RegisterSendCodec(c.codec), c.expected) << c.codec.plname;
    CodecInst cn = Inst("CN", 8000, 240, 0, 13);
    cn.plfreq = 24000;
    EXPECT_EQ(m.tx->RegisterSendCodec(cn), -1);
    CodecInst three = Inst("PCMU", 8000, 160, 64000, 0);
    three.channels = 3;
    EXPECT_EQ(m.tx->RegisterSendCodec(three), -1);
    // Only the rate changes: the codec takes the new rate.
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("AMR", 8000, 160, 10200, 103)), 0);
    EXPECT_EQ(m.tx->SendBitrate(), 10200);
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("AMR", 8000, 320, 10200, 103)), 0);
    CodecInst now;
    ASSERT_EQ(m.tx->SendCodec(now), 0);
    EXPECT_EQ(now.pacsize, 320);
    EXPECT_EQ(m.tx->SetVAD(true, true, static_cast<ACMVADMode>(4)), -1);
    EXPECT_EQ(m.tx->DecoderEstimatedBandwidth(), -1);
}

TEST(AudioCodingModule, RedundancyChainAndComfortNoise)
{
    Modules m;
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(m.tx->SetFECStatus(kFecOn), 0);
    EXPECT_TRUE(m.tx->FECStatus());
    const auto& s = speech(8000);
    m.run(std::vector<int16_t>(s.begin() + 4000, s.begin() + 4000 + 800), 8000, 0);
    // Five 20 ms frames: the first only seeds the chain.
    ASSERT_EQ(m.link.sent.size(), 4u);
    for (const auto& p : m.link.sent) {
        EXPECT_EQ(p.pt, 114);
        ASSERT_TRUE(p.red);
        EXPECT_EQ(p.fragOffset, (std::vector<uint32_t>{0, 7680}));
        EXPECT_EQ(p.fragLen, (std::vector<uint32_t>{160, 160}));
        EXPECT_EQ(p.fragTimeDiff[1], 160);
        EXPECT_EQ(p.fragPt, (std::vector<uint8_t>{0, 0}));
        EXPECT_EQ(p.payload.size(), 7680u + 160);
    }
    // The redundant copy is the previous packet's primary.
    EXPECT_EQ(m.link.sent[1].payload.substr(7680, 160), m.link.sent[0].payload.substr(0, 160));

    // With DTX, pauses become SIDs of the rate's CN type, never inside RED.
    Modules d;
    ASSERT_EQ(d.tx->RegisterSendCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(d.tx->SetVAD(true, true, VADNormal), 0);
    ASSERT_EQ(d.tx->SetFECStatus(kFecOn), 0);
    std::vector<int16_t> input(s.begin(), s.begin() + 8000);
    input.insert(input.end(), 8000, 0);
    d.run(input, 8000, 0);
    int sids = 0;
    for (const auto& p : d.link.sent) {
        if (p.frameType == kAudioFrameCN) {
            ++sids;
            EXPECT_EQ(p.pt, 13);
            EXPECT_FALSE(p.red);
        }
        if (p.frameType == kAudioFrameSpeech) {
            EXPECT_EQ(p.pt, 114);
        }
    }
    EXPECT_GE(sids, 1);
}

TEST(AudioCodingModule, RedundancySwitchedByLossAndBandwidth)
{
    Modules m;
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("AMR", 8000, 160, 12200, 103)), 0);
    ASSERT_EQ(m.tx->SetFECStatus(kFecOn), 0);
    struct Step {
        uint32_t loss;
        bool before, after;
    } rtt[] = {{8, true, true}, {5, true, false}, {8, false, false}, {11, false, true}};
    for (const auto& k : rtt) {
        ASSERT_EQ(m.tx->FECStatus(), k.before);
        m.tx->UpdateRttAndLoss(100, 0, k.loss);
        EXPECT_EQ(m.tx->FECStatus(), k.after) << k.loss;
    }
    // AMR declines the reported bandwidth: the module decides from the loss.
    struct Bw {
        uint8_t loss;
        bool after;
    } bw[] = {{20, true}, {12, false}, {20, false}, {26, true}};
    for (const auto& k : bw) {
        m.tx->SetReceivedEstimatedBandwidth(20000, k.loss);
        EXPECT_EQ(m.tx->FECStatus(), k.after) << int(k.loss);
    }
    m.tx->SetFECStatus(kFecOff);
    m.tx->SetReceivedEstimatedBandwidth(20000, 40);
    EXPECT_FALSE(m.tx->FECStatus());
    // With ARS on, loss reports no longer switch redundancy in the module.
    Modules o;
    ASSERT_EQ(o.tx->RegisterSendCodec(Inst("opus", 16000, 320, 20000, 116)), 0);
    ASSERT_EQ(o.tx->SetFECStatus(kFecOn), 0);
    ASSERT_EQ(o.tx->SetAudioArs(true), 0);
    o.tx->UpdateRttAndLoss(100, 0, 2);
    EXPECT_TRUE(o.tx->FECStatus());
}

// Opus in-band FEC, asked for by the peer or turned on by its loss reports,
// comes from the first packet that can carry it (the second: the first has no
// frame before it to protect), within the codec's rate and at wideband; with
// neither, none. The codec's rate as the module reports it stays the
// configured one.
TEST(AudioCodingModule, OpusInBandFecFromTheFirstPacketWithinTheRate)
{
    const auto& s = speech(16000);
    struct Phase {
        int fec = 0, wideband = 0;
        size_t bytes = 0, packets = 0, firstSecondFec = 0;
    };
    // The speech once through on a fresh module; `report` (Q8 loss) after
    // `reportAfter` packets.
    auto send = [&](int rate, bool asked, uint32_t report, size_t reportAfter) {
        Modules m;
        EXPECT_EQ(m.tx->RegisterSendCodec(Inst("opus", 16000, 320, rate, 116)), 0);
        EXPECT_EQ(m.tx->SetOpusInbandFec(asked), 0);
        Phase p;
        uint32_t ts = 0;
        for (size_t t = 0; (t + 1) * 160 <= s.size(); ++t, ts += 160) {
            if (m.link.sent.size() == reportAfter && report)
                m.tx->UpdateRttAndLoss(100, 0, report);
            AudioFrame f = Frame(16000, ts);
            std::memcpy(f.data_, s.data() + t * 160, 160 * 2);
            m.tx->Add10MsData(f);
            m.tx->Process();
        }
        for (size_t i = 0; i < m.link.sent.size(); ++i) {
            const std::string& b = m.link.sent[i].payload;
            const auto* d = reinterpret_cast<const uint8_t*>(b.data());
            const bool fec = RuveDorOpus_PacketHasFec(d, static_cast<int>(b.size()));
            p.fec += fec;
            p.firstSecondFec += fec && i < 50;
            p.wideband += opus_packet_get_bandwidth(d) == OPUS_BANDWIDTH_WIDEBAND;
            p.bytes += b.size();
            ++p.packets;
        }
        CodecInst c;
        EXPECT_EQ(m.tx->SendCodec(c), 0);
        EXPECT_EQ(c.rate, rate);
        return p;
    };
    for (const int rate : {19000, 20000, 21000, 24000, 32000}) {
        SCOPED_TRACE(rate);
        const Phase clean = send(rate, false, 0, 0);
        const Phase asked = send(rate, true, 0, 0);
        const Phase reported = send(rate, false, 13, 50);   // 5 % from the first second on
        ASSERT_GT(clean.packets, 80u);
        EXPECT_EQ(clean.fec, 0);
        EXPECT_EQ(reported.firstSecondFec, 0u) << "before the report";
        // Speech starts within the first second; every active frame after the first carries FEC.
        EXPECT_GE(asked.firstSecondFec, 40u);
        EXPECT_GT(asked.fec, static_cast<int>(asked.packets) * 4 / 5);
        EXPECT_GT(reported.fec, static_cast<int>(reported.packets - 50) * 3 / 4) << "after the report";
        for (const Phase* p : {&clean, &asked, &reported}) {
            EXPECT_GE(p->wideband, static_cast<int>(p->packets) * 95 / 100) << "the band stays";
            EXPECT_LT(p->bytes * 100, clean.bytes * 108) << "within the rate";
        }
    }
}

TEST(AudioCodingModule, InputAdaptation)
{
    // 16 kHz input to an 8 kHz codec: codec timestamps advance by half, across a wrap too.
    Modules m;
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("L16", 8000, 80, 128000, 117)), 0);
    for (uint32_t ts : {1000u, 1160u, 0xFFFFFFA0u, 0x40u}) {
        ASSERT_EQ(m.tx->Add10MsData(Frame(16000, ts)), 0);
        ASSERT_GT(m.tx->Process(), 0);
    }
    ASSERT_EQ(m.link.sent.size(), 4u);
    EXPECT_EQ(m.link.sent[1].ts - m.link.sent[0].ts, 80u);
    EXPECT_EQ(m.link.sent[3].ts - m.link.sent[2].ts, 80u);
    // Stereo input to a mono codec: (left + right) >> 1, so (-3 + 0) gives -2.
    AudioFrame st = Frame(8000, 5000, 0, 2);
    for (int i = 0; i < 80; ++i) st.data_[2 * i] = -3;
    ASSERT_EQ(m.tx->Add10MsData(st), 0);
    ASSERT_GT(m.tx->Process(), 0);
    EXPECT_EQ(m.link.sent.back().payload.substr(0, 2), std::string("\xFF\xFE", 2));
    // Bad frames.
    AudioFrame bad = Frame(8000, 1);
    bad.samples_per_channel_ = 79;
    EXPECT_EQ(m.tx->Add10MsData(bad), -1);
    bad = Frame(22050, 1);
    EXPECT_EQ(m.tx->Add10MsData(bad), -1);
}

TEST(AudioCodingModule, ReceiveSide)
{
    Modules m;
    RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof h);
    h.type.Audio.channel = 1;
    // Comfort noise is known right after construction.
    const uint8_t sid[] = {60, 127, 127, 127, 127, 127, 127, 127, 127};
    h.payloadType = 13;
    h.type.Audio.isCNG = true;
    EXPECT_EQ(m.rx->IncomingPacket(sid, sizeof sid, h), 0);
    h.type.Audio.isCNG = false;
    EXPECT_EQ(m.rx->IncomingPacket(sid, -1, h), -1);
    // Stereo Opus: the slave instance appears; channel numbers must alternate.
    CodecInst opus = Inst("opus", 16000, 320, 32000, 116);
    opus.channels = 2;
    ASSERT_EQ(m.rx->RegisterReceiveCodec(opus), 0);
    ASSERT_EQ(m.rx->RegisterReceiveCodec(opus), 0);  // again: nothing changes
    const uint8_t pkt[] = {0x08, 0x01, 0x02};
    h.payloadType = 116;
    struct Step {
        uint8_t channel;
        int expected;
    } steps[] = {{1, 0}, {1, -1}, {2, 0}, {1, 0}, {2, 0}, {2, 0}};
    for (const auto& k : steps) {
        h.type.Audio.channel = k.channel;
        h.sequenceNumber++;
        EXPECT_EQ(m.rx->IncomingPacket(pkt, sizeof pkt, h) == 0 ? 0 : -1, k.expected) << int(k.channel);
    }
    // AAC at 48 kHz is reported at 48 kHz.
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("AAC", 48000, 1024, 48000, 113)), 0);
    h.payloadType = 113;
    h.type.Audio.channel = 1;
    const uint8_t aac[] = {0x21, 0x10, 0x04};
    m.rx->IncomingPacket(aac, sizeof aac, h);
    EXPECT_EQ(m.rx->ReceiveFrequency(), 48000);
    // Payloads without RTP headers.
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    std::vector<uint8_t> pcmu(160, 0xFF);
    EXPECT_EQ(m.rx->IncomingPayload(pcmu.data(), 160, 0, 0), 0);
    EXPECT_EQ(m.rx->IncomingPayload(pcmu.data(), 160, 0, 0), 0);
    EXPECT_EQ(m.rx->IncomingPayload(pcmu.data(), 160, 55, 0), -1);
    EXPECT_EQ(m.rx->UnregisterReceiveCodec(0), 0);
    EXPECT_EQ(m.rx->SetMinimumPlayoutDelay(1001), -1);
    EXPECT_EQ(m.rx->SetBackgroundNoiseMode(static_cast<ACMBackgroundNoiseMode>(3)), -1);
    // More than a frame holds fails in the resampler, whatever NetEQ plays: the
    // header-less payloads' time stamps start at a random value, so whether they
    // or the earlier packets come out first differs from run to run.
    AudioFrame out;
    EXPECT_EQ(m.rx->PlayoutData10Ms(96000, out), -1);
}

struct DtmfLog : AudioCodingFeedback {
    std::vector<std::pair<int, bool>> events;
    int32_t IncomingDtmf(uint8_t digit, bool end) override
    {
        if (events.empty() || events.back() != std::make_pair(int(digit), end)) events.emplace_back(digit, end);
        return 0;
    }
};

// In-band tones made by sox, sent as PCMU, reach the DTMF callback in order.
TEST(AudioCodingModule, InBandTonesReachTheDtmfCallback)
{
    TempDir dir;
    const auto r = runOracle("sox -D -n -t raw -e signed -b 16 -c 1 -r 8000 - synth 0.12 sine 697 sine 1209 "
                             "remix - gain -8 pad 0.1 0.1 : synth 0.12 sine 770 sine 1336 remix - gain -8 pad 0 0.2 "
                             "2>/dev/null");
    ASSERT_EQ(r.exitCode, 0);
    std::vector<int16_t> tones(r.out.size() / 2);
    std::memcpy(tones.data(), r.out.data(), tones.size() * 2);
    Modules m;
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    DtmfLog log;
    ASSERT_EQ(m.rx->RegisterIncomingMessagesCallback(&log), 0);
    m.run(tones, 8000);
    EXPECT_EQ(log.events, (std::vector<std::pair<int, bool>>{{1, false}, {1, true}, {5, false}, {5, true}}));
}

// At 10 % loss, redundancy conceals fewer packets than no redundancy.
TEST(AudioCodingModule, RedundancyReducesExpansionUnderLoss)
{
    const auto& s = speech(8000);
    std::vector<int16_t> input;
    for (int i = 0; i < 3; ++i) input.insert(input.end(), s.begin(), s.end());
    double expand[2] = {0, 0};
    for (int red = 0; red < 2; ++red) {
        Modules m(10);
        ASSERT_EQ(m.tx->RegisterSendCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
        ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
        if (red) {
            ASSERT_EQ(m.tx->SetFECStatus(kFecOn), 0);
        }
        const int n = 80;
        uint32_t ts = 0;
        for (size_t t = 0; t * n < input.size(); ++t, ts += n) {
            AudioFrame f = Frame(8000, ts);
            std::memcpy(f.data_, input.data() + t * n, n * 2);
            m.tx->Add10MsData(f);
            m.tx->Process();
            m.clock.advanceMs(10);
            AudioFrame o;
            m.rx->PlayoutData10Ms(8000, o);
            if (o.speech_type_ == AudioFrame::kPLC || o.speech_type_ == AudioFrame::kPLCCNG) {
                expand[red] += 1;
            }
        }
    }
    EXPECT_LT(expand[1], expand[0]);
    EXPECT_GT(expand[0], 0);
}

} // namespace

namespace {

double soxRmsDb(const std::vector<int16_t>& s, int fs)
{
    const auto r = runOracle("sox -t raw -e signed -b 16 -c 1 -r " + std::to_string(fs) + " - -n stats 2>&1",
                             std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2));
    const auto at = r.out.find("RMS lev dB");
    return at == std::string::npos ? 0 : std::stod(r.out.substr(at + 10));
}

// Background noise sent as comfort noise comes out at the input's level.
TEST(AudioCodingModule, DtxComfortNoiseKeepsTheNoiseLevel)
{
    const auto r = runOracle("sox -D -R -n -t raw -e signed -b 16 -c 1 -r 8000 - synth 3 brownnoise vol 0.02 2>/dev/null");
    std::vector<int16_t> noise(r.out.size() / 2);
    std::memcpy(noise.data(), r.out.data(), noise.size() * 2);
    ASSERT_GT(noise.size(), 20000u);
    Modules m;
    ASSERT_EQ(m.tx->RegisterSendCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(m.tx->SetVAD(true, true, VADNormal), 0);
    const auto out = m.run(noise, 8000, 0);
    int sids = 0;
    for (const auto& p : m.link.sent) sids += p.frameType == kAudioFrameCN;
    EXPECT_GT(sids, 3);
    const std::vector<int16_t> in(noise.begin() + 8000, noise.end());
    const std::vector<int16_t> played(out.begin() + 8000, out.end());
    EXPECT_NEAR(soxRmsDb(played, 8000), soxRmsDb(in, 8000), 2.0);
}

} // namespace

namespace {

// RFC 4733 telephone events played out by NetEQ as tones and reported by the
// in-band detector, digit after digit.
TEST(AudioCodingModule, TelephoneEventsReachTheDtmfCallback)
{
    Modules m;
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("PCMU", 8000, 160, 64000, 0)), 0);
    ASSERT_EQ(m.rx->RegisterReceiveCodec(Inst("telephone-event", 8000, 240, 0, 101)), 0);
    ASSERT_EQ(m.rx->SetDtmfPlayoutStatus(true), 0);
    DtmfLog log;
    ASSERT_EQ(m.rx->RegisterIncomingMessagesCallback(&log), 0);
    RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof h);
    h.type.Audio.channel = 1;
    uint16_t seq = 1;
    uint32_t ts = 0;
    std::vector<uint8_t> silence(160, 0xFF);
    const auto tick = [&]() {
        m.clock.advanceMs(10);
        AudioFrame o;
        m.rx->PlayoutData10Ms(8000, o);
    };
    const auto speechPacket = [&]() {
        h.payloadType = 0;
        h.sequenceNumber = seq++;
        h.timestamp = ts;
        m.rx->IncomingPacket(silence.data(), 160, h);
        ts += 160;
        tick();
        tick();
    };
    for (int i = 0; i < 10; ++i) speechPacket();
    for (uint8_t digit : {3, 7}) {
        const uint32_t start = ts;
        for (int k = 1; k <= 8; ++k) {
            const bool end = k == 8;
            const uint16_t duration = static_cast<uint16_t>(160 * k);
            const uint8_t ev[4] = {digit, static_cast<uint8_t>((end ? 0x80 : 0) | 10), static_cast<uint8_t>(duration >> 8),
                                   static_cast<uint8_t>(duration)};
            h.payloadType = 101;
            h.sequenceNumber = seq++;
            h.timestamp = start;
            m.rx->IncomingPacket(ev, 4, h);
            tick();
            tick();
        }
        ts = start + 160 * 8;
        for (int i = 0; i < 10; ++i) speechPacket();
    }
    EXPECT_EQ(log.events, (std::vector<std::pair<int, bool>>{{3, false}, {3, true}, {7, false}, {7, true}}));
}

} // namespace

namespace {

// The peer asks for 7.4 kbit/s in 60 ms packets in its AMR payload's first
// byte; our encoder follows, and writes its own request into its payloads.
TEST(AudioCodingModule, AmrFollowsThePeersRequest)
{
    Modules m;
    const CodecInst amr = Inst("AMR", 8000, 160, 12200, 103);
    ASSERT_EQ(m.tx->RegisterSendCodec(amr), 0);
    ASSERT_EQ(m.tx->RegisterReceiveCodec(amr), 0);
    ASSERT_EQ(m.tx->SetAudioArs(true), 0);
    RuveDorAmrEncInst* peer = nullptr;
    RuveDorAmr_CreateEnc(&peer);
    RuveDorAmr_EncoderInit(peer, 0);
    RuveDorAmr_SetSendCMR(peer, 4, 2, 0);
    const auto& s = speech(8000);
    uint8_t payload[64];
    const int16_t len = RuveDorAmr_Encode(peer, s.data() + 4000, 160, payload, 7);
    RuveDorAmr_FreeEnc(peer);
    RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof h);
    h.payloadType = 103;
    h.type.Audio.channel = 1;
    ASSERT_EQ(m.tx->IncomingPacket(payload, len, h), 0);
    m.clock.advanceMs(10);
    AudioFrame o;
    m.tx->PlayoutData10Ms(8000, o);  // NetEQ decodes it: the request is read
    m.clock.advanceMs(10);
    m.tx->PlayoutData10Ms(8000, o);
    std::vector<int16_t> input(s.begin(), s.begin() + 8000);
    m.run(input, 8000, 0);
    int32_t rate = 0, frameMs = 0;
    ASSERT_EQ(m.tx->GetCodecRateAndFrameLength(rate, frameMs), 0);
    EXPECT_EQ(rate, 7400);
    EXPECT_EQ(frameMs, 60);
    // The last payloads carry three 7.4 kbit/s frames (table entries 0xA4 0xA4 0x24).
    const std::string& last = m.link.sent.back().payload;
    ASSERT_GE(last.size(), 4u);
    EXPECT_EQ(uint8_t(last[1]), 0xA4);
    EXPECT_EQ(uint8_t(last[3]), 0x24);
}

} // namespace
