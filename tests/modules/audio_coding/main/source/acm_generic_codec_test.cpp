// The generic frame machinery (buffering, timestamps, VAD/DTX) and the codec
// classes' own behaviour, including their rate adaptation tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/amr/amr_interface.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_generic_codec.h"
#include "modules/audio_coding/main/source/acm_neteq.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"

using namespace ruvedor;
using namespace wexo::test::codecs;

namespace {

// Encoders built from the codec database are fed 10 ms blocks and their output is checked frame by
// frame. Params() describes a codec, Encoder() creates and initialises it, Add10MsData() collects
// samples until a frame is complete, and Encode() hands back what came out as one Encoded value.
// Encoding too early yields nothing and keeps the samples, so the tests count blocks carefully.
// The later tests cover registration in NetEQ, payload layouts, the rate and frame length chosen
// for a reported bandwidth, and the AMR redundancy command.
RuveDorACMCodecParams Params(const char* name, int fs, int pacsize, int rate, int pt, int channels = 1,
                             bool dtx = false, bool vad = false, ACMVADMode mode = VADNormal)
{
    RuveDorACMCodecParams p{};
    std::snprintf(p.codecInstant.plname, sizeof p.codecInstant.plname, "%s", name);
    p.codecInstant.plfreq = fs;
    p.codecInstant.pacsize = pacsize;
    p.codecInstant.rate = rate;
    p.codecInstant.pltype = pt;
    p.codecInstant.channels = channels;
    p.enableDTX = dtx;
    p.enableVAD = vad;
    p.vadMode = mode;
    return p;
}

// Creates the codec through the database and initialises it with the same parameters. expectedInit
// is there because a set-up may be accepted with a result other than 0: DTX asked for without VAD
// gives 1. If creation fails, the failure is recorded and a null pointer goes back to the caller.
std::unique_ptr<ACMGenericCodec> Encoder(RuveDorACMCodecParams p, int expectedInit = 0)
{
    std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(&p.codecInstant));
    EXPECT_TRUE(c);
    if (c) {
        EXPECT_EQ(c->InitEncoder(&p, true), expectedInit);
    }
    return c;
}

// The outcome of one Encode call: r is the return value, length is what the codec wrote back, and
// bytes is the buffer cut to that length.
struct Encoded {
    int16_t r;
    int16_t length;
    uint32_t ts;
    RuveDorACMEncodingType type;
    bool muted;
    std::vector<uint8_t> bytes;
};

Encoded Encode(ACMGenericCodec& c)
{
    Encoded e{};
    std::vector<uint8_t> buf(15360);
    // The length goes in as the buffer's capacity and comes back as the number of bytes written,
    // so it has to be set before the call. A negative result is treated as 0 bytes when the
    // payload is copied.
    e.length = 15360;
    e.r = c.Encode(buf.data(), &e.length, &e.ts, &e.type, &e.muted);
    e.bytes.assign(buf.begin(), buf.begin() + std::max<int16_t>(e.length, 0));
    return e;
}

