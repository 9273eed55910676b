// wexo:sanitize
// G.729AB adapter: payload sizes and frame counts, bad-frame marking in the
// qz layer, and ffmpeg's own G.729 decoder reading our payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/g729/g729_interface.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

namespace {

struct Coder {
    RuveDorG729ABEncInst* enc = nullptr;
    RuveDorG729ABDecInst* dec = nullptr;
    explicit Coder(int dtx = 0)
    {
        EXPECT_EQ(RuveDorG729AB_CreateEncoder(&enc), 0);
        EXPECT_EQ(RuveDorG729AB_EncoderInit(enc, static_cast<int16_t>(dtx)), 0);
        EXPECT_EQ(RuveDorG729AB_CreateDecoder(&dec), 0);
        EXPECT_EQ(RuveDorG729AB_DecoderInit(dec), 0);
    }
    ~Coder()
    {
        RuveDorG729AB_FreeEncoder(enc);
        RuveDorG729AB_FreeDecoder(dec);
    }
    std::string encode(const int16_t* pcm, int n)
    {
        uint8_t out[200];
        const int len = RuveDorG729AB_Encode(enc, pcm, static_cast<int16_t>(n), out);
        return len > 0 ? bytes(out, static_cast<size_t>(len)) : std::string();
    }
    int decode(const std::string& p, int16_t* type, std::vector<int16_t>* out = nullptr)
    {
        std::vector<int16_t> buf(5760);
        const int n = RuveDorG729AB_Decode(dec, reinterpret_cast<const uint8_t*>(p.data()),
                                           static_cast<int16_t>(p.size()), buf.data(), type);
        if (out && n > 0) out->insert(out->end(), buf.begin(), buf.begin() + n);
        return n;
    }
};

TEST(G729Adapter, PayloadSizesAndFrameCounts)
{
    Coder c;
    const auto& s = speech(8000);
    const std::string p = c.encode(s.data() + 8000, 160);
    ASSERT_EQ(p.size(), 20u);
    struct Case {
        std::string payload;
        int samples, type;
    } cases[] = {
        {p, 160, 1},
        {p + std::string("\x12\x34", 2), 240, 2},
        {std::string("\x12\x34", 2), 80, 2},
        {std::string(), 160, 2},
        {p.substr(0, 11), -1, -1},   // a 1-byte remainder cannot be a SID
        {p.substr(0, 15), -1, -1},
    };
    for (const auto& k : cases) {
        int16_t type = -1;
        EXPECT_EQ(c.decode(k.payload, &type), k.samples) << k.payload.size();
        if (k.samples > 0) {
            EXPECT_EQ(type, k.type) << k.payload.size();
        }
    }
}

TEST(G729Adapter, DtxEndsThePayloadWithASid)
{
    Coder c(1);
    std::vector<int16_t> quiet(8000, 0);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int16_t>((i * 7919) % 17 - 8);
    bool sawSid = false;
    for (int i = 0; i < 40; ++i) {
        const std::string p = c.encode(quiet.data() + 160 * i, 160);
        EXPECT_TRUE(p.size() == 0 || p.size() == 2 || p.size() == 10 || p.size() == 12 || p.size() == 20)
            << p.size();
        if (p.size() % 10 == 2) sawSid = true;
    }
    EXPECT_TRUE(sawSid);
}

// A speech frame whose packed bits hold a zero 16-bit word is decoded exactly
// like an erased frame.
TEST(G729Adapter, ZeroWordMarksABadFrame)
{
    const auto& s = speech(8000);
    Coder c;
    std::vector<std::string> frames;
    for (int i = 0; i < 6; ++i) frames.push_back(c.encode(s.data() + 8000 + 80 * i, 80));
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(qzG729ABDecInit(&a), 0u);
    ASSERT_EQ(qzG729ABDecInit(&b), 0u);
    int16_t outA[80], outB[80];
    for (int i = 0; i < 6; ++i) {
        uint8_t fa[14], fb[14];
        const uint16_t sync = kG729SyncWord, bits = 80, erased = 0;
        std::memcpy(fa, &sync, 2);
        std::memcpy(fa + 2, &bits, 2);
        std::memcpy(fa + 4, frames[i].data(), 10);
        std::memcpy(fb, fa, 14);
        if (i == 4) {
            fa[8] = fa[9] = 0;  // a zero word at an even offset
            std::memcpy(fb, &erased, 2);
        }
        ASSERT_EQ(qzG729ABDecProcess(a, fa, 14, outA), 0u);
        ASSERT_EQ(qzG729ABDecProcess(b, fb, 14, outB), 0u);
        EXPECT_EQ(0, std::memcmp(outA, outB, sizeof outA)) << i;
    }
    qzG729ABDecUninit(a);
    qzG729ABDecUninit(b);
}

TEST(G729Adapter, FfmpegDecodesOurPayloadsLikeWeDo)
{
    const auto& s = speech(8000);
    Coder c;
    std::string stream;
    std::vector<int16_t> ours;
    for (size_t at = 0; at + 160 <= s.size(); at += 160) {
        const std::string p = c.encode(s.data() + at, 160);
        ASSERT_EQ(p.size(), 20u);
        stream += p;
        int16_t type;
        ASSERT_EQ(c.decode(p, &type, &ours), 160);
    }
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.g729"), stream));
    const auto theirs = ffmpegDecode(dir.file("a.g729"), "g729", "g729", 8000);
    ASSERT_GT(theirs.size(), ours.size() / 2);
    EXPECT_GE(snrDb(ours, theirs), 12.0);
}

} // namespace
