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
    bool exact = true;  // playout equals the direct decode after start-up
};

TEST(AudioCodingModule, EveryCodecEndToEndOverAPerfectLink)
{
    const E2ECase cases[] = {
        {"L16", 8000, 160, 128000, 117, 90},  {"L16", 16000, 320, 256000, 118, 90},
        {"L16", 32000, 640, 512000, 119, 90}, {"PCMU", 8000, 160, 64000, 0, 33},
        {"PCMA", 8000, 160, 64000, 8, 33},    {"AMR", 8000, 160, 12200, 103, 0},
        {"AMR-WB", 16000, 320, 23850, 104, 0}, {"G722", 16000, 320, 64000, 9, 0},
        {"G729AB", 8000, 160, 8000, 18, 0},   {"opus", 16000, 320, 32000, 116, 0},
        // 64 ms packets, no multiple of NetEQ's 10 ms: its buffer keeps stretching them.
        {"AAC", 16000, 1024, 16000, 112, 0, false},  {"AAC", 32000, 1024, 32000, 111, 0},
        {"AAC", 48000, 1024, 48000, 113, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.fs));
        Modules m;
        const CodecInst inst = Inst(c.name, c.fs, c.pacsize, c.rate, c.pt);
        ASSERT_EQ(m.tx->RegisterSendCodec(inst), 0);
        ASSERT_EQ(m.rx->RegisterReceiveCodec(inst), 0);
        const auto& input = speech(c.fs);
        const auto out = m.run(input, c.fs);
        const auto direct = directDecode(inst, m.link.sent);
        ASSERT_GT(direct.size(), input.size() / 2);
        // After start-up the playout is the direct decode, shifted by the buffer delay.
        const size_t from = static_cast<size_t>(c.fs) / 2;
        const size_t count = static_cast<size_t>(c.fs);
        const int lag = bestLag(direct, out, from, count, c.fs / 2);
        ASSERT_GE(lag, 0);
        size_t same = 0;
        for (size_t i = from; i < from + count; ++i) same += direct[i] == out[i + static_cast<size_t>(lag)];
        if (c.exact) {
            EXPECT_EQ(same, count) << "lag " << lag;
        }
        // SNR over the same stretch, against the input at the codec's own delay.
        const std::vector<int16_t> ref(input.begin() + static_cast<long>(from),
                                       input.begin() + static_cast<long>(std::min(input.size(), from + count)));
        const std::vector<int16_t> played(out.begin() + static_cast<long>(from) + lag, out.end());
        const std::vector<int16_t> alone(direct.begin() + static_cast<long>(from), direct.end());
        const double snr = snrDb(ref, played, 400);
        if (c.minSnr > 0) {
            EXPECT_GE(snr, c.minSnr);
        } else if (c.exact) {
            EXPECT_GE(snr, snrDb(ref, alone, 400) - 0.5);
        } else {
            EXPECT_GE(snr, snrDb(ref, alone, 400) - 6.0);
        }
    }
}

} // namespace