TEST(ACMGenericCodec, BufferingAndTimestamps)
{
    auto c = Encoder(Params("PCMU", 8000, 160, 64000, 0));
    std::vector<int16_t> block(80, 100);
    EXPECT_EQ(c->Add10MsData(1000, block.data(), 79, 1), -1);  // not 10 ms
    // The refused block left nothing behind: a whole frame of 160 samples is still wanted.
    EXPECT_EQ(c->SamplesLeftToEncode(), 160u);
    ASSERT_EQ(c->Add10MsData(1000, block.data(), 80, 1), 0);
    Encoded e = Encode(*c);  // half a frame: nothing, nothing consumed
    EXPECT_EQ(e.r, 0);
    EXPECT_EQ(e.ts, 0u);
    EXPECT_EQ(e.type, kNoEncoding);
    ASSERT_EQ(c->Add10MsData(1080, block.data(), 80, 1), 0);
    e = Encode(*c);
    EXPECT_EQ(e.r, 160);  // one byte per sample
    EXPECT_EQ(e.ts, 1080u);  // the last block's timestamp starts the stream
    EXPECT_EQ(e.type, kActiveNormalEncoded);
    c->Add10MsData(1160, block.data(), 80, 1);
    c->Add10MsData(1160, block.data(), 80, 1);  // same timestamp: appended all the same
    e = Encode(*c);
    // The stream moves on by one frame, 1080 + 160 = 1240, although both blocks carried 1160.
    EXPECT_EQ(e.ts, 1080u + 160);
    // Overflow: 7600 buffered, one more 10 ms block drops the 80 oldest.
    for (int i = 0; i < 95; ++i) c->Add10MsData(2000 + 80 * i, block.data(), 80, 1);
    // 95 blocks hold 7600 samples, and this one brings them to 7680, which still fits. The two
    // blocks after it each push out 80 samples and say so with -80, which adds up to the 160 in
    // DroppedSamples().
    EXPECT_EQ(c->Add10MsData(9919, block.data(), 80, 1), 0);  // exactly full
    EXPECT_EQ(c->Add10MsData(9999, block.data(), 80, 1), -80);
    EXPECT_EQ(c->Add10MsData(10079, block.data(), 80, 1), -80);
    EXPECT_EQ(c->DroppedSamples(), 160);
}

TEST(ACMGenericCodec, TimestampStepsOfG722AndOpus)
{
    auto g722 = Encoder(Params("G722", 16000, 320, 64000, 9));
    auto opus = Encoder(Params("opus", 16000, 320, 20000, 116));
    std::vector<int16_t> block(160, 0);
    uint32_t ts = 16000;
    std::vector<uint32_t> g, o;
    for (int i = 0; i < 6; ++i, ts += 160) {
        g722->Add10MsData(ts, block.data(), 160, 1);
        opus->Add10MsData(ts, block.data(), 160, 1);
        // A 320-sample frame needs two blocks, so every second round gives one frame from each
        // codec.
        if (i % 2) {
            g.push_back(Encode(*g722).ts);
            o.push_back(Encode(*opus).ts);
        }
    }
    // G.722 uses an 8 kHz RTP clock although it samples at 16 kHz: the second block's 16160 is
    // halved to 8080, and a frame of 320 samples advances it by 160.
    EXPECT_EQ(g, (std::vector<uint32_t>{8080, 8240, 8400}));
    // Opus uses a 48 kHz RTP clock: 16160 * 3 = 48480, and each 320-sample frame advances it by
    // 960.
    EXPECT_EQ(o, (std::vector<uint32_t>{48480, 49440, 50400}));
}

TEST(ACMGenericCodec, VadAndDtxSettings)
{
    // DTX without VAD makes initialisation return 1 rather than 0, and the codec can still be
    // configured afterwards.
    EXPECT_EQ(Encoder(Params("PCMU", 8000, 160, 64000, 0, 1, true, false), 1)->SetVAD(false, true, VADNormal), 0);
    auto c = Encoder(Params("PCMU", 8000, 160, 64000, 0));
    // The mode is checked first-hand here: 4 is outside the accepted range and is refused.
    EXPECT_EQ(c->SetVAD(true, false, static_cast<ACMVADMode>(4)), -1);
    EXPECT_EQ(c->SetVAD(false, true, VADAggr), 0);
    // The detector cannot analyse 48 kHz: refused, and encoding keeps working.
    auto aac = Encoder(Params("AAC", 48000, 1024, 48000, 113));
    EXPECT_EQ(aac->SetVAD(true, true, VADNormal), -1);
    std::vector<int16_t> block(480, 0);
    // 1024 is no multiple of 480, so blocks and frames do not line up; twelve blocks, 5760
    // samples, are more than enough for a frame.
    for (int i = 0; i < 12; ++i) aac->Add10MsData(480 * i, block.data(), 480, 1);
    EXPECT_GE(Encode(*aac).r, 0);
}

// 60 ms frames whose first 30 ms are passive: one SID consumes 30 ms, and the
// frame waits for the next 30 ms.
TEST(ACMGenericCodec, DtxTurnsAPassiveFirstBlockIntoASid)
{
    for (ACMVADMode mode : {VADNormal, VADVeryAggr}) {
        auto c = Encoder(Params("PCMU", 8000, 480, 64000, 0, 1, true, true, mode));
        std::vector<int16_t> quiet(80, 0);
        // Six blocks of 80 samples fill the 480-sample frame exactly.
        for (int i = 0; i < 6; ++i) c->Add10MsData(800 * (i + 1), quiet.data(), 80, 1);
        Encoded e = Encode(*c);
        EXPECT_EQ(e.type, kPassiveDTXNB);
        EXPECT_EQ(e.r, 9);  // 8 reflection coefficients and the level
        EXPECT_EQ(e.muted, mode == VADVeryAggr);
        // The SID used 240 of the 480 samples. The other 240 stay buffered, and a full frame needs
        // 240 more, so the next Encode returns 0.
        EXPECT_EQ(c->SamplesLeftToEncode(), 240u);
        EXPECT_EQ(Encode(*c).r, 0);
    }
}

TEST(ACMGenericCodec, DecoderParamsAndUnregistering)
{
    ACMNetEQ neteq;
    ASSERT_EQ(neteq.Init(), 0);
    // The packet buffer is sized for the listed decoders, and this has to happen before a codec is
    // registered.
    ASSERT_EQ(neteq.AllocatePacketBuffer(ACMCodecDB::NetEQDecoders(), 19), 0);
    RuveDorACMCodecParams p = Params("PCMU", 8000, 160, 64000, 0);
    std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(&p.codecInstant));
    // The decoder is initialised first; registration then passes its definition on to NetEQ.
    ASSERT_EQ(c->InitDecoder(&p, true), 0);
    ASSERT_EQ(c->RegisterInNetEq(&neteq, p.codecInstant), 0);
    RuveDorACMCodecParams out;
    EXPECT_TRUE(c->DecoderParams(&out, 0));
    EXPECT_FALSE(c->DecoderParams(&out, 8));
    // A lookup with a payload type the codec is not registered for also clears the caller's
    // struct, so the values from the successful lookup above do not linger.
    EXPECT_EQ(out.codecInstant.pltype, -1);
    EXPECT_EQ(out.codecInstant.plname[0], '\0');
    // A wrong payload type is refused and leaves the registration in place, as the next call
    // shows.
    EXPECT_EQ(c->UnregisterFromNetEq(&neteq, 8), -1);
    EXPECT_EQ(c->UnregisterFromNetEq(&neteq, 0), 0);
    // Comfort noise cannot send; as a receiver it registers.
    RuveDorACMCodecParams cn = Params("CN", 16000, 480, 0, 98);
    std::unique_ptr<ACMGenericCodec> cng(ACMCodecDB::CreateCodecInstance(&cn.codecInstant));
    EXPECT_EQ(cng->InitEncoder(&cn, true), -1);
    ASSERT_EQ(cng->InitDecoder(&cn, true), 0);
    EXPECT_EQ(cng->RegisterInNetEq(&neteq, cn.codecInstant), 0);
}

TEST(ACMCodecClasses, BytesPerSample)
{
    struct Case {
        const char* name;
        int fs, pacsize, rate, pt;
        // Return value expected for the whole frame: G.711 gives one byte per sample, L16 two, and
        // G.722 one byte for two samples, so 320 samples become 160 bytes.
        int16_t bytes;
    } cases[] = {{"PCMU", 8000, 160, 64000, 0, 160}, {"PCMA", 8000, 240, 64000, 8, 240},
                 {"L16", 16000, 160, 256000, 118, 320}, {"G722", 16000, 320, 64000, 9, 160}};
    for (const auto& k : cases) {
        auto c = Encoder(Params(k.name, k.fs, k.pacsize, k.rate, k.pt));
        // The two bytes of 0x0102 differ, so the L16 check below can tell that the high byte goes
        // out first.
        std::vector<int16_t> block(k.fs / 100, 0x0102);
        for (int i = 0; i < k.pacsize / (k.fs / 100); ++i) c->Add10MsData(1 + i, block.data(), block.size(), 1);
        const Encoded e = Encode(*c);
        EXPECT_EQ(e.r, k.bytes) << k.name;
        if (std::string(k.name) == "L16") {
            EXPECT_EQ(e.bytes[0], 0x01);
            EXPECT_EQ(e.bytes[1], 0x02);
        }
    }
}

// Two-channel G.722: each byte pair carries both channels' codes of two samples.
TEST(ACMCodecClasses, StereoG722InterleavesNibbles)
{
    auto c = Encoder(Params("G722", 16000, 320, 64000, 9, 2));
    const auto& s = speech(16000);
    std::vector<int16_t> left(s.begin() + 8000, s.begin() + 8320), right(320);
    // The right channel is a scaled copy, different enough from the left that swapped channels
    // would show up in the codes.
    for (int i = 0; i < 320; ++i) right[i] = static_cast<int16_t>(left[i] / 3);
    for (int b = 0; b < 2; ++b) {
        std::vector<int16_t> st(320);
        // Blocks are interleaved left, right; the count handed to Add10MsData is per channel, 160,
        // although the block holds 320 values.
        for (int i = 0; i < 160; ++i) {
            st[2 * i] = left[160 * b + i];
            st[2 * i + 1] = right[160 * b + i];
        }
        c->Add10MsData(1 + b, st.data(), 160, 2);
    }
    const Encoded e = Encode(*c);
    ASSERT_EQ(e.r, 320);
    // Two separate mono encoders, one per channel, supply the reference codes.
    RuveDorG722EncInst *l = nullptr, *r = nullptr;
    RuveDorG722_CreateEncoder(&l);
    RuveDorG722_CreateEncoder(&r);
    RuveDorG722_EncoderInit(l);
    RuveDorG722_EncoderInit(r);
    uint8_t cl[160], cr[160];
    RuveDorG722_Encode(l, left.data(), 320, cl);
    RuveDorG722_Encode(r, right.data(), 320, cr);
    for (int k = 0; k < 160; ++k) {
        // The right channel takes the upper nibble and the left the lower. With cl = 0xAB and cr =
        // 0xCD the pair is 0xCA, 0xDB: high nibbles first, then low nibbles. The mask in the
        // second check drops the bits that the shift pushes above the byte.
        EXPECT_EQ(e.bytes[2 * k], (cr[k] & 0xF0) | (cl[k] >> 4)) << k;
        EXPECT_EQ(e.bytes[2 * k + 1], ((cr[k] << 4) & 0xFF) | (cl[k] & 0x0F)) << k;
    }
    RuveDorG722_FreeEncoder(l);
    RuveDorG722_FreeEncoder(r);
    // Two-channel frames of 1920 samples do not fit the per-channel areas.
    RuveDorACMCodecParams p = Params("G722", 16000, 1920, 64000, 9, 2);
    std::unique_ptr<ACMGenericCodec> big(ACMCodecDB::CreateCodecInstance(&p.codecInstant));
    EXPECT_EQ(big->InitEncoder(&p, true), -1);
}

TEST(ACMCodecClasses, ReportedBandwidthTables)
{
    // One row is a bandwidth report and the choice it must lead to. fecIn is the redundancy state
    // before the report and fecOut the state after it. At 8 % loss the two AMR-WB rows differ only
    // in fecIn and keep it, while 15 % switches redundancy on. G729AB has a single rate, so only
    // its frame length reacts.
    struct Case {
        const char* name;
        int fecMode;
        int32_t bandwidth;
        uint8_t loss;
        bool fecIn, fecOut;
        int32_t rate, frameMs;
    } cases[] = {
        {"AMR-WB", 0, 30000, 0, false, false, 19850, 40},
        {"AMR-WB", 1, 50000, 15, false, true, 19850, 40},
        {"AMR-WB", 1, 50000, 8, false, false, 23850, 20},
        {"AMR-WB", 1, 50000, 8, true, true, 19850, 40},
        {"AMR-WB", 0, 100000, 0, false, false, 23850, 20},
        {"AMR-WB", 0, 1000, 0, false, false, 6600, 60},  // clamped to the minimum 11600
        {"G729AB", 0, 15000, 0, false, false, 8000, 60},
        {"G729AB", 0, 12000, 0, false, false, 8000, 120},
        {"G729AB", 0, 30000, 0, false, false, 8000, 20},
        {"G729AB", 1, 30000, 15, false, true, 8000, 40},
        {"G729AB", 1, 20000, 15, false, false, 8000, 60},
    };
    for (const auto& k : cases) {
        // Each row starts from a new codec at 20 ms, so no choice carries over from the row
        // before.
        auto c = std::string(k.name) == "G729AB" ? Encoder(Params("G729AB", 8000, 160, 8000, 18))
                                                 : Encoder(Params("AMR-WB", 16000, 320, 23850, 104));
        c->SetFecMode(static_cast<FecMode>(k.fecMode));
        // The flag is passed in as the current state and overwritten with the new one.
        bool fec = k.fecIn;
        EXPECT_EQ(c->SetEstimatedBandwidth(k.bandwidth, k.loss, fec), 0);
        EXPECT_EQ(fec, k.fecOut) << k.name << " " << k.bandwidth;
        int32_t rate = 0, ms = 0;
        ASSERT_EQ(c->GetCodecRateAndFrameLength(rate, ms), 0);
        EXPECT_EQ(rate, k.rate) << k.name << " " << k.bandwidth;
        EXPECT_EQ(ms, k.frameMs) << k.name << " " << k.bandwidth;
    }
}

TEST(ACMCodecClasses, AmrArsAndFecCommand)
{
    auto amr = Encoder(Params("AMR", 8000, 160, 12200, 103));
    RuveDorACMCodecParams p = Params("AMR", 8000, 160, 12200, 103);
    ASSERT_EQ(amr->InitDecoder(&p, true), 0);
    bool red = false;
    // The command is available only while ARS is on, and ARS in turn needs the octet-aligned
    // format, hence the order of the calls that follow.
    EXPECT_EQ(amr->GetFecCommand(red), -1);  // ARS off
    ASSERT_EQ(amr->SetAMREncoderPackingFormat(AMRBandwidthEfficient), 0);
    EXPECT_EQ(amr->SetAudioArs(true), -1);  // only octet-aligned
    ASSERT_EQ(amr->SetAMREncoderPackingFormat(AMROctetAlligned), 0);
    // An unknown format is refused and the octet-aligned one stays in force, since ARS can be
    // switched on right after.
    EXPECT_EQ(amr->SetAMREncoderPackingFormat(static_cast<ACMAMRPackingFormat>(3)), -1);
    ASSERT_EQ(amr->SetAudioArs(true), 0);
    amr->SetFecMode(kFecAmrTopMode);
    ASSERT_EQ(amr->GetFecCommand(red), 0);
    EXPECT_TRUE(red);  // top mode, 20 ms
    EXPECT_EQ(amr->SetAudioArsParams(6000, 50000), 0);
    // The refused pair does not disturb the encoder: it still reports 12200 bit/s and 20 ms below.
    EXPECT_EQ(amr->SetAudioArsParams(43000, 50000), -1);
    int32_t rate, ms;
    amr->GetCodecRateAndFrameLength(rate, ms);
    EXPECT_EQ(rate, 12200);
    EXPECT_EQ(ms, 20);
    auto opus = Encoder(Params("opus", 16000, 320, 20000, 116));
    // A codec without this command answers -1.
    EXPECT_EQ(opus->GetFecCommand(red), -1);
}

} // namespace
